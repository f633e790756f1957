/*
 * Parses JSON text into a tree of values with their positions, reads typed values and struct-like
 * shapes out of that tree, and writes quoted strings. The parser makes one forward pass, and the
 * first error ends it. A number keeps its source text, so whether it fits an integer type is
 * decided only when it is read. visit_struct records which fields it met, and first_missing_field
 * turns that record into a message afterwards. The positions kept in the tree let these later
 * checks still point into the input.
 */
#include "util/strict_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/core.h>

#include "util/utf8.hpp"

namespace tarvo::json {
namespace {

// parse_value, parse_array and parse_object call one another, so this bounds the call stack. 128
// nested containers pass; the 129th is refused at its opening bracket.
constexpr int kMaxDepth = 128;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// U+00E9 takes the two-byte branch: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9. Surrogates
// are not checked for here; parse_string has to sort them out before the call.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// The parse steps return an optional of this, where an empty one means success; hence the `if
// (auto error = ...) return error` pattern throughout.
struct ParseError {
  std::string message;
};

// Recursive-descent parser over bytes. Positions count bytes: a fault "at" a character reports
// that character's 1-based column; a fault found after consuming input reports the last consumed
// character (column 0 right after a line feed).
class Parser {
 public:
  // Keeps only a view, so the text must outlive the parser. The resulting Value holds copies of
  // its strings and numbers.
  explicit Parser(std::string_view text) : text_(text) {}

  [[nodiscard]] TextResult<Value> parse_document() {
    Value value;
    if (auto error = parse_value(value, 0)) return std::unexpected(error->message);
    skip_blanks();
    if (index_ < text_.size()) return std::unexpected(at("trailing characters", position_of(index_)));
    return value;
  }

 private:
  // Position of the byte at `index`, which lies on the current line (or is the byte just before it).
  Position position_of(std::size_t index) const {
    // Happens when the byte just consumed was a line feed: it lies before the start of the line
    // now current.
    if (index < line_start_) return {line_, 0};
    return {line_, index - line_start_ + 1};
  }
  // The comparison also covers the very start of the text, where index_ - 1 would wrap around.
  Position consumed() const { return index_ == line_start_ ? Position{line_, 0} : position_of(index_ - 1); }
  // At the end of the text there is no next byte to point at, so the last consumed one is
  // reported.
  Position peeked() const { return index_ < text_.size() ? position_of(index_) : consumed(); }

  std::optional<ParseError> error_here(std::string_view message) const { return ParseError{at(message, peeked())}; }
  std::optional<ParseError> error_consumed(std::string_view message) const {
    return ParseError{at(message, consumed())};
  }

  bool at_end() const { return index_ >= text_.size(); }
  char peek() const { return text_[index_]; }
  // All movement goes through here, one byte at a time, so that line_ and line_start_ stay in step
  // with index_. The caller makes sure that a byte is left. Only '\n' starts a line, so "\r\n"
  // counts as one break.
  void advance() {
    if (text_[index_] == '\n') {
      ++line_;
      line_start_ = index_ + 1;
    }
    ++index_;
  }
  void skip_blanks() {
    while (!at_end() && is_blank(peek())) advance();
  }

