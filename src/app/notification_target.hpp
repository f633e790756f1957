#pragma once
// What a message shown as a desktop notification opens when the user clicks it, and the opener of
// such a target: a web address goes to the browser, an existing local folder to the file manager;
// nothing ever goes through a shell.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/browser_opener.hpp"
#include "platform/file_opener.hpp"
#include "usecase/model/message_object.hpp"
#include "usecase/repository/credential_repository.hpp"
#include "usecase/repository/settings_repository.hpp"

namespace tarvo::app {

// The stores a clicked notification reads; none before set-up has built them.
struct NotificationStores {
  std::shared_ptr<SettingsRepository> settings_repository;
  std::shared_ptr<CredentialRepository> credential_repository;
};

// Resolves a clicked notification's target; none when there is nothing to open.
using NotificationTarget = std::function<std::optional<std::string>()>;

// DOWNLOAD_COMPLETE: the import folder as stored now (trimmed), when the settings load and it is
// not blank. ERR_UNLINK: a fresh sign-in page, built only when clicked, because building it stores
// a new sign-in code verifier, which would break a sign-in the user has just started. Every other
// code, or a needed store that is not set: no target (an empty function).
NotificationTarget notification_target_for(MessageCode code, const NotificationStores& stores);

// Trimmed; "http://" and "https://" (as written) go to the browser; anything else only when it is
// an absolute path of an existing folder, handed to the desktop as a file:// URI. Failures are
// dropped; the target is logged at debug level only, since a sign-in address carries a nonce.
void open_path_or_url(std::string_view target, platform::BrowserOpener& browser, platform::FileOpener& files);

}  // namespace tarvo::app
