#pragma once
// The cipher of the two files that hold personal data (credentials and download history):
// Base64(AES-256-CBC(key, IV, PKCS#7(UTF-8 text))). The key is SHA-256 of the current user's identity
// text, derived on first use and held in the cipher's memory only (never written anywhere); the IV
// is a fixed setting of the build (the file format depends on both), so a file opens only for the
// account and machine that wrote it.
#include <memory>
#include <mutex>
#include <optional>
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

// The cipher of one identity. The program builds one and hands it to the stores of personal data;
// tests give a fixed identity. Safe to use from several threads.
class Cipher {
 public:
  explicit Cipher(std::shared_ptr<const IdentitySource> identity);
  // Wipes the key.
  ~Cipher();
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  // SHA-256 of the identity text's UTF-8 bytes. The identity is read on the first successful call
  // only: reading it means opening files, and every record of the history is enciphered.
  [[nodiscard]] TextResult<digest::Sha256> derive_user_key() const;

  // The stored form of `plain`, which must be non-empty UTF-8.
  [[nodiscard]] TextResult<std::string> encrypt_text(std::string_view plain) const;

  // The plain text of a stored form; white space around it and leading byte-order marks are ignored.
  [[nodiscard]] TextResult<std::string> decrypt_text(std::string_view stored) const;

 private:
  std::shared_ptr<const IdentitySource> identity_;
  mutable std::mutex mutex_;
  mutable std::optional<digest::Sha256> key_;
};

}  // namespace tarvo::crypto
