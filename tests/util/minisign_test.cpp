/*
 * Checks that minisign public keys and signatures are read and verified correctly, and that
 * altered ones are refused with a fitting message. Most cases sign in memory with a ReleaseKey and
 * then damage a single part; the last one runs the release script and verifies the files it wrote.
 * A signature file has four lines: an untrusted comment, the signature, the trusted comment and a
 * second signature that covers the trusted comment.
 */
#include "util/minisign.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/release_signing.hpp"
#include "util/base64.hpp"

namespace tarvo::minisign {
namespace {

using testing::ReleaseKey;
using testing::SignOptions;

// EXPECT does not end the test, so a key that fails to parse is reported here and an empty one
// returned in its place. The error text is read only when the check fails.
PublicKey public_key_of(const ReleaseKey& key) {
  auto parsed = parse_public_key(key.public_key_file());
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  return parsed.value_or(PublicKey{});
}

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  // Splits at line breaks, swaps one line and joins again: for "a\nb\n", index 1 and "c" the
  // result is "a\nc\n". The file must end with a line break, and `index` must name an existing
  // line.
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < file.size();) {
    const auto end = file.find('\n', start);
    lines.push_back(file.substr(start, end - start));
    start = end + 1;
  }
  lines[index] = line;
  std::string joined;
  for (const auto& each : lines) joined += each + "\n";
  return joined;
}

TEST(Minisign, VerifiesBothFormsAndReturnsTheTrustedComment) {
  const ReleaseKey key;
  for (const bool prehashed : {true, false}) {
    SignOptions options;
    options.prehashed = prehashed;
    const std::string signature = key.sign("package bytes", options);
    auto comment = verify(public_key_of(key), "package bytes", signature);
    ASSERT_TRUE(comment.has_value()) << comment.error();
    EXPECT_EQ(*comment, options.trusted_comment);
    // The verifier learns the form from the signature itself, so the caller does not pass it.
    EXPECT_EQ(parse_signature(signature)->prehashed, prehashed);
  }
}

TEST(Minisign, RefusesEveryTamperedPart) {
  const ReleaseKey key;
  const ReleaseKey other_key;
  const std::string signature = key.sign("package bytes");
  // Cuts out the second line. With the first line break at 10 and "\ntrusted" at 50, it takes 39
  // characters from position 11. The leading "\n" in the search matters: "untrusted comment" in
  // the first line contains "trusted" as well.
  const std::string signature_line = signature.substr(signature.find('\n') + 1, signature.find("\ntrusted") - signature.find('\n') - 1);
  struct Case {
    std::string name;
    std::string message;
    std::string signature;
    std::string expected;
  };
  // Each case changes one part, so the expected message shows which check caught it. 61 characters
  // are not a multiple of four and so no valid Base64. "Xx" replaces the two algorithm bytes and
  // leaves key id and signature intact. For three lines, rfind starts before the final line break,
  // finds the one that ends the third line and cuts after it.
  const std::vector<Case> cases = {
      {"altered package", "package bytez", signature, "the signature does not match the package"},
      {"other key", "package bytes", other_key.sign("package bytes"), "the signature was made with key"},
      {"altered trusted comment", "package bytes", with_line(signature, 2, "trusted comment: version:9.9.9"),
       "the trusted comment does not match its signature"},
      {"truncated signature line", "package bytes", with_line(signature, 1, signature_line.substr(0, 61)),
       "the signature is not valid Base64"},
      {"unknown algorithm", "package bytes",
       with_line(signature, 1, base64::encode("Xx" + base64::decode_strict(signature_line)->substr(2))),
       "the signature uses an unsupported algorithm"},
      {"three lines", "package bytes", signature.substr(0, signature.rfind('\n', signature.size() - 2) + 1),
       "the signature is not a minisign signature file"},
  };
  for (const auto& each : cases) {
    auto result = verify(public_key_of(key), each.message, each.signature);
    ASSERT_FALSE(result.has_value()) << each.name;
    // Only the beginning is compared, because a message may go on with details such as a key id
    // that differs on each run.
    EXPECT_TRUE(result.error().starts_with(each.expected)) << each.name << ": " << result.error();
  }
}

TEST(Minisign, ReadsOnlyEd25519PublicKeyFiles) {
  const ReleaseKey key;
  const auto parsed = parse_public_key(key.public_key_file());
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->key_id, key.key_id());
  EXPECT_FALSE(parse_public_key("RWQ=\n").has_value());
  // Ten bytes hold the algorithm and the key id, but no key after them.
  EXPECT_FALSE(parse_public_key("untrusted comment: x\n" + base64::encode("Ed12345678") + "\n").has_value());
  // The id is printed as a little-endian number, so the last byte, e7, comes first.
  EXPECT_EQ(key_id_text({0x1f, 0xe8, 0xb4, 0x42, 0x18, 0x0f, 0x62, 0xe7}), "E7620F1842B4E81F");
}

// The release script makes its key and signature with the OpenSSL command line; what it writes
// must verify here, prehashed, with the version in the trusted comment.
TEST(Minisign, ReleaseScriptSignaturesVerify) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  const std::filesystem::path work = std::filesystem::temp_directory_path() / ("tarvo-sign-" + std::to_string(::getpid()));
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work / "release");
  std::ofstream(work / "release" / "zarorarodozevuv-tarvo") << "#!/bin/sh\n";
  std::filesystem::permissions(work / "release" / "zarorarodozevuv-tarvo", std::filesystem::perms::owner_all);
  const std::string script = std::string(TARVO_SOURCE_DIR) + "/scripts/sign-release.sh";
  const std::string quiet = " >/dev/null 2>&1";
  // The order matters: signing needs both the key from keygen and the archive from pack.
  ASSERT_EQ(std::system((script + " keygen " + (work / "key").string() + quiet).c_str()), 0);
  ASSERT_EQ(std::system((script + " pack " + (work / "release").string() + " " + (work / "package.tar").string() + quiet).c_str()), 0);
  ASSERT_EQ(std::system((script + " sign " + (work / "key").string() + " " + (work / "package.tar").string() + " 2.3.0" + quiet).c_str()), 0);

  // Binary mode, because the signature covers the exact bytes of the package.
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto public_key = parse_public_key(read(work / "key" / "public.minisign"));
  ASSERT_TRUE(public_key.has_value()) << public_key.error();
  const std::string signature = read(work / "package.tar.minisig");
  auto comment = verify(*public_key, read(work / "package.tar"), signature);
  ASSERT_TRUE(comment.has_value()) << comment.error();
  EXPECT_TRUE(parse_signature(signature)->prehashed);
  // Only the end is fixed; what comes before it is left open.
  EXPECT_TRUE(comment->ends_with("\tfile:package.tar\tversion:2.3.0")) << *comment;
  // A single extra byte must break the match, which shows that the success above depended on the
  // content.
  EXPECT_FALSE(verify(*public_key, read(work / "package.tar") + "x", signature).has_value());
  std::filesystem::remove_all(work);
}

}  // namespace
}  // namespace tarvo::minisign
