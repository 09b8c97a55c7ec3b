/*
 * The post grade leaves the image unchanged, whatever the parameters.
 */
#include "lv_render.h"

namespace lve {

bool postIsIdentity(const LVParams&) {
    return true;
}
void applyPost(Image&, const LVParams&) {}

} // namespace lve
