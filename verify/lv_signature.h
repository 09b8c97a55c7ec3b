// Ed25519 detached-signature checks, free of Qt so that LumivistaUpdater (which
// may run as root) and the program share one implementation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lvsig {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

using PublicKey = std::array<std::uint8_t, kPublicKeyBytes>;

// True only when signature (exactly 64 bytes) is a valid Ed25519 signature of
// the message bytes under publicKey. Null pointers with a non-zero length, a
// signature of another length or a failed library start give false.
bool verifyEd25519(const void* message, std::size_t messageLen, const void* signature,
                   std::size_t signatureLen, const PublicKey& publicKey);

// The key spelled as exactly 64 hex digits (either case); nothing otherwise.
std::optional<PublicKey> publicKeyFromHex(std::string_view hex);

// The release signer's key built into this program (the build option
// LV_UPDATE_PUBKEY, or the build tree's throwaway key when that is unset).
const PublicKey& releasePublicKey();

} // namespace lvsig
