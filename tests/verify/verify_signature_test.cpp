// The shared Ed25519 check: signatures made by openssl (at configure time) and
// by libsodium from the same throwaway key verify; every altered input fails.
#include "lv_signature.h"
#include "lv_update_verify.h"
#include "test_signing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// An unopenable file yields an empty string, not an error, so callers must check the result before
// relying on it.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decoded bytes never outnumber the base64 characters, so a buffer of the text's size is enough;
// it is then cut to the decoded length. White space is skipped, so a trailing newline does no
// harm. Bad input gives an empty string, which the caller's 64-byte check catches.
std::string decodeBase64(const std::string& text) {
    std::string out(text.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          " \r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    out.resize(len);
    return out;
}

bool verifyBytes(const std::string& message, const std::string& sig) {
    return lvupd::verifyManifest(message.data(), message.size(), sig.data(), sig.size());
}

// A skip in SetUp also keeps the test body from running, so no test here calls signRaw without the
// test key.
class SignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsig::haveTestKey())
            GTEST_SKIP() << "a release key is configured; nothing here can be signed";
    }
};

TEST_F(SignatureTest, OpensslSignatureOfTheFixtureVerifies) {
    const std::string manifest = readFile(LV_VERIFY_FIXTURE_DIR "/manifest.json");
    const std::string sig = decodeBase64(readFile(LV_VERIFY_FIXTURE_DIR "/manifest.json.sig"));
    ASSERT_FALSE(manifest.empty());
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_TRUE(verifyBytes(manifest, sig));
}

TEST_F(SignatureTest, AlteredInputsAreRejected) {
    const std::string message = "{\"version\":\"2.0\"}\n";
    const std::string good = testsig::signRaw(message);
    // The unaltered pair must pass first, otherwise the rejections below would prove nothing.
    ASSERT_TRUE(verifyBytes(message, good));

    std::string otherKeySig(64, '\0');
    {
        unsigned char pk[32], sk[64];
        // A fresh key pair gives a well-formed signature of the same message, so only the key
        // mismatch can make it fail.
        crypto_sign_keypair(pk, sk);
        crypto_sign_detached(reinterpret_cast<unsigned char*>(otherKeySig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    }
    std::string flippedMsg = message;
    // XOR with 1 always changes the byte and keeps the length: the message has 18 bytes, so byte
    // 9, a quote (0x22), becomes 0x23.
    flippedMsg[message.size() / 2] ^= 1;
    std::string flippedSig = good;
    flippedSig[10] ^= 0x40;

    struct Case {
        const char* name;
        std::string message;
        std::string sig;
    };
    const Case kCases[] = {
        {"message byte changed", flippedMsg, good},      {"trailing white space added", message + " ", good},
        {"signature byte changed", message, flippedSig}, {"signature 63 bytes", message, good.substr(0, 63)},
        {"signature 65 bytes", message, good + "x"},     {"signature empty", message, ""},
        {"signed by another key", message, otherKeySig},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(verifyBytes(c.message, c.sig));
    }
}

TEST_F(SignatureTest, EmptyMessageAndNullPointers) {
    const std::string sig = testsig::signRaw("");
    EXPECT_TRUE(verifyBytes("", sig));
    // The signature is valid for an empty message, so only the null pointer can cause this
    // rejection. verifyEd25519 itself accepts null with length 0; verifyManifest is expected to be
    // stricter.
    EXPECT_FALSE(lvupd::verifyManifest(nullptr, 0, sig.data(), sig.size()));
    EXPECT_FALSE(lvupd::verifyManifest("", 0, nullptr, 64));
    // A null message with a nonzero length must be refused before any byte is read.
    EXPECT_FALSE(lvsig::verifyEd25519(nullptr, 5, sig.data(), 64, lvsig::releasePublicKey()));
}

TEST(PublicKeyHex, AcceptsOnly64HexDigits) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // The "not hex" text has the right length and its bad digit last, so the check has to reach
    // the final character.
    const Case kCases[] = {
        {"lower case", std::string(64, 'a'), true},     {"upper case", std::string(62, 'F') + "09", true},
        {"63 digits", std::string(63, '1'), false},     {"65 digits", std::string(65, '1'), false},
        {"not hex", std::string(63, '1') + "g", false}, {"empty", "", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lvsig::publicKeyFromHex(c.text).has_value(), c.ok);
    }
    // Two different leading bytes show that digit pairs are read in order, high digit first.
    const auto key = lvsig::publicKeyFromHex("00ff" + std::string(60, '0'));
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)[0], 0x00);
    EXPECT_EQ((*key)[1], 0xff);
}

} // namespace
