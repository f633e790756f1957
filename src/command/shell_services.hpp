#pragma once
// The desktop facilities the shell works through, built once by the program's entry point. Tests
// build the same bundle from recording fakes.
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/app_host.hpp"
#include "platform/autostart.hpp"
#include "platform/browser_opener.hpp"
#include "platform/display_language.hpp"
#include "platform/file_opener.hpp"
#include "platform/folder_checks.hpp"
#include "platform/folder_picker.hpp"
#include "platform/message_dialogs.hpp"
#include "platform/notifier.hpp"
#include "platform/window_manager.hpp"
#include "util/clock.hpp"
#include "util/task_pool.hpp"

namespace tarvo::command {

struct ShellServices {
  std::shared_ptr<platform::AppHost> host;
  std::shared_ptr<platform::WindowManager> windows;
  std::shared_ptr<platform::MessageDialogs> dialogs;
  std::shared_ptr<platform::Notifier> notifier;
  std::shared_ptr<platform::Autostart> autostart;
  std::shared_ptr<platform::FolderPicker> folder_picker;
  std::shared_ptr<platform::BrowserOpener> browser;
  std::shared_ptr<platform::FileOpener> file_opener;
  std::shared_ptr<platform::FolderChecks> folder_checks;
  std::shared_ptr<platform::DisplayLanguage> display_language;
  // The shipped resources (translations, help pages, licences, the program icon); none when
  // neither an installed nor a build-tree copy exists.
  std::optional<std::filesystem::path> resources_dir;
  // The frame pauses of the tray animation.
  std::shared_ptr<Sleeper> sleeper = system_sleeper();
  // Background work nobody waits for: menu rebuilds, sign-ins from links, sign-outs, commands
  // that must not hold the UI thread.
  std::shared_ptr<TaskPool> tasks;
};

}  // namespace tarvo::command
