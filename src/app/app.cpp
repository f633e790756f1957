#include "app/app.hpp"

#include "app/message_presenter.hpp"
#include "app/tray_menu.hpp"
#include "command/app_config.hpp"
#include "command/command_dispatcher.hpp"
#include "command/tray_command.hpp"
#include "usecase/translated_messages.hpp"
#include "util/log.hpp"

namespace tarvo::app {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("app"); }

bool signed_out_by_service(const AppError& error) {
  return error == ErrorKind::ErrUnlink || error == ErrorKind::ErrLinkInvalid;
}

}  // namespace

platform::WindowSpec main_window_spec() {
  const command::WindowConfig config = command::build_app_config().windows.front();
  platform::WindowSpec spec;
  spec.label = config.label;
  spec.url = config.url;
  spec.title = config.title;
  spec.width = config.width;
  spec.height = config.height;
  spec.visible = config.visible;
  spec.skip_taskbar = config.skip_taskbar;
  spec.resizable = config.resizable;
  spec.minimizable = config.minimizable;
  spec.maximizable = config.maximizable;
  spec.page_bridge = command::is_command_window(spec.label);
  return spec;
}

App::App(command::ShellServices services, StartupHooks hooks, UserLanguage language, std::vector<std::string> arguments)
    : services_(std::move(services)),
      hooks_(std::move(hooks)),
      language_(std::move(language)),
      arguments_(std::move(arguments)),
      product_name_(command::app_identity().product_name) {}

App::~App() {
  // Queued work may still reach the state and the shell; let it end first.
  if (services_.tasks) services_.tasks->wait_idle();
}

int App::run() {
  return services_.host->run(platform::AppHostEvents{
      .on_started = [this] { on_started(); },
      .on_second_instance = [this](const std::vector<std::string>& arguments) { on_second_instance(arguments); },
      .on_exit = [this] { on_exit(); },
  });
}

void App::on_started() {
  const UiFacilities ui = hooks_.make_ui();
  services_.windows = ui.windows;
  services_.folder_picker = ui.folder_picker;
  shell_ = std::make_shared<Shell>(services_, product_name_, language_.translator);

  services_.windows->set_close_request_handler([this](const std::string& label) { return on_close_request(label); });
  services_.windows->set_minimize_handler([this](const std::string& label) { on_minimized(label); });
  services_.windows->set_page_message_handler(
      [this](const platform::PageMessage& message, platform::PageReply reply) { dispatch(message, std::move(reply)); });
  if (auto created = services_.windows->create(main_window_spec()); !created) {
    logger()->error("failed to create the settings window: {}", created.error());
  }

  if (auto set_up = setup_app(); !set_up) {
    fail_start_up(set_up.error());
    return;
  }
  set_up_ = true;
  // The new version is about to replace this one: what waited is not this version's to run.
  if (update_installed_) waiting_for_set_up_.clear();
  while (!waiting_for_set_up_.empty()) {
    auto action = std::move(waiting_for_set_up_.front());
    waiting_for_set_up_.pop_front();
    action();
  }
}

void App::fail_start_up(const std::string& error) {
  logger()->error("start-up failed: {}", error);
  // A dialog explaining the failure ends the program when the user dismisses it.
  if (!failure_dialog_pending_) services_.host->quit(1);
}

