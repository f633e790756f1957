/*
 * Pins Base64 encoding and decoding for the padded standard alphabet and the unpadded URL-safe
 * one. Known pairs are run in both directions, and malformed texts must be refused with an exact
 * message giving the byte value of the offending symbol and its zero-based offset.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace tarvo::base64 {
namespace {

TEST(Base64Test, EncodesWithBothAlphabets) {
  struct Case {
    std::string bytes, standard, url;
  };
  // Covers the possible remainders modulo 3, which decide the padding. The last row's bits split
  // into 62, 63, 62, 63, the two values whose symbols differ between the alphabets.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"\xFB\xFF\xBF", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.bytes), c.standard);
    EXPECT_EQ(*decode_strict(c.standard), c.bytes);
    EXPECT_EQ(encode_url_no_pad(c.bytes), c.url);
    EXPECT_EQ(*decode_url_no_pad(c.url), c.bytes);
  }
}

TEST(Base64Test, StrictDecodingRefusesLenientForms) {
  struct Case {
    const char* text;
    const char* error;
  };
  // In "Zh==" the h is 33 (100001), and its low four bits belong to no byte, so they must be zero;
  // "Zg==" is the only accepted spelling of "f".
  const Case cases[] = {
      {"Zg", "Invalid padding."},                    // padding removed
      {"Zm9vYg=", "Invalid padding."},               // padding short
      {"Zm9v====", "Invalid symbol 61, offset 4."},  // surplus padding
      {"Zg===", "Invalid symbol 61, offset 2."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zm9v\nYg==", "Invalid symbol 10, offset 4."},
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm9-", "Invalid symbol 45, offset 3."},  // URL-safe character
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_strict(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

TEST(Base64Test, UrlDecodingRefusesPaddingStandardCharactersAndStrayBits) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Five symbols leave one over after a group of four, and its six bits cannot fill a byte.
  const Case cases[] = {
      {"Zg==", "Invalid symbol 61, offset 2."},
      {"+/+/", "Invalid symbol 43, offset 0."},
      {"Zh", "Invalid last symbol 104, offset 1."},
      {"Zm9vY", "Invalid input length."},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_url_no_pad(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace tarvo::base64
