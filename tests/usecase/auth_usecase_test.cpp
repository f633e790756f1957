/*
 * Drives sign-in, sign-out and token refresh of AuthUsecase against a SignInWorld of recording
 * fakes. A sign-in takes two calls: start_login stores a code verifier and leaves a sign-in
 * pending, then login_usecase takes the id token of the link, exchanges the verifier for a token
 * code and stores the set. The fakes append their calls in order, so comparing a whole list checks
 * the sequence and that nothing else was called. Failures are planted in a fake's members before
 * the call under test, and the tests then look at what was left untouched.
 */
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

// The claims the service documents, and no nonce claim.
const std::string kIdToken = testing::make_jwt(R"({"exp":1900000000,"sub":"user-1"})");

// start_login has opened the sign-in page: its code verifier is stored and its nonce awaited.
SignInWorld sign_in_started() {
  // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
  // cannot be used in a function that returns one.
  SignInWorld world;
  EXPECT_TRUE(world.usecase->start_login());
  return world;
}

TEST(AuthUsecase, ASignInStoresTheTokenSetPreparesStorageAndHandsOverTheUserId) {
  auto world = sign_in_started();
  ASSERT_TRUE(world.usecase->login_usecase(kIdToken, false));

  // The stored expiry is the exp claim as text, and the verifier that start_login wrote must still
  // be there after the token set is saved.
  EXPECT_EQ(world.credentials->file, stored_credentials(kIdToken, "token-code-1", "1900000000", "verifier-new"));
  // The first two calls belong to start_login, the rest to login_usecase: the verifier is loaded
  // before the exchange that needs it, and the token set is saved only after the exchange. The
  // extra parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(world.credentials->calls(), (Strings{"generate_nonce", "build_login_url nonce-1", "load_credential_info",
                                                 "get_token_code verifier-new", "save_token_set"}));
  EXPECT_FALSE(world.credentials->pending) << "the sign-in is no longer pending";
  EXPECT_EQ(world.internal_api->id_tokens, Strings{kIdToken});
  EXPECT_EQ(world.sts->calls, Strings{"set_bucket_info ap-northeast-1"});
  EXPECT_EQ(world.storage->id_tokens, Strings{kIdToken});
  // With false as the second argument no monitor is started; the events end with the cleared stop
  // request.
  EXPECT_EQ(world.download->events(), (Strings{"set_user_id user-1", "clear_stop_requested"}));

  // The sign-in is over: the same link again is refused.
  EXPECT_EQ(world.usecase->login_usecase(kIdToken, false).error(), ErrorKind::ErrValidation);
}

// The pending sign-in and the exchange with its code verifier bind the link to it; a nonce claim,
// when the token carries one, must be the pending sign-in's.
TEST(AuthUsecase, ALinkIsTakenWithOrWithoutTheNonceClaim) {
  struct Case {
    std::string name;
    std::string id_token;
    // Empty when the link must be accepted.
    std::optional<AppError> error;
  };
  // The fake's first nonce is "nonce-1", so only that value matches. A nonce claim that is present
  // but empty or not a string is refused; it does not count as absent.
  const std::vector<Case> cases = {
      {"no nonce claim", kIdToken, std::nullopt},
      {"the pending sign-in's nonce", testing::make_jwt(R"({"exp":1900000000,"sub":"user-1","nonce":"nonce-1"})"),
       std::nullopt},
      {"another sign-in's nonce", testing::make_jwt(R"({"exp":1900000000,"sub":"user-1","nonce":"nonce-2"})"),
       ErrorKind::ErrValidation},
      {"a nonce that is no text", testing::make_jwt(R"({"exp":1900000000,"sub":"user-1","nonce":1})"),
       ErrorKind::ErrValidation},
      {"an empty nonce", testing::make_jwt(R"({"exp":1900000000,"sub":"user-1","nonce":""})"),
       ErrorKind::ErrValidation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each row, since an accepted link ends the pending sign-in and would make the
    // next row fail for the wrong reason.
    auto world = sign_in_started();
    const auto result = world.usecase->login_usecase(c.id_token, false);
    if (!c.error) {
      ASSERT_TRUE(result) << result.error().debug();
      EXPECT_EQ(world.credentials->file, stored_credentials(c.id_token, "token-code-1", "1900000000", "verifier-new"));
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), *c.error);
    EXPECT_TRUE(world.internal_api->id_tokens.empty()) << "a refused link reaches no service";
    // A refusal must not use up the pending sign-in, or the right link could no longer complete
    // it.
    EXPECT_TRUE(world.credentials->pending);
  }
}

