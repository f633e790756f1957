#pragma once
// A message to the user: shown as a dialog or as a desktop notification.
#include <cstdint>
#include <string>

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

enum class MessageKind : std::uint8_t { None, Info, Warning, Error };

enum class MessagePlace : std::uint8_t { Dialog, Notification };

struct MessageObject {
  MessageCode code = MessageCode::ErrUnexpected;
  std::string text;  // the translated text of the code's key
  MessageKind kind = MessageKind::None;
  MessagePlace place = MessagePlace::Dialog;

  bool operator==(const MessageObject&) const = default;
};

}  // namespace tarvo
