/*
 * Turns an ErrorKind into its texts by one table lookup: the debug name, the readable text and the
 * message key sit together in the kind's row. The AppError methods find that row through info, and
 * the two text forms add the carried text for ErrUnexpected alone. The debug form escapes it with
 * debug_quoted first; the display form appends it unchanged.
 */
#include "util/app_error.hpp"

#include <array>

#include <fmt/core.h>

namespace tarvo {
namespace {

struct KindInfo {
  std::string_view name;
  std::string_view display;
  std::string_view message_key;
};

// Rows stand in the order of ErrorKind, since the enum value is the index: ErrRetry is 6, so its
// row is the seventh. A row left out or swapped still compiles but gives wrong texts.
constexpr std::array<KindInfo, kErrorKindCount> kKinds{{
    {"ErrUnlink", "unlink: integration not configured", "MSG_ERR_UNLINK"},
    {"ErrValidation", "validation error", "MSG_ERR_VALIDATION"},
    {"DownloadComplete", "download complete", "MSG_DOWNLOAD_COMPLETE"},
    {"DownloadZero", "no new images", "MSG_DOWNLOAD_ZERO"},
    {"ErrOffline", "offline", "MSG_ERR_OFFLINE"},
    {"ErrLinkInvalid", "link invalid", "MSG_ERR_LINK_INVALID"},
    {"ErrRetry", "retryable server error", "MSG_ERR_RETRY"},
    {"ErrMaintenanceMode", "maintenance mode", "MSG_ERR_RETRY"},
    {"ErrServer", "server connection error", "MSG_ERR_SERVER"},
    {"ErrCommunication", "communication error", "MSG_ERR_COMMUNICATION"},
    // Logs have always named this kind with the old spelling; the debug form keeps it.
    {"ErrCertificate", "certificate invalid", "MSG_ERR_CERTIFICATE"},
    {"TransFolderNotSupport", "folder not supported", "MSG_TRANS_FOLDER_NOT_SUPPORT"},
    {"TransFolderNotAccess", "folder not accessible", "MSG_TRANS_FOLDER_NOT_ACCESS"},
    {"TransFolderTooLong", "path too long", "MSG_TRANS_FOLDER_TOO_LONG"},
    {"ErrDiskFull", "disk full", "MSG_ERR_DISK_FULL"},
    {"ErrDownload", "download failed", "MSG_ERR_DOWNLOAD"},
    {"ErrUnexpected", "unexpected error: ", "MSG_ERR_UNEXPECTED"},
    {"ErrHelpNotFound", "help file not found", "MSG_ERR_HELP_NOT_FOUND"},
    {"WarningHttpNotFound", "http not found", "MSG_ERR_SERVER"},
}};

const KindInfo& info(ErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up do not turn negative and count as below 0x20; UTF-8 text
  // passes through unescaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string AppError::display() const {
  std::string out(info(kind_).display);
  // The table's text already ends in ": ", so the carried text follows directly.
  if (kind_ == ErrorKind::ErrUnexpected) out += text_;
  return out;
}

std::string AppError::debug() const {
  std::string out(info(kind_).name);
  // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) about `"(" + std::string&&`.
  if (kind_ == ErrorKind::ErrUnexpected) out.append("(").append(debug_quoted(text_)).append(")");
  return out;
}

// The view points at a string literal, so it stays valid after this error is gone.
std::string_view AppError::message_key() const { return info(kind_).message_key; }

}  // namespace tarvo
