/*
 * Tests how a deep link carries a sign-in into the program, from recognising the scheme to using
 * the token a single time. Plain tests call the parsing and argument helpers directly. The fixture
 * tests prepare a sign-in state, pass arguments to handle_deep_link, wait for the task pool and
 * compare what the shell, download, credential and server fakes recorded. The flags object is
 * shared between handler and tests and shows whether monitoring still waits for the tray or for
 * the first saved settings. The last test passes an unused link on through an encrypted file.
 */
#include "adapters/deeplink.hpp"

#include <gtest/gtest.h>

#include "support/download_fakes.hpp"
#include "support/local_store_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/sign_in_fakes.hpp"
#include "usecase/model/credentials_info.hpp"
#include "usecase/repository/translation_repository.hpp"

namespace tarvo {
namespace {

// The scheme's letters compare regardless of case; everything else byte for byte.
TEST(DeepLinkPrefix, IsTheSchemeInAnyLetterCase) {
  EXPECT_TRUE(has_deep_link_prefix("zarorarodozevuv.tarvo://callback?idToken=x"));
  EXPECT_TRUE(has_deep_link_prefix("zarorarodozevuv.tarvo://"));
  EXPECT_TRUE(has_deep_link_prefix("Zarorarodozevuv.Tarvo://callback?idToken=x"));
  EXPECT_TRUE(has_deep_link_prefix("ZARORARODOZEVUV.TARVO://callback?idToken=x"));
  // Near misses are no links: one missing slash or a hyphen in place of the dot is enough to fail.
  EXPECT_FALSE(has_deep_link_prefix("zarorarodozevuv.tarvo:/"));
  EXPECT_FALSE(has_deep_link_prefix("zarorarodozevuv-tarvo://"));
  EXPECT_FALSE(has_deep_link_prefix("/usr/bin/tarvo"));
  EXPECT_FALSE(has_deep_link_prefix(""));
}

// Names are percent-decoded before they are compared, so id%54oken counts as idToken (%54 is T).
// Both idToken and idtoken match, but IDTOKEN does not: the name, unlike the scheme, is not
// compared regardless of case. Among matching pairs the position decides, not the spelling.
TEST(DeepLinkIdToken, TakesTheFirstPairNamedIdToken) {
  struct Case {
    const char* link;
    std::optional<std::string> token;
  };
  // A pair without a value, or a name without an equals sign, gives an empty token, which differs
  // from no token at all. In values a plus becomes a space and %2B a plus, so a+b%2Bc gives "a
  // b+c". Text after # is not part of the query.
  const Case cases[] = {
      {"zarorarodozevuv.tarvo://callback?idToken=abc.def.ghi", "abc.def.ghi"},
      {"zarorarodozevuv.tarvo://callback?idtoken=abc", "abc"},
      {"zarorarodozevuv.tarvo://callback?state=s&idtoken=first&idToken=second", "first"},
      {"zarorarodozevuv.tarvo://callback?idToken=first&idtoken=second", "first"},
      {"zarorarodozevuv.tarvo://callback?idToken=a+b%2Bc", "a b+c"},
      {"zarorarodozevuv.tarvo://callback?id%54oken=decoded-name", "decoded-name"},
      {"zarorarodozevuv.tarvo://callback?&&idToken=", ""},
      {"zarorarodozevuv.tarvo://callback?idToken", ""},
      {"zarorarodozevuv.tarvo://?idToken=no-host", "no-host"},
      {"zarorarodozevuv.tarvo://callback/path?x=1&idToken=t#fragment", "t"},
      {"zarorarodozevuv.tarvo://callback?IDTOKEN=x", std::nullopt},
      {"zarorarodozevuv.tarvo://callback?id_token=x&token=y", std::nullopt},
      {"zarorarodozevuv.tarvo://callback", std::nullopt},
      {"zarorarodozevuv.tarvo://callback?a=1#idToken=x", std::nullopt},
  };
  for (const auto& c : cases) {
    // Two layers: the outer result tells whether the link could be parsed, the inner optional
    // whether it held a token. A well-formed link without a token is therefore not an error here.
    auto token = deep_link_id_token(c.link);
    ASSERT_TRUE(token) << c.link;
    EXPECT_EQ(*token, c.token) << c.link;
  }
}

TEST(DeepLinkIdToken, AMalformedLinkIsAnErrorThatNamesNeitherLinkNorToken) {
  // The links fail for a port above 65535, an unclosed IPv6 bracket and an embedded NUL. The third
  // needs its explicit length: 53 bytes before the NUL, the NUL and 14 bytes after it make 68.
  // Without the length the string would end at the NUL and be an ordinary link.
  for (const std::string& link :
       {std::string("zarorarodozevuv.tarvo://host:99999/?idToken=secret-token"),
        std::string("zarorarodozevuv.tarvo://[::1/?idToken=secret-token"),
        std::string("zarorarodozevuv.tarvo://callback?idToken=secret-token\0&idToken=other", 68)}) {
    auto token = deep_link_id_token(link);
    ASSERT_FALSE(token) << link;
    EXPECT_FALSE(token.error().empty());
    EXPECT_EQ(token.error().find("secret"), std::string::npos) << token.error();
    EXPECT_EQ(token.error().find("zarorarodozevuv"), std::string::npos) << token.error();
  }
}

using testing::FakeShell;
using testing::LogCapture;
using testing::SignInWorld;
using testing::stored_credentials;
using Strings = std::vector<std::string>;

const std::string kIdToken = testing::make_jwt(R"({"exp":1900000000,"sub":"user-1"})");
// Must stay below kIdToken: variables at namespace scope in one source file are initialised in the
// order of their definitions.
const std::string kLink = "zarorarodozevuv.tarvo://callback?state=s&idToken=" + kIdToken;

// The deep-link sign-in over fakes of every service, with the running program's flags.
class DeepLinkSignInTest : public ::testing::Test {
 protected:
  // With the tray marked as present, a first sign-in can start monitoring at once; the test for a
  // missing tray clears the flag again.
  DeepLinkSignInTest() { flags_->tray_initialized = true; }

