/*
 * Wires the object graph in two layers: build_program_stores makes the clients and local stores,
 * and build_app_state puts the use cases on top of whatever stores it is given. Objects are passed
 * on as shared pointers, so the use cases, the state and the resume handler work on the same
 * instances. Texts come first, from load_user_language, because the use cases take their
 * translators at construction. The resume handler comes last, since it draws its parts from a
 * finished state.
 */
#include "app/composition_root.hpp"

#include "config/build_settings.hpp"
#include "usecase/repository/cloud_watch_report_repository.hpp"
#include "usecase/repository/file_download_history_repository.hpp"
#include "usecase/repository/local_file_repository.hpp"
#include "usecase/repository/s3_storage_repository.hpp"
#include "usecase/repository/service_credential_repository.hpp"
#include "usecase/repository/service_internal_api_repository.hpp"
#include "usecase/repository/web_identity_sts_credentials_provider.hpp"
#include "usecase/translated_messages.hpp"
#include "usecase/translation_usecase.hpp"
#include "util/s3/retry_policy.hpp"
#include "util/s3/signed_transport.hpp"

namespace tarvo::app {
namespace {

std::optional<std::filesystem::path> existing_folder(const std::optional<std::filesystem::path>& folder) {
  std::error_code error;
  // The error_code overload keeps a missing or unreadable folder from throwing; it counts as
  // absent, just like an empty optional.
  if (!folder || !std::filesystem::is_directory(*folder, error)) return std::nullopt;
  return folder;
}

Translator translator_for(std::string_view locale, const std::optional<std::filesystem::path>& resources_dir) {
  return Translator(std::make_shared<MapTranslationRepository>(load_translations(locale, resources_dir)));
}

}  // namespace

// Detects the locale once and derives both translators from that one result, so they cannot
// disagree about what the system reported.
UserLanguage load_user_language(const platform::DisplayLanguage& display_language,
                                const std::optional<std::filesystem::path>& resources_dir) {
  const std::string reported = detect_system_locale(display_language);
  std::string locale = resolve_supported_locale(reported);
  Translator translator = translator_for(locale, resources_dir);
  // When the reported locale is itself the supported one, the translator is copied and no second
  // load takes place. The copy has to be made before the return statement moves the translator
  // away.
  Translator folder_check_translator = reported == locale ? translator : translator_for(reported, resources_dir);
  return UserLanguage{.locale = std::move(locale),
                      .translator = std::move(translator),
                      .folder_check_translator = std::move(folder_check_translator)};
}

// The AWS clients run on the system clock and sleeper chosen here; the clock and sleeper in
// StateWiring reach only the use cases.
AppStores build_program_stores(const ProgramFacilities& facilities) {
  const s3::AwsTransport transport{.http = facilities.http,
                                   .retry_policy = std::make_shared<s3::JitteredBackoff>(),
                                   .sleeper = system_sleeper(),
                                   .clock = system_clock()};
  // Built ahead of the aggregate because the storage and report clients need it too. The same
  // provider is also kept in the stores, from where build_app_state gives it to the sign-in, so
  // all of them share one source of credentials.
  auto sts = std::make_shared<WebIdentityStsCredentialsProvider>(transport);
  return AppStores{
      .sts_credentials_provider = sts,
      .storage_repository = std::make_shared<S3StorageRepository>(sts, transport, S3StorageSettings::from_build()),
      .file_repository = std::make_shared<LocalFileRepository>(facilities.file_system, facilities.folder_checks),
      .download_history_repository =
          std::make_shared<FileDownloadHistoryRepository>(facilities.paths, facilities.cipher),
      .settings_repository = std::make_shared<FileSettingsRepository>(facilities.paths),
      .credential_repository = std::make_shared<ServiceCredentialRepository>(
          CredentialsFile(credentials_file_path(facilities.paths), facilities.cipher), facilities.http,
          default_service_endpoints(), system_clock(), facilities.os_version),
      .cloud_report_repository =
          std::make_shared<CloudWatchReportRepository>(sts, transport, CloudWatchReportSettings::from_build()),
      .internal_api_repository = std::make_shared<ServiceInternalApiRepository>(
          facilities.http, build_settings::kServiceApiEndpoint, facilities.os_version),
  };
}

// The build order follows the dependencies: the runtime adapter goes into the download engine, and
// the engine goes into the sign-in. The wiring is taken by value, so the references to its stores
// and language hold until the function returns.
std::shared_ptr<command::AppState> build_app_state(StateWiring wiring) {
  const AppStores& stores = wiring.stores;
  const UserLanguage& language = wiring.language;
  // Only the update check is moved out of the wiring; the shell is copied because the help use
  // case needs it again below.
  auto runtime = std::make_shared<DownloadRuntimeAdapter>(wiring.shell, stores.credential_repository,
                                                          std::move(wiring.pre_download_update_check),
                                                          language.translator);
  auto download = std::make_shared<DownloadUsecase>(
      stores, std::make_shared<TranslatedMessageFactory>(language.translator), runtime, wiring.clock, wiring.sleeper);
  // Receives the very engine that the state will hold, not one of its own, so the sign-in and the
  // page commands act on the same downloads.
  auto auth = std::make_shared<AuthUsecase>(stores.credential_repository, stores.settings_repository,
                                            stores.storage_repository, download, stores.internal_api_repository,
                                            stores.sts_credentials_provider, wiring.browser, wiring.clock);
  const auto resources = existing_folder(wiring.resources_dir);
  // The help folder is passed only if both it and the resources folder exist. With resources at
  // "/r" but no "/r/help", the help use case gets an empty optional, not a path that leads
  // nowhere.
  auto help = std::make_shared<command::HelpUsecase>(
      wiring.windows, wiring.shell, existing_folder(resources ? std::optional(*resources / "help") : std::nullopt),
      language.locale, language.translator);
  // Unlike the help use case, this one gets the resources path as configured, without the
  // existence check.
  auto about = std::make_shared<command::AboutUsecase>(wiring.windows, wiring.resources_dir, language.translator);
  // The stores are copied, which copies pointers and not the stores themselves, so the state and
  // the use cases keep seeing the same data.
  return std::make_shared<command::AppState>(
      command::AppState{.stores = stores,
                        .translator = language.translator,
                        .folder_check_translator = language.folder_check_translator,
                        .download_usecase = std::move(download),
                        .auth_usecase = std::move(auth),
                        .help_usecase = std::move(help),
                        .about_usecase = std::move(about)});
}

// Needs a state whose stores and use cases are already set. The handler is given those parts and
// not the state itself, and it shares the engine and the sign-in with the rest of the program.
std::shared_ptr<ResumeUnlockHandler> build_resume_unlock_handler(const command::AppState& state,
                                                                 std::shared_ptr<TaskPool> workers,
                                                                 std::shared_ptr<BootClock> clock) {
  return std::make_shared<ResumeUnlockHandler>(
      ResumeUnlockHandler::Services{.credential_repository = state.stores.credential_repository,
                                    .auth_usecase = state.auth_usecase,
                                    .storage_repository = state.stores.storage_repository,
                                    .download_usecase = state.download_usecase},
      std::move(workers), std::move(clock));
}

}  // namespace tarvo::app
