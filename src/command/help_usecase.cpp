#include "command/help_usecase.hpp"

#include <fmt/format.h>

#include <system_error>

#include "command/app_config.hpp"
#include "usecase/repository/translation_repository.hpp"

namespace tarvo::command {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::optional<std::string> file_url(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::string url = "file://";
  for (const char c : path.string()) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte) || c == '/') {
      url += c;
    } else {
      url += fmt::format("%{:02X}", byte);
    }
  }
  return url;
}

HelpUsecase::HelpUsecase(std::shared_ptr<platform::WindowManager> windows, std::shared_ptr<ShellPort> shell,
                         std::optional<std::filesystem::path> help_root, std::string language,
                         Translator translator)
    : windows_(std::move(windows)),
      shell_(std::move(shell)),
      help_root_(std::move(help_root)),
      language_(std::move(language)),
      translator_(std::move(translator)) {}

AppResult<void> HelpUsecase::show_help() {
  // Without a help folder the page is looked up relative to the working folder, which normally
  // lacks it too.
  const std::filesystem::path start_page = help_root_.value_or(std::filesystem::path{}) / language_ / "index.html";
  std::error_code error;
  if (!std::filesystem::is_regular_file(start_page, error)) {
    const MessageObject message{MessageCode::ErrHelpNotFound, translator_.translate("MSG_ERR_HELP_NOT_FOUND"),
                                MessageKind::Warning, MessagePlace::Dialog};
    // Fails only once the UI loop has ended; the error below is the answer either way.
    (void)shell_->show_message_dialog(message);
    return fail(ErrorKind::ErrHelpNotFound);
  }
  const auto url = file_url(start_page);
  if (!url) return fail(ErrorKind::ErrHelpNotFound);

  const std::string label(kHelpWindowLabel);
  if (windows_->exists(label)) {
    // The window exists: the window manager refuses only unknown labels.
    (void)windows_->show(label);
    (void)windows_->focus(label);
    if (auto navigated = windows_->navigate(label, *url); !navigated) return fail_unexpected(navigated.error());
    return {};
  }
  platform::WindowSpec spec;
  spec.label = label;
  spec.url = *url;
  spec.title = translator_.translate("MENU_HELP");
  spec.width = 900;
  spec.height = 700;
  if (auto created = windows_->create(spec); !created) return fail_unexpected(created.error());
  return {};
}

}  // namespace tarvo::command