  // `depth` is the number of containers around this value. The start position is set here for
  // every kind of value, while the end is set by the branch that consumes it.
  std::optional<ParseError> parse_value(Value& out, int depth) {
    skip_blanks();
    if (at_end()) return error_consumed("EOF while parsing a value");
    out.start = position_of(index_);
    const char c = peek();
    switch (c) {
      case 'n': return parse_literal(out, "null", Type::Null, false);
      case 't': return parse_literal(out, "true", Type::Bool, true);
      case 'f': return parse_literal(out, "false", Type::Bool, false);
      case '"': {
        out.type = Type::String;
        if (auto error = parse_string(out.text)) return error;
        out.end = consumed();
        return std::nullopt;
      }
      case '[':
      case '{': {
        // Tested before the bracket is consumed, so that the error points at the bracket itself.
        if (depth + 1 > kMaxDepth) return error_here("recursion limit exceeded");
        return c == '[' ? parse_array(out, depth + 1) : parse_object(out, depth + 1);
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
        return error_here("expected value");
    }
  }

  // Checks only the letters of the word. In "nullx" the literal ends after the second 'l', and the
  // 'x' is left for the caller to refuse.
  std::optional<ParseError> parse_literal(Value& out, std::string_view word, Type type, bool boolean) {
    for (char expected : word) {
      if (at_end()) return error_consumed("EOF while parsing a value");
      if (peek() != expected) return error_here("expected ident");
      advance();
    }
    out.type = type;
    out.boolean = boolean;
    out.end = consumed();
    return std::nullopt;
  }

  // Walks the JSON number grammar only to find where the number ends and whether it is well
  // formed. The first byte is known to be '-' or a digit, because parse_value has looked at it.
  std::optional<ParseError> parse_number(Value& out) {
    const std::size_t begin = index_;
    auto digits = [this] {
      std::size_t count = 0;
      while (!at_end() && peek() >= '0' && peek() <= '9') {
        advance();
        ++count;
      }
      return count;
    };
    if (peek() == '-') advance();
    if (at_end()) return error_consumed("EOF while parsing a value");
    // A leading zero stands alone: "01" ends as the number 0, and the caller then stumbles over
    // the '1'.
    if (peek() == '0') {
      advance();
    } else if (digits() == 0) {
      return error_here("invalid number");
    }
    if (!at_end() && peek() == '.') {
      advance();
      if (at_end()) return error_consumed("EOF while parsing a value");
      if (digits() == 0) return error_here("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      advance();
      // The sign is optional, but at least one digit must follow: "1e" and "1e+" fail.
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (at_end()) return error_consumed("EOF while parsing a value");
      if (digits() == 0) return error_here("invalid number");
    }
    out.type = Type::Number;
    // The text is stored as written, so an integer such as 9007199254740993, which a double cannot
    // hold, stays exact. The conversion below serves only as a range check; a value too small for
    // a double, such as 1e-999, passes it.
    out.text.assign(text_.substr(begin, index_ - begin));
    out.end = consumed();
    // Integers too: one of 309 digits is as far beyond a double as 1e999.
    if (std::isinf(std::strtod(out.text.c_str(), nullptr))) return error_consumed("number out of range");
    return std::nullopt;
  }

  // Reads exactly four digits in either case, each shifting the earlier ones up: "00e9" runs
  // through 0, 0, 14 and 14 * 16 + 9 = 233. The result can be half of a surrogate pair, which the
  // caller has to handle.
  std::optional<ParseError> parse_hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return error_consumed("EOF while parsing a string");
      const char c = peek();
      std::uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return error_here("invalid escape");
      }
      advance();
      out = out * 16 + digit;
    }
    return std::nullopt;
  }

