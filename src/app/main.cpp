// The program's entry point: builds the desktop facilities and the real stores and services, and
// runs the program until it ends.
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
#include "usecase/repository/cloud_watch_report_repository.hpp"
#include "usecase/repository/file_download_history_repository.hpp"
#include "usecase/repository/install_layout.hpp"
#include "usecase/repository/local_file_repository.hpp"
#include "usecase/repository/s3_storage_repository.hpp"
#include "usecase/repository/service_credential_repository.hpp"
#include "usecase/repository/service_internal_api_repository.hpp"
#include "usecase/repository/web_identity_sts_credentials_provider.hpp"
#include "usecase/resume_unlock_handler.hpp"
#include "util/crypto.hpp"
#include "util/http_client.hpp"
#include "util/log.hpp"
#include "util/private_files.hpp"
#include "util/s3/retry_policy.hpp"
#include "util/s3/signed_transport.hpp"

namespace {

using namespace tarvo;

std::shared_ptr<spdlog::logger> logger() { return log::get("app"); }

void init_process() {
  crypto::set_user_identity(platform::make_user_identity());
  if (auto initialised = app_paths::init(platform::make_path_resolver()); !initialised) {
    logger()->error("app_paths::init failed: {}", initialised.error());
    if (auto from_env = app_paths::init_from_env(); !from_env) {
      logger()->warn("app_paths::init_from_env failed: {}", from_env.error());
    }
  }
  http::http_global_init();
}

app::StoreSet build_stores(std::shared_ptr<http::HttpClient> http, const app::ShellServices& services) {
  const s3::AwsTransport transport{.http = http,
                                   .retry_policy = std::make_shared<s3::JitteredBackoff>(),
                                   .sleeper = system_sleeper(),
                                   .clock = system_clock()};
  auto sts = std::make_shared<WebIdentityStsCredentialsProvider>(transport);
  return app::StoreSet{
      .sts_credentials_provider = sts,
      .storage_repository = std::make_shared<S3StorageRepository>(sts, transport, S3StorageSettings::from_build()),
      .file_repository = std::make_shared<LocalFileRepository>(platform::make_file_system(), services.folder_checks),
      .download_history_repository = std::make_shared<FileDownloadHistoryRepository>(),
      .settings_repository = std::make_shared<FileSettingsRepository>(),
      .credential_repository = std::make_shared<ServiceCredentialRepository>(http, default_service_endpoints(),
                                                                             system_clock(), platform::os_version_text),
      .cloud_report_repository =
          std::make_shared<CloudWatchReportRepository>(sts, transport, CloudWatchReportSettings::from_build()),
      .internal_api_repository = std::make_shared<ServiceInternalApiRepository>(
          http, build_settings::kServiceApiEndpoint, platform::os_version_text),
  };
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

std::optional<std::filesystem::path> shared_storage_folder() {
  auto folder = app_paths::get_shared_storage_dir();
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
  const app::AppIdentity& identity = app::app_identity();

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

  app::ShellServices services;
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
  // The build may name a further trust anchor (a build against a local stand-in of the cloud).
  const std::shared_ptr<http::HttpClient> http = http::make_program_http_client();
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
  hooks.init_process = init_process;
  hooks.build_stores = [&http, &services] { return build_stores(http, services); };
  hooks.startup_update_check = [&updater] {
    return update::startup_update_check(updater, build_settings::kUpdaterEndpoint);
  };
  hooks.pre_download_update_check = update::pre_download_update_check(updater);
  hooks.make_tray = [host = *host](platform::TrayIndicatorSettings settings) {
    settings.images = app::tray_images();
    return platform::make_tray_indicator(host, std::move(settings));
  };
  hooks.engine_lock_file = []() -> std::optional<std::filesystem::path> {
    const auto folder = shared_storage_folder();
    if (!folder) return std::nullopt;
    if (auto error = create_private_folders(*folder)) logger()->warn("cannot create {}: {}", folder->string(), error.message());
    return *folder / "engine.lock";
  };
  hooks.take_handed_over_link = []() -> std::optional<std::string> {
    const auto folder = shared_storage_folder();
    return folder ? take_handed_over_sign_in_link(*folder) : std::nullopt;
  };
  hooks.start_system_event_watcher = [&](std::shared_ptr<app::AppState> state) {
    resume_handler = std::make_shared<ResumeUnlockHandler>(
        ResumeUnlockHandler::Services{.credential_repository = state->credential_repository,
                                      .auth_usecase = state->auth_usecase,
                                      .storage_repository = state->storage_repository,
                                      .download_usecase = state->download_usecase},
        services.tasks, system_boot_clock());
    watcher = platform::system_event_watcher();
    watcher->start([handler = resume_handler](platform::SystemEvent) { handler->on_resume_or_unlock(); });
  };
  hooks.stop_system_event_watcher = [&watcher] {
    if (watcher) watcher->stop();
  };

  app::App program(services, std::move(hooks), arguments);
  int status = program.run();
  if (program.update_installed() && home) {
    // The new version replaces this process: nothing buffered survives the exec.
    // A link never goes on the new version's command line.
    if (const auto link = program.unused_sign_in_link(); link && has_deep_link_prefix(*link)) {
      const auto folder = shared_storage_folder();
      const auto handed = folder ? hand_over_sign_in_link(*folder, *link) : std::unexpected("no folder for it");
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
  return status;
}
