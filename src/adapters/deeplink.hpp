#pragma once
// The deep-link sign-in: the browser sign-in ends on the program's URL scheme with the identity
// token in the query; the desktop starts the program with that address, and a second instance hands
// it to the running one.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/shell_port.hpp"
#include "usecase/auth_usecase.hpp"
#include "usecase/download_control.hpp"
#include "usecase/repository/credential_repository.hpp"
#include "usecase/repository/settings_repository.hpp"
#include "usecase/repository/translation_repository.hpp"
#include "util/app_error.hpp"
#include "util/crypto.hpp"
#include "util/task_pool.hpp"

namespace tarvo {

inline constexpr std::string_view kDeepLinkPrefix = "zarorarodozevuv.tarvo://";
// A sign-in link is a few kilobytes; anything longer is refused before it is parsed or passed on.
inline constexpr std::size_t kMaxArgumentBytes = 16 * 1024;

// Whether the text starts with the deep-link prefix. A URL scheme is case-insensitive, and the
// desktop may hand over the scheme as written in the link: letters compare regardless of case.
bool has_deep_link_prefix(std::string_view text);

// The command line as the program keeps and forwards it: the program path, then every argument
// but those longer than kMaxArgumentBytes.
std::vector<std::string> accepted_arguments(std::span<const std::string> arguments);
// The command line of a restart: these arguments but sign-in links, which never reach a command line
// again (nor are taken twice).
std::vector<std::string> restart_arguments(std::span<const std::string> arguments);

// The identity token of a deep link: the form-decoded value of the first query pair whose decoded
// name is "idToken" or "idtoken" (an empty value counts); none when no pair is so named. An error
// text when the link is not a URL; the text never repeats the link.
[[nodiscard]] TextResult<std::optional<std::string>> deep_link_id_token(std::string_view link);

// A sign-in link that an update's hand-over passes to the new version, which must never get it on
// its command line: encrypted like the credentials file, in a file only the user can read, in
// `folder` (the shared storage folder). The new version takes it once; the file goes with the read.
[[nodiscard]] TextResult<void> hand_over_sign_in_link(const crypto::Cipher& cipher, const std::filesystem::path& folder,
                                                      std::string_view link);
[[nodiscard]] std::optional<std::string> take_handed_over_sign_in_link(const crypto::Cipher& cipher,
                                                                       const std::filesystem::path& folder);

// What the deep-link sign-in reaches of the running program; the shell builds it once.
struct DeepLinkContext {
  std::shared_ptr<CredentialRepository> credential_repository;
  std::shared_ptr<SettingsRepository> settings_repository;
  std::shared_ptr<AuthUsecase> auth_usecase;
  std::shared_ptr<DownloadControl> download_usecase;
  std::shared_ptr<ShellPort> shell;
  std::shared_ptr<AppStateFlags> flags;
  Translator translator;
};

// Handles one command-line argument (at start-up, or forwarded by a second instance): ignores it
// silently unless it starts with the deep-link prefix; otherwise brings the settings window forward,
// refuses a link longer than kMaxArgumentBytes (with the validation message), reads the identity
// token and starts the sign-in on `tasks`. Returns at once; no network work happens on the calling
// thread.
void handle_deep_link(const DeepLinkContext& context, TaskPool& tasks, std::string_view argument);

// Completes the sign-in and shows its outcome: on success the signed-in tray and menu (and, on a
// first sign-in whose settings were saved before, the periodic monitor with a run at once); on a
// failure the dialog of its message (MSG_ERR_RETRY for retryable ones, MSG_ERR_VALIDATION for a
// refused link). Blocks on network calls.
void run_deep_link_login(const DeepLinkContext& context, std::string id_token, bool first_login);

}  // namespace tarvo
