// The star-pack service's reply. Whatever the bytes, an offer that is
// accepted names a catalog file without folders, a 64-digit digest, a size
// within the cap and an https address (http only on loopback).
#include "fuzz_check.h"
#include "updates/StarPackOffer.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const lvpack::Offer offer = lvpack::parseOffer(body);
    LV_FUZZ_CHECK(!offer.name.contains(QLatin1Char('/')));
    for (const char* endpoint : {"https://packs.example/api/pack", "http://127.0.0.1:8/pack"}) {
        QUrl resolved;
        if (!lvpack::offerAcceptable(offer, QUrl(QLatin1String(endpoint)), &resolved)) continue;
        LV_FUZZ_CHECK(lvpack::isPackFileName(offer.name));
        LV_FUZZ_CHECK(offer.sha256.size() == 64);
        LV_FUZZ_CHECK(offer.size > 0 && offer.size <= lvpack::kMaxPackBytes);
        const QString scheme = resolved.scheme().toLower();
        LV_FUZZ_CHECK(scheme == QLatin1String("https") || scheme == QLatin1String("http"));
        if (scheme == QLatin1String("http"))
            LV_FUZZ_CHECK(QLatin1String(endpoint).startsWith(QLatin1String("http://127.")));
    }
    return 0;
}
