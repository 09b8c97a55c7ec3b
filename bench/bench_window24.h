// The 24-megapixel window benchmarks' common ground: a synthetic 6000 x 4000 star field (faint nebula,
// noise, a few thousand Gaussian stars) written once per machine in each format a user opens (8- and
// 16-bit PNG and TIFF, XISF), a shown offscreen main window with its prompts answered, a wait until the
// preview's picture is replaced, and the row's figure printed beside its goal with the load average.
#pragma once

#include "bench_app.h"
#include "bench_load.h"
#include "bench_window.h"

#include "AppIdentity.h"
#include "AppSettings.h"
#include "MemoryReuse.h"
#include "lv_xisf.h"
#include "window/MainWindow.h"
#include "window/PreviewView.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace lvbench {

constexpr int kW24 = 6000;
constexpr int kH24 = 4000;

// The star field as 16-bit samples, interleaved RGB (built for each file written, so nothing of it
// stays in memory).
inline std::vector<uint16_t> starField16() {
    return [] {
        std::vector<float> f(size_t(kW24) * kH24 * 3);
        uint32_t seed = 2024u;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return float(seed >> 8) / float(1u << 24);
        };
        for (int y = 0; y < kH24; ++y)
            for (int x = 0; x < kW24; ++x) {
                const float cloud = 0.08f + 0.06f * std::sin(x * 0.0021f) * std::cos(y * 0.0017f + 0.5f);
                const float n = next() * 0.02f;
                float* p = &f[(size_t(y) * kW24 + x) * 3];
                p[0] = cloud * 1.1f + n;
                p[1] = cloud * 0.9f + n;
                p[2] = cloud * 0.8f + n;
            }
        // 6,000 stars, brightness falling off like a real field (many faint, few bright).
        for (int i = 0; i < 6000; ++i) {
            const float cx = 8 + next() * (kW24 - 16), cy = 8 + next() * (kH24 - 16);
            const float b = 0.05f + 0.95f * std::pow(next(), 4.0f);
            const float sigma = 0.8f + 2.2f * b;
            const int r = int(std::ceil(3 * sigma));
            const float tint = next() * 0.2f - 0.1f;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    const int x = int(cx) + dx, y = int(cy) + dy;
                    if (x < 0 || y < 0 || x >= kW24 || y >= kH24) continue;
                    const float ex = x - cx, ey = y - cy;
                    const float v = b * std::exp(-(ex * ex + ey * ey) / (2 * sigma * sigma));
                    float* p = &f[(size_t(y) * kW24 + x) * 3];
                    p[0] += v * (1 + tint);
                    p[1] += v;
                    p[2] += v * (1 - tint);
                }
        }
        std::vector<uint16_t> out(f.size());
        for (size_t i = 0; i < f.size(); ++i)
            out[i] = uint16_t(std::lround(std::min(1.0f, std::max(0.0f, f[i])) * 65535.0f));
        return out;
    }();
}

// The folder the files are kept in between runs (written once per machine).
inline QString starFieldFolder() {
    const QString dir = QDir::tempPath() + QStringLiteral("/lumivista-bench24-v1");
    QDir().mkpath(dir);
    return dir;
}

