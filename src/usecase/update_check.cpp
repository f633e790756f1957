#include "usecase/update_check.hpp"

#include <fmt/format.h>

#include "config/build_settings.hpp"
#include "util/log.hpp"

namespace tarvo::update {
namespace {

using namespace std::chrono_literals;

// What tells the two checks apart in their texts and records.
struct CheckVoice {
  std::string logger;
  std::string_view text_suffix;  // inserted before the ": " of every error text
  std::string_view found;        // followed by the offered version
  std::string_view installed;
};

const CheckVoice kStartupVoice{"app", "", "Update found: ", "Update installed on startup."};
const CheckVoice kPreDownloadVoice{"adapters::download_runtime_adapter", " before download",
                                   "Update found before download start: ", "Update installed before download start."};

struct CheckFailure {
  std::string text;
  std::optional<UpdaterError> check_error;  // set when fetching or reading the manifest failed
};

// Checks and installs an offered update; true when one was installed.
[[nodiscard]] std::expected<bool, CheckFailure> check_and_install(const UpdaterBuilder& preset,
                                                                  std::string_view update_address,
                                                                  const CheckVoice& voice) {
  const auto failure = [&voice](std::string_view step, std::string_view cause) {
    return std::unexpected(CheckFailure{fmt::format("{}{}: {}", step, voice.text_suffix, cause), std::nullopt});
  };
  auto endpoint = url::parse_absolute(update_address);
  if (!endpoint) return failure("invalid update endpoint", endpoint.error());
  UpdaterBuilder builder = preset;
  if (auto set = builder.set_endpoint(*endpoint); !set) return failure("set updater endpoint failed", set.error().text);
  auto updater = builder.build();
  if (!updater) return failure("build updater failed", updater.error().text);

  auto offer = (*updater)->check();
  if (!offer) {
    return std::unexpected(CheckFailure{fmt::format("check update failed{}: {}", voice.text_suffix, offer.error().text),
                                        offer.error()});
  }
  if (!*offer) return false;
  const auto logger = log::get(voice.logger);
  logger->info("{}{}", voice.found, (*offer)->version);
  auto layout = (*updater)->install_layout();
  if (!layout) {
    // A copy run from elsewhere or installed for all users is updated by whoever installed it.
    logger->warn("Update {} is offered, but this copy of the program cannot install it: {}", (*offer)->version,
                 layout.error());
    return false;
  }
  auto installed = (*updater)->download_and_install(**offer, *layout);
  if (!installed) return failure("download and install failed", installed.error().text);
  logger->info("{}", voice.installed);
  return true;
}

}  // namespace

bool is_offline_error(const UpdaterError& error) {
  // Only the transport's own verdict counts: texts may come from the server.
  if (!error.transport_failure) return false;
  switch (*error.transport_failure) {
    case http::FailureClass::Resolve:
    case http::FailureClass::Connect:
    case http::FailureClass::Timeout:
      return true;
    default:
      return false;
  }
}

TextResult<StartupUpdateOutcome> startup_update_check(const UpdaterBuilder& builder, std::string_view update_address) {
  auto result = check_and_install(builder, update_address, kStartupVoice);
  if (result) return *result ? StartupUpdateOutcome::Installed : StartupUpdateOutcome::UpToDate;
  if (result.error().check_error && is_offline_error(*result.error().check_error)) {
    log::get(kStartupVoice.logger)
        ->warn("startup update check skipped due to offline/network error: {}", result.error().check_error->text);
    return StartupUpdateOutcome::SkippedOffline;
  }
  return std::unexpected(std::move(result.error().text));
}

TextResult<bool> update_before_download(const UpdaterBuilder& builder, std::string_view update_address) {
  auto result = check_and_install(builder, update_address, kPreDownloadVoice);
  if (!result) return std::unexpected(std::move(result.error().text));
  return *result;
}

UpdaterBuilder program_updater_builder(std::optional<std::filesystem::path> home,
                                       std::optional<std::filesystem::path> executable_dir) {
  UpdaterConfig config{build_settings::kUpdaterPublicKey, build_settings::kProgramVersion, UpdateLimits{},
                       std::move(home), std::move(executable_dir)};
  // A patient connect and stall limit: start-up waits for the check, but never for ever.
  return UpdaterBuilder(std::move(config), http::make_program_http_client({15s, 30s, std::nullopt}));
}

std::function<TextResult<bool>()> pre_download_update_check(UpdaterBuilder builder) {
  return [builder = std::move(builder)] { return update_before_download(builder, build_settings::kUpdaterEndpoint); };
}

TextResult<void> run_installed_version(platform::ProcessReplacer& replacer, const std::filesystem::path& home,
                                       const std::vector<std::string>& arguments,
                                       const std::filesystem::path& previous_program) {
  const std::filesystem::path command = per_user_layout(home).command;
  std::vector<std::string> argv{command.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto replaced = replacer.replace_process(command, argv);
  if (replaced) return replaced;
  // The new version was checked before the switch; should it still not start, the user keeps a
  // running program.
  argv.front() = previous_program.string();
  auto previous = replacer.replace_process(previous_program, argv);
  if (previous) return previous;
  return std::unexpected(fmt::format("{}; {}", replaced.error(), previous.error()));
}

}  // namespace tarvo::update
