/*
 * Checks detached Ed25519 signatures with libsodium and supplies the public key built into the
 * program. The key is parsed from hex by the same strict parser that callers can use, and
 * malformed input yields false or no value.
 */
#include "lv_signature.h"

#include <sodium.h>

namespace lvsig {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

bool verifyEd25519(const void* message, std::size_t messageLen, const void* signature,
                   std::size_t signatureLen, const PublicKey& publicKey) {
    // libsodium gets no signature length and reads a fixed number of bytes, so the size must be
    // checked first.
    if (signature == nullptr || signatureLen != kSignatureBytes) return false;
    if (message == nullptr && messageLen != 0) return false;
    // sodium_init is safe to call repeatedly and from several threads.
    if (sodium_init() < 0) return false;
    // Gives an empty message a non-null address; with length 0 the byte is not read.
    static const unsigned char kEmpty = 0;
    const auto* msg = message ? static_cast<const unsigned char*>(message) : &kEmpty;
    return crypto_sign_verify_detached(static_cast<const unsigned char*>(signature), msg,
                                       static_cast<unsigned long long>(messageLen), publicKey.data()) == 0;
}

std::optional<PublicKey> publicKeyFromHex(std::string_view hex) {
    if (hex.size() != kPublicKeyBytes * 2) return std::nullopt;
    PublicKey key{};
    for (std::size_t i = 0; i < kPublicKeyBytes; ++i) {
        const int hi = hexValue(hex[2 * i]);
        const int lo = hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For example, "ff" gives 15 * 16 + 15 = 255, the largest value a byte holds.
        key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return key;
}

// Parsed once, on the first call; later calls return the same object.
const PublicKey& releasePublicKey() {
    // The build checks the option's form, so this cannot fail at run time.
    static const PublicKey key = publicKeyFromHex(LV_UPDATE_PUBKEY_HEX).value_or(PublicKey{});
    return key;
}

} // namespace lvsig
