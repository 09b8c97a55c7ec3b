// Verifying a large star pack must not freeze the window: the longest pause
// of the event loop (the largest gap between 10 ms timer ticks) while the
// downloader checks an already complete partial file of the given size
// (megabytes), and the whole check's time. The service's reply comes from a
// small server on 127.0.0.1; no file is downloaded.
#include "../tests/support/fake_http_server.h"
#include "updates/StarPackDownloader.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

QApplication& app() {
    static int argc = 1;
    static char arg0[] = "bench";
    static char* argv[] = {arg0, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication a(argc, argv);
    return a;
}

void BM_StarPackVerifyPause(benchmark::State& state) {
    app();
    const qint64 bytes = state.range(0) * 1024 * 1024;
    QTemporaryDir dir;
    const QString part = dir.filePath(QStringLiteral("gaia_lv_bench.cat.part"));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    {
        QFile f(part);
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, '\0');
        for (qint64 i = 0; i < state.range(0); ++i) {
            block.fill(char(i));
            f.write(block);
            hash.addData(block);
        }
    }
    const QByteArray digest = hash.result().toHex();
    fakehttp::Server server;
    server.route("/pack", fakehttp::reply(200, "{\"ok\":true,\"name\":\"gaia_lv_bench.cat\",\"sha256\":\"" +
                                                   digest + "\",\"size\":" + QByteArray::number(bytes) +
                                                   ",\"url\":\"/file\"}"));
    qputenv("LVS_PACK_URL", server.base() + "/pack");
    double worstGapMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (QFile::exists(dir.filePath(QStringLiteral("gaia_lv_bench.cat"))))
            QFile::rename(dir.filePath(QStringLiteral("gaia_lv_bench.cat")), part);
        state.ResumeTiming();
        StarPackDownloader d;
        QEventLoop loop;
        QElapsedTimer sinceTick;
        double gap = 0;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            gap = std::max(gap, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        bool ok = false;
        QObject::connect(&d, &StarPackDownloader::finished, &loop, [&](bool o, const QString&) {
            ok = o;
            loop.quit();
        });
        sinceTick.start();
        tick.start();
        d.start(dir.path());
        loop.exec();
        tick.stop();
        if (!ok) state.SkipWithError("the check failed");
        worstGapMs = std::max(worstGapMs, gap);
    }
    state.counters["max_event_loop_gap_ms"] = worstGapMs;
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_StarPackVerifyPause)->Arg(64)->Arg(600)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
