/*
 * Covers the two steps that turn a page's raw text into a command call: json_nesting_within scans
 * the brackets against a depth limit, and read_page_message applies the size limit and produces
 * the window, address, name and arguments.
 */
#include "command/page_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::command {
namespace {

TEST(PageMessageNesting, CountsBracketsOutsideStringsOnly) {
  // The object is level 1 and the two arrays are levels 2 and 3, so a limit of 3 passes and 2
  // fails.
  EXPECT_TRUE(json_nesting_within(R"({"a": [[1]]})", 3));
  EXPECT_FALSE(json_nesting_within(R"({"a": [[1]]})", 2));
  // Brackets inside strings, escaped quotes included, are text.
  EXPECT_TRUE(json_nesting_within(R"({"a": "[[[[\"[[[[", "b": [1]})", 2));
  // The backslash pair is one escaped character, so the quote after it closes the string and the
  // later brackets count: one object plus two arrays is 3.
  EXPECT_FALSE(json_nesting_within(R"({"a": "\\", "b": [[1]]})", 2)) << "an escaped backslash ends the string";
  // Closing brackets never make room for more.
  EXPECT_FALSE(json_nesting_within("]]]]][[[", 2));
  EXPECT_FALSE(json_nesting_within(std::string(100'000, '['), 32));
}

TEST(PageMessage, ReadsTheCallAndItsArguments) {
  const auto call = read_page_message(
      {"main", "app://localhost/index.html", R"({"cmd": "get_translation", "args": {"key": "MENU_EXIT"}})"});
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->window_label, "main");
  EXPECT_EQ(call->page_url, "app://localhost/index.html");
  EXPECT_EQ(call->name, "get_translation");
  EXPECT_EQ(call->args, (nlohmann::json{{"key", "MENU_EXIT"}}));
  // Missing and null arguments both become an empty object, so handlers need not tell them apart.
  for (const char* without : {R"({"cmd": "load_settings"})", R"({"cmd": "load_settings", "args": null})"}) {
    EXPECT_EQ(read_page_message({"main", "app://localhost/", without})->args, nlohmann::json::object()) << without;
  }
}

TEST(PageMessage, AMessageOfExactlyTheLimitIsRead) {
  const std::string frame = R"({"cmd": "get_translation", "args": {"key": ""}})";
  std::string text = frame;
  // Three characters from the end is just before the closing quote and two braces, so the padding
  // lands inside the empty key and the JSON stays valid. One more K then crosses the limit.
  text.insert(text.size() - 3, std::string(kMaxPageMessageBytes - frame.size(), 'K'));
  ASSERT_EQ(text.size(), kMaxPageMessageBytes);
  EXPECT_TRUE(read_page_message({"main", "app://localhost/", text}).has_value());
  text.insert(text.size() - 3, "K");
  EXPECT_EQ(read_page_message({"main", "app://localhost/", text}), std::unexpected(std::string("message too large")));
}

}  // namespace
}  // namespace tarvo::command
