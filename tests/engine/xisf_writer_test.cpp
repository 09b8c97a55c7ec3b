/*
 * Checks the XISF writer by taking its byte buffer apart and comparing it with the image and sky
 * solution that went in. Small helpers decode the header length and text, and the samples start
 * right after that text. The early tests pin down the layout, the plane handling, the refusals and
 * the cases that produce no keywords. The later ones follow a solution through escaping, keyword
 * lines and the engine's own reader, and finally through plain wcslib, so that a mistake shared by
 * the engine's writer and reader would still show.
 */
#include "lv_xisf.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <wcslib/wcs.h>
#include <wcslib/wcshdr.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

// Assembles the little-endian 32-bit length from bytes 8 to 11. Each byte is widened before its
// shift, because shifting a promoted int by 24 could reach the sign bit. The buffer must hold at
// least 12 bytes; nothing here checks that.
uint32_t headerLength(const Bytes& b) {
    return uint32_t(b[8]) | (uint32_t(b[9]) << 8) | (uint32_t(b[10]) << 16) | (uint32_t(b[11]) << 24);
}

// The text starts at byte 16, after 8 signature bytes, 4 length bytes and 4 zero bytes. The buffer
// must hold 16 plus the stored length.
std::string headerText(const Bytes& b) {
    return std::string(b.begin() + 16, b.begin() + 16 + headerLength(b));
}

// Values repeat every 97 samples and run from 0 to 1 inclusive, so a reader that clamps to that
// range returns them unchanged. The index runs on across planes, which makes swapped or shifted
// samples visible.
lve::Image ramp(int w, int h, int kind) {
    lve::Image img(w, h, kind);
    for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = float(i % 97) / 96.0f;
    return img;
}