// The star field written as "png8", "png16", "tif8", "tif16" or "xisf" (once per machine); the path,
// or empty when it could not be written.
inline QString starFieldFile(const std::string& kind) {
    const QString ext = kind.rfind("png", 0) == 0 ? QStringLiteral("png")
                        : kind == "xisf"          ? QStringLiteral("xisf")
                                                  : QStringLiteral("tif");
    const QString path =
        starFieldFolder() + QStringLiteral("/starfield-%1.%2").arg(QString::fromStdString(kind), ext);
    if (QFileInfo::exists(path)) return path;
    const std::vector<uint16_t> px = starField16();
    const QString part = path + QStringLiteral(".part");
    bool ok = false;
    if (kind == "xisf") {
        lve::Image img(kW24, kH24, 1); // kind 1: three planes
        const size_t n = img.planeSize();
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) img.data[size_t(c) * n + i] = px[i * 3 + size_t(c)] / 65535.0f;
        std::vector<uint8_t> bytes;
        lve::writeXisf(img, bytes);
        QFile f(part);
        ok = f.open(QIODevice::WriteOnly) && f.write(reinterpret_cast<const char*>(bytes.data()),
                                                     qint64(bytes.size())) == qint64(bytes.size());
    } else {
        const bool deep = kind.find("16") != std::string::npos;
        QImage img(kW24, kH24, deep ? QImage::Format_RGBX64 : QImage::Format_RGB888);
        for (int y = 0; y < kH24; ++y) {
            const uint16_t* s = &px[size_t(y) * kW24 * 3];
            if (deep) {
                auto* d = reinterpret_cast<uint16_t*>(img.scanLine(y));
                for (int x = 0; x < kW24; ++x) {
                    d[4 * x] = s[3 * x];
                    d[4 * x + 1] = s[3 * x + 1];
                    d[4 * x + 2] = s[3 * x + 2];
                    d[4 * x + 3] = 65535;
                }
            } else {
                uchar* d = img.scanLine(y);
                for (int x = 0; x < 3 * kW24; ++x) d[x] = uchar((s[x] + 128) / 257);
            }
        }
        QImageWriter writer(part, ext == QStringLiteral("png") ? "png" : "tiff");
        ok = writer.write(img);
    }
    if (!ok || !QFile::rename(part, path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return {};
    }
    return path;
}

inline void ensureWindowApp(const char* name) {
    // The program's own allocator settings and image reader limit, as it sets them at start-up.
    keepLargeBlocksForReuse();
    ensureApp(name);
    QImageReader::setAllocationLimit(kImageAllocationLimitMb);
    appcfg::setUpdateAutoCheck(false);
}

// A shown main window of a common laptop size, its prompts answered, the view checked (2: anaglyph).
inline std::unique_ptr<MainWindow> shownWindow(int view = 2) {
    auto w = std::make_unique<MainWindow>();
    answerPrompts(*w);
    w->controls().informSeam() = [](const QString&, const QString&) {};
    w->outputAction(view)->setChecked(true);
    w->resize(1600, 1000);
    w->show();
    QCoreApplication::processEvents();
    return w;
}

// Runs the event loop until the preview shows something other than `before` (its shownKey: a picture or
// a frame kept at the size it shows it) and has painted it;
// the milliseconds since `clock` started, or -1 after `limitMs`.
inline double waitForNewPicture(MainWindow& w, qint64 before, const QElapsedTimer& clock,
                                int limitMs = 60000) {
    while (clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 shown = w.preview()->shownKey();
        if (shown != 0 && shown != before) {
            w.preview()->viewport()->repaint();
            return double(clock.nsecsElapsed()) / 1e6;
        }
        QThread::usleep(200);
    }
    return -1.0;
}

// Lets every pending timer and event run (a debounced render, a status refresh).
inline void settle(int ms = 400) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(1000);
    }
}

// Opens `path` in w and waits for the picture it shows; milliseconds, or -1.
inline double openAndShow(MainWindow& w, const QString& path) {
    const qint64 before = w.preview()->shownKey();
    QElapsedTimer clock;
    clock.start();
    w.loadImageFromPath(path);
    return waitForNewPicture(w, before, clock);
}

// A shown window with the XISF star field open and settled; null, with the
// benchmark marked as failed, when the image does not open.
inline std::unique_ptr<MainWindow> windowOnStarField(benchmark::State& state) {
    const QString path = starFieldFile("xisf");
    auto w = shownWindow(2);
    if (openAndShow(*w, path) < 0) {
        state.SkipWithError("the image did not open");
        return nullptr;
    }
    settle(400);
    return w;
}

} // namespace lvbench