  // The user opened the sign-in page (not yet signed in, or signed in already), or is signed in.
  void sign_in_started() { ASSERT_TRUE(world_.usecase->start_login()); }
  // Writes the fake's stored file directly, so the preparation leaves no entry in the recorded
  // credential calls that tests compare.
  void signed_in() { world_.credentials->file = stored_credentials("old-token", "code", "1", "verifier-1"); }
  // The credentials must be in place first, so that the sign-in starts for a user who already has
  // some.
  void signed_in_and_sign_in_started() {
    signed_in();
    sign_in_started();
  }

  // The one message for every refusal tested here, whether the link is malformed, too long,
  // without a token or not expected. The user sees no reason; where a test checks for one, it is
  // in the log.
  MessageObject refusal() const {
    return {MessageCode::ErrValidation, testing::english_text("MSG_ERR_VALIDATION"),
            message_kind(MessageCode::ErrValidation), MessagePlace::Dialog};
  }

  void saved_settings(bool initial_login_settings_saved) {
    FolderSetting setting;
    setting.initial_login_settings_saved = initial_login_settings_saved;
    world_.settings->folder_setting = setting;
  }

  // Handles the argument and waits for the sign-in it may have started.
  void handle(std::string_view argument) {
    // The sign-in may run on the pool, so without the wait the expectations of a test would race
    // with it.
    handle_deep_link(context_, tasks_, argument);
    tasks_.wait_idle();
  }

  // The two shell calls, in this order, with which a completed sign-in updates the tray.
  Strings signed_in_tray() const {
    return {"update_tray_icon_and_tooltip normal " + testing::english_text("TOOL_TIP_STATUS_NORMAL"),
            "refresh_tray_menu"};
  }

