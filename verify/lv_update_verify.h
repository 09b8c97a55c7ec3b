// The update manifest's signature check against the built-in release key.
#pragma once

#include <cstddef>

namespace lvupd {

// True only when signature (signatureLen must be 64) verifies the manifest
// bytes under the release key; false for null pointers or a wrong length. An
// empty manifest passes on a valid signature of the empty message.
bool verifyManifest(const void* manifest, std::size_t manifestLen, const void* signature,
                    std::size_t signatureLen);

} // namespace lvupd
