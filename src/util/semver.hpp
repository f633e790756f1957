#pragma once
// Semantic versions (2.0.0): strict parsing and precedence, so that an update is offered only for a
// version that really is newer.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/app_error.hpp"

namespace tarvo::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  std::string build;                     // ignored by precedence
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with no leading zeros in numbers, no "v" prefix.
[[nodiscard]] TextResult<Version> parse(std::string_view text);

// Precedence: numbers first, a pre-release ranks below its release, pre-release identifiers
// compare numerically when both are numbers, numbers rank below other identifiers, and a longer
// list wins when all shared identifiers are equal. Build metadata never counts.
std::strong_ordering compare(const Version& left, const Version& right);

}  // namespace tarvo::semver
