/*
 * Produces minisign key and signature texts with OpenSSL and assembles ustar archives, all in
 * memory. A ReleaseKey draws its key pair and a random key id once, and both the public key text
 * and each signature carry that id so that they can be matched. sign() calls ed25519() twice, the
 * second time over the first signature plus the trusted comment. make_package() passes a fixed
 * list of entries to make_tar().
 */
#include "support/release_signing.hpp"

#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "util/base64.hpp"

namespace tarvo::testing {
namespace {

EVP_PKEY* as_key(void* key) { return static_cast<EVP_PKEY*>(key); }

// Writes width - 1 zero-padded digits and leaves the field's last byte as it was: 0755 with width
// 8 becomes "0000755". The value must fit, because longer digits would run into the next field.
void put_octal(std::string& header, std::size_t offset, std::size_t width, std::uint64_t value) {
  const std::string digits = fmt::format("{:0{}o}", value, width - 1);
  header.replace(offset, digits.size(), digits);
}

}  // namespace

ReleaseKey::ReleaseKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
  if (key_ == nullptr || RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size())) != 1) {
    throw std::runtime_error("release key generation failed");
  }
}

ReleaseKey::~ReleaseKey() { EVP_PKEY_free(as_key(key_)); }

std::string ReleaseKey::public_key_file() const {
  std::string raw(32, '\0');
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(as_key(key_), reinterpret_cast<unsigned char*>(raw.data()), &length);
  // Before encoding this is 2 + 8 + 32 = 42 bytes. The tag is "Ed" whichever form sign() uses
  // later.
  const std::string bytes = "Ed" + std::string(reinterpret_cast<const char*>(key_id_.data()), key_id_.size()) + raw;
  return "untrusted comment: minisign public key for tests\n" + base64::encode(bytes) + "\n";
}

std::string ReleaseKey::public_key_base64() const { return base64::encode(public_key_file()); }

std::string ReleaseKey::ed25519(const std::string& message) const {
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so no digest is named and the message goes in with one call.
  const bool ok = context != nullptr && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, as_key(key_)) == 1 &&
                  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!ok) throw std::runtime_error("signing failed");
  return signature;
}

std::string ReleaseKey::sign(const std::string& message, const SignOptions& options) const {
  std::string signed_part = message;
  if (options.prehashed) {
    // BLAKE2b-512 yields 64 bytes, which then take the message's place as the signed data.
    signed_part.assign(64, '\0');
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), reinterpret_cast<unsigned char*>(signed_part.data()), &length,
               EVP_blake2b512(), nullptr);
  }
  const std::string signature = ed25519(signed_part);
  const std::string line = std::string(options.prehashed ? "ED" : "Ed") +
                           std::string(reinterpret_cast<const char*>(key_id_.data()), key_id_.size()) + signature;
  // Binds the trusted comment to this signature, so changing either one breaks the check. Only the
  // comment's text is covered, not its "trusted comment: " label.
  const std::string global = ed25519(signature + options.trusted_comment);
  return "untrusted comment: signature for tests\n" + base64::encode(line) + "\ntrusted comment: " +
         options.trusted_comment + "\n" + base64::encode(global) + "\n";
}

std::string make_tar(const std::vector<TarEntry>& entries) {
  std::string archive;
  for (const auto& entry : entries) {
    std::string header(512, '\0');
    // Count and text are cut to the same length, so the header stays at 512 bytes. A name of 100
    // bytes fills the field with no terminator.
    header.replace(0, std::min<std::size_t>(entry.name.size(), 100), entry.name.substr(0, 100));
    put_octal(header, 100, 8, entry.mode);
    put_octal(header, 108, 8, 0);
    put_octal(header, 116, 8, 0);
    put_octal(header, 124, 12, entry.content.size());
    put_octal(header, 136, 12, 0);
    header[156] = entry.type;
    header.replace(157, std::min<std::size_t>(entry.link_target.size(), 100), entry.link_target.substr(0, 100));
    header.replace(257, 6, std::string("ustar\0", 6));
    header.replace(263, 2, "00");
    // The checksum is defined with its own field read as spaces, so this comes after every other
    // field and before the sum.
    header.replace(148, 8, "        ");
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    // Width 7 gives six digits and leaves the last two bytes as spaces. The sum is at most 512 *
    // 255, which is 377000 in octal and fits.
    put_octal(header, 148, 7, sum);
    archive += header;
    archive += entry.content;
    // Pads to a full block: 8 bytes of content get 504 zeros, while 0 or 512 bytes get none thanks
    // to the outer remainder.
    archive.append((512 - entry.content.size() % 512) % 512, '\0');
  }
  archive.append(1024, '\0');
  return archive;
}

std::string make_package(const std::string& program_text) {
  // Folders come before the files inside them. The default 17-byte script gives four headers, two
  // content blocks and the two end blocks, 4096 bytes.
  return make_tar({{"./", "", '5', 0755, {}},
                   {"./zarorarodozevuv-tarvo", program_text, '0', 0755, {}},
                   {"./resources/", "", '5', 0755, {}},
                   {"./resources/notes.txt", "resource", '0', 0644, {}}});
}

}  // namespace tarvo::testing
