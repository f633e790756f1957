#pragma once
// The mandatory update checks: once at start-up and at the start of every download run. Both
// fetch the manifest at the update address, and install an offered update at once; they differ in
// their texts, their records and in what an unreachable server means.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_replacer.hpp"
#include "usecase/repository/updater_repository.hpp"
#include "util/app_error.hpp"

namespace tarvo::update {

enum class StartupUpdateOutcome : std::uint8_t {
  Installed,       // a newer version is installed: the caller runs it in place of this process
  UpToDate,        // nothing newer is offered (or this copy cannot install it: see the record)
  SkippedOffline,  // the manifest could not be fetched for want of a network
};

// Whether the transport failed for want of a network: a name that cannot be resolved, a connection
// that cannot be made, a time-out. Error texts are never consulted.
bool is_offline_error(const UpdaterError& error);

// At start-up: an error text means start-up must not go on.
[[nodiscard]] TextResult<StartupUpdateOutcome> startup_update_check(const UpdaterBuilder& builder,
                                                                    std::string_view update_address);

// Before a download run: true when an update was installed (the run asks for a restart), false
// when there is none; every failure, an unreachable server included, is an error text.
[[nodiscard]] TextResult<bool> update_before_download(const UpdaterBuilder& builder, std::string_view update_address);

// The updater of the released program: the build's public key, version and update address, and
// the running program's place (from the shell: the user's home and the executable's folder).
UpdaterBuilder program_updater_builder(std::optional<std::filesystem::path> home,
                                       std::optional<std::filesystem::path> executable_dir);

// The check that the download runtime runs before each download, on the build's update address.
std::function<TextResult<bool>()> pre_download_update_check(UpdaterBuilder builder);

// Runs the installed current version in place of this process, with `arguments` after the
// program's name; when that fails, runs `previous_program` (the running one) instead. Returns only
// when both fail.
[[nodiscard]] TextResult<void> run_installed_version(platform::ProcessReplacer& replacer,
                                                     const std::filesystem::path& home,
                                                     const std::vector<std::string>& arguments,
                                                     const std::filesystem::path& previous_program);

}  // namespace tarvo::update