  // Copies one multi-byte UTF-8 character of a string literal; a malformed, overlong, surrogate or
  // cut sequence is refused, so a string never holds bytes that other readers would reject.
  std::optional<ParseError> copy_utf8_sequence(std::string& out) {
    // Gives 0 past the end of the text. Zero is no valid lead or continuation byte, so a sequence
    // cut off by the end fails the ordinary range tests.
    const auto byte_at = [this](std::size_t offset) {
      return index_ + offset < text_.size() ? static_cast<unsigned char>(text_[index_ + offset]) : 0u;
    };
    const unsigned lead = byte_at(0);
    std::size_t length = 0;
    // Bounds of the second byte, which some lead bytes narrow. Without them E0 80 80 would pass as
    // an overlong zero, and ED A0 80 as the surrogate U+D800.
    unsigned second_low = 0x80;
    unsigned second_high = 0xBF;
    // A lead byte outside the three ranges leaves the length at 0 and is refused: a stray
    // continuation byte, C0 and C1, which could only begin overlong forms, and F5 upwards.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) second_low = 0xA0;   // overlong
      if (lead == 0xED) second_high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) second_low = 0x90;   // overlong
      if (lead == 0xF4) second_high = 0x8F;  // above U+10FFFF
    }
    bool valid = length != 0;
    for (std::size_t offset = 1; valid && offset < length; ++offset) {
      const unsigned byte = byte_at(offset);
      valid = offset == 1 ? byte >= second_low && byte <= second_high : byte >= 0x80 && byte <= 0xBF;
    }
    if (!valid) return error_here("invalid unicode code point");
    out.append(text_.substr(index_, length));
    // Columns count bytes, so a two-byte character moves the column by two.
    for (std::size_t i = 0; i < length; ++i) advance();
    return std::nullopt;
  }

  // Reads a string literal starting at its opening quote; leaves the index after the closing one.
  std::optional<ParseError> parse_string(std::string& out) {
    advance();  // opening quote
    out.clear();
    while (true) {
      if (at_end()) return error_consumed("EOF while parsing a string");
      const char c = peek();
      if (c == '"') {
        advance();
        return std::nullopt;
      }
      // Tested before the byte is consumed, so the error names its own column. A raw line feed is
      // refused too, which keeps every string literal on one line.
      if (static_cast<unsigned char>(c) < 0x20) {
        return error_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (static_cast<unsigned char>(c) >= 0x80) {
        if (auto error = copy_utf8_sequence(out)) return error;
        continue;
      }
      // Consumes either an ordinary character or the backslash; in the second case the escape
      // letter is next.
      advance();
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) return error_consumed("EOF while parsing a string");
      const char escape = peek();
      advance();
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t unit = 0;
          if (auto error = parse_hex4(unit)) return error;
          // A low half may only appear as the second part of a pair, which is consumed below, so
          // one met here has no partner.
          if (unit >= 0xDC00 && unit <= 0xDFFF) return error_consumed("lone leading surrogate in hex escape");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (at_end() || peek() != '\\') return error_consumed("unexpected end of hex escape");
            advance();
            if (at_end() || peek() != 'u') return error_consumed("unexpected end of hex escape");
            advance();
            std::uint32_t low = 0;
            if (auto error = parse_hex4(low)) return error;
            if (low < 0xDC00 || low > 0xDFFF) return error_consumed("lone leading surrogate in hex escape");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, unit);
          break;
        }
        default:
          return error_consumed("invalid escape");
      }
    }
  }

  // Consumes the container's closing bracket when it comes next.
  bool close_if(char closer, Value& out) {
    // Reads the next byte unguarded, so callers test at_end() first.
    if (peek() != closer) return false;
    advance();
    out.end = consumed();
    return true;
  }

  // `depth` already counts this array, and it is passed on unchanged for the items; parse_value
  // adds one when an item is itself a container.
  std::optional<ParseError> parse_array(Value& out, int depth) {
    out.type = Type::Array;
    advance();  // [
    skip_blanks();
    if (at_end()) return error_consumed("EOF while parsing a list");
    if (close_if(']', out)) return std::nullopt;
    while (true) {
      Value item;
      if (auto error = parse_value(item, depth)) return error;
      out.items.push_back(std::move(item));
      skip_blanks();
      if (at_end()) return error_consumed("EOF while parsing a list");
      if (close_if(']', out)) return std::nullopt;
      if (peek() != ',') return error_here("expected `,` or `]`");
      advance();
      skip_blanks();
      // Looked for here because parse_value would call the bracket an "expected value" error. If
      // the text ends after the comma, the next parse_value reports that.
      if (!at_end() && peek() == ']') return error_here("trailing comma");
    }
  }

  std::optional<ParseError> parse_object(Value& out, int depth) {
    out.type = Type::Object;
    advance();  // {
    skip_blanks();
    if (at_end()) return error_consumed("EOF while parsing an object");
    if (close_if('}', out)) return std::nullopt;
    while (true) {
      skip_blanks();
      if (at_end()) return error_consumed("EOF while parsing an object");
      // An empty object was closed before the loop, so a '}' at this point can only follow a
      // comma.
      if (peek() != '"') return error_here(peek() == '}' ? "trailing comma" : "key must be a string");
      Member member;
      if (auto error = parse_string(member.key)) return error;
      // Kept so that visit_struct can report a repeated field at its key.
      member.key_end = consumed();
      skip_blanks();
      if (at_end()) return error_consumed("EOF while parsing an object");
      if (peek() != ':') return error_here("expected `:`");
      advance();
      if (auto error = parse_value(member.value, depth)) return error;
      // Members stay in source order, repeated keys included; the parser does not compare keys.
      out.members.push_back(std::move(member));
      skip_blanks();
      if (at_end()) return error_consumed("EOF while parsing an object");
      if (close_if('}', out)) return std::nullopt;
      if (peek() != ',') return error_here("expected `,` or `}`");
      advance();
    }
  }

  std::string_view text_;
  std::size_t index_ = 0;
  std::size_t line_ = 1;
  // Index of the current line's first byte, from which columns are counted.
  std::size_t line_start_ = 0;
};