TextResult<void> App::setup_app() {
  auto& windows = *services_.windows;
  const std::string main_label(command::kMainWindowLabel);
  if (windows.exists(main_label)) {
    // A window that exists is always hidden; the window manager refuses only unknown labels.
    (void)windows.hide(main_label);
    (void)windows.set_skip_taskbar(main_label, true);
  }
  hooks_.init_process();
  logger()->info("application started");

  const auto engine = claim_engine();
  if (!engine) {
    // Two engines without the lock would each rewrite the download history over the other's.
    end_start_up_with("MSG_ERR_UNEXPECTED", platform::DialogKind::Error, 1);
    return std::unexpected("the download engine's lock cannot be taken: " + engine.error());
  }
  if (!*engine) {
    end_start_up_with("MSG_RUNNING_ELSEWHERE", platform::DialogKind::Info, 0);
    return std::unexpected("the program runs in another session of this user");
  }
  // Taken whatever else this start does, so that it is never read twice.
  std::optional<std::string> handed_over = hooks_.take_handed_over_link ? hooks_.take_handed_over_link() : std::nullopt;
  // Only the first argument after the program path can be a sign-in link.
  start_link_ = arguments_.size() > 1 ? std::optional(arguments_[1]) : std::move(handed_over);

  const AppStores stores = hooks_.build_stores();
  bool first_launch = false;
  if (auto ensured = stores.settings_repository->ensure_settings_file(); ensured) {
    first_launch = *ensured;
  } else {
    logger()->warn("failed to ensure settings file: {}", ensured.error().display());
  }
  stores.file_repository->clear_temp_dir();

  const auto settings = stores.settings_repository->load_folder_settings();
  const bool awaiting =
      stores.credential_repository->is_logged_in() && settings && !settings->initial_login_settings_saved;

  auto state = build_app_state(StateWiring{.stores = stores,
                                           .language = language_,
                                           .shell = shell_,
                                           .windows = services_.windows,
                                           .browser = services_.browser,
                                           .resources_dir = services_.resources_dir,
                                           .pre_download_update_check = hooks_.pre_download_update_check,
                                           .clock = hooks_.clock,
                                           .sleeper = hooks_.sleeper});
  state->flags->awaiting_initial_settings = awaiting;
  state_ = state;
  // From here on dialogs and notifications carry the product name and a clicked notification
  // reaches the stores.
  shell_->register_state(state);

  const auto update = hooks_.startup_update_check();
  if (!update) {
    const MessageObject message{MessageCode::ErrCommunication, language_.translator.translate("MSG_ERR_COMMUNICATION"),
                                MessageKind::Error, MessagePlace::Dialog};
    // The program ends once the user has read why it does not start.
    failure_dialog_pending_ = services_.dialogs
                                  ->show_message(platform::MessageDialog{
                                      .key = message_key(message.code),
                                      .title = shell_->message_frame().title,
                                      .text = message.text,
                                      .kind = platform::DialogKind::Error,
                                      .on_closed = [host = services_.host] { host->quit(1); },
                                  })
                                  .has_value();
    return std::unexpected("startup update check failed: " + update.error());
  }
  switch (*update) {
    case update::StartupUpdateOutcome::Installed:
      // The record keeps its established text; on Linux no installer relaunches the program: the
      // entry point runs the installed command link once this run's loop has ended (see
      // update_installed()).
      logger()->info("Update installed on Windows. Exiting app and delegating relaunch to NSIS.");
      update_installed_ = true;
      services_.host->quit(0);
      return {};
    case update::StartupUpdateOutcome::SkippedOffline:
      logger()->info(
          "startup mandatory update check skipped (offline). continuing startup; will re-check before next download.");
      break;
    case update::StartupUpdateOutcome::UpToDate:
      break;
  }

  RefreshOutcome refreshed;
  if (stores.credential_repository->is_logged_in()) {
    refreshed = refresh_sign_in_at_start_up();
    restore_storage_location();
    if (auto user_id = stores.credential_repository->user_id_from_id_token(); user_id) {
      state->download_usecase->set_user_id(std::move(*user_id));
    } else {
      logger()->warn("failed to load user_id on startup: {}", user_id.error());
    }
  }

  const bool logged_in = stores.credential_repository->is_logged_in();
  if (!refreshed.error_shown && !refreshed.maintenance && !logged_in) {
    show_toast_for_message(services_, shell_->message_frame(),
                           MessageObject{MessageCode::ErrUnlink, language_.translator.translate("MSG_ERR_UNLINK"),
                                         MessageKind::Info, MessagePlace::Notification});
  }

  if (start_link_) handle_deep_link(deep_link_context(), *services_.tasks, *start_link_);

  if (first_launch) {
    const bool start_with_session =
        services_.dialogs->ask_yes_no(product_name_, language_.translator.translate("MSG_FIRST_LAUNCH"),
                                      language_.translator.translate("DLG_COMMON_BUTTON_OK_WIN"),
                                      language_.translator.translate("DLG_COMMON_BUTTON_CANCEL"));
    const auto chosen = start_with_session ? services_.autostart->enable() : services_.autostart->disable();
    if (!chosen) logger()->warn("cannot apply the start with the session: {}", chosen.error());
  }

  if (auto built = build_tray(); !built) return built;
  // A tray that refuses the status keeps the one it was built with.
  if (refreshed.maintenance) {
    (void)shell_->update_tray_icon_and_tooltip(TrayImage::Alert,
                                               language_.translator.translate("TOOL_TIP_STATUS_MAINTENANCE"));
  } else {
    const TrayStatusLook look = tray_status_look(logged_in ? TrayStatus::Normal : TrayStatus::SignedOut);
    (void)shell_->update_tray_icon_and_tooltip(look.image, language_.translator.translate(look.tooltip_key));
  }

  state->flags->tray_initialized.exchange(true);
  kick_monitoring_after_tray_init(*state->flags, *state->download_usecase);

  if (logged_in && !awaiting && !refreshed.maintenance) {
    // A start never waits for another thread, so it is made here on the UI thread.
    state->download_usecase->clear_stop_requested();
    state->download_usecase->start_periodic_monitoring(kMonitoringInterval);
    // The monitor was started just above, so the kick cannot find it missing.
    (void)state->download_usecase->kick_periodic_monitoring();
  }

  if (hooks_.start_system_event_watcher) hooks_.start_system_event_watcher(state);
  return {};
}

