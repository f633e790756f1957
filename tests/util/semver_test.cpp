/*
 * Checks version parsing and ordering: a sorted chain is compared pair by pair in both directions,
 * and malformed texts must be refused with an error.
 */
#include "util/semver.hpp"

#include <gtest/gtest.h>

namespace tarvo::semver {
namespace {

// Records a failure for a text that does not parse and goes on with a default version, so one bad
// entry does not end the whole test.
Version parsed(std::string_view text) {
  auto version = parse(text);
  EXPECT_TRUE(version.has_value()) << text << ": " << version.error();
  return version.value_or(Version{});
}

TEST(Semver, PrecedenceFollowsTheStandardChain) {
  // Each version ranks strictly below the next one.
  const std::vector<std::string_view> chain = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.1",            "1.2.0",      "1.10.0",       "2.2.0",
      "2.3.0-rc.1",  "2.3.0",         "10.0.0",           "18446744073709551615.0.0"};
  // Numeric identifiers compare as numbers, so beta.2 ranks below beta.11, and a pre-release ranks
  // below its release.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    EXPECT_EQ(compare(parsed(chain[i]), parsed(chain[i + 1])), std::strong_ordering::less) << chain[i] << " < " << chain[i + 1];
    EXPECT_EQ(compare(parsed(chain[i + 1]), parsed(chain[i])), std::strong_ordering::greater) << chain[i + 1];
  }
  // Build metadata takes no part in precedence.
  EXPECT_EQ(compare(parsed("2.2.0+build.7"), parsed("2.2.0")), std::strong_ordering::equal);
}

TEST(Semver, RefusesWhatIsNotAVersion) {
  // The last row is 2^64, one more than the largest number the chain above accepts.
  for (const std::string_view text : {"", "2.2", "2.2.0.1", "v2.2.0", "02.2.0", "2.2.0-", "2.2.0-01", "2.2.0+",
                                      "2.2.0-a..b", "2.x.0", " 2.2.0", "2.2.0/..", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse(text).has_value()) << text;
  }
  EXPECT_EQ(parse("2.2").error(), "invalid version \"2.2\": expected MAJOR.MINOR.PATCH");
}

}  // namespace
}  // namespace tarvo::semver
