/*
 * Switches the program's start at login on or off by writing or removing a .desktop file in the
 * autostart folder of the user's configuration. That file is the only record of the setting:
 * is_enabled reads it on each call, so a change made outside the program counts too. The three
 * public methods take its path from entry_file and pass on the error when there is no
 * configuration folder.
 */
#include <glib.h>

#include <filesystem>
#include <system_error>

#include "platform/autostart.hpp"
#include "platform/linux/desktop_entry_exec.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "util/atomic_file.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;
constexpr const char* kGroup = "Desktop Entry";

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(AutostartEntry entry, EnvLookup env) : entry_(std::move(entry)), env_(std::move(env)) {}

  [[nodiscard]] TextResult<bool> is_enabled() const override {
    auto file = entry_file();
    if (!file) return std::unexpected(file.error());
    std::error_code error;
    // exists gives false both for a missing file and for a failed check; only the failed check
    // sets error.
    if (!fs::exists(*file, error)) {
      if (error) return std::unexpected("cannot read the autostart entry: " + error.message());
      return false;
    }
    const GKeyFilePtr key_file(g_key_file_new());
    GError* load_error = nullptr;
    // A file that cannot be parsed is reported as an error, not as off. One without a Hidden key,
    // like the file enable writes, counts as on, because the lookup below gives FALSE for an
    // absent key.
    if (!g_key_file_load_from_file(key_file.get(), file->c_str(), G_KEY_FILE_NONE, &load_error)) {
      return std::unexpected("cannot read the autostart entry: " + take_error_text(load_error));
    }
    // An entry marked Hidden is the desktop's way of switching it off.
    return !g_key_file_get_boolean(key_file.get(), kGroup, "Hidden", nullptr);
  }

  [[nodiscard]] TextResult<void> enable() override {
    auto file = entry_file();
    if (!file) return std::unexpected(file.error());
    std::error_code error;
    fs::create_directories(file->parent_path(), error);
    if (error) return std::unexpected("cannot create the autostart folder: " + error.message());

    // Built from empty, not from the file on disk, so a Hidden mark left there is gone after the
    // write.
    const GKeyFilePtr key_file(g_key_file_new());
    g_key_file_set_string(key_file.get(), kGroup, "Type", "Application");
    g_key_file_set_string(key_file.get(), kGroup, "Name", entry_.name.c_str());
    g_key_file_set_string(key_file.get(), kGroup, "Exec", desktop_entry_exec_value(entry_.command).c_str());
    gsize length = 0;
    const GMemoryPtr<> data(g_key_file_to_data(key_file.get(), &length, nullptr));
    AtomicWriteOptions options;
    options.permissions = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    error = write_file_atomically(*file, std::string_view(data.get(), length), options);
    if (error) return std::unexpected("cannot write the autostart entry: " + error.message());
    return {};
  }

  [[nodiscard]] TextResult<void> disable() override {
    auto file = entry_file();
    if (!file) return std::unexpected(file.error());
    std::error_code error;
    // Removing a file that is not there sets no error, so disabling twice succeeds.
    fs::remove(*file, error);
    if (error) return std::unexpected("cannot remove the autostart entry: " + error.message());
    return {};
  }

 private:
  [[nodiscard]] TextResult<fs::path> entry_file() const {
    auto config = config_home_from_env(env_);
    if (!config) return std::unexpected("no configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
    // The id alone names the file, so under a changed id an earlier entry would stay behind, out
    // of reach of disable.
    return *config / "autostart" / (entry_.id + ".desktop");
  }

  AutostartEntry entry_;
  EnvLookup env_;
};

}  // namespace

std::shared_ptr<Autostart> make_autostart(AutostartEntry entry, EnvLookup env) {
  return std::make_shared<XdgAutostart>(std::move(entry), std::move(env));
}

}  // namespace tarvo::platform