// Goes by spelling, not by value: "1.0" and "1e3" are not integers here.
bool is_integer_literal(const std::string& text) { return text.find_first_of(".eE") == std::string::npos; }

// Empty when the number does not fit T. For an unsigned T any minus sign fails, even in "-0",
// since from_chars accepts one only for signed types.
template <typename T>
std::optional<T> parse_integer(const std::string& text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// How a number shows in a message: integers as written (when they fit 64 bits), everything else as
// a floating-point value that always has a decimal point.
std::string number_description(const std::string& text) {
  if (is_integer_literal(text)) {
    if (text.starts_with('-') ? parse_integer<std::int64_t>(text).has_value()
                              : parse_integer<std::uint64_t>(text).has_value()) {
      return fmt::format("integer `{}`", text);
    }
  }
  // Integers beyond 64 bits also end up here: 18446744073709551616 is shown as
  // 1.8446744073709552e+19.
  const double value = std::strtod(text.c_str(), nullptr);
  std::string shown = fmt::format("{}", value);
  // "1e2" is formatted as "100" and becomes "100.0". The 'n' leaves "inf" and "nan" without a
  // suffix.
  if (shown.find_first_of(".eEn") == std::string::npos) shown += ".0";
  return fmt::format("floating point `{}`", shown);
}

}  // namespace

TextResult<Value> parse(std::string_view text) { return Parser(text).parse_document(); }

