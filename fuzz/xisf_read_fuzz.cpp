// XISF files from memory: the header, the data block and its codecs, and the
// plate solution from properties or FITS keywords. Whatever the bytes, the
// reader either refuses with a message or gives an image of samples in 0..1
// and, when it stores a solution, one whose centre lies on the sky and whose
// keywords are finite numbers. The same bytes read from a file (where a
// compressed block may be decoded while it is read) give the same outcome.
#include "fuzz_check.h"
#include "lv_xisf.h"
#include "lv_xisf_block_stream.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Reads the bytes as a file and checks that the reader gives what it gave
// from memory: the image, or the message.
void checkFileReadAgrees(const uint8_t* data, size_t size, bool ok, const lve::Image& image,
                         const std::string& error) {
    const int fd = memfd_create("xisf_read_fuzz", 0);
    if (fd < 0) return; // no in-memory files here: nothing to compare
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        LV_FUZZ_CHECK(n > 0);
        written += size_t(n);
    }
    // Small pieces, so that they split the codec's blocks and frame headers.
    const lve::detail::XisfStreamPieceOverride pieces(61);
    lve::Image fromFile;
    lve::Wcs wcs;
    std::string fileError;
    const bool fileOk = lve::loadXisf("/proc/self/fd/" + std::to_string(fd), fromFile, wcs, &fileError);
    close(fd);
    LV_FUZZ_CHECK(fileOk == ok);
    if (ok) {
        LV_FUZZ_CHECK(fromFile.width == image.width && fromFile.height == image.height);
        LV_FUZZ_CHECK(fromFile.channels == image.channels);
        LV_FUZZ_CHECK(fromFile.data == image.data);
    } else {
        LV_FUZZ_CHECK(fileError == error);
    }
}

void checkSolution(const lve::Wcs& wcs) {
    LV_FUZZ_CHECK(wcs.solution);
    LV_FUZZ_CHECK(std::isfinite(wcs.arcsecPerPixel) && wcs.arcsecPerPixel > 0.0);
    double ra = -1.0, dec = -100.0;
    LV_FUZZ_CHECK(wcs.centerCelestial(ra, dec));
    LV_FUZZ_CHECK(ra >= 0.0 && ra < 360.0 && dec >= -90.0 && dec <= 90.0);
    const double r = wcs.searchRadiusDeg();
    LV_FUZZ_CHECK(r >= 0.0 && r <= 180.0);
    for (const lve::FitsKeyword& k : wcs.solution->wcsKeywords()) {
        LV_FUZZ_CHECK(k.value.find("nan") == std::string::npos);
        LV_FUZZ_CHECK(k.value.find("inf") == std::string::npos);
    }
    double x = 0.0, y = 0.0;
    if (wcs.celestialToImage(ra, dec, x, y)) LV_FUZZ_CHECK(std::isfinite(x) && std::isfinite(y));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lve::Image image;
    lve::Wcs wcs;
    std::string error;
    if (!lve::loadXisfFromMemory({data, size}, image, wcs, &error)) {
        LV_FUZZ_CHECK(!error.empty());
        LV_FUZZ_CHECK(!wcs.valid);
        checkFileReadAgrees(data, size, false, image, error);
        return 0;
    }
    checkFileReadAgrees(data, size, true, image, error);
    LV_FUZZ_CHECK(image.usable());
    LV_FUZZ_CHECK(image.data.size() == image.planeSize() * size_t(image.channels));
    for (float v : image.data) LV_FUZZ_CHECK(v >= 0.0f && v <= 1.0f);
    if (wcs.valid) checkSolution(wcs);

    // What the reader gives, the writer writes and the reader takes back.
    if (image.data.size() <= (size_t(1) << 20)) {
        std::vector<uint8_t> bytes;
        LV_FUZZ_CHECK(lve::writeXisf(image, bytes, &wcs));
        lve::Image again;
        lve::Wcs againWcs;
        LV_FUZZ_CHECK(lve::loadXisfFromMemory(bytes, again, againWcs, &error));
        LV_FUZZ_CHECK(again.width == image.width && again.height == image.height);
        LV_FUZZ_CHECK(again.data == image.data);
        if (againWcs.valid) checkSolution(againWcs);
    }
    return 0;
}
