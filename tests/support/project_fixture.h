// Test fixture: small projects built in code - source, starless and stars layers (with a few stars),
// an external depth map, a plate solution, a flyby script, carried header keys and parameter lines,
// and a depth-model blob. Needs lvapp (the project container and its image helpers).
#pragma once

#include "documents/ProjectFile.h"
#include "documents/ProjectSave.h"

#include "lv_engine.h"
#include "lv_wcs.h"

#include <QString>

#include <cmath>

namespace lvtest {

// A w x h image with `channels` planes: a smooth gradient whose value differs per channel.
inline lve::Image gradientImage(int w, int h, int channels, float scale = 0.5f) {
    lve::Image image = lvproj::blankImage(w, h, channels);
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.plane(c)[size_t(y) * size_t(w) + size_t(x)] =
                    scale * (float(x + y) / float(w + h)) + 0.1f * float(c);
    return image;
}

// A dark w x h image with Gaussian stars of radius ~1.5 px on a 16 px grid.
inline lve::Image starsImage(int w, int h, int channels) {
    lve::Image image = lvproj::blankImage(w, h, channels);
    for (int cy = 12; cy < h - 8; cy += 16)
        for (int cx = 12; cx < w - 8; cx += 16)
            for (int y = cy - 5; y <= cy + 5; ++y)
                for (int x = cx - 5; x <= cx + 5; ++x) {
                    const float d2 = float((x - cx) * (x - cx) + (y - cy) * (y - cy));
                    const float v = 0.8f * std::exp(-d2 / (2.0f * 1.5f * 1.5f));
                    for (int c = 0; c < channels; ++c) image.plane(c)[size_t(y) * size_t(w) + size_t(x)] += v;
                }
    return image;
}

// A plate solution for a w x h image at 1.5 arcsec/px.
inline lve::Wcs sampleSolution(int w, int h) {
    lve::Wcs wcs;
    lve::makeSyntheticWcs(83.82, -5.39, 1.5, 0.0, w, h, wcs);
    return wcs;
}

// A project saved from a starless and stars pair, with a solved starless layer, a depth map, a
// script, carried keys and lines and a depth-model blob.
inline lvproj::Project pairProject(int w = 96, int h = 64) {
    lvproj::Project p;
    const lve::Wcs wcs = sampleSolution(w, h);
    lvproj::putImage(p, QStringLiteral("starless"), w, h, true,
                     lvproj::encodeXisf(gradientImage(w, h, 3, 0.4f), &wcs));
    lvproj::putImage(p, QStringLiteral("stars"), w, h, false,
                     lvproj::encodeXisf(starsImage(w, h, 3), nullptr));
    lvproj::putImage(p, QStringLiteral("depthmap"), w, h, false,
                     lvproj::encodeXisf(gradientImage(w, h, 1, 1.0f), nullptr));
    p.roles[QStringLiteral("source")] = QStringLiteral("starless");
    p.roles[QStringLiteral("starless")] = QStringLiteral("starless");
    p.roles[QStringLiteral("stars")] = QStringLiteral("stars");
    p.roles[QStringLiteral("depthmap")] = QStringLiteral("depthmap");
    p.header[QStringLiteral("standalone.depthMapName")] = QStringLiteral("dome.png");
    p.header[QStringLiteral("layout.splitter")] = QStringLiteral("400,760");
    p.params.parallaxAmount = 7.0f; // a value the parallax slider holds exactly
    p.outputMode = 1;
    p.flybyScript = QStringLiteral("path_start fps=30\nmoveto: 10 10 4\n");
    p.extraParamLines << QStringLiteral("someForeignKey=42");
    p.depthModel = QByteArray("depth-model blob\0bytes", 22);
    return p;
}

} // namespace lvtest
