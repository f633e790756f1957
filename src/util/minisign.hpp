#pragma once
// Signatures in the minisign format (Ed25519): update packages are installed only when their
// signature verifies against the public key that the build carries.
//
// Public-key file: "untrusted comment: <text>\n" then the Base64 of 42 bytes: "Ed", the 8-byte key
// id and the 32-byte Ed25519 key.
// Signature file, four lines: "untrusted comment: <text>"; the Base64 of 74 bytes: the algorithm
// ("Ed" signs the message itself, "ED" its BLAKE2b-512 digest), the key id and the 64-byte
// signature; "trusted comment: <text>"; the Base64 of the 64-byte global signature over the
// signature bytes followed by the trusted comment's text.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace tarvo::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the message's BLAKE2b-512 digest
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign shows it: 16 upper-case hex digits of the little-endian number.
std::string key_id_text(const KeyId& key_id);

[[nodiscard]] TextResult<PublicKey> parse_public_key(std::string_view file_text);
[[nodiscard]] TextResult<Signature> parse_signature(std::string_view file_text);

// Checks the key id, the signature over `message` and the global signature over the trusted
// comment; returns the trusted comment, which only then may be believed.
[[nodiscard]] TextResult<std::string> verify(const PublicKey& public_key, std::string_view message,
                                             std::string_view signature_file_text);

}  // namespace tarvo::minisign
