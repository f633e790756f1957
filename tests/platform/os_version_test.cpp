/*
 * Checks that the system version text is exactly three dot-separated numbers.
 */
#include "platform/os_version.hpp"

#include <regex>

#include <gtest/gtest.h>

TEST(OsVersion, ThreeDecimalNumbersJoinedByPoints) {
  EXPECT_TRUE(std::regex_match(tarvo::platform::os_version_text(), std::regex(R"(\d+\.\d+\.\d+)")));
}
