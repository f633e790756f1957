/*
 * Checks the table that gives each message code its key, kind and allowed places, the choice of
 * place for a message, and the debug text. The table is written out again here by hand, and
 * lookups are tested in both directions: code to key and key to code. Error kinds join the same
 * table through AppError::message_key(), so a kind whose key is unknown there has no message to
 * show.
 */
#include "usecase/model/message_object.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "util/app_error.hpp"

namespace tarvo {
namespace {

using enum MessagePlace;

// One expected table row. The order of `places` counts, because it is compared as a sequence.
struct CodeRow {
  MessageCode code;
  std::string_view key;
  MessageKind kind;
  std::vector<MessagePlace> places;
};

// The message table as the user sees it.
const CodeRow kTable[] = {
    {MessageCode::DownloadComplete, "MSG_DOWNLOAD_COMPLETE", MessageKind::Info, {Notification}},
    {MessageCode::DownloadZero, "MSG_DOWNLOAD_ZERO", MessageKind::Info, {Dialog}},
    {MessageCode::ErrDownload, "MSG_ERR_DOWNLOAD", MessageKind::Warning, {Notification, Dialog}},
    {MessageCode::ErrOffline, "MSG_ERR_OFFLINE", MessageKind::Warning, {Notification, Dialog}},
    {MessageCode::ErrLinkInvalid, "MSG_ERR_LINK_INVALID", MessageKind::Warning, {Notification, Dialog}},
    {MessageCode::ErrServer, "MSG_ERR_SERVER", MessageKind::Warning, {Notification, Dialog}},
    {MessageCode::ErrCommunication, "MSG_ERR_COMMUNICATION", MessageKind::Error, {Notification, Dialog}},
    {MessageCode::ErrCertificate, "MSG_ERR_CERTIFICATE", MessageKind::Warning, {Notification, Dialog}},
    {MessageCode::ErrUnlink, "MSG_ERR_UNLINK", MessageKind::Info, {Notification}},
    {MessageCode::ErrValidation, "MSG_ERR_VALIDATION", MessageKind::Info, {Notification}},
    {MessageCode::InitialAccessComplete, "MSG_INITIAL_ACCESS_COMPLETE", MessageKind::Info, {Notification}},
    {MessageCode::ErrSettingsLoad, "MSG_ERR_SETTINGS_LOAD", MessageKind::Warning, {Dialog}},
    {MessageCode::CancelRestart, "MSG_CANCEL_RESTART", MessageKind::Warning, {Dialog}},
    {MessageCode::ErrRestart, "MSG_ERR_RESTART", MessageKind::Warning, {Dialog}},
    {MessageCode::ErrHelpNotFound, "MSG_ERR_HELP_NOT_FOUND", MessageKind::Warning, {Dialog}},
    {MessageCode::FirstLaunch, "MSG_FIRST_LAUNCH", MessageKind::None, {Notification}},
    {MessageCode::TransFolderNotSupport, "MSG_TRANS_FOLDER_NOT_SUPPORT", MessageKind::Warning, {Dialog}},
    {MessageCode::TransFolderNotAccess, "MSG_TRANS_FOLDER_NOT_ACCESS", MessageKind::Warning, {Dialog}},
    {MessageCode::TransFolderTooLong, "MSG_TRANS_FOLDER_TOO_LONG", MessageKind::Warning, {Dialog}},
    {MessageCode::ErrDiskFull, "MSG_ERR_DISK_FULL", MessageKind::Warning, {Notification, Dialog}},
    {MessageCode::ErrUnexpected, "MSG_ERR_UNEXPECTED", MessageKind::Error, {Dialog}},
    {MessageCode::ErrRetry, "MSG_ERR_RETRY", MessageKind::Warning, {Notification, Dialog}},
};

TEST(MessageTable, EveryCodeHasItsKeyKindAndPlacesAndTheKeyLeadsBack) {
  // A code added to the enum needs a row here as well: the sizes must agree before the rows are
  // looked at.
  ASSERT_EQ(std::size(kTable), static_cast<std::size_t>(kMessageCodeCount));
  for (const CodeRow& row : kTable) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(message_key(row.code), row.key);
    EXPECT_EQ(message_kind(row.code), row.kind);
    const auto places = allowed_places(row.code);
    EXPECT_EQ(std::vector<MessagePlace>(places.begin(), places.end()), row.places);
    EXPECT_EQ(message_code_for_key(row.key), row.code);
  }
  // Only the full key is known. The code's name without its MSG_ prefix finds nothing.
  EXPECT_EQ(message_code_for_key("MSG_NOT_A_CODE"), std::nullopt);
  EXPECT_EQ(message_code_for_key("DOWNLOAD_COMPLETE"), std::nullopt);
}

TEST(MessageTable, EveryErrorKindLeadsToACode) {
  // The cast relies on the error kinds being numbered from 0 without gaps up to kErrorKindCount.
  for (int kind = 0; kind < kErrorKindCount; ++kind) {
    const AppError error(static_cast<ErrorKind>(kind));
    EXPECT_TRUE(message_code_for_key(error.message_key())) << error.debug();
  }
}

// A user-started action wants a Dialog and a background one a Notification. ErrOffline allows
// both, so the flag decides; DownloadComplete allows only Notification, so the flag has no effect
// there.
TEST(MessagePlaceRule, TheWantedPlaceUnlessTheCodeAllowsOnlyTheOther) {
  struct Row {
    MessageCode code;
    bool user_initiated;
    MessagePlace place;
  };
  const Row rows[] = {
      {MessageCode::DownloadComplete, true, Notification},  // a user-started run still ends with a toast
      {MessageCode::DownloadZero, false, Dialog},
      {MessageCode::ErrSettingsLoad, false, Dialog},
      {MessageCode::ErrOffline, true, Dialog},
      {MessageCode::ErrOffline, false, Notification},
      {MessageCode::ErrUnlink, true, Notification},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(place_for(row.code, row.user_initiated), row.place)
        << message_code_name(row.code) << " user_initiated=" << row.user_initiated;
  }
}

TEST(MessageDebugForm, NamesTheCodeQuotesTheTextAndWrapsAnOptional) {
  const MessageObject message{MessageCode::ErrOffline, "Say \"hi\"\n", MessageKind::Warning, Dialog};
  // The code is printed without its MSG_ prefix. The text stays on one line: in this raw string
  // the quotes and the line break are expected as backslash escapes.
  EXPECT_EQ(message_debug_text(message),
            R"(MessageObject { code: ERR_OFFLINE, text: "Say \"hi\"\n", kind: Warning, place: Dialog })");
  // An optional wraps the plain form in Some(...), and an empty one prints None, so both overloads
  // must stay in step.
  EXPECT_EQ(message_debug_text(std::optional<MessageObject>(message)), "Some(" + message_debug_text(message) + ")");
  EXPECT_EQ(message_debug_text(std::optional<MessageObject>()), "None");
}

}  // namespace
}  // namespace tarvo
