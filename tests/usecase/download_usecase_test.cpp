// The use case's caches, the sign-in refresh before network work and the message for an error.
#include "usecase/download_usecase.hpp"

#include <gtest/gtest.h>

#include "support/download_fakes.hpp"
#include "support/log_capture.hpp"
#include "usecase/translated_messages.hpp"

namespace tarvo {
namespace {

using testing::DownloadWorld;

// Finds the text anywhere in the whole capture, so whatever surrounds a record does not matter. It
// says nothing about how often the text occurs or in what order.
bool logged(const testing::LogCapture& log, std::string_view line) {
  return log.text().find(line) != std::string::npos;
}

class DownloadUsecaseTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so the changes a test makes to these
  // fakes do not reach the next one.
  DownloadWorld world_;
};

TEST_F(DownloadUsecaseTest, UserIdIsCachedUntilTheReset) {
  const auto usecase = world_.usecase();
  EXPECT_EQ(usecase->get_user_id(), testing::kUserId);
  usecase->set_user_id("user-2");
  EXPECT_EQ(usecase->get_user_id(), "user-2");
  usecase->reset_cached_values();
  // The reset leaves no id at all: it does not bring back the one the use case started with, and
  // the getter then reports an error text instead of an empty id.
  EXPECT_EQ(usecase->get_user_id(), std::unexpected(std::string("user_id is not set")));
}

TEST_F(DownloadUsecaseTest, StorageLocationFromTheFileIsGivenToTheProviderThenCachedUntilTheReset) {
  const auto usecase = world_.usecase();
  EXPECT_EQ(usecase->resolve_bucket_info(), testing::test_bucket_info());
  // Same answer as the line before, but this one must come from the cache: the load count below
  // stays at 1 after two calls.
  EXPECT_EQ(usecase->resolve_bucket_info(), testing::test_bucket_info());
  EXPECT_EQ(world_.settings->bucket_loads, 1);
  // The list holds the provider's whole call history, so the comparison also shows that the cached
  // answer did not set the region a second time.
  EXPECT_EQ(world_.sts->calls, std::vector<std::string>{"set_bucket_info ap-northeast-1"});
  EXPECT_TRUE(world_.internal_api->id_tokens.empty());

  usecase->reset_cached_values();
  world_.settings->bucket_file.reset();
  // With the file gone and the service in another region, "eu-west-1" can only come from the
  // service. A cache that outlived the reset would still answer "ap-northeast-1".
  world_.internal_api->bucket_info = testing::bucket_in_region("eu-west-1");
  EXPECT_EQ(usecase->resolve_bucket_info()->region, "eu-west-1");
  // The load that found no file is counted too: after the reset the file is tried first again,
  // before the service is asked.
  EXPECT_EQ(world_.settings->bucket_loads, 2);
}

TEST_F(DownloadUsecaseTest, WithoutAFileTheServiceAnswersAndItsLocationIsSavedOrAtLeastCached) {
  world_.settings->bucket_file.reset();
  // Makes the save fail, so the location can survive only in memory. The failure is logged and the
  // caller still gets the location.
  world_.settings->save_bucket_result = fail_unexpected("disk gone");
  const auto usecase = world_.usecase();
  testing::LogCapture log("usecase::download_usecase");
  EXPECT_EQ(usecase->resolve_bucket_info()->region, "ap-northeast-1");
  // The fake service notes the identity token of each request, so one entry stands for one
  // request.
  EXPECT_EQ(world_.internal_api->id_tokens, std::vector<std::string>{testing::kIdToken});
  EXPECT_EQ(world_.sts->calls, std::vector<std::string>{"set_bucket_info ap-northeast-1"});
  EXPECT_TRUE(logged(log, "load_bucket_settings failed, fallback to internal api: ErrUnexpected(\"BucketInfo file not found\")"));
  EXPECT_TRUE(logged(log, "save_bucket_settings failed (continue with in-memory): ErrUnexpected(\"disk gone\")"));
  EXPECT_TRUE(usecase->resolve_bucket_info());
  // The second call succeeded without another request. As there is no file and the save failed,
  // its answer came from the cache.
  EXPECT_EQ(world_.internal_api->id_tokens.size(), 1u);
}

TEST_F(DownloadUsecaseTest, WithoutAFileOrAUsableIdentityTokenTheUserIsUnlinkedWithoutAnyRequest) {
  world_.settings->bucket_file.reset();
  // Three ways to have no usable identity token: no stored credentials, and stored credentials
  // whose token is absent or empty.
  const std::optional<CredentialsInfo> files[] = {
      std::nullopt, testing::stored_credentials(std::nullopt, "c", "1", "v"),
      testing::stored_credentials("", "c", "1", "v")};
  for (const auto& file : files) {
    world_.credentials->file = file;
    EXPECT_EQ(world_.usecase()->resolve_bucket_info().error(), ErrorKind::ErrUnlink);
  }
  // Credentials that cannot be read end in the same ErrUnlink as missing ones; the load error
  // itself is not passed on.
  world_.credentials->load_error = "unreadable";
  EXPECT_EQ(world_.usecase()->resolve_bucket_info().error(), ErrorKind::ErrUnlink);
  EXPECT_TRUE(world_.internal_api->id_tokens.empty());
  // After four attempts, three in the loop and one with the load error, neither the service nor
  // the provider has been called.
  EXPECT_TRUE(world_.sts->calls.empty());
}

TEST_F(DownloadUsecaseTest, AServiceErrorIsReturnedAndNothingIsCached) {
  world_.settings->bucket_file.reset();
  world_.internal_api->bucket_info = fail(ErrorKind::ErrServer);
  EXPECT_EQ(world_.usecase()->resolve_bucket_info().error(), ErrorKind::ErrServer);
  world_.internal_api->bucket_info = testing::test_bucket_info();
  EXPECT_TRUE(world_.usecase()->resolve_bucket_info());
  // Both calls reached the service: one token was noted for the request that failed and one for
  // the request that succeeded.
  EXPECT_EQ(world_.internal_api->id_tokens.size(), 2u);
}

TEST_F(DownloadUsecaseTest, ALocationFetchedAcrossASignOutIsReturnedButNotCached) {
  world_.settings->bucket_file.reset();
  const auto usecase = world_.usecase();
  // Runs inside the fake's request, so the cache is reset after the use case has asked for the
  // location and before it has the answer.
  world_.internal_api->on_get_bucket_info = [&] {
    world_.internal_api->on_get_bucket_info = nullptr;
    usecase->reset_cached_values();  // the sign-out, while the service answers
  };
  // The caller that was already waiting still gets its answer, although the reset came in between.
  EXPECT_EQ(usecase->resolve_bucket_info()->region, "ap-northeast-1");
  world_.settings->bucket_file = testing::bucket_in_region("eu-west-1");  // the next user's
  // Had the late answer been cached, this call would return "ap-northeast-1", the location that
  // belonged to the previous user.
  EXPECT_EQ(usecase->resolve_bucket_info()->region, "eu-west-1");
}

TEST_F(DownloadUsecaseTest, RefreshTouchesTheStorageOnlyWhenANewTokenCame) {
  const auto usecase = world_.usecase();
  const StopToken stop;
  // The fake's default refresh brings no new token. That counts as success, and neither the bucket
  // location nor the storage is touched.
  ASSERT_TRUE(usecase->refresh_auth_state(stop));
  EXPECT_EQ(world_.settings->bucket_loads, 0);
  EXPECT_TRUE(world_.storage->id_tokens.empty());

  world_.credentials->refresh_if_needed_result = std::optional<std::string>("id-new");
  ASSERT_TRUE(usecase->refresh_auth_state(stop));
  // A new token makes the refresh resolve the bucket location as well, here with one load of the
  // file, and hand the token to the storage.
  EXPECT_EQ(world_.settings->bucket_loads, 1);
  EXPECT_EQ(world_.storage->id_tokens, std::vector<std::string>{"id-new"});

  world_.storage->set_id_token_result = fail(ErrorKind::ErrUnlink);
  EXPECT_EQ(usecase->refresh_auth_state(stop).error(), ErrorKind::ErrUnlink);
  // The storage is still set to fail with ErrUnlink, so getting ErrMaintenanceMode shows that a
  // failed refresh is reported ahead of anything the storage would say.
  world_.credentials->refresh_if_needed_result = fail(ErrorKind::ErrMaintenanceMode);
  EXPECT_EQ(usecase->refresh_auth_state(stop).error(), ErrorKind::ErrMaintenanceMode);
}

TEST_F(DownloadUsecaseTest, MessageForEveryErrorKindFollowsThePlaceRule) {
  using enum MessagePlace;
  struct Row {
    ErrorKind kind;
    MessageCode code;
    MessagePlace user_place;
    MessagePlace unattended_place;
  };
  // An unattended run turns most dialogs into notifications. DownloadZero, the three TransFolder
  // kinds, ErrUnexpected and ErrHelpNotFound stay dialogs, while ErrUnlink, ErrValidation and
  // DownloadComplete are notifications in both cases. Two kinds borrow another message:
  // ErrMaintenanceMode uses ErrRetry and WarningHttpNotFound uses ErrServer.
  const Row rows[] = {
      {ErrorKind::ErrUnlink, MessageCode::ErrUnlink, Notification, Notification},
      {ErrorKind::ErrValidation, MessageCode::ErrValidation, Notification, Notification},
      {ErrorKind::DownloadComplete, MessageCode::DownloadComplete, Notification, Notification},
      {ErrorKind::DownloadZero, MessageCode::DownloadZero, Dialog, Dialog},
      {ErrorKind::ErrOffline, MessageCode::ErrOffline, Dialog, Notification},
      {ErrorKind::ErrLinkInvalid, MessageCode::ErrLinkInvalid, Dialog, Notification},
      {ErrorKind::ErrRetry, MessageCode::ErrRetry, Dialog, Notification},
      {ErrorKind::ErrMaintenanceMode, MessageCode::ErrRetry, Dialog, Notification},
      {ErrorKind::ErrServer, MessageCode::ErrServer, Dialog, Notification},
      {ErrorKind::ErrCommunication, MessageCode::ErrCommunication, Dialog, Notification},
      {ErrorKind::ErrCertificate, MessageCode::ErrCertificate, Dialog, Notification},
      {ErrorKind::TransFolderNotSupport, MessageCode::TransFolderNotSupport, Dialog, Dialog},
      {ErrorKind::TransFolderNotAccess, MessageCode::TransFolderNotAccess, Dialog, Dialog},
      {ErrorKind::TransFolderTooLong, MessageCode::TransFolderTooLong, Dialog, Dialog},
      {ErrorKind::ErrDiskFull, MessageCode::ErrDiskFull, Dialog, Notification},
      {ErrorKind::ErrDownload, MessageCode::ErrDownload, Dialog, Notification},
      {ErrorKind::ErrUnexpected, MessageCode::ErrUnexpected, Dialog, Dialog},
      {ErrorKind::ErrHelpNotFound, MessageCode::ErrHelpNotFound, Dialog, Dialog},
      {ErrorKind::WarningHttpNotFound, MessageCode::ErrServer, Dialog, Notification},
  };
  // Guards the table: a new error kind that raises the count fails here until it gets a row.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kErrorKindCount));
  const auto usecase = world_.usecase();
  for (const Row& row : rows) {
    // ErrUnexpected is built with a detail text, which the last check of the loop looks for; the
    // other kinds convert to an error directly.
    const AppError error = row.kind == ErrorKind::ErrUnexpected ? AppError::unexpected("secret detail") : row.kind;
    SCOPED_TRACE(error.debug());
    const MessageObject user = usecase->message_for_error(error, true);
    EXPECT_EQ(user, testing::english_message(row.code, true));
    EXPECT_EQ(user.place, row.user_place);
    EXPECT_EQ(usecase->message_for_error(error, false).place, row.unattended_place);
    // The detail is for logs and debugging, so it must not show up in the text the user reads.
    EXPECT_EQ(user.text.find("secret detail"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarvo
