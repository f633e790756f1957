/*
 * Checks hashing and keyed hashing against published values, and random output by its shape and
 * lack of repeats.
 */
#include "util/digest.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace tarvo::digest {
namespace {

TEST(Digest, KnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2.
  EXPECT_EQ(to_hex(as_bytes(hmac_sha256("Jefe", "what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Digest, RandomSourceAndUuid) {
  EXPECT_EQ(random_bytes(43).size(), 43u);
  // Two equal 16-byte draws have a chance of 1 in 2^128, so a match means the source is not
  // random.
  EXPECT_NE(random_bytes(16), random_bytes(16));
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = uuid_v4();
    // The fixed 4 is the UUID version, and [89ab] holds the variant bits 10.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace tarvo::digest
