#pragma once
// The cipher of the two files that hold personal data (credentials and download history):
// Base64(AES-256-CBC(key, IV, PKCS#7(UTF-8 text))). The key is SHA-256 of the current user's identity
// text, derived on first use and held in this process's memory only (never written anywhere); the IV
// is a fixed setting of the build (the file format depends on both), so a file opens only for the
// account and machine that wrote it.
#include <memory>
#include <string>
#include <string_view>

#include "util/app_error.hpp"
#include "util/digest.hpp"

namespace tarvo::crypto {

// The text a key is derived from: who the current user is. The caller supplies it (the platform's
// user identity is one), so the cipher itself reads nothing of the system.
class IdentitySource {
 public:
  virtual ~IdentitySource() = default;
  // The same text on every call for the same account on the same machine.
  [[nodiscard]] virtual TextResult<std::string> identity_text() const = 0;
};

// Sets the identity that keys are derived from and forgets a key derived from the previous one; the
// set-up step calls it once, tests give a fixed identity.
void set_user_identity(std::shared_ptr<const IdentitySource> identity);

// SHA-256 of the identity text's UTF-8 bytes. The identity is read on the first successful call only.
[[nodiscard]] TextResult<digest::Sha256> derive_user_key();

// The stored form of `plain`, which must be non-empty UTF-8.
[[nodiscard]] TextResult<std::string> encrypt_text(std::string_view plain);

// The plain text of a stored form; white space around it and leading byte-order marks are ignored.
[[nodiscard]] TextResult<std::string> decrypt_text(std::string_view stored);

}  // namespace tarvo::crypto
