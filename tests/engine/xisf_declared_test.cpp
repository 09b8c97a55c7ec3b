// What an XISF header declares, read before the file is: the geometry of its
// image and the bytes its header and attached blocks need, and which files
// are far larger than that.
#include "lv_xisf.h"
#include "xisf_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lvtest::Bytes;

TEST(XisfDeclared, CountsTheHeaderAndEveryAttachedBlock) {
    lvtest::XisfImageSpec plain;
    plain.geometry = "3:2:1";
    plain.data = Bytes(3 * 2 * 4, 0);
    const Bytes plainFile = lvtest::buildXisf(plain);

    // A property whose block lies after the image's.
    lvtest::XisfImageSpec withProperty = plain;
    withProperty.children =
        lvtest::numbersProperty(withProperty, "PCL:AstrometricSolution:ReferenceImageCoordinates", {1.0, 2.0},
                                lvtest::PropertyStorage::Attachment);
    const Bytes propertyFile = lvtest::buildXisf(withProperty);

    // A block placed far behind the header, with single quotes around it.
    std::string farHeader =
        "<xisf><Image geometry=\"4:4:3\" sampleFormat=\"UInt8\" "
        "location=\"attachment:4096:48\"/><Thumbnail location='attachment:9000:100'/></xisf>";
    const Bytes farFile = lvtest::preamble(uint32_t(farHeader.size()), farHeader);

    struct Case {
        const char* name;
        Bytes head;
        int64_t w, h, ch;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"one image block", plainFile, 3, 2, 1, plainFile.size()},
        {"an image and a property block", propertyFile, 3, 2, 1, propertyFile.size()},
        {"blocks behind the header, the furthest counts", farFile, 4, 4, 3, 9100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GE(c.head.size(), lve::xisfHeadBytes(c.head));
        lve::XisfDeclared d;
        std::string error;
        ASSERT_TRUE(lve::readXisfDeclared(c.head, d, &error)) << error;
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        EXPECT_EQ(d.channels, c.ch);
        EXPECT_EQ(d.fileBytes, c.bytes);
    }
    // The header alone is enough: nothing after it is read.
    const Bytes headOnly(farFile.begin(), farFile.begin() + std::ptrdiff_t(lve::xisfHeadBytes(farFile)));
    lve::XisfDeclared d;
    EXPECT_TRUE(lve::readXisfDeclared(headOnly, d));
    EXPECT_EQ(d.fileBytes, 9100u);
}

TEST(XisfDeclared, RefusesWhatTheReaderRefusesWithItsMessage) {
    const std::string noImage = "<xisf></xisf>";
    struct Case {
        const char* name;
        Bytes head;
        const char* error;
        uint64_t headBytes; // what xisfHeadBytes asks for
    };
    const Case cases[] = {
        {"short", Bytes{'X', 'I', 'S'}, "not an XISF file (bad signature).", 16},
        {"header cut short", Bytes(lvtest::preamble(400, noImage)), "truncated XISF header.", 416},
        {"no image", lvtest::preamble(uint32_t(noImage.size()), noImage),
         "no <Image> element in XISF header.", 16 + noImage.size()},
        {"header length 0", lvtest::preamble(0, ""), "invalid XISF header length.", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lve::XisfDeclared d;
        std::string error;
        EXPECT_FALSE(lve::readXisfDeclared(c.head, d, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(lve::xisfHeadBytes(c.head), c.headBytes);
    }
}

TEST(XisfDeclared, OnlyAFileFarLargerThanDeclaredIsTooLarge) {
    constexpr uint64_t MiB = uint64_t(1) << 20;
    struct Case {
        uint64_t file, declared;
        bool tooLarge;
    };
    const Case cases[] = {
        {2000, 2000, false},
        {2000 + 16 * MiB, 2000, false},
        {2001 + 16 * MiB, 2000, true},
        {uint64_t(3) << 30, 1163, true},
        {600 * MiB, 300 * MiB, false},
        {601 * MiB, 300 * MiB, true},
        {UINT64_MAX, UINT64_MAX, false},
        {100, 5000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.file) + " of " + std::to_string(c.declared));
        EXPECT_EQ(lve::xisfFarLargerThanDeclared(c.file, c.declared), c.tooLarge);
    }
}

} // namespace