TextResult<bool> App::claim_engine() {
  const auto path = hooks_.engine_lock_file ? hooks_.engine_lock_file() : std::nullopt;
  if (!path) return true;
  auto lock = FileLock::try_lock(*path);
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (!*lock) return false;
  engine_lock_ = std::move(*lock);
  return true;
}

void App::end_start_up_with(std::string_view key, platform::DialogKind kind, int exit_code) {
  failure_dialog_pending_ = services_.dialogs
                                ->show_message(platform::MessageDialog{
                                    .key = std::string(key),
                                    .title = product_name_,
                                    .text = language_.translator.translate(key),
                                    .kind = kind,
                                    .on_closed = [host = services_.host, exit_code] { host->quit(exit_code); },
                                })
                                .has_value();
  // Without a dialog the program still ends: fail_start_up quits it.
}

std::optional<std::string> App::unused_sign_in_link() const {
  if (!update_installed_) return std::nullopt;
  return start_link_;
}

App::RefreshOutcome App::refresh_sign_in_at_start_up() {
  command::AppState& state = *state_;
  const auto refreshed = state.auth_usecase->refresh_force();
  if (refreshed) return {};
  const AppError& error = refreshed.error();
  logger()->warn("startup refresh failed: {}", error.debug());

  RefreshOutcome outcome;
  const TranslatedMessageFactory messages(language_.translator);
  MessageObject message;
  if (error == ErrorKind::ErrOffline) {
    message = message_for_code(messages, MessageCode::ErrOffline, false);
  } else if (error == ErrorKind::ErrMaintenanceMode) {
    message = message_for_code(messages, MessageCode::ErrRetry, false);
    outcome.maintenance = true;
  } else if (signed_out_by_service(error)) {
    // Only the service's word that the sign-in is gone signs the user out.
    if (auto deleted = state.stores.credential_repository->delete_credentials_file(); !deleted) {
      logger()->warn("cannot delete the credentials file: {}", deleted.error());
    }
    if (auto deleted = state.stores.settings_repository->delete_bucket_settings(); !deleted) {
      logger()->warn("cannot delete the storage location: {}", deleted.error().debug());
    }
    message = message_for_code(messages, MessageCode::ErrValidation, false);
    outcome.error_shown = true;
  } else {
    // A server or network failure keeps the sign-in; the user learns what failed.
    message = state.download_usecase->message_for_error(error, false);
    outcome.error_shown = true;
  }
  // Fails only once the UI loop has ended, when nobody would see the dialog.
  (void)shell_->show_message_dialog(message);
  return outcome;
}

