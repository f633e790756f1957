#pragma once
// What a release signs and packs, made at test time: minisign-format Ed25519 keys and signatures,
// and ustar archives assembled entry by entry (including the entries a package must not hold).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::testing {

struct SignOptions {
  bool prehashed = true;                   // "ED" (BLAKE2b-512 of the message) or "Ed"
  std::string trusted_comment = "timestamp:1700000000\tfile:package.tar\tversion:2.3.0";
};

class ReleaseKey {
 public:
  ReleaseKey();
  ~ReleaseKey();
  ReleaseKey(const ReleaseKey&) = delete;
  ReleaseKey& operator=(const ReleaseKey&) = delete;

  const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }
  // The minisign public-key file, and its Base64 (the form the build setting holds).
  std::string public_key_file() const;
  std::string public_key_base64() const;
  // The minisign signature file of `message`.
  std::string sign(const std::string& message, const SignOptions& options = {}) const;

 private:
  std::string ed25519(const std::string& message) const;
  void* key_;  // EVP_PKEY
  std::array<std::uint8_t, 8> key_id_{};
};

struct TarEntry {
  std::string name;
  std::string content;
  char type = '0';  // '0' file, '5' folder, '2' symbolic link, '1' hard link, 'x' extension header
  unsigned mode = 0644;
  std::string link_target;
};

// A ustar archive of the entries followed by the two zero blocks that end it.
std::string make_tar(const std::vector<TarEntry>& entries);

// A package: the program (an executable script) and one resource file.
std::string make_package(const std::string& program_text = "#!/bin/sh\nexit 0\n");

}  // namespace tarvo::testing
