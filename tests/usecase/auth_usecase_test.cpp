#include "usecase/auth_usecase.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "support/sign_in_fakes.hpp"
#include "usecase/model/credentials_info.hpp"

namespace tarvo {
namespace {

using testing::SignInWorld;
using testing::stored_credentials;
using Strings = std::vector<std::string>;

const std::string kIdToken = testing::make_jwt(R"({"exp":1900000000,"sub":"user-1"})");

// What start_login left behind: the code verifier of the sign-in page that was opened.
SignInWorld sign_in_started() {
  SignInWorld world;
  world.credentials->file = stored_credentials(std::nullopt, std::nullopt, std::nullopt, "verifier-1");
  return world;
}

TEST(AuthUsecase, ASignInStoresTheTokenSetPreparesStorageAndHandsOverTheUserId) {
  auto world = sign_in_started();
  ASSERT_TRUE(world.usecase->login_usecase(kIdToken, false));

  EXPECT_EQ(world.credentials->file, stored_credentials(kIdToken, "token-code-1", "1900000000", "verifier-1"));
  EXPECT_EQ(world.credentials->calls(),
            (Strings{"load_credential_info", "save_id_token", "get_token_code verifier-1", "save_token_code token-code-1",
                     "save_token_set", "user_id_from_id_token"}));
  EXPECT_EQ(world.internal_api->id_tokens, Strings{kIdToken});
  EXPECT_EQ(world.sts->calls, Strings{"set_bucket_info ap-northeast-1"});
  EXPECT_EQ(world.storage->id_tokens, Strings{kIdToken});
  EXPECT_EQ(world.download->events(), (Strings{"set_user_id user-1", "clear_stop_requested"}));
}

TEST(AuthUsecase, ASignInWhileSignedInStartsTheMonitorOnlyWhenItIsNotRunning) {
  auto world = sign_in_started();
  ASSERT_TRUE(world.usecase->login_usecase(kIdToken, true));
  EXPECT_EQ(world.download->events(),
            (Strings{"set_user_id user-1", "clear_stop_requested", "start_periodic_monitoring 1800"}));
  EXPECT_EQ(world.download->monitor_starts(), 1);

  ASSERT_TRUE(world.usecase->login_usecase(kIdToken, true));
  EXPECT_EQ(world.download->monitor_starts(), 1);  // already running: nothing more
}

// Which failing step deletes the credentials file, and what each reports.
TEST(AuthUsecase, LoginFailureMatrix) {
  struct Case {
    std::string name;
    std::function<void(SignInWorld&)> arrange;
    AppError error;
    bool deletes;
  };
  const std::vector<Case> cases = {
      {"unreadable credentials file",
       [](SignInWorld& w) { w.credentials->load_error = "Failed to decrypt credentials file: bad"; },
       AppError::unexpected("Failed to decrypt credentials file: bad"), false},
      {"no sign-in was started", [](SignInWorld& w) { w.credentials->file.reset(); },
       AppError::unexpected("code_verifier not found"), false},
      {"identity token not stored",
       [](SignInWorld& w) { w.credentials->save_id_token_error = "rename temp error: denied"; },
       AppError::unexpected("rename temp error: denied"), false},
      {"token exchange", [](SignInWorld& w) { w.credentials->token_code_error = "HTTP error: 400 Bad Request"; },
       AppError::unexpected("HTTP error: 400 Bad Request"), true},
      {"token code not stored", [](SignInWorld& w) { w.credentials->save_token_code_error = "write temp error: full"; },
       AppError::unexpected("write temp error: full"), true},
      {"blank token code", [](SignInWorld& w) { w.credentials->token_code = " \t"; },
       AppError::unexpected("token_code must not be empty"), false},
      {"token set not stored", [](SignInWorld& w) { w.credentials->save_token_set_error = "write temp error: x"; },
       AppError::unexpected("write temp error: x"), false},
      {"storage location offline", [](SignInWorld& w) { w.internal_api->bucket_info = fail(ErrorKind::ErrOffline); },
       ErrorKind::ErrRetry, true},
      {"storage location not found",
       [](SignInWorld& w) { w.internal_api->bucket_info = fail(ErrorKind::WarningHttpNotFound); }, ErrorKind::ErrRetry,
       true},
      {"storage location server error",
       [](SignInWorld& w) { w.internal_api->bucket_info = fail(ErrorKind::ErrServer); }, ErrorKind::ErrRetry, true},
      {"first storage credentials",
       [](SignInWorld& w) { w.storage->set_id_token_result = fail(ErrorKind::ErrOffline); },
       AppError::unexpected("offline"), true},
      {"user id", [](SignInWorld& w) { w.credentials->user_id_error = "sub field not found in id_token"; },
       AppError::unexpected("sub field not found in id_token"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto world = sign_in_started();
    c.arrange(world);
    const auto result = world.usecase->login_usecase(kIdToken, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(world.credentials->deletions(), c.deletes ? 1 : 0);
    if (c.deletes) {
      EXPECT_FALSE(world.credentials->file.has_value());
    }
    EXPECT_TRUE(world.download->events().empty()) << "a failed sign-in hands nothing to the download engine";
  }
}

TEST(AuthUsecase, ANoSignInStartedFailureChangesNothing) {
  SignInWorld world;
  ASSERT_FALSE(world.usecase->login_usecase(kIdToken, false));
  EXPECT_EQ(world.credentials->calls(), Strings{"load_credential_info"});
  EXPECT_FALSE(world.credentials->file.has_value());
}

TEST(AuthUsecase, AnUnreadableTokenPayloadFailsAfterTheTokenCodeWasStored) {
  auto world = sign_in_started();
  const auto result = world.usecase->login_usecase("not-a-jwt", false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AppError::unexpected("invalid JWT format"));
  EXPECT_EQ(world.credentials->file, stored_credentials("not-a-jwt", "token-code-1", std::nullopt, "verifier-1"));
  EXPECT_TRUE(world.internal_api->id_tokens.empty());
}

TEST(AuthUsecase, StartLoginOpensAFreshSignInPage) {
  SignInWorld world;
  ASSERT_TRUE(world.usecase->start_login());
  EXPECT_EQ(world.browser->opened, Strings{"https://api.example/getLogin?nonce=nonce-1&codeChallenge=c"});
  EXPECT_EQ(world.credentials->file->code_verifier, "verifier-new");

  world.browser->failure = "failed to open the browser: no handler";
  EXPECT_EQ(world.usecase->start_login().error(), AppError::unexpected("failed to open the browser: no handler"));
  world.credentials->login_url_error = "url parse error: bad";
  EXPECT_EQ(world.usecase->start_login().error(), AppError::unexpected("url parse error: bad"));
}

TEST(AuthUsecase, LogoutForgetsEverythingInOrder) {
  SignInWorld world;
  world.credentials->file = stored_credentials(kIdToken, "code", "1900000000", "verifier-1");
  world.download->set_monitor_running(true);
  ASSERT_TRUE(world.usecase->logout_usecase());
  EXPECT_EQ(world.browser->opened, Strings{"https://api.example/logout?appRedirectUrl=x"});
  EXPECT_FALSE(world.credentials->file.has_value());
  EXPECT_EQ(world.settings->bucket_deletions, 1);
  EXPECT_EQ(world.download->events(), (Strings{"stop_periodic_monitoring", "reset_cached_values"}));
  EXPECT_FALSE(world.download->monitor_running());
  EXPECT_EQ(world.sts->calls, Strings{"clear"});
}

TEST(AuthUsecase, LogoutStopsAtItsFirstFailure) {
  {
    auto world = sign_in_started();
    world.browser->failure = "failed to open the browser: none";
    EXPECT_EQ(world.usecase->logout_usecase().error(), AppError::unexpected("failed to open the browser: none"));
    EXPECT_TRUE(world.credentials->file.has_value()) << "still signed in";
    EXPECT_EQ(world.settings->bucket_deletions, 0);
  }
  {
    SignInWorld world;
    world.credentials->delete_error = "failed to delete credentials file: busy";
    EXPECT_EQ(world.usecase->logout_usecase().error(),
              AppError::unexpected("failed to delete credentials file: busy"));
    EXPECT_EQ(world.settings->bucket_deletions, 0);
    EXPECT_TRUE(world.download->events().empty());
  }
  {
    SignInWorld world;
    world.settings->delete_bucket_result = fail(ErrorKind::TransFolderNotAccess);
    EXPECT_EQ(world.usecase->logout_usecase().error(), ErrorKind::TransFolderNotAccess);
    EXPECT_TRUE(world.download->events().empty());
    EXPECT_TRUE(world.sts->calls.empty());
  }
}

TEST(AuthUsecase, RefreshTokensIfNeededHandsANewTokenToTheStorageClient) {
  SignInWorld world;
  EXPECT_EQ(world.usecase->refresh_tokens_if_needed(), false);
  EXPECT_TRUE(world.storage->id_tokens.empty());

  world.credentials->refresh_if_needed_result = std::optional<std::string>("new-token");
  EXPECT_EQ(world.usecase->refresh_tokens_if_needed(), true);
  EXPECT_EQ(world.storage->id_tokens, Strings{"new-token"});

  world.storage->set_id_token_result = fail(ErrorKind::ErrLinkInvalid);
  EXPECT_EQ(world.usecase->refresh_tokens_if_needed().error(), ErrorKind::ErrLinkInvalid);
  world.credentials->refresh_if_needed_result = fail(ErrorKind::ErrMaintenanceMode);
  EXPECT_EQ(world.usecase->refresh_tokens_if_needed().error(), ErrorKind::ErrMaintenanceMode);
}

TEST(AuthUsecase, RefreshForceReturnsTheRefreshOutcomeUnchanged) {
  SignInWorld world;
  EXPECT_TRUE(world.usecase->refresh_force());
  world.credentials->refresh_result = fail(ErrorKind::ErrOffline);
  EXPECT_EQ(world.usecase->refresh_force().error(), ErrorKind::ErrOffline);
  EXPECT_EQ(world.credentials->calls(), (Strings{"refresh_token", "refresh_token"}));
}

}  // namespace
}  // namespace tarvo
