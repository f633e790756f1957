/*
 * Finds the user's configuration and pictures folders from the environment, the user database and
 * the desktop's user-dirs.dirs file. picture_dir needs the home folder first, because both a $HOME
 * in that file and the final fallback build on it, and then reads the file from the folder that
 * app_data_dir gives. Nothing is cached: each call looks at its sources again. The folders
 * returned are not checked for existence.
 */
#include "platform/path_resolver.hpp"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string_view>
#include <vector>

#include "platform/linux/home_dir.hpp"

namespace tarvo::platform {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir(const EnvLookup& env) {
  if (auto home = env("HOME"); home && fs::path(*home).is_absolute()) return fs::path(*home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the uid has no entry, so both are tested. The
  // strings in the entry point into buffer, so the folder is copied into a path before buffer
  // goes.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || !fs::path(found->pw_dir).is_absolute()) return std::nullopt;
  return fs::path(found->pw_dir);
}

namespace {

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// One line of user-dirs.dirs: XDG_PICTURES_DIR="$HOME/Pictures" or XDG_PICTURES_DIR="/abs/path".
// The file is written as shell assignments; the only expansion allowed is a leading $HOME.
std::optional<fs::path> pictures_entry(std::string_view line, const fs::path& home) {
  constexpr std::string_view kName = "XDG_PICTURES_DIR";
  line = skip_blanks(line);
  if (!line.starts_with(kName)) return std::nullopt;
  line = skip_blanks(line.substr(kName.size()));
  // The sign must follow the name, blanks aside, so a longer name such as XDG_PICTURES_DIR_OLD is
  // not taken for this one.
  if (!line.starts_with('=')) return std::nullopt;
  line = skip_blanks(line.substr(1));
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);

  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A backslash makes the next character literal, so a\"b between the quotes becomes a"b instead
    // of ending at the inner quote.
    if (line[i] == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (line[i] == '"') {
      closed = true;
      break;
    } else {
      value += line[i];
    }
  }
  if (!closed) return std::nullopt;

  constexpr std::string_view kHome = "$HOME";
  if (std::string_view(value).starts_with(kHome)) {
    std::string_view rest = std::string_view(value).substr(kHome.size());
    // $HOMEWORK/x would name another variable, so it is refused.
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    // "$HOME" alone is how the user disables the folder.
    if (rest.empty()) return std::nullopt;
    // The leading slashes had to go first, since joining an absolute path would discard home. With
    // home /home/u, $HOME/Pictures gives /home/u/Pictures.
    return home / fs::path(rest);
  }
  if (!value.starts_with('/')) return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> pictures_from_user_dirs(const fs::path& file, const fs::path& home) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::optional<fs::path> result;
  std::string line;
  // Like the shell that reads this file, a later assignment wins.
  while (std::getline(in, line)) {
    if (auto entry = pictures_entry(line, home)) result = std::move(entry);
  }
  return result;
}

class LinuxPathResolver final : public PathResolver {
 public:
  explicit LinuxPathResolver(EnvLookup env) : env_(std::move(env)) {}

  [[nodiscard]] TextResult<fs::path> app_data_dir() const override {
    if (auto config = config_home_from_env(env_)) return *config;
    if (auto home = home_dir(env_)) return *home / ".config";
    return std::unexpected("the user's home folder is unknown");
  }

  [[nodiscard]] TextResult<fs::path> picture_dir() const override {
    const auto home = home_dir(env_);
    if (!home) return std::unexpected("the user's home folder is unknown");
    const auto config = app_data_dir();
    if (config) {
      // A missing file and one without a usable entry both lead to the fallback below.
      if (auto pictures = pictures_from_user_dirs(*config / "user-dirs.dirs", *home)) return *pictures;
    }
    return *home / "Pictures";
  }

 private:
  EnvLookup env_;
};

}  // namespace

std::shared_ptr<PathResolver> make_path_resolver(EnvLookup env) {
  return std::make_shared<LinuxPathResolver>(std::move(env));
}

}  // namespace tarvo::platform
