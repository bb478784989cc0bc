// Values protected at rest with AES-256-GCM under a 32-byte master key. A
// sealed value is a text: "zsv1:" and the base64 of the 12-byte random
// nonce, the ciphertext and the 16-byte tag. The prefix and the format
// version are bound into the tag, so a sealed text cannot be moved to
// another format unnoticed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zem {

inline constexpr std::size_t kMasterKeySize = 32;
using MasterKey = std::array<std::uint8_t, kMasterKeySize>;

inline constexpr std::string_view kSealedPrefix = "zsv1:";

// Whether `text` has the sealed form's prefix (it may still fail to open).
bool is_sealed_text(std::string_view text);

// Fails only when the system has no random bytes or the cipher refuses.
Result<std::string> seal_text(const MasterKey& key, std::string_view plain);

// "sealed value is damaged" for a malformed text, "sealed value does not
// open with this key" when the tag does not match (wrong key or altered
// bytes). The messages never carry the value or the key.
Result<std::string> open_sealed_text(const MasterKey& key, std::string_view sealed);

// 32 fresh random bytes.
Result<MasterKey> random_master_key();

// Overwrites a key that is no longer needed.
void wipe_master_key(MasterKey& key);

}  // namespace zem
