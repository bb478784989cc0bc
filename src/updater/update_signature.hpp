// Ed25519 signatures over a downloaded installer. The key is the setting
// `update_public_key`: base64 of the 32-byte public key, or of its DER
// SubjectPublicKeyInfo (what `openssl pkey -pubout -outform DER` writes).
// A signature file holds the 64-byte signature, raw or in base64.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zem::updater {

// The 32 raw key bytes, or why the setting holds no usable key (empty,
// the shipped placeholder, anything else that is not an Ed25519 key).
Result<std::string> decode_update_public_key(const std::optional<std::string>& setting);

// The 64 signature bytes from a signature file's content.
Result<std::string> decode_update_signature(std::string_view file);

// Checks the signature over the whole content of the open file `fd` (read
// through a private mapping of that descriptor, so what is checked is
// exactly what the file holds, not what a path names).
Status verify_file_signature(int fd, std::string_view signature, std::string_view public_key);

}  // namespace zem::updater
