// XISF writer: one uncompressed 32-bit float image right behind the header,
// the plate solution as FITS keywords inside the Image element.
#include "lv_xisf.h"

#include <bit>
#include <cstring>
#include <string>

namespace lve {

std::string xisfEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

bool writeXisf(const Image& image, std::vector<uint8_t>& out, const Wcs* solution) {
    if (image.width <= 0 || image.height <= 0 || image.channels <= 0) return false;

    const int planes = image.channels > 2 ? 3 : 1;
    const uint64_t planeBytes = uint64_t(image.width) * uint64_t(image.height) * 4;
    const uint64_t dataBytes = uint64_t(planes) * planeBytes;
    // A record whose samples do not cover its planes cannot be written.
    if (image.data.size() < uint64_t(planes) * image.planeSize()) return false;

    std::string keywordLines;
    if (solution && solution->valid && solution->solution) {
        try {
            for (const FitsKeyword& k : solution->solution->wcsKeywords()) {
                keywordLines += "<FITSKeyword name=\"" + xisfEscape(k.name) + "\" value=\"" +
                                xisfEscape(k.value) + "\" comment=\"" + xisfEscape(k.comment) + "\"/>\n";
            }
        } catch (...) {
            keywordLines.clear();
        }
    }

    const std::string geometry =
        std::to_string(image.width) + ":" + std::to_string(image.height) + ":" + std::to_string(planes);
    auto renderHeader = [&](uint64_t dataPos) {
        std::string h = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<xisf version=\"1.0\" xmlns=\"http://www.pixinsight.com/xisf\">\n";
        h += "<Image geometry=\"" + geometry + "\" sampleFormat=\"Float32\" colorSpace=\"" +
             (planes == 3 ? "RGB" : "Gray") + "\" location=\"attachment:" + std::to_string(dataPos) + ":" +
             std::to_string(dataBytes) + "\" bounds=\"0:1\"";
        if (keywordLines.empty()) {
            h += "/>\n";
        } else {
            h += ">\n" + keywordLines + "</Image>\n";
        }
        h += "</xisf>";
        return h;
    };

    // The data position depends on the header's length only through its
    // number of digits: a few renderings settle it.
    uint64_t pos = 0;
    std::string header = renderHeader(pos);
    for (int i = 0; i < 6; ++i) {
        const uint64_t next = 16 + header.size();
        if (next == pos) break;
        pos = next;
        header = renderHeader(pos);
    }

    const uint32_t length = uint32_t(header.size());
    const size_t dataStart = 16 + header.size();
    std::vector<uint8_t> bytes(dataStart + size_t(dataBytes), 0);
    std::memcpy(bytes.data(), "XISF0100", 8);
    for (int i = 0; i < 4; ++i) bytes[8 + i] = uint8_t((length >> (8 * i)) & 0xff);
    std::memcpy(bytes.data() + 16, header.data(), header.size());
    // The engine runs on little-endian machines, whose float bytes are the
    // file's order.
    static_assert(std::endian::native == std::endian::little);
    for (int p = 0; p < planes; ++p)
        std::memcpy(bytes.data() + dataStart + size_t(p) * planeBytes, image.plane(p), size_t(planeBytes));
    out = std::move(bytes);
    return true;
}

} // namespace lve