std::string at(std::string_view message, Position position) {
  return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

std::string unexpected_description(const Value& value) {
  switch (value.type) {
    case Type::Null: return "null";
    case Type::Bool: return value.boolean ? "boolean `true`" : "boolean `false`";
    case Type::Number: return number_description(value.text);
    case Type::String: return "string " + debug_quoted(value.text);
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "value";
}

// A container is reported where it opens, any other value at its last byte: a lone `true` gives
// column 4, a lone `[1]` column 1.
std::string invalid_type(const Value& value, std::string_view expected) {
  const bool container = value.type == Type::Array || value.type == Type::Object;
  return at(fmt::format("invalid type: {}, expected {}", unexpected_description(value), expected),
            container ? value.start : value.end);
}

TextResult<std::string> read_string(const Value& value) {
  if (value.type != Type::String) return std::unexpected(invalid_type(value, "a string"));
  return value.text;
}

TextResult<bool> read_bool(const Value& value) {
  if (value.type != Type::Bool) return std::unexpected(invalid_type(value, "a boolean"));
  return value.boolean;
}

// Tells two failures apart. 9223372036854775808 still fits 64 unsigned bits and is an invalid
// value, whereas 1.0 or a still larger integer is an invalid type, described as a floating point
// number.
TextResult<std::int64_t> read_i64(const Value& value) {
  if (value.type == Type::Number && is_integer_literal(value.text)) {
    if (auto parsed = parse_integer<std::int64_t>(value.text)) return *parsed;
    if (!value.text.starts_with('-') && parse_integer<std::uint64_t>(value.text)) {
      return std::unexpected(at(fmt::format("invalid value: integer `{}`, expected i64", value.text), value.end));
    }
  }
  return std::unexpected(invalid_type(value, "i64"));
}

// The mirror of read_i64: -1 fits the signed type and is called an invalid value, while integers
// that fit neither type are an invalid type.
TextResult<std::uint64_t> read_u64(const Value& value) {
  if (value.type == Type::Number && is_integer_literal(value.text)) {
    if (auto parsed = parse_integer<std::uint64_t>(value.text)) return *parsed;
    if (value.text.starts_with('-') && parse_integer<std::int64_t>(value.text)) {
      return std::unexpected(at(fmt::format("invalid value: integer `{}`, expected u64", value.text), value.end));
    }
  }
  return std::unexpected(invalid_type(value, "u64"));
}

// Accepts an object, matched by key, or an array, matched by position in `fields`, and calls
// on_field in input order with the field's index. The first error ends the visit, but what
// on_field did for earlier fields stands. Absent fields are no error here, not even in a short
// array; the caller looks for them afterwards in the returned record.
TextResult<StructVisit> visit_struct(const Value& value, std::string_view expected,
                                     std::initializer_list<std::string_view> fields,
                                     const std::function<TextResult<void>(std::size_t, const Value&)>& on_field) {
  StructVisit visit;
  visit.present.assign(fields.size(), false);
  visit.end = value.end;
  if (value.type == Type::Object) {
    for (const Member& member : value.members) {
      std::size_t index = 0;
      for (std::string_view field : fields) {
        if (field == member.key) break;
        ++index;
      }
      // This comes before the duplicate check, so a repeated unknown key goes unnoticed.
      if (index == fields.size()) continue;  // unknown keys are skipped with their value
      if (visit.present[index]) {
        return std::unexpected(at(fmt::format("duplicate field `{}`", member.key), member.key_end));
      }
      visit.present[index] = true;
      if (auto result = on_field(index, member.value); !result) return std::unexpected(result.error());
    }
    return visit;
  }
  if (value.type == Type::Array) {
    visit.from_array = true;
    visit.length = value.items.size();
    for (std::size_t index = 0; index < value.items.size(); ++index) {
      // With two fields and three items, index 2 equals the field count, and the error points at
      // the start of the third item.
      if (index == fields.size()) return std::unexpected(at("trailing characters", value.items[index].start));
      visit.present[index] = true;
      if (auto result = on_field(index, value.items[index]); !result) return std::unexpected(result.error());
    }
    return visit;
  }
  return std::unexpected(invalid_type(value, expected));
}

std::string missing_field(std::string_view name, Position position) {
  return at(fmt::format("missing field `{}`", name), position);
}

std::string missing_field(const StructVisit& visit, std::string_view name, std::string_view expected,
                          std::size_t field_count) {
  // Items of an array have no names to report, so the message gives the length instead: `[1]` for
  // two fields reads "invalid length 1, expected ... with 2 elements".
  if (visit.from_array) {
    return at(fmt::format("invalid length {}, expected {} with {} element{}", visit.length, expected, field_count,
                          field_count == 1 ? "" : "s"),
              visit.end);
  }
  return missing_field(name, visit.end);
}

// Treats every name in `fields` as required and reports the first one not met. The list must
// follow the order given to visit_struct and be no longer, since its indexes go straight into
// visit.present.
std::optional<std::string> first_missing_field(const StructVisit& visit, std::string_view expected,
                                               std::span<const std::string_view> fields) {
  for (std::size_t index = 0; index < fields.size(); ++index) {
    if (!visit.present[index]) return missing_field(visit, fields[index], expected, fields.size());
  }
  return std::nullopt;
}

std::string quote(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

void append_quoted(std::string& out, std::string_view text) {
  // Most texts need no escape at all: a branch-free scan finds that out quickly.
  bool plain = true;
  // Tracked apart from `plain`, because text without any character to escape may still be
  // malformed UTF-8.
  bool ascii = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    plain &= byte >= 0x20 && byte != '"' && byte != '\\';
    ascii &= byte < 0x80;
  }
  // JSON text is UTF-8, and no escape stands for a lone byte: each malformed sequence is written
  // as U+FFFD, the character that every reader of outside text in the program makes of it.
  if (!ascii && !utf8::is_valid(text)) {
    // Nothing has been written yet, so the nested call writes the whole literal, both quotes
    // included. It gets repaired text and therefore does not come back to this branch.
    append_quoted(out, utf8::encode(utf8::decode_lossy(text)));
    return;
  }
  out += '"';
  if (plain) {
    out += text;
    out += '"';
    return;
  }
  // Runs of characters that need no escape are copied whole.
  std::size_t run_start = 0;
  // For a"b the quote at index 1 first flushes "a" and sets run_start to 2; the append after the
  // loop then adds "b".
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += fmt::format("\\u{:04x}", c);
    }
  }
  out.append(text, run_start, text.size() - run_start);
  out += '"';
}

}  // namespace tarvo::json
