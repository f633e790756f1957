#include "util/file_name.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cctype>
#include <ostream>
#include <string>

#include "util/utf8.hpp"

namespace tarvo::file_name {
namespace {

struct SanitizeCase {
  std::string input;
  std::string expected;
};

// gtest prints a case in the test's name: show the input, not its bytes.
void PrintTo(const SanitizeCase& c, std::ostream* os) {
  *os << '"';
  for (const unsigned char ch : c.input) {
    if (ch >= 0x20 && ch < 0x7f) {
      *os << ch;
    } else {
      *os << fmt::format("\\x{:02x}", ch);
    }
  }
  *os << '"';
}

// A readable suffix from the input's letters and digits, numbered so that every row stays unique.
std::string case_name(const ::testing::TestParamInfo<SanitizeCase>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (const unsigned char ch : info.param.input) name += std::isalnum(ch) ? static_cast<char>(ch) : '_';
  return name;
}

class SanitizeTest : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeTest, GivesTheExpectedName) { EXPECT_EQ(sanitize(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Names, SanitizeTest,
    ::testing::Values(
        SanitizeCase{"IMG_0001.JPG", "IMG_0001.JPG"}, SanitizeCase{"a:b?.jpg", "a-b-.jpg"},
        SanitizeCase{"<>:\"|?*.png", "-------.png"},
        SanitizeCase{"tab\there.jpg", "tab-here.jpg"},
        SanitizeCase{"nel\u0085x.jpg", "nel-x.jpg"},                       // C1 control, two bytes in UTF-8
        SanitizeCase{"del\x7f.jpg", "del-.jpg"}, SanitizeCase{"price\u00a5100.jpg", "price-100.jpg"},
        SanitizeCase{std::string("nul\0byte.jpg", 12), "nul-byte.jpg"},
        // Separators never survive, so a name cannot leave its folder.
        SanitizeCase{"../../etc/passwd", "..-..-etc-passwd"}, SanitizeCase{"..\\..\\boot.ini", "..-..-boot.ini"},
        SanitizeCase{"/", "-"}, SanitizeCase{"..", "unnamed"}, SanitizeCase{".", "unnamed"},
        SanitizeCase{"photo.", "photo"}, SanitizeCase{"photo. . ", "photo"}, SanitizeCase{". . .", "unnamed"},
        SanitizeCase{"", "unnamed"},
        // Non-ASCII names stay whole; only the characters above are replaced.
        SanitizeCase{"写真・家族.jpg", "写真・家族.jpg"}, SanitizeCase{"Café:été.jpeg", "Café-été.jpeg"},
        SanitizeCase{"😀 party.heic", "😀 party.heic"},
        // Malformed UTF-8 becomes U+FFFD instead of reaching the disk.
        SanitizeCase{"bad\xff\xfe.jpg", "bad\uFFFD\uFFFD.jpg"}, SanitizeCase{"cut\xe3\x81.jpg", "cut\uFFFD.jpg"},
        // Windows device names.
        SanitizeCase{"CON.jpg", "CON_jpg"}, SanitizeCase{"con", "con_"}, SanitizeCase{"NUL", "NUL_"},
        SanitizeCase{"lpt9.tar.gz", "lpt9.tar.gz"}, SanitizeCase{"com1.tar", "com1_tar"},
        SanitizeCase{"COM0.jpg", "COM0.jpg"}, SanitizeCase{"CONSOLE.jpg", "CONSOLE.jpg"},
        SanitizeCase{" CON.jpg", " CON.jpg"}, SanitizeCase{"CON1", "CON1"}, SanitizeCase{"AUX.", "AUX_"}),
    case_name);

TEST(SanitizeLengthTest, KeepsTheExtensionAndCutsTheStemToTheByteLimit) {
  const std::string name = sanitize(std::string(296, 'a') + ".jpg");
  EXPECT_EQ(name, std::string(251, 'a') + ".jpg");
}

TEST(SanitizeLengthTest, CutsMultiByteNamesAtWholeCharactersWithinTheByteLimit) {
  std::string japanese;
  for (int i = 0; i < 100; ++i) japanese += "写";  // 3 bytes each: 300 bytes
  const std::string without_extension = sanitize(japanese);
  EXPECT_EQ(without_extension.size(), 255u);
  EXPECT_TRUE(utf8::is_valid(without_extension));

  const std::string with_extension = sanitize(japanese + ".jpg");
  EXPECT_EQ(with_extension.size(), 83u * 3 + 4);  // 83 whole characters fit before the extension
  EXPECT_TRUE(with_extension.ends_with(".jpg"));
  EXPECT_TRUE(utf8::is_valid(with_extension));

  std::string emoji = "é";  // 2 bytes, then 4-byte characters: the cut falls inside one
  for (int i = 0; i < 70; ++i) emoji += "😀";
  const std::string cut = sanitize(emoji);
  EXPECT_EQ(cut.size(), 2u + 63 * 4);
  EXPECT_TRUE(utf8::is_valid(cut));
}

TEST(SanitizeLengthTest, CutsANameWhoseExtensionAloneIsTooLongAsAWhole) {
  const std::string name = sanitize("a." + std::string(300, 'b'));
  EXPECT_EQ(name, "a." + std::string(253, 'b'));
  EXPECT_EQ(sanitize(std::string(255, 'x')), std::string(255, 'x'));
}

// The Windows rules hold for what the cut leaves, not only for the name before it.
TEST(SanitizeLengthTest, TheWindowsRulesHoldAfterTheCut) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string(254, 'x') + " y", std::string(254, 'x')},                      // a trailing blank
      {std::string(254, 'x') + "." + std::string(300, 'b'), std::string(254, 'x')},  // a trailing dot
      {"CON." + std::string(300, 'b'), "CON_" + std::string(251, 'b')},           // a device name before the dot
      {"CONSOLE." + std::string(251, 'e'), "CON_" + std::string(251, 'e')},       // the stem cut to a device name
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(sanitize(input), expected) << input.substr(0, 12);
  }
}

TEST(Utf8Test, DecodesAndEncodesWholeCharacters) {
  const std::string text = "aé写😀";
  EXPECT_EQ(utf8::decode_lossy(text), U"aé写😀");
  EXPECT_EQ(utf8::encode(utf8::decode_lossy(text)), text);
  EXPECT_EQ(utf8::encoded_size(U"aé写😀"), text.size());
  EXPECT_EQ(utf8::prefix_within_bytes(U"aé写😀", 5), U"aé");
  EXPECT_EQ(utf8::prefix_within_bytes(U"aé写😀", 6), U"aé写");
}

TEST(Utf8Test, TurnsMalformedSequencesIntoReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::u32string characters;
  };
  const Case cases[] = {
      {"\xc0\xaf", U"\uFFFD"},           // overlong "/"
      {"\xed\xa0\x80", U"\uFFFD"},       // encoded surrogate
      {"\xf4\x90\x80\x80", U"\uFFFD"},   // above U+10FFFF
      {"\xe3\x81" "a", U"\uFFFDa"},      // truncated sequence, next character kept
      {"\x80x", U"\uFFFDx"},             // stray continuation byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::decode_lossy(c.bytes), c.characters) << utf8::encode(c.characters);
    EXPECT_FALSE(utf8::is_valid(c.bytes));
  }
  EXPECT_TRUE(utf8::is_valid("\xEF\xBF\xBD written replacement character"));
}

}  // namespace
}  // namespace tarvo::file_name
