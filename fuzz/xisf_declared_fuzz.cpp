// What an XISF header declares, read before the file is (the geometry and the
// bytes its header and attached blocks need). Whatever the bytes, it refuses
// with a message or gives a geometry of at least one pixel and a size that
// covers the header; it reads nothing past the head it asks for; and an image
// the reader loads is declared with its own width and height, by a head that
// agrees with the whole file.
#include "fuzz_check.h"
#include "lv_xisf.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint64_t headBytes = lve::xisfHeadBytes({data, size});
    LV_FUZZ_CHECK(headBytes >= 16);
    // Only the head it asks for, in a buffer of its own: a read past it is caught.
    const std::vector<uint8_t> head(data, data + std::min<uint64_t>(headBytes, size));
    lve::XisfDeclared declared;
    std::string error;
    const bool ok = lve::readXisfDeclared(head, declared, &error);
    if (!ok) {
        LV_FUZZ_CHECK(!error.empty());
    } else {
        LV_FUZZ_CHECK(declared.width >= 1 && declared.height >= 1 && declared.channels >= 1);
        LV_FUZZ_CHECK(declared.fileBytes >= headBytes);
        LV_FUZZ_CHECK(!lve::xisfFarLargerThanDeclared(declared.fileBytes, declared.fileBytes));
    }
    lve::XisfDeclared whole;
    LV_FUZZ_CHECK(lve::readXisfDeclared({data, size}, whole) == ok);
    if (ok) LV_FUZZ_CHECK(whole.fileBytes == declared.fileBytes);

    lve::Image image;
    lve::Wcs wcs;
    if (lve::loadXisfFromMemory({data, size}, image, wcs)) {
        LV_FUZZ_CHECK(ok);
        LV_FUZZ_CHECK(declared.width == image.width && declared.height == image.height);
    }
    return 0;
}
