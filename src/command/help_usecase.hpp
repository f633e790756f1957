#pragma once
// The help pages: static HTML beside the program, one folder per language, opened in a window of
// their own ("help"), which is reused (and reloaded) on every later request.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "adapters/shell_port.hpp"
#include "platform/window_manager.hpp"
#include "usecase/repository/translation_repository.hpp"
#include "util/app_error.hpp"

namespace tarvo::command {

// "file://" and the absolute path with every byte but unreserved characters and "/"
// percent-encoded; none for a relative path.
std::optional<std::string> file_url(const std::filesystem::path& path);

class HelpUsecase {
 public:
  // `help_root` is the folder of the language folders (resources/help), none when it is missing;
  // `language` is the locale chosen at start-up and `translator` its texts.
  HelpUsecase(std::shared_ptr<platform::WindowManager> windows, std::shared_ptr<ShellPort> shell,
              std::optional<std::filesystem::path> help_root, std::string language, Translator translator);

  // Shows the start page of the language, in the existing help window when there is one. A missing
  // page shows MSG_ERR_HELP_NOT_FOUND and fails with ErrHelpNotFound (there is no fallback to
  // another language); a window that cannot be made or navigated is ErrUnexpected. Call on the UI
  // thread.
  [[nodiscard]] AppResult<void> show_help();

 private:
  std::shared_ptr<platform::WindowManager> windows_;
  std::shared_ptr<ShellPort> shell_;
  std::optional<std::filesystem::path> help_root_;
  std::string language_;
  Translator translator_;
};

}  // namespace tarvo::command
