/*
 * Turns a deep link given as a program argument into a sign-in, and can park such a link,
 * encrypted, in a file until it is taken back. handle_deep_link checks the argument, extracts the
 * identity token and posts run_deep_link_login to the task pool, which signs in and then updates
 * the tray and possibly starts monitoring. The two stages share the flags in the context: the
 * first raises awaiting_initial_settings for a first sign-in, the second settles it. Failures
 * reach the user as a translated dialog and the log as text.
 */
#include "adapters/deeplink.hpp"

#include <memory>

#include "usecase/translated_messages.hpp"
#include "util/ascii.hpp"
#include "util/atomic_file.hpp"
#include "util/log.hpp"
#include "util/private_files.hpp"
#include "util/url.hpp"

namespace tarvo {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("adapters::deeplink"); }

// The user is told why the sign-in did not complete; the error's own text never reaches them.
MessageObject sign_in_failure_message(const Translator& translator, const AppError& error) {
  // Maintenance is tested before the key lookup, so it gives ErrRetry whatever its message key
  // maps to. A key with no message code falls back to ErrUnexpected.
  const MessageCode code = error == ErrorKind::ErrMaintenanceMode
                               ? MessageCode::ErrRetry
                               : message_code_for_key(error.message_key()).value_or(MessageCode::ErrUnexpected);
  return TranslatedMessageFactory(translator).new_message(code, MessagePlace::Dialog);
}

// A dialog fails only once the UI loop has ended, when nobody would see it; so do those below.
void show_refusal(const DeepLinkContext& context) {
  (void)context.shell->show_message_dialog(sign_in_failure_message(context.translator, ErrorKind::ErrValidation));
}

constexpr std::string_view kHandedOverLinkFile = "sign_in_link.handover";

}  // namespace

std::vector<std::string> restart_arguments(std::span<const std::string> arguments) {
  std::vector<std::string> kept;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    // Index 0 is kept even if it looks like a link; from index 1 on, links are dropped and the
    // rest keep their order. Program, link, option becomes program, option.
    if (index == 0 || !has_deep_link_prefix(arguments[index])) kept.push_back(arguments[index]);
  }
  return kept;
}

TextResult<void> hand_over_sign_in_link(const crypto::Cipher& cipher, const std::filesystem::path& folder,
                                        std::string_view link) {
  if (auto error = create_private_folders(folder)) return std::unexpected("cannot create the folder: " + error.message());
  // Encryption comes before the write, so a failure here leaves no file written and the plain link
  // is never what goes to disk.
  auto sealed = cipher.encrypt_text(link);
  if (!sealed) return std::unexpected("cannot encrypt the link: " + sealed.error());
  if (auto error = write_file_atomically(folder / kHandedOverLinkFile, *sealed)) {
    return std::unexpected("cannot write the link: " + error.message());
  }
  return {};
}

std::optional<std::string> take_handed_over_sign_in_link(const crypto::Cipher& cipher,
                                                         const std::filesystem::path& folder) {
  const auto path = folder / kHandedOverLinkFile;
  auto content = read_file_if_exists(path);
  // The read succeeded but found no file: no link is waiting, which is normal and not logged.
  if (content && !*content) return std::nullopt;
  std::error_code removed;
  // Removal comes before the read result is checked and before decryption, so a file that cannot
  // be read or decrypted is not left to fail again on the next call.
  std::filesystem::remove(path, removed);
  if (!content) {
    logger()->error("the handed-over sign-in link cannot be read: {}", content.error().code.message());
    return std::nullopt;
  }
  auto link = cipher.decrypt_text((*content)->bytes);
  if (!link) {
    logger()->error("the handed-over sign-in link cannot be decrypted: {}", link.error());
    return std::nullopt;
  }
  return std::move(*link);
}

bool has_deep_link_prefix(std::string_view text) {
  return text.size() >= kDeepLinkPrefix.size() &&
         ascii::equals_ignoring_case(text.substr(0, kDeepLinkPrefix.size()), kDeepLinkPrefix);
}

