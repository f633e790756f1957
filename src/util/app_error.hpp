#pragma once
// The error value that stores, services and use cases return when a failure or an outcome has to
// reach the user. Only ErrUnexpected carries a value: the text of a lower-layer failure.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarvo {

enum class ErrorKind : std::uint8_t {
  ErrUnlink,
  ErrValidation,
  DownloadComplete,
  DownloadZero,
  ErrOffline,
  ErrLinkInvalid,
  ErrRetry,
  ErrMaintenanceMode,
  ErrServer,
  ErrCommunication,
  ErrCertificate,
  TransFolderNotSupport,
  TransFolderNotAccess,
  TransFolderTooLong,
  ErrDiskFull,
  ErrDownload,
  ErrUnexpected,
  ErrHelpNotFound,
  WarningHttpNotFound,
};

inline constexpr int kErrorKindCount = 19;

class AppError {
 public:
  // Implicit on purpose: `return ErrorKind::ErrOffline;` reads as the kind it is.
  AppError(ErrorKind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)

  static AppError unexpected(std::string text) { return AppError(ErrorKind::ErrUnexpected, std::move(text)); }

  ErrorKind kind() const { return kind_; }
  // The carried text of ErrUnexpected; empty for every other kind.
  const std::string& text() const { return text_; }

  // "offline", "unexpected error: <text>", ...
  std::string display() const;
  // "ErrOffline", "ErrUnexpected(\"<escaped text>\")", ...
  std::string debug() const;
  // The message key the user sees for this kind, such as "MSG_ERR_OFFLINE".
  std::string_view message_key() const;

  bool operator==(const AppError&) const = default;
  bool operator==(ErrorKind kind) const { return kind_ == kind; }

 private:
  AppError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  ErrorKind kind_;
  std::string text_;
};

// Escapes a text the way a debug form shows it: quotes, backslashes and control characters.
std::string debug_quoted(std::string_view text);

template <typename T>
using AppResult = std::expected<T, AppError>;

// Lower layers report plain English texts with a context prefix.
template <typename T>
using TextResult = std::expected<T, std::string>;

inline std::unexpected<AppError> fail(ErrorKind kind) { return std::unexpected(AppError(kind)); }
inline std::unexpected<AppError> fail_unexpected(std::string text) {
  return std::unexpected(AppError::unexpected(std::move(text)));
}

}  // namespace tarvo
