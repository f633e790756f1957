/*
 * Decodes minisign key and signature files and checks Ed25519 signatures through OpenSSL. verify
 * drives the work: it parses the signature file, compares key ids, then makes two checks with the
 * same key, first over the message or its digest, then over the signature joined to the trusted
 * comment. The parsers fix line counts and decoded sizes before a field is copied, so the copies
 * need no checks of their own. Failures come back as readable text, and no state is kept between
 * calls.
 */
#include "util/minisign.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "util/base64.hpp"

namespace tarvo::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The file's lines without their line ends ("\n" or "\r\n"); a last line end is optional.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, so they are valid only while the caller's buffer lives.
  // "a\r\nb\n" gives "a" and "b", but "a\n\n" gives "a" and an empty line, which counts towards
  // the exact line numbers the parsers demand.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Without a further line end, `end` is npos and substr takes all the rest.
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads exactly N bytes and does not check that `bytes` holds them; callers pass slices of data
// whose size decode_line has already confirmed.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

// The exact size is what lets the parsers slice at fixed offsets; `what` only names the field in
// the error text.
[[nodiscard]] TextResult<std::string> decode_line(std::string_view line, std::size_t expected_size,
                                                  std::string_view what) {
  auto bytes = base64::decode_strict(line);
  if (!bytes) return std::unexpected(fmt::format("the {} is not valid Base64: {}", what, bytes.error()));
  if (bytes->size() != expected_size) {
    return std::unexpected(fmt::format("the {} holds {} bytes, expected {}", what, bytes->size(), expected_size));
  }
  return bytes;
}

// False means either a mismatch or a failure inside OpenSSL, so an error can never pass as a
// match.
bool ed25519_verifies(const std::array<std::uint8_t, 32>& key, std::string_view message,
                      const std::array<std::uint8_t, 64>& signature) {
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest type must stay null here, and the data goes in
  // through the one-shot call below.
  if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 because OpenSSL may also report errors as negative values, which would convert
  // to true.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

[[nodiscard]] TextResult<std::string> blake2b512(std::string_view message) {
  std::string digest(64, '\0');
  unsigned int length = 0;
  if (EVP_Digest(message.data(), message.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                 EVP_blake2b512(), nullptr) != 1 ||
      length != digest.size()) {
    return std::unexpected(std::string("BLAKE2b-512 is not available"));
  }
  return digest;
}

}  // namespace

// Walks the bytes from last to first: 01 02 03 04 05 06 07 08 becomes "0807060504030201".
std::string key_id_text(const KeyId& key_id) {
  std::string text;
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) text += fmt::format("{:02X}", *byte);
  return text;
}

TextResult<PublicKey> parse_public_key(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string("the public key is not a minisign public-key file"));
  }
  // 2 bytes of algorithm + 8 of key id + 32 of key = 42, hence the offsets 0, 2 and 10 below.
  auto bytes = decode_line(lines[1], 42, "public key");
  if (!bytes) return std::unexpected(bytes.error());
  if (!bytes->starts_with("Ed")) return std::unexpected(std::string("the public key is not an Ed25519 key"));
  PublicKey key;
  copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

TextResult<Signature> parse_signature(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  }
  // 2 + 8 + 64 = 74 bytes, sliced below at 0, 2 and 10.
  auto signature_bytes = decode_line(lines[1], 74, "signature");
  if (!signature_bytes) return std::unexpected(signature_bytes.error());
  auto global_bytes = decode_line(lines[3], 64, "global signature");
  if (!global_bytes) return std::unexpected(global_bytes.error());

  Signature signature;
  const std::string_view algorithm = std::string_view(*signature_bytes).substr(0, 2);
  // The two marks differ only in the case of the second letter; "Ed" leaves `prehashed` at its
  // default, false.
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::unexpected(std::string("the signature uses an unsupported algorithm"));
  }
  copy_bytes(signature.key_id, std::string_view(*signature_bytes).substr(2, 8));
  copy_bytes(signature.signature, std::string_view(*signature_bytes).substr(10, 64));
  // The prefix is cut off because the global signature covers the comment's text alone.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_bytes(signature.global_signature, *global_bytes);
  return signature;
}

TextResult<std::string> verify(const PublicKey& public_key, std::string_view message, std::string_view signature_file_text) {
  auto signature = parse_signature(signature_file_text);
  if (!signature) return std::unexpected(signature.error());
  // An early check for a clearer message: a matching id proves nothing by itself, the signature
  // checks below decide.
  if (signature->key_id != public_key.key_id) {
    return std::unexpected(fmt::format("the signature was made with key {}, not with the trusted key {}",
                                       key_id_text(signature->key_id), key_id_text(public_key.key_id)));
  }
  // Declared outside the branch because the view passed to the check below points into it.
  std::string digest;
  if (signature->prehashed) {
    auto hashed = blake2b512(message);
    if (!hashed) return std::unexpected(hashed.error());
    digest = std::move(*hashed);
  }
  if (!ed25519_verifies(public_key.key, signature->prehashed ? std::string_view(digest) : message, signature->signature)) {
    return std::unexpected(std::string("the signature does not match the package"));
  }
  // Rebuilds the bytes the global signature covers: a 10-character comment gives 64 + 10 = 74
  // bytes. Including the signature ties the comment to this message, so a comment taken from
  // another signature file fails.
  std::string signed_comment(reinterpret_cast<const char*>(signature->signature.data()), signature->signature.size());
  signed_comment += signature->trusted_comment;
  if (!ed25519_verifies(public_key.key, signed_comment, signature->global_signature)) {
    return std::unexpected(std::string("the trusted comment does not match its signature"));
  }
  return std::move(signature->trusted_comment);
}

}  // namespace tarvo::minisign
