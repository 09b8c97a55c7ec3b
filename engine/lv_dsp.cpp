#include "lv_dsp.h"

namespace lve {

void gaussianBlur(Image&, float, float, const Progress&) {}
void getLightness(const Image& src, Image& out) {
    out = Image(src.width, src.height, 0);
}
void areaResample(const Image& src, int, int, Image& out) {
    out = src;
}
void localMean(Image&, double, const Progress&) {}
void guidedFilter(const Image&, Image&, double, float, const Progress&) {}

} // namespace lve
