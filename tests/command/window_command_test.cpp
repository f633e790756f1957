/*
 * Passes about_window_spec() the JSON arguments of a page and checks whether a window spec or a
 * refusal text comes back. The table varies the options under a fixed label and page, so a refusal
 * there comes from the option itself. The last test varies the label and the page instead. Only
 * the returned value is examined.
 */
#include "command/window_command.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tarvo::command {
namespace {

using nlohmann::json;

struct WindowOptionCase {
  const char* name;
  json options;
  // The refusal, or empty when the window is made.
  std::string refusal;
};

void PrintTo(const WindowOptionCase& c, std::ostream* out) { *out << c.name; }

class AboutWindowOptions : public ::testing::TestWithParam<WindowOptionCase> {};

TEST_P(AboutWindowOptions, AreCheckedBeforeTheyBecomeAWindow) {
  // A copy, because the parameter is const and the url still has to be added.
  json options = GetParam().options;
  options["url"] = "index.html?dialog=about";
  const auto spec = about_window_spec({{"label", "about-dialog"}, {"options", options}});
  if (GetParam().refusal.empty()) {
    // The message is evaluated only when the check fails, which is exactly when spec holds an
    // error to read.
    EXPECT_TRUE(spec.has_value()) << spec.error();
  } else {
    EXPECT_EQ(spec, std::unexpected(GetParam().refusal));
  }
}

// Both bounds are inclusive: 16384 passes, while 16385 and 0 are refused.
const std::string kWidthRefusal = "window option width must be a whole number from 1 to 16384";

// Numbers are judged by value, not by JSON type: 400.0 passes and 400.5 does not. 2147483648.0 is
// one more than a 32-bit int can hold, so the range has to be checked before any conversion to
// int. Nothing is coerced either: the text "400" is no number and 1 is no boolean.
INSTANTIATE_TEST_SUITE_P(
    Table, AboutWindowOptions,
    ::testing::Values(
        WindowOptionCase{"WhatThePagesSend",
                         {{"title", "About"}, {"width", 400}, {"height", 380}, {"minWidth", 400}, {"minHeight", 380},
                          {"center", true}, {"resizable", true}, {"decorations", true}, {"transparent", false}},
                         ""},
        WindowOptionCase{"NoOptions", json::object(), ""},
        WindowOptionCase{"LargestSide", {{"width", 16384}}, ""},
        WindowOptionCase{"WholeNumberWrittenAsDouble", {{"width", 400.0}}, ""},
        WindowOptionCase{"FarBeyondInt", {{"width", 1e300}}, kWidthRefusal},
        WindowOptionCase{"JustBeyondInt", {{"width", 2147483648.0}}, kWidthRefusal},
        WindowOptionCase{"OneTooWide", {{"width", 16385}}, kWidthRefusal},
        WindowOptionCase{"Zero", {{"width", 0}}, kWidthRefusal},
        WindowOptionCase{"Negative", {{"width", -400}}, kWidthRefusal},
        WindowOptionCase{"Fraction", {{"width", 400.5}}, kWidthRefusal},
        WindowOptionCase{"Text", {{"width", "400"}}, kWidthRefusal},
        WindowOptionCase{"MinimumHeightTooLarge", {{"minHeight", 1e10}},
                         "window option minHeight must be a whole number from 1 to 16384"},
        WindowOptionCase{"FlagNotBoolean", {{"center", 1}}, "window option center must be true or false"}),
    [](const ::testing::TestParamInfo<WindowOptionCase>& info) { return std::string(info.param.name); });

TEST(AboutWindow, OnlyTheAboutWindowWithAProgramPage) {
  const std::string refusal = "a page may only create the about window with a page of the program";
  // The inner double braces matter: a list of pairs becomes a JSON object, a single pair would
  // become an array of two strings.
  const auto about = about_window_spec({{"label", "about-dialog"}, {"options", {{"url", "index.html?dialog=about"}}}});
  ASSERT_TRUE(about.has_value());
  EXPECT_EQ(about->label, "about-dialog");
  EXPECT_TRUE(about->page_bridge);
  EXPECT_EQ(about->width, 800) << "the default size";
  // In turn: a good page under another label, a remote address, a page name with a trailing tab,
  // and no options at all. All four get the same refusal.
  for (const json& args : {json{{"label", "help"}, {"options", {{"url", "index.html"}}}},
                           json{{"label", "about-dialog"}, {"options", {{"url", "https://vo.example/"}}}},
                           json{{"label", "about-dialog"}, {"options", {{"url", "index.html\t"}}}},
                           json{{"label", "about-dialog"}}}) {
    EXPECT_EQ(about_window_spec(args), std::unexpected(refusal)) << args.dump();
  }
}

}  // namespace
}  // namespace tarvo::command
