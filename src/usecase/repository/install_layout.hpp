#pragma once
// The per-user install of the program and how an update replaces it.
//
//   ~/.local/lib/zarorarodozevuv-tarvo/<version>/   the program and its resources, one folder per version
//   ~/.local/bin/zarorarodozevuv-tarvo              a link to <version>/zarorarodozevuv-tarvo of the current one
//
// An update unpacks into a fresh folder beside the versions, checks it, renames it to its version
// and then swaps the link in one rename, so the command always starts a complete version; the
// previous version stays where it was.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/app_error.hpp"

namespace tarvo::update {

// The program's file name inside a version folder, and the command's name.
inline constexpr std::string_view kProgramName = "zarorarodozevuv-tarvo";

// The option that makes the program print its version on a line of its own and exit; an update
// runs the new program with it before switching to it.
inline constexpr std::string_view kPrintVersionOption = "--print-version";

struct InstallLayout {
  std::filesystem::path versions_root;        // ~/.local/lib/zarorarodozevuv-tarvo
  std::filesystem::path command;              // ~/.local/bin/zarorarodozevuv-tarvo
  std::filesystem::path running_version_dir;  // the version folder the program runs from
};

// The per-user layout under `home` (without a running version).
InstallLayout per_user_layout(const std::filesystem::path& home);

// The layout of the running program when it was installed per user under `home` and the user may
// change it; otherwise why it cannot update itself (a copy run from elsewhere, a system-wide
// install, folders the user cannot write or that others can write or own). Its paths are canonical.
[[nodiscard]] TextResult<InstallLayout> detect_install_layout(const std::filesystem::path& home,
                                                              const std::filesystem::path& executable_dir);

// The command that starts the current version: the per-user link when the running program is
// that install (an update switches the link, so a restart or the next login runs the new
// version), else `running_program` itself.
std::filesystem::path launch_command(const std::optional<std::filesystem::path>& home,
                                     const std::optional<std::filesystem::path>& executable_dir,
                                     const std::filesystem::path& running_program);

// Installs a verified package as `version` (a version text, which names its folder) and points the
// command at it, once the unpacked program, run with kPrintVersionOption, has printed `version`
// within `version_check_limit`. Returns the new program's path.
[[nodiscard]] TextResult<std::filesystem::path> install_version(const InstallLayout& layout, std::string_view version,
                                                                std::string_view package,
                                                                std::chrono::milliseconds version_check_limit);

}  // namespace tarvo::update
