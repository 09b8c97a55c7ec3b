/*
 * Stores a star-free version of an image beside it and accepts it again only for the same image.
 * Saving writes the cache and then a key made from the source's size and sample hash; loading
 * recomputes that key and compares the text before it reads the cache. The AI separation is handed
 * out as a pair of functions, the first of which sets the model path that the second relies on.
 */
#include "selftest/StarlessCache.h"

#include "lv_starless_ai.h"
#include "lv_xisf.h"

#include <QCoreApplication>

#include <QFile>
#include <QSaveFile>

#include <charconv>
#include <cstring>
#include <vector>

namespace {

// The constant is odd, so multiplying by it modulo 2^64 can be undone and loses no bits.
constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;

// For a given h, different v always give different results, and h is shifted into the sum so that
// the order of the values counts.
uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + kMul + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
}

std::string hex16(uint64_t v) {
    char buf[17] = {};
    // to_chars writes no leading zeros, so they are added: 0xab becomes fourteen zeros and "ab". A
    // 64-bit value has at most 16 digits and fits the buffer.
    const auto r = std::to_chars(buf, buf + 16, v, 16);
    std::string s(buf, r.ptr);
    return std::string(16 - s.size(), '0') + s;
}

// The key file is a few short lines: anything longer is not one.
constexpr qint64 kMaxKeyBytes = 4096;

} // namespace

QString starlessCachePath(const QString& imagePath) {
    return imagePath + QStringLiteral(".starless.xisf");
}

QString starlessCacheKeyPath(const QString& cachePath) {
    return cachePath + QStringLiteral(".key");
}

uint64_t imageContentHash(const lve::Image& image) {
    uint64_t h = mix(
        mix(mix(0x6C76737461726C73ull, uint64_t(uint32_t(image.width))), uint64_t(uint32_t(image.height))),
        uint64_t(uint32_t(image.channels)));
    // Limits the count to the samples really present, and treats a negative channel count as zero.
    const size_t n = std::min(image.data.size(), image.planeSize() * size_t(std::max(0, image.channels)));
    const float* p = image.data.data();
    // Two samples per step as one 64-bit word.
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        uint64_t w;
        // memcpy takes the raw bits without alignment demands. Equality is therefore by bits: 0.0
        // and -0.0 hash differently.
        std::memcpy(&w, p + i, sizeof w);
        h = (h ^ w) * kMul;
        h ^= h >> 29;
    }
    // An odd count leaves one sample: with 5 samples the loop takes two pairs and this step the
    // fifth.
    if (i < n) {
        uint32_t w;
        std::memcpy(&w, p + i, sizeof w);
        h = (h ^ w) * kMul;
    }
    return mix(h, uint64_t(n));
}

std::string starlessCacheKey(const lve::Image& source) {
    // Loading compares this text byte for byte, so a change to its format or to the hash makes
    // existing caches be rejected.
    return "size=" + std::to_string(source.width) + "x" + std::to_string(source.height) + "x" +
           std::to_string(source.channels) + "\nhash=" + hex16(imageContentHash(source)) + "\n";
}

bool loadStarlessCache(const QString& cachePath, const lve::Image& source, lve::Image& starless,
                       std::string& reason) {
    QFile keyFile(starlessCacheKeyPath(cachePath));
    if (!keyFile.open(QIODevice::ReadOnly)) {
        reason = "no key says which image it was made from";
        return false;
    }
    const QByteArray key = keyFile.read(kMaxKeyBytes);
    if (key.toStdString() != starlessCacheKey(source)) {
        reason = "it was made from another image";
        return false;
    }
    // Reads into a local image, so the caller's one is untouched when a later check fails.
    lve::Image loaded;
    lve::Wcs unused;
    std::string error;
    if (!lve::loadXisf(cachePath.toStdString(), loaded, unused, &error)) {
        reason = error;
        return false;
    }
    // The key describes the source and not the cache, so the cache's own size needs this check.
    if (loaded.width != source.width || loaded.height != source.height) {
        reason = "its size does not match the image";
        return false;
    }
    starless = std::move(loaded);
    return true;
}

bool saveStarlessCache(const QString& cachePath, const lve::Image& source, const lve::Image& starless) {
    std::vector<uint8_t> bytes;
    // Encoding happens in memory first; if it fails, the previous cache and key are still intact.
    if (!lve::writeXisf(starless, bytes)) return false;
    // An old key must not vouch for the new cache while it is being written.
    QFile::remove(starlessCacheKeyPath(cachePath));
    QFile cache(cachePath);
    if (!cache.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const qint64 wrote = cache.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    // Closing flushes buffered data, so the error is checked only afterwards, when a full disk
    // would show.
    cache.close();
    if (wrote != qint64(bytes.size()) || cache.error() != QFileDevice::NoError) return false;

    // QSaveFile replaces the key only on commit, which also returns false if the write failed.
    QSaveFile keyFile(starlessCacheKeyPath(cachePath));
    if (!keyFile.open(QIODevice::WriteOnly)) return false;
    const std::string key = starlessCacheKey(source);
    keyFile.write(key.data(), qint64(key.size()));
    return keyFile.commit();
}

AiStarSeparation programAiStarSeparation() {
    AiStarSeparation ai;
    // The model is looked for beside the program only: this mode reads no settings.
    ai.available = [](std::string& reason) {
        // The run function below does not set the path, so this one has to be called first.
        lve::StarlessAI::setModelPath((QCoreApplication::applicationDirPath() + "/lv_stls.onnx").toStdString());
        return lve::StarlessAI::available(&reason);
    };
    ai.run = [](const lve::Image& src, lve::Image& out, std::string& reason, const lve::TileProgress& progress) {
        return lve::StarlessAI::run(src, out, &reason, progress, 512, 64);
    };
    return ai;
}
