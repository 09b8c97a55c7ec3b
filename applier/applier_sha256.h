// SHA-256 (FIPS 180-4), the updater's own so that it needs no crypto library
// beyond the signature check.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class SHA256 {
public:
    SHA256();
    void update(const void* data, std::size_t len);
    std::array<std::uint8_t, 32> finish();
    // Lower-case hex of finish().
    std::string hexDigest();

private:
    void block(const std::uint8_t* p);
    std::array<std::uint32_t, 8> h_;
    std::array<std::uint8_t, 64> buf_{};
    std::size_t bufLen_ = 0;
    std::uint64_t total_ = 0;
};

// Lower-case hex SHA-256 of bytes.
std::string sha256Hex(const std::string& bytes);