// The attachment offset is 16 plus the header length, and the size is width x height x planes x 4
// bytes. For 100 x 50 grey that gives 16 + 221 = 237 and 20000 bytes, hence 20237 in total. The
// offset is itself part of the header text, so its digits count towards the length it is derived
// from.
TEST(XisfWriter, HeaderLayoutWithoutSolution) {
    struct Case {
        const char* name;
        int w, h, kind;
        size_t headerLen;
        std::string image;
        size_t total;
    };
    const Case kCases[] = {
        {"100 x 50 grey", 100, 50, 0, 221,
         "<Image geometry=\"100:50:1\" sampleFormat=\"Float32\" colorSpace=\"Gray\" "
         "location=\"attachment:237:20000\" bounds=\"0:1\"/>\n",
         20237},
        {"2000 x 1500 colour", 2000, 1500, 1, 226,
         "<Image geometry=\"2000:1500:3\" sampleFormat=\"Float32\" colorSpace=\"RGB\" "
         "location=\"attachment:242:36000000\" bounds=\"0:1\"/>\n",
         242 + 36000000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        ASSERT_TRUE(lve::writeXisf(lve::Image(c.w, c.h, c.kind), out));
        // The size is asserted before any byte is read, since the helpers index the buffer
        // unchecked.
        ASSERT_EQ(out.size(), c.total);
        EXPECT_EQ(std::string(out.begin(), out.begin() + 8), "XISF0100");
        EXPECT_EQ(headerLength(out), c.headerLen);
        for (int i = 12; i < 16; ++i) EXPECT_EQ(out[size_t(i)], 0);
        EXPECT_EQ(headerText(out), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<xisf version=\"1.0\" xmlns=\"http://www.pixinsight.com/xisf\">\n" +
                                       c.image + "</xisf>");
    }
}

// Samples must come out bit for bit, without clamping or scaling, and in the order they are
// stored, one whole plane after another.
TEST(XisfWriter, PlanesAreCopiedUnchanged) {
    struct Case {
        const char* name;
        int channels; // as stored in the record
        int planes;   // as written
    };
    const Case kCases[] = {{"grey", 1, 1},
                           {"two channels write one plane", 2, 1},
                           {"colour", 3, 3},
                           {"four channels write three planes", 4, 3}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Image img = ramp(5, 3, 0);
        // Changing the channel count after construction gives records with 2 or 4 channels, which
        // the kind argument is not used to request here. The data is resized to match, at 15
        // samples per channel.
        img.channels = c.channels;
        img.data.resize(size_t(15 * c.channels));
        for (size_t i = 0; i < img.data.size(); ++i)
            img.data[i] = float(i) * 0.1f - 0.25f; // -0.25 .. above 1
        Bytes out;
        ASSERT_TRUE(lve::writeXisf(img, out));
        const size_t start = 16 + headerLength(out);
        ASSERT_EQ(out.size(), start + size_t(c.planes) * 15 * 4);
        EXPECT_NE(headerText(out).find("geometry=\"5:3:" + std::to_string(c.planes) + "\""),
                  std::string::npos);
        // Compares the written planes with the front of the data, so with 4 channels the last 15
        // samples are the ones left out.
        for (size_t i = 0; i < size_t(c.planes) * 15; ++i) {
            float v;
            // The header length need not be a multiple of 4, so a float may start at an unaligned
            // address; memcpy reads it without relying on alignment.
            std::memcpy(&v, out.data() + start + 4 * i, 4);
            EXPECT_EQ(v, img.data[i]);
        }
    }
}

TEST(XisfWriter, RefusesAnImageWithoutSamples) {
    struct Case {
        const char* name;
        lve::Image img;
    };
    lve::Image noChannels(4, 4, 0);
    noChannels.channels = 0;
    lve::Image shortData(4, 4, 1);
    // A 4 x 4 colour image needs 48 samples, so 20 cover the first plane but not all three.
    shortData.data.resize(20);
    const Case kCases[] = {{"width 0", lve::Image(0, 4, 0)},
                           {"height 0", lve::Image(4, 0, 1)},
                           {"default record", lve::Image()},
                           {"no channels", noChannels},
                           {"samples do not cover the planes", shortData}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Filled beforehand to show that a refused write leaves the caller's buffer as it was,
        // neither cleared nor partly written.
        Bytes out = {1, 2, 3};
        EXPECT_FALSE(lve::writeXisf(c.img, out));
        EXPECT_EQ(out, (Bytes{1, 2, 3}));
    }
}

// Keywords need both the valid flag and a solution object. Each way of lacking one must give the
// same bytes as passing no record at all, including the same attachment offset.
TEST(XisfWriter, UnsolvedRecordsWriteNoKeywords) {
    const lve::Image img = ramp(7, 4, 1);
    Bytes plain, nullRecord, unsolved, validWithoutObject, objectButInvalid;
    ASSERT_TRUE(lve::writeXisf(img, plain));
    ASSERT_TRUE(lve::writeXisf(img, nullRecord, nullptr));
    lve::Wcs none;
    ASSERT_TRUE(lve::writeXisf(img, unsolved, &none));
    lve::Wcs flagOnly;
    flagOnly.valid = true;
    ASSERT_TRUE(lve::writeXisf(img, validWithoutObject, &flagOnly));
    lve::Wcs objectOnly;
    ASSERT_TRUE(lve::makeSyntheticWcs(10, 10, 2, 0, 7, 4, objectOnly));
    objectOnly.valid = false;
    ASSERT_TRUE(lve::writeXisf(img, objectButInvalid, &objectOnly));
    EXPECT_EQ(plain, nullRecord);
    EXPECT_EQ(plain, unsolved);
    EXPECT_EQ(plain, validWithoutObject);
    EXPECT_EQ(plain, objectButInvalid);
}

// The first case holds both a quote and an ampersand, so escaping in the wrong order would show:
// replacing quotes before ampersands would turn &quot; into &amp;quot;. Apostrophes can stay
// because the attributes are delimited by double quotes.
TEST(XisfWriter, EscapesKeywordTexts) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    const Case kCases[] = {
        {"quote and ampersand", "say \"R&D\"", "say &quot;R&amp;D&quot;"},
        {"angle brackets", "<tag>", "&lt;tag&gt;"},
        {"apostrophe stays", "'RA---TAN'", "'RA---TAN'"},
        {"bytes above 127 stay", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"empty", "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lve::xisfEscape(c.in), c.out);
    }
}

TEST(XisfWriter, SolvedRecordWritesOneKeywordLinePerKeyword) {
    lve::Wcs wcs;
    ASSERT_TRUE(lve::makeSyntheticWcs(83.822, -5.391, 1.85, 20.0, 400, 300, wcs));
    Bytes out;
    ASSERT_TRUE(lve::writeXisf(ramp(400, 300, 0), out, &wcs));
    const std::string header = headerText(out);
    const size_t start = 16 + header.size();
    EXPECT_NE(header.find("location=\"attachment:" + std::to_string(start) + ":480000\""), std::string::npos);
    EXPECT_EQ(out.size(), start + 480000);

    // The expected lines come from the solution's own keywords and the writer's escape function,
    // so this test covers order, completeness and layout, while the escaping itself is checked
    // separately.
    const std::vector<lve::FitsKeyword> expected = wcs.solution->wcsKeywords();
    std::string lines;
    for (const lve::FitsKeyword& k : expected)
        lines += "<FITSKeyword name=\"" + lve::xisfEscape(k.name) + "\" value=\"" + lve::xisfEscape(k.value) +
                 "\" comment=\"" + lve::xisfEscape(k.comment) + "\"/>\n";
    // With keywords the Image element is no longer self-closing. Matching from its opening tag to
    // the closing ones in a single search rules out extra, missing or reordered lines.
    EXPECT_NE(header.find("bounds=\"0:1\">\n" + lines + "</Image>\n</xisf>"), std::string::npos);
    EXPECT_EQ(header.substr(header.size() - 16), "</Image>\n</xisf>");

    // The names the other astronomy programs look for.
    const char* names[] = {"CTYPE1", "CTYPE2", "CRPIX1", "CRPIX2", "CRVAL1",  "CRVAL2",
                           "CD1_1",  "CD1_2",  "CD2_1",  "CD2_2",  "RADESYS", "EQUINOX"};
    for (const char* n : names)
        EXPECT_NE(header.find("name=\"" + std::string(n) + "\""), std::string::npos) << n;
    // The single quotes belong to the FITS string value and must survive inside the XML attribute.
    EXPECT_NE(header.find("value=\"'RA---TAN'\""), std::string::npos);
    EXPECT_NE(header.find("value=\"'DEC--TAN'\""), std::string::npos);
}

TEST(XisfWriter, RoundTripThroughTheReader) {
    struct Case {
        const char* name;
        int w, h, kind;
        bool solved;
        double rotation;
    };
    const Case kCases[] = {
        {"grey without solution", 31, 17, 0, false, 0.0},
        {"colour without solution", 12, 9, 1, false, 0.0},
        {"grey with solution", 64, 48, 0, true, 20.0},
        {"colour with rotated solution", 40, 30, 1, true, -135.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Image img = ramp(c.w, c.h, c.kind);
        // One sample above and one below the 0 to 1 range; the writer keeps them, so the clamping
        // seen further down happens in the reader.
        img.data[0] = 1.5f;
        img.data[1] = -0.25f;
        lve::Wcs wcs;
        if (c.solved) {
            ASSERT_TRUE(lve::makeSyntheticWcs(201.365, -43.019, 2.5, c.rotation, c.w, c.h, wcs));
        }
        Bytes out;
        ASSERT_TRUE(lve::writeXisf(img, out, c.solved ? &wcs : nullptr));

        lve::Image back;
        lve::Wcs backWcs;
        std::string err;
        ASSERT_TRUE(lve::loadXisfFromMemory(out, back, backWcs, &err)) << err;
        EXPECT_EQ(back.width, c.w);
        EXPECT_EQ(back.height, c.h);
        EXPECT_EQ(back.kind, c.kind == 1 ? 1 : 0);
        ASSERT_EQ(back.data.size(), img.data.size());
        EXPECT_EQ(back.data[0], 1.0f); // clamped on reading
        EXPECT_EQ(back.data[1], 0.0f);
        for (size_t i = 2; i < img.data.size(); ++i) ASSERT_EQ(back.data[i], img.data[i]) << i;

        EXPECT_EQ(backWcs.valid, c.solved);
        if (!c.solved) continue;
        EXPECT_NEAR(backWcs.arcsecPerPixel, wcs.arcsecPerPixel, 1e-9);
        const double pts[][2] = {{0, 0}, {double(c.w), double(c.h)}, {c.w * 0.5, c.h * 0.5}, {3.25, 27.5}};
        // Both solutions must map a point to the same sky position, and the reloaded one must also
        // map that position back to the starting pixel, which checks its inverse.
        for (const auto& p : pts) {
            double ra1, dec1, ra2, dec2;
            ASSERT_TRUE(wcs.imageToCelestial(p[0], p[1], ra1, dec1));
            ASSERT_TRUE(backWcs.imageToCelestial(p[0], p[1], ra2, dec2));
            EXPECT_NEAR(ra1, ra2, 1e-10);
            EXPECT_NEAR(dec1, dec2, 1e-10);
            double x, y;
            ASSERT_TRUE(backWcs.celestialToImage(ra1, dec1, x, y));
            EXPECT_NEAR(x, p[0], 1e-7);
            EXPECT_NEAR(y, p[1], 1e-7);
        }
    }
}

// The keywords written into the file, read by plain wcslib with no help
// from the engine, give the sky positions the solution gives, with FITS
// pixel (1, 1) at the centre of the bottom-left pixel.
TEST(XisfWriter, PlainWcslibReadsTheSameSolution) {
    const int w = 600, h = 400;
    lve::Wcs wcs;
    ASSERT_TRUE(lve::makeSyntheticWcs(10.684, 41.269, 3.1, 33.0, w, h, wcs));
    Bytes out;
    ASSERT_TRUE(lve::writeXisf(lve::Image(w, h, 0), out, &wcs));
    const std::string header = headerText(out);

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(header.data(), header.size()));
    std::string cards;
    int n = 0;
    for (pugi::xml_node k : doc.child("xisf").child("Image").children("FITSKeyword")) {
        std::string card = k.attribute("name").as_string();
        // Builds an 80-character FITS card: the name padded to 8 columns, "= " in columns 9 and
        // 10, then the value. wcspih expects the cards back to back without separators, so each is
        // padded to exactly 80.
        card.resize(8, ' ');
        card += "= ";
        card += k.attribute("value").as_string();
        ASSERT_LE(card.size(), 80u);
        card.resize(80, ' ');
        cards += card;
        ++n;
    }
    ASSERT_GE(n, 12);

    int nreject = 0, nwcs = 0;
    wcsprm* all = nullptr;
    // WCSHDR_none accepts no non-standard keyword forms. Zero rejections and a single coordinate
    // description mean the keywords stand on their own as standard FITS.
    ASSERT_EQ(wcspih(cards.data(), n, WCSHDR_none, 0, &nreject, &nwcs, &all), 0);
    EXPECT_EQ(nreject, 0);
    ASSERT_EQ(nwcs, 1);
    ASSERT_EQ(wcsset(all), 0);
    const double pts[][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}, {w * 0.5, h * 0.5}, {123.5, 321.75}};
    for (const auto& p : pts) {
        // Image coordinates count from the top-left corner with y downwards, while FITS counts
        // pixel centres from 1 with y upwards. With h = 400, the bottom-left pixel's centre (0.5,
        // 399.5) becomes (1, 1).
        double pix[2] = {p[0] + 0.5, h - p[1] + 0.5}, img[2], world[2], phi, theta;
        int stat = 0;
        ASSERT_EQ(wcsp2s(all, 1, 2, pix, img, &phi, &theta, world, &stat), 0);
        double ra, dec;
        ASSERT_TRUE(wcs.imageToCelestial(p[0], p[1], ra, dec));
        // Takes the right ascension difference the short way round the circle: 359.9 against 0.1
        // gives 899.8, then 179.8 after the modulo, and so 0.2 rather than 359.8.
        double d = std::fabs(std::fmod(world[0] - ra + 540.0, 360.0) - 180.0);
        EXPECT_LT(d, 1e-10) << p[0] << "," << p[1];
        EXPECT_NEAR(world[1], dec, 1e-10);
    }
    // wcspih allocated the array, so wcslib's own function has to release it.
    wcsvfree(&nwcs, &all);
}

} // namespace
