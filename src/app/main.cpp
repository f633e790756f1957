// The program's entry point: builds the desktop facilities, the user's cipher, data folders and
// language, hands them to the composition root, and runs the program until it ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adapters/deeplink.hpp"
#include "app/app.hpp"
#include "app/composition_root.hpp"
#include "command/app_config.hpp"
#include "app/tray_images.hpp"
#include "config/build_settings.hpp"
#include "platform/executable_dir.hpp"
#include "platform/linux/gtk_window_manager.hpp"
#include "platform/linux/home_dir.hpp"
#include "platform/page_assets.hpp"
#include "platform/path_resolver.hpp"
#include "platform/os_version.hpp"
#include "platform/process_replacer.hpp"
#include "platform/system_events.hpp"
#include "platform/user_identity.hpp"
#include "usecase/app_paths.hpp"
#include "usecase/repository/install_layout.hpp"
#include "usecase/resume_unlock_handler.hpp"
#include "util/crypto.hpp"
#include "util/http_client.hpp"
#include "util/log.hpp"
#include "util/private_files.hpp"

namespace {

using namespace tarvo;

std::shared_ptr<spdlog::logger> logger() { return log::get("app"); }

// The data root is resolved once; without one every store of the program's files fails.
app_paths::AppPaths resolve_app_paths() {
  auto paths = app_paths::AppPaths::resolve(platform::process_environment, platform::make_path_resolver());
  if (auto root = paths.app_data_root(); !root) logger()->error("the data folder is unknown: {}", root.error());
  return paths;
}

// Every local user can read /proc/<pid>/cmdline for the whole life of the process: a sign-in link
// there would show its identity token. The program works on its own copy of the arguments; the
// bytes of links (and of oversized arguments, which may be links) are cleared where they stand.
void clear_sign_in_links(int argc, char** argv) {
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument(argv[index]);
    if (has_deep_link_prefix(argument) || argument.size() > kMaxArgumentBytes) {
      std::memset(argv[index], 0, argument.size());
    }
  }
}

std::optional<std::filesystem::path> shared_storage_folder(const app_paths::AppPaths& paths) {
  auto folder = paths.shared_storage_dir();
  if (!folder) {
    logger()->warn("the shared storage folder is unknown: {}", folder.error());
    return std::nullopt;
  }
  return *folder;
}

}  // namespace

