/*
 * Parses version text strictly and ranks two parsed versions. parse cuts the text from its end
 * inwards: the build metadata, then the pre-release, until three numbers must be left. compare
 * relies on the checks made there, above all on numeric pre-release identifiers having no leading
 * zeros, so a Version filled in by hand has to keep the same rules.
 */
#include "util/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include <fmt/format.h>

namespace tarvo::semver {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part,
// which the callers' checks then refuse. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

[[nodiscard]] TextResult<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
  if (!is_digits(text)) return std::unexpected(fmt::format("the {} version is not a number", what));
  if (text.size() > 1 && text.front() == '0') return std::unexpected(fmt::format("the {} version has a leading zero", what));
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only digits get this far, so the failure left is overflow, as with 18446744073709551616.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(fmt::format("the {} version is too large", what));
  }
  return value;
}

// Works on the digits themselves, so identifiers too long for 64 bits still compare correctly: "9"
// ranks below "10" by length alone. Other identifiers compare by byte, which puts "Beta" before
// "alpha".
std::strong_ordering compare_identifiers(std::string_view left, std::string_view right) {
  const bool left_numeric = is_digits(left);
  const bool right_numeric = is_digits(right);
  if (left_numeric && right_numeric) {
    // No leading zeros, so the longer number is the larger one.
    if (left.size() != right.size()) return left.size() <=> right.size();
    return left.compare(right) <=> 0;
  }
  if (left_numeric != right_numeric) return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return left.compare(right) <=> 0;
}

}  // namespace

TextResult<Version> parse(std::string_view text) {
  const auto fail = [text](std::string_view why) {
    return std::unexpected(fmt::format("invalid version \"{}\": {}", text, why));
  };
  Version version;
  std::string_view rest = text;
  // '+' is looked for before '-', because build metadata may contain hyphens: "1.0.0+a-b" has no
  // pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    if (!std::ranges::all_of(split_dots(build), is_identifier)) return fail("malformed build metadata");
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first '-' separates; later ones belong to the identifiers, so "1.0.0-x-y" has the
  // single identifier "x-y".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (const auto identifier : split_dots(rest.substr(dash + 1))) {
      if (!is_identifier(identifier)) return fail("malformed pre-release");
      if (is_digits(identifier) && identifier.size() > 1 && identifier.front() == '0') {
        return fail("a numeric pre-release identifier has a leading zero");
      }
      version.pre_release.emplace_back(identifier);
    }
    rest = rest.substr(0, dash);
  }
  const auto numbers = split_dots(rest);
  if (numbers.size() != 3) return fail("expected MAJOR.MINOR.PATCH");
  // Same order as kNames, since one index serves both.
  std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
  constexpr std::string_view kNames[] = {"major", "minor", "patch"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto number = parse_number(numbers[i], kNames[i]);
    if (!number) return fail(number.error());
    *fields[i] = *number;
  }
  return version;
}

std::strong_ordering compare(const Version& left, const Version& right) {
  if (const auto order = std::tie(left.major, left.minor, left.patch) <=> std::tie(right.major, right.minor, right.patch);
      order != 0) {
    return order;
  }
  if (left.pre_release.empty() || right.pre_release.empty()) {
    // false orders before true: for "1.0.0-rc" against "1.0.0" this is false <=> true, hence less.
    // Two releases come out equal.
    return left.pre_release.empty() <=> right.pre_release.empty();
  }
  const std::size_t shared = std::min(left.pre_release.size(), right.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (const auto order = compare_identifiers(left.pre_release[i], right.pre_release[i]); order != 0) return order;
  }
  // "1.0.0-a" against "1.0.0-a.1" gets here with sizes 1 and 2, hence less.
  return left.pre_release.size() <=> right.pre_release.size();
}

}  // namespace tarvo::semver
