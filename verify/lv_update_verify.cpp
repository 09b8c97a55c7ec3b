/*
 * Ties the detached-signature check to the built-in release key, so callers supply no key.
 */
#include "lv_update_verify.h"

#include "lv_signature.h"

namespace lvupd {

bool verifyManifest(const void* manifest, std::size_t manifestLen, const void* signature,
                    std::size_t signatureLen) {
    // A null manifest fails even when manifestLen is 0.
    if (manifest == nullptr || signature == nullptr) return false;
    return lvsig::verifyEd25519(manifest, manifestLen, signature, signatureLen, lvsig::releasePublicKey());
}

} // namespace lvupd
