// The 24-megapixel window benchmarks' common ground: 6000 x 4000 copies of real reference photographs
// (photo24.h) written once per machine in each format a user opens (8- and 16-bit PNG and TIFF,
// XISF), a shown offscreen main window with its prompts answered, a wait until the
// preview's picture is replaced, and the row's figure printed beside its goal with the load average.
#pragma once

#include "bench_app.h"
#include "bench_load.h"
#include "bench_window.h"
#include "photo24.h"
#include "slider_value_box.h"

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
#include <QMouseEvent>
#include <QProcess>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lvbench {

constexpr int kW24 = kPhotoW;
constexpr int kH24 = kPhotoH;

// The folder the copies are kept in between runs (written once per machine).
inline QString photoFolder() {
    const QString dir = QDir::tempPath() + QStringLiteral("/lumivista-bench24-v2");
    QDir().mkpath(dir);
    return dir;
}

// The 24-megapixel copy of reference photograph `photo` (see photo24.h) written as "png8",
// "png16", "tif8", "tif16" or "xisf" (once per machine); the path, or empty when it could not be made.
inline QString photoFile(const std::string& kind, const QString& photo = QStringLiteral("n7000")) {
    const QString ext = kind.rfind("png", 0) == 0 ? QStringLiteral("png")
                        : kind == "xisf"          ? QStringLiteral("xisf")
                                                  : QStringLiteral("tif");
    const QString path =
        photoFolder() + QStringLiteral("/%1-%2.%3").arg(photo, QString::fromStdString(kind), ext);
    if (QFileInfo::exists(path)) return path;
    const std::vector<float> px = referencePhoto24(photo);
    if (px.empty()) {
        std::fprintf(stderr, "could not read %s\n", qPrintable(referencePhotoPath(photo)));
        return {};
    }
    auto sample16 = [&px](size_t i) { return uint16_t(std::lround(px[i] * 65535.0f)); };
    const QString part = path + QStringLiteral(".part");
    bool ok = false;
    if (kind == "xisf") {
        lve::Image img(kW24, kH24, 1); // kind 1: three planes
        const size_t n = img.planeSize();
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) img.data[size_t(c) * n + i] = px[i * 3 + size_t(c)];
        std::vector<uint8_t> bytes;
        lve::writeXisf(img, bytes);
        QFile f(part);
        ok = f.open(QIODevice::WriteOnly) && f.write(reinterpret_cast<const char*>(bytes.data()),
                                                     qint64(bytes.size())) == qint64(bytes.size());
    } else {
        const bool deep = kind.find("16") != std::string::npos;
        QImage img(kW24, kH24, deep ? QImage::Format_RGBX64 : QImage::Format_RGB888);
        for (int y = 0; y < kH24; ++y) {
            const size_t row = size_t(y) * kW24 * 3;
            if (deep) {
                auto* d = reinterpret_cast<uint16_t*>(img.scanLine(y));
                for (int x = 0; x < kW24; ++x) {
                    for (int c = 0; c < 3; ++c) d[4 * x + c] = sample16(row + size_t(3 * x + c));
                    d[4 * x + 3] = 65535;
                }
            } else {
                uchar* d = img.scanLine(y);
                for (int x = 0; x < 3 * kW24; ++x) d[x] = uchar(std::lround(px[row + size_t(x)] * 255.0f));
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

// `platform` null: the xcb platform when a display is there (so the GPU preview has a context, as
// under xvfb-run), else offscreen.
inline void ensureWindowApp(const char* name, const char* platform = "offscreen") {
    // The program's own allocator settings and image reader limit, as it sets them at start-up.
    keepLargeBlocksForReuse();
    if (!platform) platform = qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb";
    ensureApp(name, platform);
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

using lvtest::sliderHandleAt;

// Drags the slider's handle with the mouse three steps up (down at its end), as a typed value three
// steps away changes it: pressed on the handle, moved one step at a time, let go where the last move
// was; returns after the release. A slider with more values than pixels moves to the nearest column
// that reaches each step.
inline void dragHandle(QSlider* s) {
    const int start = s->value();
    const int dir = start + 3 * s->singleStep() <= s->maximum() ? 1 : -1;
    const QPoint from = sliderHandleAt(s, start);
    QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, from);
    QPoint at = from;
    for (int i = 1; i <= 3; ++i) {
        at.setX(lvtest::sliderDragColumnFor(s, start, from, start + dir * i * s->singleStep()));
        QMouseEvent move(QEvent::MouseMove, QPointF(at), s->mapToGlobal(QPointF(at)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(s, &move);
        QCoreApplication::processEvents();
    }
    QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, at);
}

// Opens `path` in w through the Open command (the file chooser answered with it) and waits for the
// picture it shows; milliseconds, or -1.
inline double openThroughCommand(MainWindow& w, const QString& path) {
    w.documentPrompts().openFileName = [path](QWidget*, const QString&, const QString&, const QString&) {
        return path;
    };
    QAction* open = nullptr;
    for (QAction* a : w.findChildren<QAction*>())
        if (a->shortcut() == QKeySequence(QKeySequence::Open)) open = a;
    if (!open) return -1.0;
    const qint64 before = w.preview()->shownKey();
    QElapsedTimer clock;
    clock.start();
    open->trigger();
    return waitForNewPicture(w, before, clock);
}

// Benchmarks measured in a fresh process run the same program again with the benchmark's name as
// the filter and LVBENCH_CHILD set to `what`; the child writes "name value" lines to the file
// named by LVBENCH_RESULT. True in that child.
inline bool inFreshChild() {
    return qEnvironmentVariableIsSet("LVBENCH_CHILD");
}
inline QString childTask() {
    return qEnvironmentVariable("LVBENCH_CHILD");
}
inline void childResult(const char* name, double value) {
    QFile f(qEnvironmentVariable("LVBENCH_RESULT"));
    if (f.open(QIODevice::Append | QIODevice::Text))
        f.write(QByteArray(name) + ' ' + QByteArray::number(value, 'g', 10) + '\n');
}

// Runs benchmark `name` of this program in a fresh process with task `what`; the figures it wrote
// (empty when it failed).
inline std::map<std::string, double> runFreshChild(const char* name, const QString& what,
                                                   int limitMs = 600000) {
    QTemporaryDir dir;
    const QString result = dir.path() + QStringLiteral("/result.txt");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LVBENCH_CHILD"), what);
    env.insert(QStringLiteral("LVBENCH_RESULT"), result);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--benchmark_filter=^%1(/.*)?$").arg(QLatin1String(name))});
    std::map<std::string, double> figures;
    if (!child.waitForFinished(limitMs) || child.exitCode() != 0) return figures;
    child.readAllStandardOutput();
    QFile f(result);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return figures;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2) figures[parts[0].toStdString()] = parts[1].toDouble();
    }
    return figures;
}

// A shown window with the XISF copy of `photo` open and settled; null, with the benchmark marked as
// failed, when the image does not open.
inline std::unique_ptr<MainWindow> windowOnPhoto(benchmark::State& state,
                                                 const QString& photo = QStringLiteral("n7000")) {
    const QString path = photoFile("xisf", photo);
    auto w = shownWindow(2);
    if (openAndShow(*w, path) < 0) {
        state.SkipWithError("the image did not open");
        return nullptr;
    }
    settle(400);
    return w;
}

} // namespace lvbench
