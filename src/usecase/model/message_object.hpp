#pragma once
// A message to the user: shown as a dialog or as a desktop notification. The message table gives
// every code its translation key, its kind and the places where it may be shown.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo {

// The message codes, numbered as the message table numbers them; each code's translation key is
// its name with "MSG_" in front.
enum class MessageCode : std::uint8_t {
  DownloadComplete = 0,
  DownloadZero = 1,
  ErrDownload = 2,
  ErrOffline = 3,
  ErrLinkInvalid = 4,
  ErrServer = 5,
  ErrCommunication = 6,
  ErrCertificate = 7,
  ErrUnlink = 8,
  ErrValidation = 9,
  InitialAccessComplete = 10,
  ErrSettingsLoad = 11,
  CancelRestart = 12,
  ErrRestart = 13,
  ErrHelpNotFound = 14,
  FirstLaunch = 15,
  TransFolderNotSupport = 16,
  TransFolderNotAccess = 17,
  TransFolderTooLong = 18,
  ErrDiskFull = 19,
  ErrUnexpected = 20,
  ErrRetry = 21,
};

inline constexpr int kMessageCodeCount = 22;

enum class MessageKind : std::uint8_t { None, Info, Warning, Error };

enum class MessagePlace : std::uint8_t { Dialog, Notification };

struct MessageObject {
  MessageCode code = MessageCode::ErrUnexpected;
  std::string text;  // the translated text of the code's key
  MessageKind kind = MessageKind::None;
  MessagePlace place = MessagePlace::Dialog;

  bool operator==(const MessageObject&) const = default;
};

// The code's name in the table, such as "DOWNLOAD_COMPLETE".
std::string_view message_code_name(MessageCode code);
// The code's translation key, such as "MSG_DOWNLOAD_COMPLETE".
std::string message_key(MessageCode code);
// The code whose translation key is `key`; none for a key outside the table.
std::optional<MessageCode> message_code_for_key(std::string_view key);
// The kind the table gives the code.
MessageKind message_kind(MessageCode code);
// The places the code may be shown in, in the order they are tried (never empty).
std::span<const MessagePlace> allowed_places(MessageCode code);
// The place for a message about an action: a dialog when the user started it, a notification
// otherwise, unless the code allows only the other place.
MessagePlace place_for(MessageCode code, bool user_initiated);

std::string_view message_kind_name(MessageKind kind);
std::string_view message_place_name(MessagePlace place);

// MessageObject { code: ERR_OFFLINE, text: "...", kind: Warning, place: Dialog }
std::string message_debug_text(const MessageObject& message);
// None, or Some(MessageObject { ... })
std::string message_debug_text(const std::optional<MessageObject>& message);

// Builds the record for a code and a place, with the code's translated text and its kind. The
// place is taken as given; callers pass one of the code's allowed places.
class MessageFactory {
 public:
  virtual ~MessageFactory() = default;
  virtual MessageObject new_message(MessageCode code, MessagePlace place) const = 0;
};

}  // namespace tarvo
