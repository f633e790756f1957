#pragma once
// A strict JSON reader whose messages match the reading rules of the program's files and service
// answers: case-sensitive keys, duplicate keys detected (the DOM keeps every member in order),
// nothing but white space after the value, at most 128 nested levels, no byte-order mark, and every
// message ending with " at line L column C" (line 1-based; column = 1-based index of the character
// at which the fault was found, 0 for an empty input).
//
// Reading a record is two steps: `parse` the text into a `Value`, then walk it with the helpers
// below, which produce the record-level texts ("missing field `x`", "duplicate field `x`",
// "invalid type: null, expected a string", ...), each positioned like the parse errors.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/app_error.hpp"

namespace tarvo::json {

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

enum class Type { Null, Bool, Number, String, Array, Object };

struct Member;

struct Value {
  Type type = Type::Null;
  bool boolean = false;
  std::string text;  // a String's decoded UTF-8, or a Number's literal as written
  std::vector<Value> items;
  std::vector<Member> members;  // in document order, duplicates kept
  Position start;               // the first character of the value
  Position end;                 // the last character of the value

  bool is_null() const { return type == Type::Null; }
};

struct Member {
  std::string key;
  Position key_end;  // the key's closing quote: where a duplicate key is reported
  Value value;
};

// Parses one JSON value followed only by white space (blank, tab, CR, LF).
[[nodiscard]] TextResult<Value> parse(std::string_view text);

// "<message> at line L column C".
std::string at(std::string_view message, Position position);

// How the reader names a value that has the wrong type: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected_description(const Value& value);

// "invalid type: <unexpected>, expected <expected> at line L column C"; the position is the value's
// start for arrays and objects, its end for scalars.
std::string invalid_type(const Value& value, std::string_view expected);

// Scalar readers: the value's content or the invalid-type text (null is refused).
[[nodiscard]] TextResult<std::string> read_string(const Value& value);
[[nodiscard]] TextResult<bool> read_bool(const Value& value);
[[nodiscard]] TextResult<std::int64_t> read_i64(
    const Value& value);  // "invalid value: integer `x`, expected i64" out of range
[[nodiscard]] TextResult<std::uint64_t> read_u64(const Value& value);  // likewise "expected u64"

// Reads a record given as an object or as an array of its fields in order.
// `expected` names it as "struct Name"; `fields` lists the known keys in order. For each field
// present, `on_field(index, value)` reads it (its error text is returned as it stands). Object keys
// that are not fields are skipped; a field given twice fails with "duplicate field `k`" at the key.
// An array may hold at most fields.size() values; more fail with "trailing characters" at the
// first surplus value. Any other value fails with invalid_type(value, expected).
// Afterwards the caller checks required fields with `missing_field`.
struct StructVisit {
  std::vector<bool> present;  // which fields were given
  Position end;               // where a missing field is reported (the closing brace or bracket)
  bool from_array = false;    // the record came as an array of its fields
  std::size_t length = 0;     // how many values the array held
};
[[nodiscard]] TextResult<StructVisit> visit_struct(
    const Value& value, std::string_view expected, std::initializer_list<std::string_view> fields,
    const std::function<TextResult<void>(std::size_t, const Value&)>& on_field);

// "missing field `name` at line L column C".
std::string missing_field(std::string_view name, Position position);

// The text for a required field that was not given: "missing field `name`" for an object, and
// "invalid length N, expected <expected> with M elements" for an array that was too short.
std::string missing_field(const StructVisit& visit, std::string_view name, std::string_view expected,
                          std::size_t field_count);

// For a record whose every field is required: the missing_field text of the first of `fields` (the
// list given to visit_struct) that was not given; nothing when all were.
std::optional<std::string> first_missing_field(const StructVisit& visit, std::string_view expected,
                                               std::span<const std::string_view> fields);

// Writes a JSON string literal: quotes, backslashes and control characters escaped, every other
// character (non-ASCII included) as UTF-8, and each malformed UTF-8 sequence as U+FFFD (as
// utf8::decode_lossy reads it), so that the strict reader reads back every literal written.
std::string quote(std::string_view text);
// The same, appended to `out` (for writers of large documents).
void append_quoted(std::string& out, std::string_view text);

}  // namespace tarvo::json
