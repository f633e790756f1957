/*
 * Checks the text cipher that protects stored data under a key derived from an identity text.
 * Encryption goes from UTF-8 text through AES-256-CBC with PKCS#7 padding to Base64, and
 * decryption undoes those steps with a check at each stage. The tests run through a fixture
 * holding one cipher, which they replace when they need another identity. Expected cipher texts
 * are fixed strings, so the same text under the same identity must always encrypt to the same
 * result.
 */
#include "util/crypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/local_store_fixture.hpp"
#include "util/base64.hpp"

namespace tarvo::crypto {
namespace {

using testing::kTestIdentity;

// Reference cipher texts made with the OpenSSL command line under the test identity:
//   KEY=$(printf '%s' 'uid:1000;machine:0123456789abcdef0123456789abcdef' | openssl dgst -sha256 -r | cut -d' ' -f1)
//   printf '%s' "$PLAIN" | openssl enc -aes-256-cbc -K $KEY -iv 516d5f4c6f72656d5f56657374614f6b -a -A
struct Vector {
  const char* plain;
  const char* stored;
};
constexpr Vector kVectors[] = {
    {"{\"idToken\": \"a\"}", "MPpidHZJ1sBf4icHpETGqO3J94FBfEzBC8LsnqQ7wh8="},
    {"Grüße, 写真 📷", "RGj1JP7z5I+ooye8byAQnNX2k7iaOgxcyYD509zwSoY="},
    {"0123456789abcdef", "g0SdFYPJIMIVuMIl5khI+0QjvdH2HBK5IbpsPaLAYwU="},
    {" ", "/EXlJUmpIEKb+P37N37E+A=="},
};

// Forwards to the current cipher so that tests can switch identity midway. A test starts with the
// standard test identity, because the fixture is built anew for each one.
class CryptoTest : public ::testing::Test {
 protected:
  // Replaces the whole cipher, since an existing one keeps the key it has already derived. Passing
  // an error instead of a text simulates an identity that cannot be read.
  void use_identity(TextResult<std::string> text) { cipher_ = testing::cipher_of(std::move(text)); }
  TextResult<digest::Sha256> derive_user_key() const { return cipher_->derive_user_key(); }
  TextResult<std::string> encrypt_text(std::string_view plain) const { return cipher_->encrypt_text(plain); }
  TextResult<std::string> decrypt_text(std::string_view stored) const { return cipher_->decrypt_text(stored); }

