#include "command/tray_command.hpp"

#include "command/app_config.hpp"
#include "command/tray_menu_rows.hpp"
#include "usecase/repository/translation_repository.hpp"
#include "util/log.hpp"

namespace tarvo::command {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("command::tray_command"); }

const std::string kMainWindow(kMainWindowLabel);

}  // namespace

TextResult<void> login(const CommandContext& context) {
  logger()->info("Login triggered from tray menu");
  if (auto started = context.state->auth_usecase->start_login(); !started) {
    const std::string text = started.error().display();
    logger()->error("Failed to open login page: {}", text);
    return std::unexpected(text);
  }
  context.shell->refresh_tray_menu();
  return {};
}

void logout(const CommandContext& context, std::function<void(TextResult<void>)> done) {
  logger()->info("Logout triggered from tray menu");
  const bool queued = context.services.tasks->post([context, done = std::move(done)] {
    if (auto signed_out = context.state->auth_usecase->logout_usecase(); !signed_out) {
      const std::string text = signed_out.error().display();
      logger()->error("Failed to open logout page: {}", text);
      done(std::unexpected(text));
      return;
    }
    context.state->flags->awaiting_initial_settings.exchange(false);
    context.state->flags->monitor_start_pending.exchange(false);
    // The monitor has ended by now; the tray follows on the UI thread (unless the loop has ended,
    // and with it any tray to update). A tray that refuses the status keeps its last one.
    (void)context.shell->run_on_ui_thread([shell = context.shell, state = context.state] {
      (void)shell->update_tray_icon_and_tooltip(TrayImage::Unlinked,
                                                state->translator.translate("TOOL_TIP_STATUS_UNLINK"));
      shell->refresh_tray_menu();
    });
    done({});
  });
  if (!queued) done(std::unexpected(std::string("the program is ending")));
}

void exit_app(const CommandContext& context) {
  logger()->info("Exit app triggered from tray menu");
  context.services.host->quit(0);
}

TextResult<void> show_help(const CommandContext& context) {
  logger()->info("Show help triggered from tray menu");
  if (auto shown = context.state->help_usecase->show_help(); !shown) {
    const std::string text = shown.error().display();
    logger()->error("Failed to show help: {}", text);
    return std::unexpected(text);
  }
  return {};
}

TextResult<void> show_about(const CommandContext& context) {
  logger()->info("Show about triggered from tray menu");
  if (auto shown = context.state->about_usecase->show_about(); !shown) {
    const std::string text = shown.error().display();
    logger()->error("Failed to show about: {}", text);
    return std::unexpected(text);
  }
  return {};
}

void show_settings(const CommandContext& context) {
  logger()->info("Show settings triggered from tray menu");
  auto& windows = *context.services.windows;
  if (!windows.exists(kMainWindow)) return;
  // The window exists: the window manager refuses only unknown labels.
  (void)windows.unminimize(kMainWindow);
  (void)windows.show(kMainWindow);
  (void)windows.focus(kMainWindow);
}

void download_images(const CommandContext& context) {
  logger()->info("Manual download triggered from tray menu");
  // The run reports its outcome itself, by tray status and message; the run controller owns its
  // thread.
  context.state->download_usecase->start_user_download();
}

TextResult<bool> toggle_autostart(const CommandContext& context) {
  logger()->info("Toggling autostart from tray menu");
  auto& autostart = *context.services.autostart;
  const auto enabled = autostart.is_enabled();
  if (!enabled) return std::unexpected(enabled.error());
  if (*enabled) {
    // Disabling removes the desktop's autostart entry; there is no separate approval entry to
    // clear as on Windows.
    if (auto disabled = autostart.disable(); !disabled) {
      logger()->error("Failed to disable autostart: {}", disabled.error());
      return std::unexpected(disabled.error());
    }
    return false;
  }
  if (auto turned_on = autostart.enable(); !turned_on) {
    logger()->error("Failed to enable autostart: {}", turned_on.error());
    return std::unexpected(turned_on.error());
  }
  return true;
}

TextResult<void> minimize_window(const CommandContext& context) {
  auto& windows = *context.services.windows;
  if (!windows.exists(kMainWindow)) return std::unexpected(std::string("window not found"));
  if (auto minimized = windows.minimize(kMainWindow); !minimized) {
    logger()->error("Failed to minimize window: {}", minimized.error());
    return std::unexpected(minimized.error());
  }
  return {};
}

void toggle_autostart_from_tray(const CommandContext& context) {
  auto& autostart = *context.services.autostart;
  const auto enabled = autostart.is_enabled();
  if (enabled && *enabled) {
    // As in toggle_autostart: removing the entry is the whole disable on Linux.
    if (auto disabled = autostart.disable(); !disabled) {
      logger()->error("Failed to disable autostart: {}", disabled.error());
    }
  } else if (auto enabled_now = autostart.enable(); !enabled_now) {
    logger()->error("Failed to enable autostart: {}", enabled_now.error());
  }
  context.shell->refresh_tray_menu();
}

// The tray's commands log their own failures; a menu row has nobody to hand a result to.
void handle_tray_menu_event(const CommandContext& context, std::string_view row_id) {
  if (row_id == kMenuLogin) {
    (void)login(context);
  } else if (row_id == kMenuLogout) {
    logout(context, [](const TextResult<void>&) {});
  } else if (row_id == kMenuExitApp) {
    exit_app(context);
  } else if (row_id == kMenuShowHelp) {
    (void)show_help(context);
  } else if (row_id == kMenuShowAbout) {
    (void)show_about(context);
  } else if (row_id == kMenuShowSettings) {
    show_settings(context);
  } else if (row_id == kMenuDownloadImages) {
    download_images(context);
  } else if (row_id == kMenuToggleAutostart) {
    toggle_autostart_from_tray(context);
  }
}

// As handle_tray_menu_event.
void handle_tray_icon_event(const CommandContext& context) {
  if (context.state->stores.credential_repository->is_logged_in()) {
    show_settings(context);
  } else {
    (void)login(context);
  }
}

}  // namespace tarvo::command
