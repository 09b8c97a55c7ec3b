// Signs test fixtures with the build tree's throwaway Ed25519 key, the key
// the program trusts when no release key was configured. The key file is the
// PEM (PKCS#8) that configure made with openssl; its last 32 DER bytes are the
// private seed.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsig {

// True when this build trusts the throwaway key, so tests can sign.
inline bool haveTestKey() {
    return std::string(LV_TEST_SIGNING_KEY).size() > 0;
}

// The 64-byte secret key (seed + public half) of the throwaway key pair, or
// an empty vector when there is none.
inline std::vector<unsigned char> secretKey() {
    std::ifstream in(LV_TEST_SIGNING_KEY);
    if (!in || sodium_init() < 0) return {};
    std::string line, b64;
    while (std::getline(in, line))
        if (line.rfind("-----", 0) != 0) b64 += line;
    std::vector<unsigned char> der(b64.size());
    size_t derLen = 0;
    if (sodium_base642bin(der.data(), der.size(), b64.data(), b64.size(), " \r\n", &derLen, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        derLen < 32)
        return {};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::vector<unsigned char> sk(crypto_sign_SECRETKEYBYTES);
    crypto_sign_seed_keypair(pk.data(), sk.data(), der.data() + derLen - 32);
    return sk;
}

// The raw 64-byte signature of message.
inline std::string signRaw(const std::string& message) {
    const std::vector<unsigned char> sk = secretKey();
    if (sk.empty()) return {};
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
    return sig;
}

// Standard Base64 of bytes, the form of a "manifest.json.sig" file.
inline std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the encoder counts its terminating zero
    return out;
}

inline std::string signBase64(const std::string& message) {
    return base64(signRaw(message));
}

} // namespace testsig