  SignInWorld world_;
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
  std::shared_ptr<AppStateFlags> flags_ = std::make_shared<AppStateFlags>();
  TaskPool tasks_{2};
  // Built from the members above, which must therefore be declared before it. It gets the same
  // fakes and flags that the tests inspect, so a change made by a test after construction is seen
  // by the handler.
  DeepLinkContext context_{world_.credentials, world_.settings,  world_.usecase,
                           world_.download,    shell_,           flags_,
                           testing::english_translator()};
  // Captured records read as level, space, message and line feed, which is the form the tests
  // compare.
  LogCapture log_{"adapters::deeplink"};
};

TEST_F(DeepLinkSignInTest, ArgumentsWithoutThePrefixAreIgnoredSilently) {
  signed_in();
  for (const char* argument : {"/usr/bin/zarorarodozevuv-tarvo", "zarorarodozevuv.tarvo:/callback?idToken=x",
                               "zarorarodozevuv-tarvo://callback?idToken=x", ""}) {
    // Ordinary program arguments come this way too, so not even the window may be brought forward
    // for them.
    handle(argument);
  }
  EXPECT_TRUE(shell_->calls().empty());
  EXPECT_TRUE(world_.credentials->calls().empty());
  EXPECT_EQ(log_.text(), "");
}

TEST_F(DeepLinkSignInTest, AnUnusableLinkBringsTheWindowForwardAndIsDroppedWithARecord) {
  sign_in_started();
  handle("zarorarodozevuv.tarvo://host:99999/?idToken=secret-token");
  handle("zarorarodozevuv.tarvo://callback");
  handle("zarorarodozevuv.tarvo://callback?IDTOKEN=secret-token");

  // Each link with the right scheme brings the window forward before its refusal is shown, hence
  // three pairs of calls for three links.
  EXPECT_EQ(shell_->calls(), (Strings{"show_main_window", "show_message_dialog", "show_main_window",
                                      "show_message_dialog", "show_main_window", "show_message_dialog"}));
  EXPECT_EQ(shell_->messages(), (std::vector<MessageObject>{refusal(), refusal(), refusal()}));
  // Only the first link fails to parse. The other two parse but hold no accepted token name, so
  // they leave the same record twice in a row.
  const std::string log = log_.text();
  EXPECT_TRUE(log.starts_with("error failed to parse deep link url: ")) << log;
  EXPECT_NE(log.find("error deep link url does not include idToken\nerror deep link url does not include idToken\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_EQ(log.find("zarorarodozevuv"), std::string::npos) << log;
  // Both calls come from sign_in_started; the three links added none.
  EXPECT_EQ(world_.credentials->calls(), (Strings{"generate_nonce", "build_login_url nonce-1"})) << "no sign-in run";
  EXPECT_FALSE(flags_->awaiting_initial_settings);
}

TEST_F(DeepLinkSignInTest, AnOversizedLinkIsRefusedBeforeItIsRead) {
  sign_in_started();
  // The padding is sized so that link and padding together are one byte over the limit. Dropping 5
  // of its bytes makes room for "&pad=" and keeps the total at limit + 1; dropping 6 gives exactly
  // the limit. This needs kLink to be at least 5 bytes shorter than the limit, or substr would
  // start past the end.
  const std::string padding(kMaxArgumentBytes - kLink.size() + 1, 'x');
  handle(kLink + "&pad=" + padding.substr(5));  // one byte over: the link itself is never parsed
  EXPECT_EQ(shell_->messages(), std::vector<MessageObject>{refusal()});
  EXPECT_EQ(log_.text(), fmt::format("error deep link refused: longer than {} bytes\n", kMaxArgumentBytes));
  EXPECT_TRUE(world_.internal_api->id_tokens.empty());

  // The refusal above did not use up the pending sign-in, so the same token is still accepted now.
  handle(kLink + "&pad=" + padding.substr(6));  // at the limit: taken
  EXPECT_EQ(world_.internal_api->id_tokens, Strings{kIdToken});
}

TEST(DeepLinkArguments, OversizedArgumentsAreNeitherKeptNorForwarded) {
  // The limit is inclusive: an argument of exactly that length stays, one byte more is dropped,
  // and the order of the rest is kept.
  const std::string at_limit(kMaxArgumentBytes, 'a');
  const std::string over_limit(kMaxArgumentBytes + 1, 'b');
  const std::vector<std::string> given = {"/usr/bin/program", at_limit, over_limit, "zarorarodozevuv.tarvo://x"};
  EXPECT_EQ(accepted_arguments(given), (Strings{"/usr/bin/program", at_limit, "zarorarodozevuv.tarvo://x"}));
}

// A restart (after an update before a download, say) starts the program anew: a link of this start
// must not come back on the new command line, where it would be read by every local user and taken
// a second time.
TEST(DeepLinkArguments, ARestartCarriesNoLink) {
  const std::vector<std::string> given = {"/usr/bin/program", "zarorarodozevuv.tarvo://callback?idToken=t",
                                          "--other", "ZARORARODOZEVUV.TARVO://callback?idToken=t",
                                          "zarorarodozevuv.tarvo://x"};
  EXPECT_EQ(restart_arguments(given), (Strings{"/usr/bin/program", "--other"}));
  // The first argument is the program name and stays even when it looks like a link, since a
  // restart needs something to run.
  EXPECT_EQ(restart_arguments(std::vector<std::string>{"zarorarodozevuv.tarvo://as-program-name"}),
            Strings{"zarorarodozevuv.tarvo://as-program-name"});
}

TEST_F(DeepLinkSignInTest, ALinkWhoseSchemeIsInCapitalsSignsIn) {
  sign_in_started();
  handle("ZARORARODOZEVUV.TARVO://callback?idToken=" + kIdToken);
  EXPECT_EQ(world_.internal_api->id_tokens, Strings{kIdToken});
  // The third value equals the exp claim of the token in the link.
  EXPECT_EQ(world_.credentials->file, stored_credentials(kIdToken, "token-code-1", "1900000000", "verifier-new"));
}

TEST_F(DeepLinkSignInTest, TheFirstTokenPairReachesTheSignInFormDecoded) {
  sign_in_started();
  // The signature part is never read, so it may carry the decoded characters.
  const std::string unsigned_token = kIdToken.substr(0, kIdToken.rfind('.') + 1);
  // The cut token keeps its header, payload and both dots, so the claims can still be read while
  // the last part shows the decoding.
  handle("zarorarodozevuv.tarvo://callback?idtoken=" + unsigned_token + "a+b%2Bc&idToken=second");
  EXPECT_EQ(world_.internal_api->id_tokens, Strings{unsigned_token + "a b+c"});
}

TEST_F(DeepLinkSignInTest, AFirstSignInWithSettingsSavedBeforeStartsTheMonitorWithARunAtOnce) {
  sign_in_started();
  saved_settings(true);
  Strings shell_at_kick;
  // Copies the shell calls at the moment of the kick. Comparing only the final list could not tell
  // whether the tray was updated before or after it.
  world_.download->on_kick = [&] { shell_at_kick = shell_->calls(); };
  handle(kLink);

  // The first two events also occur when no monitor starts. The second clear_stop_requested comes
  // only with a start that also kicks a run; the sign-in of a user already signed in starts the
  // monitor without either.
  EXPECT_EQ(world_.download->events(),
            (Strings{"set_user_id user-1", "clear_stop_requested", "clear_stop_requested",
                     "start_periodic_monitoring 1800", "kick_periodic_monitoring"}));
  EXPECT_FALSE(flags_->awaiting_initial_settings);
  EXPECT_FALSE(flags_->monitor_start_pending) << "consumed by the start";
  Strings expected_shell{"show_main_window"};
  for (auto& call : signed_in_tray()) expected_shell.push_back(call);
  EXPECT_EQ(shell_->calls(), expected_shell);
  // The tray shows the sign-in before the run starts, so it never covers the run's own status.
  EXPECT_EQ(shell_at_kick, expected_shell);
  EXPECT_EQ(log_.text(), "");
}

// The parameter tells whether the settings can be read: true gives settings whose flag is unset,
// false a failing read. The leading colons matter, because plain testing inside this namespace
// means the project's own test support.
class DeepLinkFirstSignInWithoutSavedSettings : public DeepLinkSignInTest,
                                                public ::testing::WithParamInterface<bool> {};

// Settings never saved since a sign-in, or settings that cannot be read.
TEST_P(DeepLinkFirstSignInWithoutSavedSettings, LeavesMonitoringToTheFirstSaveOfTheSettings) {
  sign_in_started();
  if (GetParam()) {
    saved_settings(false);
  } else {
    world_.settings->folder_setting = fail_unexpected("unreadable settings");
  }
  handle(kLink);
  // Both cases end alike: unreadable settings count as never saved, so no monitor starts and the
  // flag below records that the first save is awaited.
  EXPECT_EQ(world_.download->events(), (Strings{"set_user_id user-1", "clear_stop_requested"}));
  EXPECT_TRUE(flags_->awaiting_initial_settings);
  EXPECT_FALSE(flags_->monitor_start_pending);
  EXPECT_EQ(shell_->calls().back(), "refresh_tray_menu");
}

INSTANTIATE_TEST_SUITE_P(SettingsReadable, DeepLinkFirstSignInWithoutSavedSettings, ::testing::Bool());

TEST_F(DeepLinkSignInTest, AFirstSignInBeforeTheTrayExistsLeavesTheStartPending) {
  flags_->tray_initialized = false;
  sign_in_started();
  saved_settings(true);
  handle(kLink);
  // The start is owed, not lost: the flag keeps it until kick_monitoring_after_tray_init runs, and
  // no monitor event is recorded before that.
  EXPECT_TRUE(flags_->monitor_start_pending);
  EXPECT_EQ(world_.download->events(), (Strings{"set_user_id user-1", "clear_stop_requested"}));

  flags_->tray_initialized = true;  // what the shell does once its tray exists
  kick_monitoring_after_tray_init(*flags_, *world_.download);
  EXPECT_TRUE(world_.download->monitor_running());
}

TEST_F(DeepLinkSignInTest, ASignInWhileSignedInStartsTheMonitorWithoutARunAndKeepsTheFlags) {
  signed_in_and_sign_in_started();
  saved_settings(true);
  handle(kLink);
  // Whether the user had credentials before the link arrived decides between this start and the
  // one with a run at once.
  EXPECT_EQ(world_.download->events(),
            (Strings{"set_user_id user-1", "clear_stop_requested", "start_periodic_monitoring 1800"}));
  EXPECT_FALSE(flags_->awaiting_initial_settings);
  EXPECT_FALSE(flags_->monitor_start_pending);
  EXPECT_EQ(shell_->calls().back(), "refresh_tray_menu");
}

TEST_F(DeepLinkSignInTest, ARetryableFailureShowsTheRetryDialogAndLeavesTheTray) {
  sign_in_started();
  saved_settings(true);
  // An offline error from the server fake surfaces as the general retry message, not as a refusal
  // of the link, and no tray call follows.
  world_.internal_api->bucket_info = fail(ErrorKind::ErrOffline);
  handle(kLink);

  EXPECT_EQ(shell_->calls(), (Strings{"show_main_window", "show_message_dialog"}));
  EXPECT_EQ(shell_->messages(),
            (std::vector<MessageObject>{{MessageCode::ErrRetry, testing::english_text("MSG_ERR_RETRY"),
                                         MessageKind::Warning, MessagePlace::Dialog}}));
  EXPECT_FALSE(flags_->awaiting_initial_settings);
  EXPECT_FALSE(flags_->monitor_start_pending);
  EXPECT_EQ(log_.text(), "error login_usecase failed: retryable server error\n");
}

TEST_F(DeepLinkSignInTest, ALinkWithoutAPendingSignInIsRefusedAndTold) {
  // Credentials alone do not make a link welcome: no sign-in was started, so even a well-formed
  // token is refused and the stored ones stay.
  signed_in();
  handle(kLink);
  EXPECT_EQ(shell_->calls(), (Strings{"show_main_window", "show_message_dialog"}));
  EXPECT_EQ(shell_->messages(), std::vector<MessageObject>{refusal()});
  EXPECT_EQ(world_.credentials->file, stored_credentials("old-token", "code", "1", "verifier-1"));
  EXPECT_TRUE(world_.download->events().empty());
}

// A link that anyone could have sent reaches a signed-in user in the middle of a sign-in: the user
// stays signed in, is told, and the genuine link still completes the sign-in.
TEST_F(DeepLinkSignInTest, AGarbageLinkWhileSignedInLeavesTheSignIn) {
  signed_in_and_sign_in_started();
  const auto before = world_.credentials->file;
  // The first token is no JWT at all. The second is well formed, but its nonce differs from the
  // nonce-1 made when the sign-in started.
  handle("zarorarodozevuv.tarvo://callback?idToken=garbage");
  handle("zarorarodozevuv.tarvo://callback?idToken=" +
         testing::make_jwt(R"({"exp":1900000000,"sub":"intruder","nonce":"another-nonce"})"));
  EXPECT_EQ(world_.credentials->file, before);
  EXPECT_EQ(world_.credentials->deletions(), 0);
  EXPECT_EQ(shell_->messages(), (std::vector<MessageObject>{refusal(), refusal()}));
  EXPECT_TRUE(world_.credentials->is_logged_in());

  // Neither refusal ended the pending sign-in, so the genuine link still finds it.
  handle(kLink);
  EXPECT_EQ(world_.credentials->file, stored_credentials(kIdToken, "token-code-1", "1900000000", "verifier-new"));
  EXPECT_EQ(shell_->calls().back(), "refresh_tray_menu");
}

TEST_F(DeepLinkSignInTest, ALinkIsTakenOnce) {
  sign_in_started();
  handle(kLink);
  EXPECT_EQ(world_.internal_api->id_tokens, Strings{kIdToken});
  // The completed sign-in is no longer pending, so the second link is refused before its token
  // reaches the server fake.
  handle(kLink);
  EXPECT_EQ(world_.internal_api->id_tokens, Strings{kIdToken});
  EXPECT_EQ(shell_->messages(), std::vector<MessageObject>{refusal()});
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

class SignInLinkHandOver : public testing::LocalStoreTest {};

// An update's new version gets the unused link through a file only the user can read, never on its
// command line; it takes the link once.
TEST_F(SignInLinkHandOver, TheNewVersionTakesTheLinkOnceFromAPrivateEncryptedFile) {
  const std::string link = "zarorarodozevuv.tarvo://callback?idToken=secret-token";
  const auto folder = shared_storage_dir();
  // An empty folder is the normal case of a start without a hand-over and gives no link.
  EXPECT_EQ(take_handed_over_sign_in_link(*cipher_, folder), std::nullopt);
  ASSERT_TRUE(hand_over_sign_in_link(*cipher_, folder, link));

  // The file name is found by listing the folder. Exactly one entry also shows that writing leaves
  // no helper file behind.
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1U);
  EXPECT_EQ(std::filesystem::status(files[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(testing::read_file(files[0]).find("secret-token"), std::string::npos) << "stored encrypted";

  // Taking deletes the file, which is what makes the next attempt come back empty.
  EXPECT_EQ(take_handed_over_sign_in_link(*cipher_, folder), link);
  EXPECT_FALSE(std::filesystem::exists(files[0]));
  EXPECT_EQ(take_handed_over_sign_in_link(*cipher_, folder), std::nullopt);

  // Reuses the path of the hand-over with content the cipher did not write. It must be removed as
  // well, or it would be met again at each later attempt.
  testing::write_file(files[0], "not ours");
  EXPECT_EQ(take_handed_over_sign_in_link(*cipher_, folder), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(files[0])) << "an unreadable hand-over is dropped";
}

}  // namespace
}  // namespace tarvo
