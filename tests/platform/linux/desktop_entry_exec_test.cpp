/*
 * Checks how a command becomes the Exec value of a desktop entry, from both sides. Each case
 * compares the written text with the exact string expected, then sends it through a key file and
 * splits it as a launcher would, which must give the same arguments again.
 */
#include "platform/linux/desktop_entry_exec.hpp"

#include <glib.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvo::platform {
namespace {

struct ExecCase {
  const char* name;
  std::vector<std::string> command;
  const char* exec;
};

// The case's name in test listings instead of gtest's byte dump.
void PrintTo(const ExecCase& c, std::ostream* out) { *out << c.name; }

class DesktopEntryExecTest : public ::testing::TestWithParam<ExecCase> {};

// What a desktop reads back: the key-file string unescaped, field codes "%%" turned into "%", then
// split with shell quoting rules (as GLib's launcher does).
std::vector<std::string> read_back_through_key_file(const std::string& exec) {
  // The key file adds a second layer of escaping, for example of backslashes, on top of Exec's own
  // quoting; GLib both writes and undoes it here.
  GKeyFile* written = g_key_file_new();
  g_key_file_set_string(written, "Desktop Entry", "Exec", exec.c_str());
  gchar* data = g_key_file_to_data(written, nullptr, nullptr);
  GKeyFile* read = g_key_file_new();
  // The length -1 tells GLib that the data ends at its null character.
  EXPECT_TRUE(g_key_file_load_from_data(read, data, static_cast<gsize>(-1), G_KEY_FILE_NONE, nullptr));
  gchar* value = g_key_file_get_string(read, "Desktop Entry", "Exec", nullptr);
  std::string expanded;
  for (const char* p = value; *p != '\0'; ++p) {
    expanded += *p;
    // Skips the second sign of a pair, so 100%%u becomes 100%u, while a single % stays. p[1] is at
    // most the terminating null, so the look ahead stays inside the string.
    if (*p == '%' && p[1] == '%') ++p;
  }
  gchar** argv = nullptr;
  std::vector<std::string> arguments;
  // Text that cannot be split leaves argv null, which g_strfreev accepts, and the list empty. The
  // comparison then fails, since each command has at least one argument.
  if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
    for (gchar** a = argv; *a != nullptr; ++a) arguments.emplace_back(*a);
  }
  g_strfreev(argv);
  g_free(value);
  g_free(data);
  g_key_file_free(read);
  g_key_file_free(written);
  return arguments;
}

TEST_P(DesktopEntryExecTest, QuotesWhatTheRulesReserveAndReadsBackTheSameArguments) {
  const ExecCase& c = GetParam();
  const std::string exec = desktop_entry_exec_value(c.command);
  EXPECT_EQ(exec, c.exec);
  EXPECT_EQ(read_back_through_key_file(exec), c.command);
}

// Inside double quotes, a backslash goes before a double quote, backtick, dollar sign or
// backslash. Other shell signs, spaces, tabs and newlines need only the quotes. A percent sign is
// doubled with or without them.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DesktopEntryExecTest,
    ::testing::Values(
        ExecCase{"PlainPath", {"/usr/bin/zarorarodozevuv-tarvo"}, "/usr/bin/zarorarodozevuv-tarvo"},
        ExecCase{"PathWithSpace", {"/opt/My Apps/tarvo"}, "\"/opt/My Apps/tarvo\""},
        ExecCase{"EmptyArgument", {"/bin/tarvo", ""}, "/bin/tarvo \"\""},
        ExecCase{"QuoteBacktickDollarBackslash", {"/a\"b`c$d\\e"}, "\"/a\\\"b\\`c\\$d\\\\e\""},
        ExecCase{"SingleQuoteAndShellSigns", {"/it's;|&<>~*?#()"}, "\"/it's;|&<>~*?#()\""},
        ExecCase{"PercentIsNoFieldCode", {"/bin/tarvo", "100%u"}, "/bin/tarvo 100%%u"},
        ExecCase{"PercentInsideQuotes", {"/x y/%f"}, "\"/x y/%%f\""},
        ExecCase{"NonAscii", {"/home/j\xC3\xBCrgen/tarvo"}, "/home/j\xC3\xBCrgen/tarvo"},
        ExecCase{"TabAndNewline", {"/a\tb\nc"}, "\"/a\tb\nc\""}),
    [](const ::testing::TestParamInfo<ExecCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo::platform
