// The chunks' checksum and the compressed stream's checksum the PNG decoder computes are zlib's for every
// length, alignment and start value: the short tails the wide forms leave to zlib, lengths around their
// steps, and large buffers (of the largest bytes too, where the stream's sums grow fastest).
#include "PngDecode.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <vector>

namespace {

TEST(PngChunkCrc, AgreesWithZlibForEveryLengthAndAlignment) {
    // The longest run is 3 MiB and the largest offset 33, so the 64 bytes to spare keep every read
    // inside the buffer. The fixed seed gives the same bytes on every run.
    std::vector<uint8_t> bytes((size_t(3) << 20) + 64);
    std::mt19937 noise(90);
    for (uint8_t& b : bytes) b = uint8_t(noise());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 260; ++n) lengths.push_back(n);
    // Large lengths, some with 5 or 63 bytes over a round size, so that a long run also ends in a
    // tail.
    for (const size_t n : {size_t(4096), size_t(8192 + 5), size_t(65536 + 63), size_t(3) << 20})
        lengths.push_back(n);
    // Zero is where a fresh CRC starts; the other two stand for sums carried over from earlier
    // data.
    for (const uint32_t start : {0u, 0x12345678u, 0xffffffffu})
        for (const size_t offset : {0, 1, 7, 15, 16, 33})
            for (const size_t n : lengths) {
                const uint8_t* p = bytes.data() + offset;
                const uint32_t expected = uint32_t(crc32(start, p, uInt(n)));
                // ASSERT stops at the first difference, so one fault is not reported for thousands
                // of combinations.
                ASSERT_EQ(pngChunkCrc(start, p, n), expected)
                    << n << " bytes at " << offset << " from " << start;
            }
}

TEST(PngChunkCrc, ContinuesAcrossPiecesAsOneRun) {
    std::vector<uint8_t> bytes(100000);
    // Adding i >> 9 keeps the bytes from repeating every 256: byte 0 is 0, while byte 512 is 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + (i >> 9));
    const uint32_t whole = pngChunkCrc(0, bytes.data(), bytes.size());
    EXPECT_EQ(whole, uint32_t(crc32(0, bytes.data(), uInt(bytes.size()))));
    for (const size_t cut : {1, 63, 64, 4000, 99999}) {
        // The first piece's result is the start value of the second. A cut at 63 also leaves the
        // second piece at an odd address offset.
        const uint32_t first = pngChunkCrc(0, bytes.data(), cut);
        EXPECT_EQ(pngChunkCrc(first, bytes.data() + cut, bytes.size() - cut), whole) << cut;
    }
}

TEST(PngStreamAdler, AgreesWithZlibForEveryLengthAndAlignment) {
    std::vector<uint8_t> noise((size_t(3) << 20) + 64);
    std::mt19937 draw(91);
    for (uint8_t& b : noise) b = uint8_t(draw());
    std::vector<uint8_t> full(noise.size(), 0xff);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    // 5552 is the most 0xff bytes Adler-32 can add up in 32 bits before its sums must be reduced.
    for (const size_t n : {size_t(5552), size_t(65536 - 1), size_t(65536), size_t(65536 + 33),
                           size_t(262144 + 31), size_t(3) << 20})
        lengths.push_back(n);
    // 1 is Adler-32's own start value. In 0xfff0fff0 both halves are 65520, the largest value
    // below the modulus 65521, so the sums start as high as they can.
    for (const std::vector<uint8_t>* bytes : {&noise, &full})
        for (const uint32_t start : {1u, 0x12345678u, 0xfff0fff0u})
            for (const size_t offset : {0, 1, 31, 32})
                for (const size_t n : lengths) {
                    const uint8_t* p = bytes->data() + offset;
                    const uint32_t expected = uint32_t(adler32_z(start, p, n));
                    ASSERT_EQ(pngStreamAdler(start, p, n), expected)
                        << n << " bytes at " << offset << " from " << start
                        << (bytes == &full ? " of 0xff" : "");
                }
}

} // namespace
