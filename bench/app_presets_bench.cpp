// Opening the Presets submenu: scanning a folder of 200 signed preset files (reading, peeking each
// header, one Ed25519 verification each) and building the submenu from the list.
#include "documents/PresetMenu.h"
#include "documents/Presets.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <sodium.h>

namespace {

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

void ensureApp() {
    if (QCoreApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "app_presets_bench";
    static char* argv[] = {arg0, nullptr};
    new QApplication(argc, argv);
}

// 200 presets of every scope, each signed with a throwaway key.
void writePresets() {
    static bool done = false;
    if (done) return;
    done = true;
    // Signing needs the library set up; it cannot fail on a supported machine.
    if (sodium_init() < 0) std::abort();
    unsigned char pub[crypto_sign_PUBLICKEYBYTES], secret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pub, secret);
    for (int i = 0; i < 200; ++i) {
        lvpreset::Header h;
        h.name = QStringLiteral("Preset %1").arg(i);
        h.author = QStringLiteral("bench");
        const QString text = lvpreset::write(lve::LVParams(), lvpreset::Scope(i % lvpreset::kScopeCount), h);
        const QByteArray m = lvpreset::canonicalBytes(text);
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(m.constData()),
                             size_t(m.size()), secret);
        QFile f(folder().filePath(QStringLiteral("p%1.lvp").arg(i)));
        if (!f.open(QIODevice::WriteOnly)) continue;
        f.write(text.toUtf8() + "preset.signature=" +
                QByteArray(reinterpret_cast<const char*>(sig), crypto_sign_BYTES).toBase64() + "\n");
    }
}

QList<lvpreset::FileInfo> scanFolder() {
    QList<lvpreset::FileInfo> list;
    lvpreset::scanDir(folder().path(), false, list);
    return list;
}

void BM_OpenPresetsMenu(benchmark::State& state) {
    ensureApp();
    writePresets();
    QMenu menu;
    lvpreset::PresetMenu presets(&menu, {}, scanFolder);
    for (auto _ : state) presets.rebuild();
    state.counters["files"] = double(scanFolder().size());
}
BENCHMARK(BM_OpenPresetsMenu)->Unit(benchmark::kMillisecond);

} // namespace