int main(int argc, char** argv) {
  // Asked by an update before it switches to this version: nothing else of the program runs.
  if (argc == 2 && argv[1] == update::kPrintVersionOption) {
    std::printf("%s\n", build_settings::kProgramVersion);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  const std::vector<std::string> arguments = accepted_arguments(std::vector<std::string>(argv, argv + argc));
  clear_sign_in_links(argc, argv);
  if (const auto log_dir = log::default_log_dir(); !log::init_file_logging(log_dir)) {
    logger()->warn("cannot write the log file in {}; logging to stderr only", log_dir.string());
  }
  const command::AppIdentity& identity = command::app_identity();

  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto home = platform::home_dir(platform::process_environment);
  // A restart after an update and the start at login go through the installed command link, which
  // the update switched; the running program's own path names the old version's folder.
  const std::filesystem::path command = update::launch_command(home, platform::executable_dir(), executable);

  auto host = platform::make_app_host(identity.identifier, arguments, command, restart_arguments(arguments));
  if (!host) {
    std::fprintf(stderr, "%s cannot start: %s\n", identity.product_name.c_str(), host.error().c_str());
    return 1;
  }

  command::ShellServices services;
  services.host = *host;
  services.dialogs = platform::make_message_dialogs(*host);
  services.notifier = platform::make_notifier(*host, identity.product_name, build_settings::kDesktopEntryName);
  services.autostart = platform::make_autostart(
      {.id = identity.identifier, .name = identity.product_name, .command = {command.string()}});
  services.browser = platform::system_browser_opener();
  services.file_opener = platform::system_file_opener();
  services.folder_checks = platform::system_folder_checks();
  services.display_language = platform::make_display_language();
  services.resources_dir = platform::resources_dir();
  services.tasks = std::make_shared<TaskPool>(4);

  const update::UpdaterBuilder updater = update::program_updater_builder(home, platform::executable_dir());
  const app_paths::AppPaths paths = resolve_app_paths();
  const auto cipher = std::make_shared<const crypto::Cipher>(platform::make_user_identity());
  // The build may name a further trust anchor (a build against a local stand-in of the cloud).
  const app::ProgramFacilities facilities{.http = http::make_program_http_client(),
                                          .paths = paths,
                                          .cipher = cipher,
                                          .file_system = platform::make_file_system(),
                                          .folder_checks = services.folder_checks,
                                          .os_version = platform::os_version_text};
  // The watcher lives as long as the run; it is built once the state is complete.
  std::unique_ptr<platform::SystemEventWatcher> watcher;
  std::shared_ptr<ResumeUnlockHandler> resume_handler;

  app::StartupHooks hooks;
  hooks.make_ui = [&identity] {
    return app::UiFacilities{
        .windows = platform::gtk_window_manager(platform::program_page_assets(), identity.product_name),
        .folder_picker = platform::gtk_folder_picker(),
    };
  };
  hooks.init_process = http::http_global_init;
  hooks.build_stores = [&facilities] { return app::build_program_stores(facilities); };
  hooks.startup_update_check = [&updater] {
    return update::startup_update_check(updater, build_settings::kUpdaterEndpoint);
  };
  hooks.pre_download_update_check = update::pre_download_update_check(updater);
  hooks.make_tray = [host = *host](platform::TrayIndicatorSettings settings) {
    settings.images = app::tray_images();
    return platform::make_tray_indicator(host, std::move(settings));
  };
  hooks.engine_lock_file = [&paths]() -> std::optional<std::filesystem::path> {
    const auto folder = shared_storage_folder(paths);
    if (!folder) return std::nullopt;
    if (auto error = create_private_folders(*folder)) logger()->warn("cannot create {}: {}", folder->string(), error.message());
    return *folder / "engine.lock";
  };
  hooks.take_handed_over_link = [&paths, &cipher]() -> std::optional<std::string> {
    const auto folder = shared_storage_folder(paths);
    return folder ? take_handed_over_sign_in_link(*cipher, *folder) : std::nullopt;
  };
  hooks.start_system_event_watcher = [&](std::shared_ptr<command::AppState> state) {
    resume_handler = app::build_resume_unlock_handler(*state, services.tasks, system_boot_clock());
    watcher = platform::system_event_watcher();
    watcher->start([handler = resume_handler](platform::SystemEvent) { handler->on_resume_or_unlock(); });
  };
  hooks.stop_system_event_watcher = [&watcher] {
    if (watcher) watcher->stop();
  };

  app::App program(services, std::move(hooks),
                   app::load_user_language(*services.display_language, services.resources_dir), arguments);
  int status = program.run();
  if (program.update_installed() && home) {
    // The new version replaces this process: nothing buffered survives the exec.
    // A link never goes on the new version's command line.
    if (const auto link = program.unused_sign_in_link(); link && has_deep_link_prefix(*link)) {
      const auto folder = shared_storage_folder(paths);
      const auto handed =
          folder ? hand_over_sign_in_link(*cipher, *folder, *link) : std::unexpected("no folder for it");
      if (!handed) logger()->error("the sign-in link cannot be handed to the new version: {}", handed.error());
    }
    logger()->flush();
    std::fflush(nullptr);
    if (auto replaced = update::run_installed_version(*platform::exec_process_replacer(), *home, {}, "/proc/self/exe");
        !replaced) {
      logger()->error("failed to start the installed update: {}", replaced.error());
      status = 1;
    }
  }
  logger()->flush();
  if (program.download_left_running()) {
    // The thread left running may still use this function's objects, the static ones and what the
    // TLS and HTTP libraries free at exit: the process ends without destroying any of them.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
