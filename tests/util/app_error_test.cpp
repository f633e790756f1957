/*
 * Pins the strings and the equality rules of AppError. A table test builds an error from a bare
 * kind and checks its display text, debug name and message key. A second test covers errors made
 * by unexpected(), which carry a text of their own. The tests share no state.
 */
#include "util/app_error.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(AppError, DisplayAndDebugFormsOfEveryKind) {
  struct Row {
    ErrorKind kind;
    const char* display;
    const char* debug;
    // Keys are not unique: ErrMaintenanceMode shares MSG_ERR_RETRY with ErrRetry, and
    // WarningHttpNotFound shares MSG_ERR_SERVER with ErrServer, so a kind cannot be recovered from
    // its key.
    const char* key;
  };
  const Row rows[] = {
      {ErrorKind::ErrUnlink, "unlink: integration not configured", "ErrUnlink", "MSG_ERR_UNLINK"},
      {ErrorKind::ErrValidation, "validation error", "ErrValidation", "MSG_ERR_VALIDATION"},
      {ErrorKind::DownloadComplete, "download complete", "DownloadComplete", "MSG_DOWNLOAD_COMPLETE"},
      {ErrorKind::DownloadZero, "no new images", "DownloadZero", "MSG_DOWNLOAD_ZERO"},
      {ErrorKind::ErrOffline, "offline", "ErrOffline", "MSG_ERR_OFFLINE"},
      {ErrorKind::ErrLinkInvalid, "link invalid", "ErrLinkInvalid", "MSG_ERR_LINK_INVALID"},
      {ErrorKind::ErrRetry, "retryable server error", "ErrRetry", "MSG_ERR_RETRY"},
      {ErrorKind::ErrMaintenanceMode, "maintenance mode", "ErrMaintenanceMode", "MSG_ERR_RETRY"},
      {ErrorKind::ErrServer, "server connection error", "ErrServer", "MSG_ERR_SERVER"},
      {ErrorKind::ErrCommunication, "communication error", "ErrCommunication", "MSG_ERR_COMMUNICATION"},
      {ErrorKind::ErrCertificate, "certificate invalid", "ErrCertificate", "MSG_ERR_CERTIFICATE"},
      {ErrorKind::TransFolderNotSupport, "folder not supported", "TransFolderNotSupport", "MSG_TRANS_FOLDER_NOT_SUPPORT"},
      {ErrorKind::TransFolderNotAccess, "folder not accessible", "TransFolderNotAccess", "MSG_TRANS_FOLDER_NOT_ACCESS"},
      {ErrorKind::TransFolderTooLong, "path too long", "TransFolderTooLong", "MSG_TRANS_FOLDER_TOO_LONG"},
      {ErrorKind::ErrDiskFull, "disk full", "ErrDiskFull", "MSG_ERR_DISK_FULL"},
      {ErrorKind::ErrDownload, "download failed", "ErrDownload", "MSG_ERR_DOWNLOAD"},
      {ErrorKind::ErrHelpNotFound, "help file not found", "ErrHelpNotFound", "MSG_ERR_HELP_NOT_FOUND"},
      {ErrorKind::WarningHttpNotFound, "http not found", "WarningHttpNotFound", "MSG_ERR_SERVER"},
  };
  for (const auto& row : rows) {
    AppError error(row.kind);
    EXPECT_EQ(error.display(), row.display);
    EXPECT_EQ(error.debug(), row.debug);
    EXPECT_EQ(error.message_key(), row.key);
    // The enumerator's name belongs to the debug form; npos means it did not slip into the display
    // text.
    EXPECT_EQ(error.display().find(row.debug), std::string::npos);
  }
}

TEST(AppError, UnexpectedCarriesItsText) {
  EXPECT_EQ(AppError::unexpected("").display(), "unexpected error: ");
  EXPECT_EQ(AppError::unexpected("Failed to read: x").display(), "unexpected error: Failed to read: x");
  // The debug form quotes and escapes the text: the real newline becomes the two characters \n,
  // each inner quote gains a backslash and the single backslash is doubled.
  EXPECT_EQ(AppError::unexpected("say \"hi\"\n\\").debug(), R"(ErrUnexpected("say \"hi\"\n\\"))");
  EXPECT_EQ(AppError::unexpected("x").message_key(), "MSG_ERR_UNEXPECTED");
  // Both errors have the same kind, so equality must take the carried text into account.
  EXPECT_NE(AppError::unexpected("a"), AppError::unexpected("b"));
  EXPECT_EQ(AppError(ErrorKind::ErrOffline), ErrorKind::ErrOffline);
}

}  // namespace
}  // namespace tarvo
