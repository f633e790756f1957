#include "util/crypto.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>

#include "config/build_settings.hpp"
#include "util/base64.hpp"
#include "util/utf8.hpp"

namespace tarvo::crypto {
namespace {

constexpr std::size_t kBlockSize = 16;
static_assert(std::char_traits<char>::length(build_settings::kCipherIv) == kBlockSize,
              "the cipher IV must be 16 characters");

// Wipes the key when the call that derived it ends.
struct ScopedKey {
  digest::Sha256 bytes{};
  ~ScopedKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

  [[nodiscard]] TextResult<void> load(const Cipher& cipher) {
    auto derived = cipher.derive_user_key();
    if (!derived) return std::unexpected(derived.error());
    bytes = *derived;
    OPENSSL_cleanse(derived->data(), derived->size());
    return {};
  }
};

// The description of the first malformed sequence of `text`, or nothing when it is valid UTF-8.
std::optional<std::string> utf8_fault(std::string_view text) {
  const auto offset = utf8::first_invalid_offset(text);
  if (!offset) return std::nullopt;
  return fmt::format("invalid utf-8 sequence from index {}", *offset);
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// AES-256-CBC without padding over whole blocks; the parts are one text in order.
[[nodiscard]] TextResult<std::string> run_cipher(bool encrypt, const digest::Sha256& key,
                                                 std::initializer_list<std::string_view> parts) {
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const auto* iv = reinterpret_cast<const unsigned char*>(build_settings::kCipherIv);
  if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    return std::unexpected("cipher set-up failed: " + openssl_error());
  }
  std::size_t total = 0;
  for (std::string_view part : parts) total += part.size();
  std::string output;
  std::string failure;
  output.resize_and_overwrite(total, [&](char* buffer, std::size_t) -> std::size_t {
    auto* out = reinterpret_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    for (std::string_view part : parts) {
      // EVP takes int lengths; feed large texts in slices.
      constexpr std::size_t kSlice = std::size_t{1} << 30;
      for (std::size_t offset = 0; offset < part.size();) {
        const int slice = static_cast<int>(std::min(kSlice, part.size() - offset));
        int written = 0;
        if (EVP_CipherUpdate(context.get(), out + done, &written,
                             reinterpret_cast<const unsigned char*>(part.data()) + offset, slice) != 1 ||
            written != slice) {
          failure = "cipher failed: " + openssl_error();
          return 0;
        }
        offset += static_cast<std::size_t>(slice);
        done += static_cast<std::size_t>(slice);
      }
    }
    return done;
  });
  if (!failure.empty()) return std::unexpected(failure);
  // Without padding there is nothing left to write; the call only checks that whole blocks came.
  std::array<unsigned char, 2 * kBlockSize> rest{};
  int final_written = 0;
  if (EVP_CipherFinal_ex(context.get(), rest.data(), &final_written) != 1 || final_written != 0) {
    return std::unexpected("cipher failed: " + openssl_error());
  }
  return output;
}

}  // namespace

Cipher::Cipher(std::shared_ptr<const IdentitySource> identity) : identity_(std::move(identity)) {}

Cipher::~Cipher() {
  if (key_) OPENSSL_cleanse(key_->data(), key_->size());
}

TextResult<digest::Sha256> Cipher::derive_user_key() const {
  std::lock_guard lock(mutex_);
  if (key_) return *key_;
  if (!identity_) return std::unexpected("the cipher has no user identity");
  // A failure is not kept: the identity may be readable on a later call.
  auto text = identity_->identity_text();
  if (!text) return std::unexpected(text.error());
  key_ = digest::sha256(*text);
  OPENSSL_cleanse(text->data(), text->size());
  return *key_;
}

TextResult<std::string> Cipher::encrypt_text(std::string_view plain) const {
  if (plain.empty()) return std::unexpected("Cannot encrypt empty string");
  // What decrypt_text would refuse is never written.
  if (auto fault = utf8_fault(plain)) return std::unexpected("Cannot encrypt text that is not UTF-8: " + *fault);
  ScopedKey key;
  if (auto loaded = key.load(*this); !loaded) return std::unexpected(loaded.error());

  // PKCS#7: 1 to 16 bytes of value n, a whole block when the text already fills its blocks. Only the
  // last block is built apart; the whole blocks before it are enciphered where they lie.
  const std::size_t whole = plain.size() - plain.size() % kBlockSize;
  const std::size_t padding = kBlockSize - (plain.size() - whole);
  std::string last_block(plain.substr(whole));
  last_block.append(padding, static_cast<char>(padding));

  auto cipher_text = run_cipher(true, key.bytes, {plain.substr(0, whole), last_block});
  OPENSSL_cleanse(last_block.data(), last_block.size());
  if (!cipher_text) return std::unexpected(cipher_text.error());
  return base64::encode(*cipher_text);
}

TextResult<std::string> Cipher::decrypt_text(std::string_view stored) const {
  std::string_view text = utf8::trim_white_space(stored);
  if (text.empty()) return std::unexpected("Cannot decrypt empty string");
  // The key comes before any further look at the text, so a key failure hides a fault of the text.
  ScopedKey key;
  if (auto loaded = key.load(*this); !loaded) return std::unexpected(loaded.error());

  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());

  auto cipher_text = base64::decode_strict(text);
  if (!cipher_text) return std::unexpected("Base64 decode failed: " + cipher_text.error());
  if (cipher_text->empty()) return std::unexpected("Encrypted data is empty after Base64 decode");
  if (cipher_text->size() % kBlockSize != 0) {
    return std::unexpected(
        fmt::format("Invalid encrypted data size: {} bytes (must be multiple of 16)", cipher_text->size()));
  }

  auto plain = run_cipher(false, key.bytes, {*cipher_text});
  if (!plain) return std::unexpected("Decryption failed (wrong key or corrupted data): " + plain.error());
  const auto padding = static_cast<unsigned char>(plain->back());
  const bool padding_ok = padding >= 1 && padding <= kBlockSize &&
                          std::all_of(plain->end() - padding, plain->end(),
                                      [&](char c) { return static_cast<unsigned char>(c) == padding; });
  if (!padding_ok) return std::unexpected("Decryption failed (wrong key or corrupted data): invalid PKCS#7 padding");
  plain->erase(plain->size() - padding);
  if (plain->empty()) return std::unexpected("Decrypted data is empty");
  if (auto fault = utf8_fault(*plain)) return std::unexpected("UTF-8 parse failed (invalid character data): " + *fault);
  return std::move(*plain);
}

}  // namespace tarvo::crypto
