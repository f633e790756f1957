#include "platform/user_identity.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

bool is_machine_id(std::string_view text) {
  return text.size() == 32 && std::ranges::all_of(text, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string trimmed(std::string text) {
  const auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
  text.erase(text.begin(), std::ranges::find_if_not(text, is_space));
  text.erase(std::find_if_not(text.rbegin(), text.rend(), is_space).base(), text.end());
  return text;
}

class LinuxUserIdentity final : public UserIdentity {
 public:
  explicit LinuxUserIdentity(std::vector<fs::path> machine_id_files) : machine_id_files_(std::move(machine_id_files)) {}

  [[nodiscard]] TextResult<std::string> identity_text() const override {
    // An id that is missing or not yet set up ("uninitialized" during first boot) is passed over:
    // a key derived from it would change later and lock the user out of the files.
    for (const auto& file : machine_id_files_) {
      std::ifstream in(file, std::ios::binary);
      if (!in) continue;
      const std::string id = trimmed(std::string(std::istreambuf_iterator<char>(in), {}));
      if (is_machine_id(id)) return "uid:" + std::to_string(::getuid()) + ";machine:" + id;
    }
    std::string files;
    for (const auto& file : machine_id_files_) files += (files.empty() ? "" : ", ") + file.string();
    return std::unexpected("Failed to read the machine id from " + files);
  }

 private:
  std::vector<fs::path> machine_id_files_;
};

}  // namespace

std::shared_ptr<UserIdentity> make_user_identity(std::vector<std::filesystem::path> machine_id_files) {
  return std::make_shared<LinuxUserIdentity>(std::move(machine_id_files));
}

}  // namespace tarvo::platform
