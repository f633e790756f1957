// The desktop entry that registers the program for its URL scheme.
#include <glib.h>

#include <string>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(DesktopEntry, ClaimsTheSignInSchemeAndPassesTheAddressAsOneArgument) {
  const std::string path = std::string(TARVO_SOURCE_DIR) + "/resources/linux/zarorarodozevuv.tarvo.desktop";
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  // GLib sets the error only when loading fails, hence the null check before its message is read.
  ASSERT_TRUE(g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error))
      << (error != nullptr ? error->message : "");

  gsize count = 0;
  gchar** types = g_key_file_get_string_list(file, "Desktop Entry", "MimeType", &count, nullptr);
  // A missing key gives null; the assertion leaves the test before the loop would read it.
  ASSERT_NE(types, nullptr);
  bool claims_scheme = false;
  // The entry may list further types; one exact match is enough.
  for (gsize i = 0; i < count; ++i) claims_scheme |= std::string(types[i]) == "x-scheme-handler/zarorarodozevuv.tarvo";
  EXPECT_TRUE(claims_scheme);
  g_strfreev(types);

  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  ASSERT_NE(exec, nullptr);
  // %u is the field code for one address. The space before it makes it an argument of its own, and
  // nothing may follow it.
  EXPECT_TRUE(std::string(exec).ends_with(" %u")) << exec;
  g_free(exec);
  g_key_file_free(file);
}

}  // namespace
}  // namespace tarvo
