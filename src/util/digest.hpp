#pragma once
// SHA-256 and HMAC-SHA256 (OpenSSL EVP), and secure random bytes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::digest {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view data);
std::string sha256_hex(std::string_view data);  // lower-case hex
Sha256 hmac_sha256(std::string_view key, std::string_view data);
std::string to_hex(std::string_view bytes);  // lower-case hex
inline std::string_view as_bytes(const Sha256& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// Bytes from the operating system's secure random source (OpenSSL RAND_bytes). Aborts the process
// if the source fails: no caller can do anything sound without randomness.
std::string random_bytes(std::size_t count);

// A random (version 4) UUID in its canonical lower-case 36-character form.
std::string uuid_v4();

}  // namespace tarvo::digest