void App::restore_storage_location() {
  command::AppState& state = *state_;
  const auto credentials = state.stores.credential_repository->load_credential_info();
  if (!credentials || !credentials->id_token || credentials->id_token->empty()) return;
  const std::string& id_token = *credentials->id_token;
  if (auto bucket = state.stores.internal_api_repository->get_bucket_info(id_token); bucket) {
    state.stores.sts_credentials_provider->set_bucket_info(*bucket);
  }
  if (auto client = state.stores.storage_repository->set_id_token(id_token, nullptr); !client) {
    logger()->warn("no storage client for the stored sign-in: {}", client.error().debug());
  }
}

TextResult<void> App::build_tray() {
  platform::TrayIndicatorSettings settings;
  settings.id = command::app_identity().identifier;
  settings.initial_image = platform::TrayImage::Normal;
  settings.menu = build_tray_menu(*state_, *services_.autostart);
  settings.handlers.on_menu_row = [this](const std::string& row_id) {
    command::handle_tray_menu_event(command_context(), row_id);
  };
  settings.handlers.on_double_click = [this] { command::handle_tray_icon_event(command_context()); };
  auto tray = hooks_.make_tray(std::move(settings));
  if (!tray) return std::unexpected(tray.error());
  shell_->tray().set(*tray);
  return {};
}

void App::on_second_instance(const std::vector<std::string>& arguments) {
  when_set_up([this, arguments] {
    for (const std::string& argument : arguments) handle_deep_link(deep_link_context(), *services_.tasks, argument);
  });
}

bool App::on_close_request(const std::string& label) {
  if (state_ && state_->flags->allow_main_window_close.load()) return true;
  // The label is of a window the manager reported, so hiding it cannot be refused.
  (void)services_.windows->hide(label);
  return false;
}

void App::on_minimized(const std::string& label) {
  // As in on_close_request.
  (void)services_.windows->hide(label);
}

void App::on_exit() {
  if (hooks_.stop_system_event_watcher) hooks_.stop_system_event_watcher();
  download_left_running_ = state_ && !state_->download_usecase->shutdown(kRunStopDeadline);
  if (download_left_running_) logger()->error("a download did not end in time at exit");
  if (services_.tasks) services_.tasks->wait_idle();
  // Only the user's one engine gets as far as the state: another session's instance may be
  // downloading through the folder.
  if (state_) state_->stores.file_repository->clear_temp_dir();
}

void App::dispatch(const platform::PageMessage& message, platform::PageReply reply) {
  auto call = command::accept_page_message(message);
  if (!call) {
    // The refusal names what the page sent, which is the page's to choose: only its size is logged.
    logger()->warn("refused a page message of {} bytes from window {}", message.text.size(), message.window_label);
    return reply(std::unexpected(call.error()));
  }
  // A command before set-up would find no state.
  when_set_up([this, call = std::move(*call), reply = std::move(reply)]() mutable {
    command::run_page_call(command_context(), call, std::move(reply));
  });
}

void App::when_set_up(std::function<void()> action) {
  // The loop only runs on until the new version replaces this one.
  if (update_installed_) return;
  if (set_up_) {
    action();
  } else {
    waiting_for_set_up_.push_back(std::move(action));
  }
}

command::CommandContext App::command_context() const {
  return command::CommandContext{
      .state = state_, .services = shell_->services(), .shell = shell_, .product_name = product_name_};
}

DeepLinkContext App::deep_link_context() const {
  return DeepLinkContext{
      .credential_repository = state_->stores.credential_repository,
      .settings_repository = state_->stores.settings_repository,
      .auth_usecase = state_->auth_usecase,
      .download_usecase = state_->download_usecase,
      .shell = shell_,
      .flags = state_->flags,
      .translator = state_->translator,
  };
}

}  // namespace tarvo::app
