#pragma once
// Message dialogs: notices that wait for the user's OK without blocking the program, and the one
// question that must be answered before start-up goes on.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/app_host.hpp"
#include "util/app_error.hpp"

namespace tarvo::platform {

enum class DialogKind : std::uint8_t { Info, Warning, Error };

struct MessageDialog {
  // While a dialog with this key is open, another with the same key is not opened (its on_closed
  // runs when the open one closes).
  std::string key;
  std::string title;
  std::string text;  // plain text
  DialogKind kind = DialogKind::Info;
  // Called on the UI thread once the user has closed the dialog; may be empty.
  std::function<void()> on_closed;
};

class MessageDialogs {
 public:
  virtual ~MessageDialogs() = default;
  // Shows the dialog with one OK button, from any thread, without waiting for the user. An error
  // text when the UI loop has ended.
  [[nodiscard]] virtual TextResult<void> show_message(MessageDialog dialog) = 0;
  // Asks a question with two buttons and waits for the answer; call on the UI thread. True when
  // the user chose `yes_label`; false for `no_label` or when the dialog was closed.
  [[nodiscard]] virtual bool ask_yes_no(const std::string& title, const std::string& text, const std::string& yes_label,
                                        const std::string& no_label) = 0;
};

std::shared_ptr<MessageDialogs> make_message_dialogs(std::shared_ptr<AppHost> host);

}  // namespace tarvo::platform