// The flag passed to login_usecase decides whether monitoring is considered at all; whether it
// then starts depends on the monitor already running.
TEST(AuthUsecase, ASignInWhileSignedInStartsTheMonitorOnlyWhenItIsNotRunning) {
  auto world = sign_in_started();
  ASSERT_TRUE(world.usecase->login_usecase(kIdToken, true));
  EXPECT_EQ(world.download->events(),
            (Strings{"set_user_id user-1", "clear_stop_requested", "start_periodic_monitoring 1800"}));
  EXPECT_EQ(world.download->monitor_starts(), 1);

  // The first link ended its sign-in, so a second one has to be started before login_usecase
  // accepts a token again.
  ASSERT_TRUE(world.usecase->start_login());
  ASSERT_TRUE(world.usecase->login_usecase(kIdToken, true));
  EXPECT_EQ(world.download->monitor_starts(), 1);  // already running: nothing more
}

// Every refused or failing link, sent to a user who is signed in and has started a new sign-in:
// what it reports, and whether the stored sign-in survives it. Only a failure after the new token
// set was stored deletes the file.
TEST(AuthUsecase, LoginFailureMatrix) {
  struct Case {
    std::string name;
    // Runs after start_login and before login_usecase, so it can alter what the pending sign-in
    // left behind, such as the code verifier.
    std::function<void(SignInWorld&)> arrange;
    std::string id_token;
    AppError error;
    // True when the stored credentials file must be gone after the failure.
    bool deletes;
  };
  using namespace std::chrono_literals;
  // The expected errors show what is passed on and what is translated. Failures to get the storage
  // location, offline or not found, both become ErrRetry, while an offline storage client turns
  // into an unexpected error with the text "offline". The column in the missing exp text is the
  // end of the payload: {"sub":"user-1"} is 16 characters long.
  const std::vector<Case> cases = {
      {"garbage token", [](SignInWorld&) {}, "garbage", ErrorKind::ErrValidation, false},
      {"token for another nonce", [](SignInWorld&) {},
       testing::make_jwt(R"({"exp":1900000000,"sub":"user-1","nonce":"nonce-of-someone-else"})"),
       ErrorKind::ErrValidation, false},
      {"sign-in pending for over 30 minutes", [](SignInWorld& w) { w.clock->advance(30min + 1s); }, kIdToken,
       ErrorKind::ErrValidation, false},
      {"unreadable credentials file",
       [](SignInWorld& w) { w.credentials->load_error = "Failed to decrypt credentials file: bad"; }, kIdToken,
       AppError::unexpected("Failed to decrypt credentials file: bad"), false},
      {"code verifier gone", [](SignInWorld& w) { w.credentials->file->code_verifier.reset(); }, kIdToken,
       AppError::unexpected("code_verifier not found"), false},
      {"token exchange", [](SignInWorld& w) { w.credentials->token_code_error = "HTTP error: 400 Bad Request"; },
       kIdToken, AppError::unexpected("HTTP error: 400 Bad Request"), false},
      {"blank token code", [](SignInWorld& w) { w.credentials->token_code = " \t"; }, kIdToken,
       AppError::unexpected("token_code must not be empty"), false},
      {"token without expiry", [](SignInWorld&) {}, testing::make_jwt(R"({"sub":"user-1"})"),
       AppError::unexpected("missing field `exp` at line 1 column 16"), false},
      {"token without user id", [](SignInWorld&) {}, testing::make_jwt(R"({"exp":1900000000})"),
       AppError::unexpected("sub field not found in id_token"), false},
      {"storage location offline", [](SignInWorld& w) { w.internal_api->bucket_info = fail(ErrorKind::ErrOffline); },
       kIdToken, ErrorKind::ErrRetry, false},
      {"storage location not found",
       [](SignInWorld& w) { w.internal_api->bucket_info = fail(ErrorKind::WarningHttpNotFound); }, kIdToken,
       ErrorKind::ErrRetry, false},
      {"token set not stored", [](SignInWorld& w) { w.credentials->save_token_set_error = "write temp error: x"; },
       kIdToken, AppError::unexpected("write temp error: x"), false},
      {"first storage credentials",
       [](SignInWorld& w) { w.storage->set_id_token_result = fail(ErrorKind::ErrOffline); }, kIdToken,
       AppError::unexpected("offline"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInWorld world;
    // The user already has a full token set, so the test can tell a refused link from one that
    // damages the existing sign-in.
    world.credentials->file = stored_credentials("signed-in-token", "signed-in-code", "1800000600", "old-verifier");
    ASSERT_TRUE(world.usecase->start_login());
    c.arrange(world);
    // Taken after start_login and the row's change, so it holds the new verifier, or none in the
    // row that removes it. An earlier snapshot would differ even when login_usecase wrote nothing.
    const auto before = world.credentials->file;
    const auto result = world.usecase->login_usecase(c.id_token, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error) << result.error().debug();
    // Counted apart from the file's content, so a file deleted and written again would also be
    // noticed.
    EXPECT_EQ(world.credentials->deletions(), c.deletes ? 1 : 0);
    if (c.deletes) {
      EXPECT_FALSE(world.credentials->file.has_value());
    } else {
      EXPECT_EQ(world.credentials->file, before) << "the stored sign-in and the code verifier are untouched";
      EXPECT_TRUE(world.credentials->pending) << "the genuine link may still come";
    }
    EXPECT_TRUE(world.download->events().empty()) << "a failed sign-in hands nothing to the download engine";
  }
}

TEST(AuthUsecase, ARefusedLinkLeavesThePendingSignInForTheGenuineOne) {
  auto world = sign_in_started();
  // A well-formed token with the wrong nonce, followed by text that is no token: both kinds of
  // refusal have to leave the pending sign-in alone.
  const std::string forged = testing::make_jwt(R"({"exp":1900000000,"sub":"intruder","nonce":"guessed"})");
  EXPECT_EQ(world.usecase->login_usecase(forged, false).error(), ErrorKind::ErrValidation);
  EXPECT_EQ(world.usecase->login_usecase("garbage", false).error(), ErrorKind::ErrValidation);

  // 29 minutes keeps the pending sign-in inside its limit; the failure matrix shows it refused at
  // 30 minutes and one second.
  world.clock->advance(std::chrono::minutes(29));
  ASSERT_TRUE(world.usecase->login_usecase(kIdToken, false));
  EXPECT_EQ(world.credentials->file, stored_credentials(kIdToken, "token-code-1", "1900000000", "verifier-new"));
  EXPECT_EQ(world.internal_api->id_tokens, Strings{kIdToken}) << "refused links reach no service";
}

TEST(AuthUsecase, ALinkWithoutAPendingSignInIsRefusedAndChangesNothing) {
  SignInWorld world;
  // A code verifier in the file does not by itself make a sign-in pending; start_login has to have
  // run.
  world.credentials->file = stored_credentials(std::nullopt, std::nullopt, std::nullopt, "verifier-1");
  EXPECT_EQ(world.usecase->login_usecase(kIdToken, false).error(), ErrorKind::ErrValidation);
  // The refusal comes before the credentials are even loaded.
  EXPECT_TRUE(world.credentials->calls().empty());
  EXPECT_EQ(world.credentials->file, stored_credentials(std::nullopt, std::nullopt, std::nullopt, "verifier-1"));

  // A sign-out ends a pending sign-in.
  ASSERT_TRUE(world.usecase->start_login());
  ASSERT_TRUE(world.usecase->logout_usecase());
  EXPECT_EQ(world.usecase->login_usecase(kIdToken, false).error(), ErrorKind::ErrValidation);
  // Covers both refusals above, the one with no sign-in started and the one after the sign-out.
  EXPECT_TRUE(world.internal_api->id_tokens.empty());
}

TEST(AuthUsecase, StartLoginOpensAFreshSignInPage) {
  SignInWorld world;
  ASSERT_TRUE(world.usecase->start_login());
  EXPECT_EQ(world.browser->opened, Strings{"https://api.example/getLogin?nonce=nonce-1&codeChallenge=c"});
  // The verifier has to be stored by the time the page is open, because login_usecase later reads
  // it back for the exchange.
  EXPECT_EQ(world.credentials->file->code_verifier, "verifier-new");

  world.browser->failure = "failed to open the browser: no handler";
  EXPECT_EQ(world.usecase->start_login().error(), AppError::unexpected("failed to open the browser: no handler"));
  // The browser failure is still planted here, yet the URL error is the one reported: the login
  // URL is built before the browser is asked to open it.
  world.credentials->login_url_error = "url parse error: bad";
  EXPECT_EQ(world.usecase->start_login().error(), AppError::unexpected("url parse error: bad"));
}

TEST(AuthUsecase, LogoutForgetsEverythingInOrder) {
  SignInWorld world;
  world.credentials->file = stored_credentials(kIdToken, "code", "1900000000", "verifier-1");
  // Lets the test see the monitor go from running to stopped, not merely a recorded stop call.
  world.download->set_monitor_running(true);
  ASSERT_TRUE(world.usecase->logout_usecase());
  EXPECT_EQ(world.browser->opened, Strings{"https://api.example/logout?appRedirectUrl=x"});
  EXPECT_FALSE(world.credentials->file.has_value());
  EXPECT_EQ(world.settings->bucket_deletions, 1);
  // Monitoring stops before the cached values are reset, so the monitor is not left running on
  // values that are being cleared.
  EXPECT_EQ(world.download->events(), (Strings{"stop_periodic_monitoring", "reset_cached_values"}));
  EXPECT_FALSE(world.download->monitor_running());
  EXPECT_EQ(world.sts->calls, Strings{"clear"});
}

// Each block makes a later step fail and checks that the steps after it did not happen. Together
// they fix the order: the browser's logout page, the credentials file, the stored bucket, the
// download engine, and last the storage credentials.
TEST(AuthUsecase, LogoutStopsAtItsFirstFailure) {
  {
    auto world = sign_in_started();
    world.browser->failure = "failed to open the browser: none";
    EXPECT_EQ(world.usecase->logout_usecase().error(), AppError::unexpected("failed to open the browser: none"));
    EXPECT_TRUE(world.credentials->file.has_value()) << "still signed in";
    // The browser failed first, so neither the credentials nor the bucket setting may be touched.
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
  // Comparing the result with a bool checks two things at once, since a failed result equals
  // neither true nor false. False means no new token was needed, and then the storage client is
  // left alone.
  EXPECT_EQ(world.usecase->refresh_tokens_if_needed(), false);
  EXPECT_TRUE(world.storage->id_tokens.empty());

  world.credentials->refresh_if_needed_result = std::optional<std::string>("new-token");
  EXPECT_EQ(world.usecase->refresh_tokens_if_needed(), true);
  EXPECT_EQ(world.storage->id_tokens, Strings{"new-token"});

  // The refresh still yields "new-token" here, so the call gets as far as the storage client and
  // returns that client's error.
  world.storage->set_id_token_result = fail(ErrorKind::ErrLinkInvalid);
  EXPECT_EQ(world.usecase->refresh_tokens_if_needed().error(), ErrorKind::ErrLinkInvalid);
  // Both failures are now planted; the refresh comes first, so its error is the one returned.
  world.credentials->refresh_if_needed_result = fail(ErrorKind::ErrMaintenanceMode);
  EXPECT_EQ(world.usecase->refresh_tokens_if_needed().error(), ErrorKind::ErrMaintenanceMode);
}

TEST(AuthUsecase, RefreshForceReturnsTheRefreshOutcomeUnchanged) {
  SignInWorld world;
  EXPECT_TRUE(world.usecase->refresh_force());
  world.credentials->refresh_result = fail(ErrorKind::ErrOffline);
  EXPECT_EQ(world.usecase->refresh_force().error(), ErrorKind::ErrOffline);
  // Each call goes straight to refresh_token, without the check for need that
  // refresh_tokens_if_needed makes, and a failure does not trigger a second attempt.
  EXPECT_EQ(world.credentials->calls(), (Strings{"refresh_token", "refresh_token"}));
}

}  // namespace
}  // namespace tarvo
