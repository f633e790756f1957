/*
 * Holds the JSON parser to exact error texts and positions, then checks the typed readers and the
 * string writer built around it. Parsing yields a tree of values that remember where they stood in
 * the text, and the scalar readers and the struct visitor use those positions for errors of their
 * own. Many tests therefore compare complete messages, down to line and column. The last tests go
 * the other way, from raw bytes to a quoted literal and back through the parser.
 */
#include "util/strict_json.hpp"

#include <gtest/gtest.h>

#include "util/utf8.hpp"

namespace tarvo::json {
namespace {

// Reduces a result to one string, with a marker for success, so that a text wrongly accepted shows
// up as a plain mismatch in the tables.
std::string parse_error(std::string_view text) {
  auto result = parse(text);
  return result ? "<parsed>" : result.error();
}

TEST(StrictJson, SyntaxErrorsNameTheFaultAndItsPosition) {
  struct Row {
    std::string text;
    std::string_view error;
  };
  // Lines and columns count from 1, and an unexpected character is reported at its own place. At
  // the end of input the column is that of the last character read, hence 0 for an empty text. In
  // `01` the zero is already a whole number, so the 1 counts as trailing. A 1 with 309 zeros
  // exceeds the largest double, about 1.8e308, and is reported at its last digit.
  const Row rows[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{}\n x", "trailing characters at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"01", "trailing characters at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"1" + std::string(309, '0'), "number out of range at line 1 column 310"},
      {"[-1" + std::string(309, '0') + "]", "number out of range at line 1 column 312"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      // Strings must be UTF-8: stray, overlong, surrogate, too large and cut sequences are refused.
      {"\"a\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE0\x80\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 2"},
      {"{\"k\xC3\":1}", "invalid unicode code point at line 1 column 4"},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_error(row.text), row.error) << row.text;
}

TEST(StrictJson, NestingIsLimitedTo128Levels) {
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(ok).has_value());
  // The error comes at the opening bracket of level 129, before any closing bracket is read.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 129");
}

TEST(StrictJson, KeepsMembersInOrderWithDuplicatesAndDecodesStrings) {
  // The escapes cover a surrogate pair, which must join into the single code point U+1F600 and so
  // into four UTF-8 bytes, not two separate halves.
  auto value = parse(R"({"k": "a\"\\\/\n\u00e9\ud83d\ude00", "k": [true, null, -1.5e3], "日本": {"􏿿€": 1}})");
  ASSERT_TRUE(value) << value.error();
  // Both members named `k` are kept, so it is up to later readers to refuse duplicates.
  ASSERT_EQ(value->members.size(), 3u);
  EXPECT_EQ(value->members[0].value.text, "a\"\\/\n\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(value->members[1].key, "k");
  // A number keeps its source spelling, so no precision is lost before a reader picks the type.
  EXPECT_EQ(value->members[1].value.items[2].text, "-1.5e3");
  EXPECT_EQ(value->members[2].key, "日本");
  EXPECT_EQ(value->members[2].value.members.at(0).key, "\xF4\x8F\xBF\xBF\xE2\x82\xAC");  // the highest code point
  // Column 4 is the closing quote of the first key: brace, quote, k, quote.
  EXPECT_EQ(value->members[0].key_end.column, 4u);
}

TEST(StrictJson, ScalarReadersDescribeTheUnexpectedValue) {
  struct Row {
    std::string_view text;
    std::string_view error;
  };
  // Dereferences the parsed value unchecked, so every row must be valid JSON; only its type may be
  // wrong.
  auto string_error = [](std::string_view text) {
    auto value = parse(text);
    auto read = read_string(*value);
    return read ? std::string("<ok>") : read.error();
  };
  const Row rows[] = {
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {" 5", "invalid type: integer `5`, expected a string at line 1 column 2"},
      {"-7", "invalid type: integer `-7`, expected a string at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected a string at line 1 column 3"},
      {"1e3", "invalid type: floating point `1000.0`, expected a string at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"\n [1]", "invalid type: sequence, expected a string at line 2 column 2"},
      {"{\"a\":1}", "invalid type: map, expected a string at line 1 column 1"},
  };
  for (const auto& row : rows) EXPECT_EQ(string_error(row.text), row.error) << row.text;

  auto bool_read = read_bool(*parse("\"yes\""));
  EXPECT_EQ(bool_read.error(), "invalid type: string \"yes\", expected a boolean at line 1 column 5");
}

TEST(StrictJson, IntegerRanges) {
  // The two extremes must be read exactly, which a detour through a double could not do.
  EXPECT_EQ(*read_i64(*parse("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(*read_u64(*parse("18446744073709551615")), UINT64_MAX);
  // One above the largest i64. An integer out of range is an invalid value, while `2.0` is an
  // invalid type even though it is whole.
  EXPECT_EQ(read_i64(*parse("9223372036854775808")).error(),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(read_u64(*parse("-1")).error(), "invalid value: integer `-1`, expected u64 at line 1 column 2");
  EXPECT_EQ(read_i64(*parse("2.0")).error(), "invalid type: floating point `2.0`, expected i64 at line 1 column 3");
  EXPECT_EQ(read_i64(*parse("\"5\"")).error(), "invalid type: string \"5\", expected i64 at line 1 column 3");
}

// A two-field record, the first required, the second optional.
struct Pair {
  std::string name;
  // Keeps this default when the field is absent, which is what makes it optional.
  bool flag = false;
};

// Follows the pattern for reading a record: parse, visit the fields, then check that the required
// ones were present. A failure at any stage is passed on with its message unchanged.
TextResult<Pair> read_pair(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(value.error());
  Pair pair;
  // The index is the field's place in the name list, so the order of the names and the branches
  // below must agree. An error returned from the callback ends up as the error of the whole visit.
  auto visit = visit_struct(*value, "struct Pair", {"name", "flag"}, [&](std::size_t index, const Value& field) {
    if (index == 0) {
      auto name = read_string(field);
      if (!name) return TextResult<void>(std::unexpected(name.error()));
      pair.name = *name;
    } else {
      auto flag = read_bool(field);
      if (!flag) return TextResult<void>(std::unexpected(flag.error()));
      pair.flag = *flag;
    }
    return TextResult<void>();
  });
  if (!visit) return std::unexpected(visit.error());
  // The visit itself does not demand that fields be present. The count of 2 goes into the message
  // for arrays, which speaks of length instead of a missing name.
  if (!visit->present[0]) return std::unexpected(missing_field(*visit, "name", "struct Pair", 2));
  return pair;
}

TEST(StrictJson, StructVisitRules) {
  struct Row {
    std::string_view text;
    std::string_view outcome;
  };
  // Appends `+` for a true flag and `-` for a false or absent one, so one string shows both
  // fields.
  auto outcome = [](std::string_view text) {
    auto pair = read_pair(text);
    return pair ? pair->name + (pair->flag ? "+" : "-") : pair.error();
  };
  // A record may be an object or an array in field order. Names are case-sensitive and unknown
  // ones are skipped, so `Name` leads to a missing field, reported at the closing brace. A
  // repeated field is refused at the end of its second key, column 18, and a surplus array element
  // at its own place.
  const Row rows[] = {
      {R"({"name":"a","flag":true})", "a+"},
      {R"({"flag":true,"name":"a","other":{"x":[1]}})", "a+"},
      {R"(["a"])", "a-"},
      {R"(["a",true])", "a+"},
      {R"({"Name":"a"})", "missing field `name` at line 1 column 12"},
      {"{\n}", "missing field `name` at line 2 column 1"},
      {R"([])", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2"},
      {R"(["a",true,1])", "trailing characters at line 1 column 11"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"("a")", "invalid type: string \"a\", expected struct Pair at line 1 column 3"},
      {R"( 3)", "invalid type: integer `3`, expected struct Pair at line 1 column 2"},
  };
  for (const auto& row : rows) EXPECT_EQ(outcome(row.text), row.outcome) << row.text;
}

TEST(StrictJson, QuoteEscapesOnlyWhatJsonRequires) {
  // The newline gets its short escape and the control byte 0x01 the four-digit form, while the
  // slash and non-ASCII characters pass through unchanged.
  EXPECT_EQ(quote("a\"b\\c\n\x01/é日"), "\"a\\\"b\\\\c\\n\\u0001/é日\"");
}

// Bytes that are no UTF-8 cannot stand in JSON text: each malformed sequence becomes U+FFFD, and
// what is written reads back.
TEST(StrictJson, QuoteWritesMalformedUtf8AsReplacementCharacters) {
  struct Row {
    std::string name;
    std::string text;
    std::string read_back;
  };
  // One replacement stands for a whole malformed sequence: the two bytes C0 AF and the three bytes
  // ED A0 80 each give a single U+FFFD. A cut sequence ends before the next valid character, so
  // the `x` after E6 97 survives.
  const std::vector<Row> rows = {
      {"lone continuation byte", "\x80", "\uFFFD"},
      {"truncated sequence at the end", "ab\xE6\x97", "ab\uFFFD"},
      {"truncated sequence before ASCII", "\xE6\x97x", "\uFFFDx"},
      {"overlong slash", "\xC0\xAF", "\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", "\uFFFD"},
      {"byte that never starts UTF-8", "\xFF日", "\uFFFD日"},
      {"with characters to escape", "\"\x80\n", "\"\uFFFD\n"},
      {"valid text is kept", "é日😀", "é日😀"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string literal = quote(row.text);
    const auto value = parse(literal);
    // Stops here on failure, because the checks below dereference the value.
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(value->text, row.read_back);
    // Ties the writer to the lossy decoder: if only one of them changes how it groups bad bytes,
    // this comparison fails.
    EXPECT_EQ(value->text, utf8::encode(utf8::decode_lossy(row.text))) << "as the program reads outside text";
  }
}

}  // namespace
}  // namespace tarvo::json