  std::shared_ptr<const Cipher> cipher_ = testing::test_cipher();
};

TEST_F(CryptoTest, KeyIsSha256OfTheIdentityText) {
  // The key is the plain SHA-256 of the identity text, with no salt or line end added; changing
  // this would make stored texts unreadable.
  EXPECT_EQ(digest::to_hex(digest::as_bytes(*derive_user_key())),
            "598512480f13cd8cf6622690c31179565599611a19da19fb42ebd5e834b98f88");
}

TEST_F(CryptoTest, MatchesTheOpensslReferenceBothWays) {
  for (const auto& vector : kVectors) {
    EXPECT_EQ(*encrypt_text(vector.plain), vector.stored) << vector.plain;
    EXPECT_EQ(*decrypt_text(vector.stored), vector.plain) << vector.plain;
  }
}

TEST_F(CryptoTest, CipherTextLengthFollowsPkcs7) {
  // Padding adds at least one byte: 15 bytes grow to 16, which is 24 Base64 characters, while 16
  // bytes need a full extra block, giving 32 bytes and 44 characters.
  EXPECT_EQ(encrypt_text(std::string(15, 'x'))->size(), 24u);
  EXPECT_EQ(encrypt_text(std::string(16, 'x'))->size(), 44u);
  const std::string large(100000, 'y');
  EXPECT_EQ(*decrypt_text(*encrypt_text(large)), large);
}

TEST_F(CryptoTest, StoredTextIsReadThroughWhiteSpaceAndByteOrderMarks) {
  const std::string stored = kVectors[0].stored;
  // Outer white space, including the non-ASCII U+3000 and U+00A0, is trimmed first, and then any
  // number of leading byte-order marks is removed.
  for (const std::string& wrapped : {"\xEF\xBB\xBF" + stored, "\xEF\xBB\xBF\xEF\xBB\xBF" + stored,
                                     " \r\n" + stored + "\n", "\u3000\t" + stored + "\u00A0"}) {
    EXPECT_EQ(*decrypt_text(wrapped), kVectors[0].plain) << wrapped;
  }
  // White space after a byte-order mark is not trimmed again.
  EXPECT_EQ(decrypt_text("\xEF\xBB\xBF " + stored).error(), "Base64 decode failed: Invalid symbol 32, offset 0.");
}

TEST_F(CryptoTest, FailuresCarryTheirTexts) {
  struct Case {
    std::string stored;
    std::string error;
  };
  // The rows follow the order of the checks in decryption: blank input, Base64, empty data, block
  // size, padding, empty plain text, UTF-8. A lone byte-order mark is not white space, so it
  // passes the first check and fails only after decoding.
  const Case cases[] = {
      {"", "Cannot decrypt empty string"},
      {" \r\n\t ", "Cannot decrypt empty string"},
      {"MPpidHZJ1sBf4icHpETGqO3J94FBfEzBC8LsnqQ7wh8", "Base64 decode failed: Invalid padding."},
      {"MPpidHZJ1sBf4icHpETG\nqO3J94FBfEzBC8LsnqQ7wh8=", "Base64 decode failed: Invalid symbol 10, offset 20."},
      {"\xEF\xBB\xBF", "Encrypted data is empty after Base64 decode"},
      {"AAAA", "Invalid encrypted data size: 3 bytes (must be multiple of 16)"},
      // One block whose plain text ends in 0x00, one ending in 0x11 (made with -nopad).
      {"1Th3xNtbeLhRmCB5nbNLLA==", "Decryption failed (wrong key or corrupted data): invalid PKCS#7 padding"},
      {"qCwqhW/prDXsQLDZM57Hkg==", "Decryption failed (wrong key or corrupted data): invalid PKCS#7 padding"},
      // The padded form of an empty text.
      {"0GlvNR1izQAnMljngHtsJw==", "Decrypted data is empty"},
      // "ab\xFFcd", properly padded.
      {"dwvLZ0J3JRkRycXwhylAcA==", "UTF-8 parse failed (invalid character data): invalid utf-8 sequence from index 2"},
  };
  for (const auto& c : cases) {
    const auto plain = decrypt_text(c.stored);
    ASSERT_FALSE(plain) << c.stored;
    EXPECT_EQ(plain.error(), c.error) << c.stored;
  }
  EXPECT_EQ(encrypt_text("").error(), "Cannot encrypt empty string");
  // The byte 0xC3 opens a two-byte sequence that never ends, so the error points at index 1.
  // Refusing it here keeps out text that decryption would reject later.
  EXPECT_EQ(encrypt_text("a\xC3").error(),
            "Cannot encrypt text that is not UTF-8: invalid utf-8 sequence from index 1");
}

TEST_F(CryptoTest, AnotherIdentityCannotReadTheText) {
  const std::string stored = *encrypt_text("{\"LastDateTime\": \"20240131/07\"}");
  use_identity(std::string("uid:1001;machine:0123456789abcdef0123456789abcdef"));
  const auto plain = decrypt_text(stored);
  ASSERT_FALSE(plain);
  // A wrong key turns the last block into noise. Its padding is usually invalid, but a final byte
  // of 0x01 passes by chance about once in 256, and then the UTF-8 check has to catch it; hence
  // two accepted messages.
  EXPECT_TRUE(plain.error().starts_with("Decryption failed (wrong key or corrupted data): ") ||
              plain.error().starts_with("UTF-8 parse failed"))
      << plain.error();
}

TEST_F(CryptoTest, IdentityFailureComesFirst) {
  use_identity(std::unexpected("Failed to read the machine id from /etc/machine-id"));
  EXPECT_EQ(encrypt_text("x").error(), "Failed to read the machine id from /etc/machine-id");
  // Even a text that is not Base64 reports the key failure.
  EXPECT_EQ(decrypt_text("not base64!").error(), "Failed to read the machine id from /etc/machine-id");
  // Blank input is reported before the key is derived, so this error wins even when the identity
  // is unreadable.
  EXPECT_EQ(decrypt_text("  ").error(), "Cannot decrypt empty string");
}

// Answers from a script and counts how often it is asked.
class CountingIdentity final : public IdentitySource {
 public:
  // The list must not be empty: identity_text subtracts one from its size, which would wrap around
  // for zero.
  explicit CountingIdentity(std::vector<TextResult<std::string>> answers) : answers_(std::move(answers)) {}
  TextResult<std::string> identity_text() const override {
    const std::size_t call = calls_++;
    // Once the script runs out, the last answer repeats. With two answers, call 0 gets the first
    // and later calls get the second.
    return answers_[std::min(call, answers_.size() - 1)];
  }
  std::size_t calls() const { return calls_; }

 private:
  std::vector<TextResult<std::string>> answers_;
  // Mutable because identity_text is const in the interface. It is a plain counter, so this class
  // suits single-threaded tests only.
  mutable std::size_t calls_ = 0;
};

TEST_F(CryptoTest, TheIdentityIsReadOnceAndAFailureIsNotKept) {
  const auto flaky = std::make_shared<CountingIdentity>(std::vector<TextResult<std::string>>{
      std::unexpected(std::string("Failed to read the machine id")), std::string(kTestIdentity)});
  cipher_ = std::make_shared<const Cipher>(flaky);
  // Uses up the scripted failure; the same cipher object must recover on its next use.
  EXPECT_FALSE(encrypt_text("x"));
  for (const auto& vector : kVectors) {
    EXPECT_EQ(*encrypt_text(vector.plain), vector.stored);
    EXPECT_EQ(*decrypt_text(vector.stored), vector.plain);
  }
  // Nine cipher calls, one failing and eight succeeding, cost two reads: the failed one and the
  // one whose key was then kept.
  EXPECT_EQ(flaky->calls(), 2u);

  // Another identity gives another key.
  use_identity(std::string("uid:1001;machine:0123456789abcdef0123456789abcdef"));
  EXPECT_NE(*encrypt_text(kVectors[0].plain), kVectors[0].stored);
}

}  // namespace
}  // namespace tarvo::crypto
