#pragma once
// The program's composition root: the one place that builds the stores, the clients and the use
// cases and hands each, through its constructor, what it uses. The entry point builds the
// program's own stores over the real facilities; tests hand in fakes of the stores; everything
// above the stores is built here alike for both.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "adapters/download_runtime_adapter.hpp"
#include "adapters/shell_port.hpp"
#include "command/app_state.hpp"
#include "platform/browser_opener.hpp"
#include "platform/display_language.hpp"
#include "platform/file_system.hpp"
#include "platform/folder_checks.hpp"
#include "platform/window_manager.hpp"
#include "usecase/app_paths.hpp"
#include "usecase/app_stores.hpp"
#include "usecase/repository/service_request.hpp"
#include "usecase/repository/translation_repository.hpp"
#include "usecase/resume_unlock_handler.hpp"
#include "util/clock.hpp"
#include "util/crypto.hpp"
#include "util/http_client.hpp"
#include "util/task_pool.hpp"

namespace tarvo::app {

// The language chosen at start-up and its texts, each table loaded once.
struct UserLanguage {
  // The supported locale of the display language.
  std::string locale;
  Translator translator;
  // The table of the display language as reported, without the mapping to a supported language
  // (the folder check's texts): the same table when the two are one locale.
  Translator folder_check_translator;
};

UserLanguage load_user_language(const platform::DisplayLanguage& display_language,
                                const std::optional<std::filesystem::path>& resources_dir);

// What the program's own stores are built over.
struct ProgramFacilities {
  std::shared_ptr<http::HttpClient> http;
  app_paths::AppPaths paths;
  // The cipher of the credentials, the history and a handed-over sign-in link.
  std::shared_ptr<const crypto::Cipher> cipher;
  std::shared_ptr<platform::FileSystem> file_system;
  std::shared_ptr<platform::FolderChecks> folder_checks;
  OsVersionSource os_version;
};

// The S3, STS and CloudWatch clients over one signed transport, the service's clients and the local
// stores, as the build settings configure them.
AppStores build_program_stores(const ProgramFacilities& facilities);

// What the use cases are built over, beside the stores.
struct StateWiring {
  AppStores stores;
  UserLanguage language;
  // The shell as the sign-in, the download engine and the help page reach it.
  std::shared_ptr<ShellPort> shell;
  std::shared_ptr<platform::WindowManager> windows;
  std::shared_ptr<platform::BrowserOpener> browser;
  std::optional<std::filesystem::path> resources_dir;
  // The check before every download run: true when an update was installed.
  DownloadRuntimeAdapter::UpdateCheck pre_download_update_check;
  // The download engine's and the sign-in's clock, and the download engine's sleeper.
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Sleeper> sleeper;
};

// The shared state: the stores, the texts, the download engine with its runtime adapter, the
// sign-in, the help and the about box, and fresh flags.
std::shared_ptr<command::AppState> build_app_state(StateWiring wiring);

// The handler of resume and unlock events over the state's stores and use cases; its handling runs
// on `workers`.
std::shared_ptr<ResumeUnlockHandler> build_resume_unlock_handler(const command::AppState& state,
                                                                 std::shared_ptr<TaskPool> workers,
                                                                 std::shared_ptr<BootClock> clock);

}  // namespace tarvo::app
