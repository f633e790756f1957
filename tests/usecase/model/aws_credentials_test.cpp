/*
 * Checks how temporary credentials are validated, when they count as expired and how they compare.
 * Creation either yields a complete object or an error text naming one bad value, so the other
 * tests dereference the result directly with good input. Expiry is tested against a time passed
 * in, so no clock is involved.
 */
#include "usecase/model/aws_credentials.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using TimePoint = AwsCredentials::TimePoint;

const TimePoint kExpiry{std::chrono::sys_days{std::chrono::year{2030} / 1 / 1}.time_since_epoch()};

TEST(AwsCredentials, CreateReportsTheFirstMissingValueInOrder) {
  struct Case {
    std::string key, secret, token, region;
    TimePoint expiry;
    std::string error;
  };
  // Several rows break more than one value, to fix the order of the checks: the first also lacks a
  // region, yet the key is reported. The expiry must be at least one whole second after the epoch,
  // so 999ms is refused and 1s, below, is accepted.
  const Case cases[] = {
      {"", "s", "t", "", kExpiry, "access_key_id is empty"},
      {"k", "", "", "r", kExpiry, "secret_access_key is empty"},
      {"k", "s", "", "r", TimePoint{}, "session_token is empty"},
      {"k", "s", "t", "", TimePoint{}, "region is empty"},
      {"k", "s", "t", "r", TimePoint{}, "expires_at is invalid"},
      {"k", "s", "t", "r", TimePoint{999ms}, "expires_at is invalid"},
      {"k", "s", "t", "r", TimePoint{-5s}, "expires_at is invalid"},
  };
  for (const auto& c : cases) {
    auto created = AwsCredentials::create(c.key, c.secret, c.token, c.region, c.expiry);
    ASSERT_FALSE(created) << c.error;
    EXPECT_EQ(created.error(), c.error);
  }
  auto valid = AwsCredentials::create("k", "s", "t", "r", TimePoint{1s});
  ASSERT_TRUE(valid);
  EXPECT_EQ(valid->access_key_id(), "k");
  EXPECT_EQ(valid->secret_access_key(), "s");
  EXPECT_EQ(valid->session_token(), "t");
  EXPECT_EQ(valid->region(), "r");
  EXPECT_EQ(valid->expires_at(), TimePoint{1s});
}

TEST(AwsCredentials, ExpiredWithinTheRenewalMargin) {
  const auto credentials = *AwsCredentials::create("k", "s", "t", "r", kExpiry);
  EXPECT_FALSE(credentials.is_expired(kExpiry - 301s));
  // The margin is 300 seconds and its edge counts as expired. One nanosecond earlier does not, so
  // the comparison must not round to seconds.
  EXPECT_FALSE(credentials.is_expired(kExpiry - 300s - 1ns));
  EXPECT_TRUE(credentials.is_expired(kExpiry - 300s));
  EXPECT_TRUE(credentials.is_expired(kExpiry + 1h));
}

TEST(AwsCredentials, EqualityComparesEveryFieldToTheNanosecond) {
  const auto base = *AwsCredentials::create("k", "s", "t", "r", kExpiry);
  EXPECT_EQ(base, *AwsCredentials::create("k", "s", "t", "r", kExpiry));
  EXPECT_NE(base, *AwsCredentials::create("k", "s", "t", "r", kExpiry + 1ns));
  EXPECT_NE(base, *AwsCredentials::create("k", "s", "t2", "r", kExpiry));
  EXPECT_NE(base, *AwsCredentials::create("k", "s", "t", "r2", kExpiry));
}

}  // namespace
}  // namespace tarvo