std::vector<std::string> accepted_arguments(std::span<const std::string> arguments) {
  std::vector<std::string> accepted;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    // An argument of exactly kMaxArgumentBytes stays; a longer one is dropped whole, not cut, and
    // later ones move up. handle_deep_link applies the same limit itself.
    if (index > 0 && arguments[index].size() > kMaxArgumentBytes) continue;
    accepted.push_back(arguments[index]);
  }
  return accepted;
}

// An error means the link could not be parsed; an empty optional means it has no query or no token
// field. The first matching field wins, and its value may be an empty string.
TextResult<std::optional<std::string>> deep_link_id_token(std::string_view link) {
  auto query = url::link_query(link);
  if (!query) return std::unexpected(std::move(query.error()));
  if (!*query) return std::nullopt;
  for (url::FormField& field : url::form_fields(**query)) {
    if (field.name == "idToken" || field.name == "idtoken") return std::optional<std::string>(std::move(field.value));
  }
  return std::nullopt;
}

void handle_deep_link(const DeepLinkContext& context, TaskPool& tasks, std::string_view argument) {
  if (!has_deep_link_prefix(argument)) return;
  // Before the link is read, so that even a malformed link brings the window forward.
  context.shell->show_main_window();
  if (argument.size() > kMaxArgumentBytes) {
    logger()->error("deep link refused: longer than {} bytes", kMaxArgumentBytes);
    show_refusal(context);
    return;
  }

  // Neither the link nor its query is ever logged: the query carries the identity token.
  auto id_token = deep_link_id_token(argument);
  if (!id_token) {
    logger()->error("failed to parse deep link url: {}", id_token.error());
    show_refusal(context);
    return;
  }
  if (!*id_token) {
    logger()->error("deep link url does not include idToken");
    show_refusal(context);
    return;
  }

  const bool first_login = !context.credential_repository->is_logged_in();
  // Raised before the task is posted: raised afterwards, it could overwrite the task's own
  // clearing and stay set.
  if (first_login) context.flags->awaiting_initial_settings.exchange(true);

  // The task may outlive this call, so it owns copies of the context and the token instead of
  // referring to the argument. The lambda is mutable so that the token can be moved out.
  const bool started = tasks.post([context, token = **std::move(id_token), first_login]() mutable {
    run_deep_link_login(context, std::move(token), first_login);
  });
  if (!started) logger()->warn("deep link sign-in not started: the program is shutting down");
}

void run_deep_link_login(const DeepLinkContext& context, std::string id_token, bool first_login) {
  AppStateFlags& flags = *context.flags;
  const auto signed_in = context.auth_usecase->login_usecase(id_token, !first_login);
  if (!signed_in) {
    const AppError& error = signed_in.error();
    // Only a first sign-in raised the waiting flag, so a failed repeat sign-in leaves both flags
    // as they were.
    if (first_login) {
      flags.awaiting_initial_settings.exchange(false);
      flags.monitor_start_pending.exchange(false);
    }
    logger()->error("login_usecase failed: {}", error.display());
    (void)context.shell->show_message_dialog(sign_in_failure_message(context.translator, error));
    return;
  }

  // The tray shows the sign-in before a run can start, so it never covers that run's own status; a
  // tray that refuses it keeps its last status.
  (void)context.shell->update_tray_icon_and_tooltip(TrayImage::Normal,
                                                    context.translator.translate("TOOL_TIP_STATUS_NORMAL"));
  context.shell->refresh_tray_menu();
  if (first_login) {
    const auto settings = context.settings_repository->load_folder_settings();
    // Without settings saved once, monitoring starts at their first save.
    if (settings && settings->initial_login_settings_saved) {
      // Both flags change before the kick, which is handed the same flags. If the settings fail to
      // load or were never saved, awaiting_initial_settings stays set.
      flags.awaiting_initial_settings.exchange(false);
      flags.monitor_start_pending.exchange(true);
      kick_monitoring_after_tray_init(flags, *context.download_usecase);
    }
  }
}

}  // namespace tarvo
