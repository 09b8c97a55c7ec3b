// Scene building: the point cloud on a grid within the particle budget and one
// star point per drawable star.
#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"
#include "lv_render3d.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lve {

namespace {

// True when the image has pixels and its samples cover all its planes: a
// record whose data is shorter than its size is refused rather than read
// past its end.
bool holdsSamples(const Image& img) {
    return img.usable() && img.data.size() / img.planeSize() >= size_t(img.channels);
}

// Grid step that keeps the cell count of a w x h image within the budget.
int gridStep(int w, int h, int particles) {
    const int64_t budget = std::max(1, particles);
    const int64_t pixels = int64_t(w) * int64_t(h);
    if (pixels <= budget) return 1;
    const double s = std::ceil(std::sqrt(double(pixels) / double(budget)));
    return std::max(1, int(s));
}

void buildCloud(const Image& image, const Image& depth, const Scene3DParams& params, int step,
                Scene3D& scene) {
    const int w = image.width, h = image.height;
    const double invH = 1.0 / double(h);
    const double aspect = double(w) / double(h);
    const float* red = image.plane(0);
    const float* green = image.plane(image.channels >= 3 ? 1 : 0);
    const float* blue = image.plane(image.channels >= 3 ? 2 : 0);
    const bool depthFits = depth.width == w && depth.height == h;
    const float* dmap = depth.plane(0);

    const int cellsX = (w + step - 1) / step;
    const int cellsY = (h + step - 1) / step;
    const size_t cells = size_t(cellsX) * size_t(cellsY);
    // Room for the whole grid up front; every cell is written at its own
    // index (so bands of cell rows can fill it at once) and dropped cells are
    // squeezed out afterwards, keeping grid order.
    scene.cloud.reserve(size_t(h / step + 1) * size_t(w / step + 1));
    detail::resizeOnHugePages(scene.cloud, cells);
    std::vector<unsigned char> keep(cells, 1);
    const double floor3 = 3.0 * double(params.floor);
    const double depthScale = params.depthScale;
    CloudPoint* outCells = scene.cloud.data();

    detail::forRowBands(cellsY, size_t(w) * size_t(h) * 4, [&](int cy0, int cy1) {
        for (int cy = cy0; cy < cy1; ++cy) {
            const int y0 = cy * step;
            const int y1 = std::min(h, y0 + step);
            for (int cx = 0; cx < cellsX; ++cx) {
                const int x0 = cx * step;
                const int x1 = std::min(w, x0 + step);
                double sr = 0.0, sg = 0.0, sb = 0.0, sd = 0.0;
                for (int y = y0; y < y1; ++y) {
                    const size_t row = size_t(y) * size_t(w);
                    for (int x = x0; x < x1; ++x) {
                        const size_t i = row + size_t(x);
                        sr += red[i];
                        sg += green[i];
                        sb += blue[i];
                        sd += depthFits ? double(dmap[i]) : 0.5;
                    }
                }
                const double n = double(x1 - x0) * double(y1 - y0);
                const float r = float(sr / n), g = float(sg / n), b = float(sb / n);
                const size_t idx = size_t(cy) * size_t(cellsX) + size_t(cx);
                if (double(r) + double(g) + double(b) < floor3) {
                    keep[idx] = 0;
                    continue;
                }
                CloudPoint& p = outCells[idx];
                // The centre uses the full step, even for a clipped edge cell.
                p.x = float((double(x0) + 0.5 * step) * invH - 0.5 * aspect);
                p.y = float((double(y0) + 0.5 * step) * invH - 0.5);
                p.z = float(depthScale * (1.0 - sd / n));
                p.r = r;
                p.g = g;
                p.b = b;
            }
        }
    });

    size_t kept = 0;
    for (size_t i = 0; i < cells; ++i)
        if (keep[i]) outCells[kept++] = outCells[i];
    scene.cloud.resize(kept);
}

void buildStars(const std::vector<Star>& stars, const Image& image, const Scene3DParams& params,
                Scene3D& scene) {
    const double invH = 1.0 / double(image.height);
    const double aspect = double(image.width) / double(image.height);
    scene.stars.reserve(stars.size());
    for (const Star& s : stars) {
        if (!(s.depth >= 0.0f)) continue;
        if (s.spriteW <= 0 || s.spriteH <= 0) continue;
        const size_t n = size_t(s.spriteW) * size_t(s.spriteH);
        const int ch = std::max(1, s.spriteChannels);
        if (s.spriteColour.size() / size_t(ch) < n) continue;
        const bool weighted = s.spriteAlpha.size() >= n;
        double fr = 0.0, fg = 0.0, fb = 0.0;
        for (size_t k = 0; k < n; ++k) {
            double a = 1.0;
            if (weighted) {
                a = s.spriteAlpha[k];
                if (!(a > 0.0)) continue;
            }
            // The star's light only: a dark halo its sprite carries is no flux.
            const float* c = s.spriteColour.data() + k * size_t(ch);
            fr += a * std::max(0.0f, c[0]);
            fg += a * std::max(0.0f, c[ch >= 3 ? 1 : 0]);
            fb += a * std::max(0.0f, c[ch >= 3 ? 2 : 0]);
        }
        if (!(fr + fg + fb > 0.0)) continue;

        StarPoint p;
        p.x = float(s.x * invH - 0.5 * aspect);
        p.y = float(s.y * invH - 0.5);
        p.z = float((1.0 - double(s.depth)) * double(params.starDepthScale));
        p.flux[0] = float(fr);
        p.flux[1] = float(fg);
        p.flux[2] = float(fb);
        p.spriteW = s.spriteW;
        p.spriteH = s.spriteH;
        p.spriteChannels = ch;
        p.spriteColour = s.spriteColour;
        if (weighted) p.spriteAlpha = s.spriteAlpha;
        scene.stars.push_back(std::move(p));
    }
}

} // namespace

void buildScene3D(const Image& image, const Image& depth, const std::vector<Star>& stars,
                  const Scene3DParams& params, Scene3D& scene) {
    scene.cloud.clear();
    scene.stars.clear();
    if (!holdsSamples(image) || !holdsSamples(depth)) return;

    const int step = gridStep(image.width, image.height, params.particles);
    scene.cellSize = float(double(step) * (1.0 / double(image.height)));
    scene.pixelSize = float(1.0 / double(image.height));
    scene.refDist = params.refDist > 0.001f ? params.refDist : 0.96f;
    const double refDepth = params.refDepth >= 0.0f ? double(params.refDepth) : medianValue(depth);
    scene.zMid = float((1.0 - refDepth) * double(params.depthScale));

    buildCloud(image, depth, params, step, scene);
    buildStars(stars, image, params, scene);
}

} // namespace lve
