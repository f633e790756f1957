/*
 * Sends resume and unlock events to a ResumeUnlockHandler built over recording fakes, then checks
 * which calls the fakes received and what was logged. HandlerWorld owns the fakes, a worker pool
 * and a fake clock, and its event() waits for the pool, so a test can read the records straight
 * after it. The debounce suite moves the clock between events. The other tests send one event each
 * and set the fakes' results or failures before it.
 */
#include "usecase/resume_unlock_handler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "support/fake_time.hpp"
#include "support/log_capture.hpp"
#include "support/sign_in_fakes.hpp"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kLogModule = "usecase::resume_unlock_handler";

// A signed-in user (or not), the sign-in fakes, and a handler over them on a one-worker pool.
struct HandlerWorld {
  explicit HandlerWorld(bool signed_in = true) {
    // Runs after the handler is built, yet still takes effect because the handler was given the
    // same credentials object. With signed_in false the file stays unset, which is the signed-out
    // state.
    if (signed_in) sign_in.credentials->file = testing::stored_credentials("id-token-1", "code", "9999999999", "v");
  }

  // Delivers one event and waits until its handling (if any) is done.
  void event() {
    handler.on_resume_or_unlock();
    // Without this wait a test could read the fakes before the pool had run the work.
    workers->wait_idle();
  }
  long kicks() const {
    const auto events = sign_in.download->events();
    // Compares whole entries, so "start_periodic_monitoring 1800" is not counted.
    return std::ranges::count(events, std::string("kick_periodic_monitoring"));
  }

  // The handler's initializer reads the three members above it, so they must stay declared before
  // it; it is also destroyed first.
  testing::SignInWorld sign_in;
  std::shared_ptr<TaskPool> workers = std::make_shared<TaskPool>(1);
  std::shared_ptr<testing::FakeBootClock> clock = std::make_shared<testing::FakeBootClock>();
  ResumeUnlockHandler handler{
      {sign_in.credentials, sign_in.usecase, sign_in.storage, sign_in.download}, workers, clock};
};

struct DebounceCase {
  const char* name;
  std::vector<std::chrono::milliseconds> event_times;  // from the first event
  // How many events should be accepted; the others must each leave a skip record.
  long handled;

  // Found by GoogleTest through argument-dependent lookup, so a failing case prints its name
  // instead of raw bytes.
  friend void PrintTo(const DebounceCase& debounce_case, std::ostream* out) { *out << debounce_case.name; }
};

class ResumeUnlockDebounce : public ::testing::TestWithParam<DebounceCase> {};

// An accepted event shows as one kick and a dropped one as one log record. For 0 s, 6 s and 12 s
// the middle event is dropped and the last is 12 s past the accepted one, giving 2 kicks and 1
// record.
TEST_P(ResumeUnlockDebounce, DropsEventsWithinTenSecondsOfTheLastAcceptedOne) {
  const testing::LogCapture log(kLogModule);
  HandlerWorld world;
  auto previous = 0ms;
  for (const auto at : GetParam().event_times) {
    // The times count from the first event but the clock takes steps: 0 s, 6 s, 12 s advances it
    // by 0, 6 and 6.
    world.clock->advance(at - previous);
    previous = at;
    world.event();
  }
  EXPECT_EQ(world.kicks(), GetParam().handled);
  const auto dropped = static_cast<long>(GetParam().event_times.size()) - GetParam().handled;
  const auto text = log.text();
  long records = 0;
  for (auto at = text.find("skip duplicated resume/unlock event within debounce window"); at != std::string::npos;
       at = text.find("skip duplicated", at + 1)) {
    ++records;
  }
  EXPECT_EQ(records, dropped);
}

// 9900 ms is still inside the window and exactly 10 s is outside it, so these two cases pin the
// boundary.
INSTANTIATE_TEST_SUITE_P(
    Events, ResumeUnlockDebounce,
    ::testing::Values(DebounceCase{"ResumeFollowedByUnlockSecondsLater", {0ms, 3s}, 1},
                      // The window counts from the accepted event at 0 s, not from the dropped one.
                      DebounceCase{"AtZeroSixAndTwelveSeconds", {0ms, 6s, 12s}, 2},
                      DebounceCase{"JustUnderTenSeconds", {0ms, 9900ms}, 1},
                      DebounceCase{"ExactlyTenSeconds", {0ms, 10s}, 2}, DebounceCase{"AfterALongSleep", {0ms, 8h}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ElementsAre checks order as well: the user id is set and the stop request cleared before the
// monitor starts, and the kick comes last.
TEST(ResumeUnlockHandler, SignedInHandsTheSignInOnAndStartsAndKicksTheMonitor) {
  HandlerWorld world;
  world.event();
  EXPECT_THAT(world.sign_in.credentials->calls(),
              ElementsAre("refresh_token_if_needed", "load_credential_info", "user_id_from_id_token"));
  EXPECT_THAT(world.sign_in.storage->id_tokens, ElementsAre("id-token-1"));
  EXPECT_THAT(world.sign_in.download->events(),
              ElementsAre("set_user_id user-1", "clear_stop_requested", "start_periodic_monitoring 1800",
                          "kick_periodic_monitoring"));
  EXPECT_EQ(world.sign_in.download->monitor_starts(), 1);
}

TEST(ResumeUnlockHandler, ARunningMonitorIsKickedNotRestarted) {
  HandlerWorld world;
  world.sign_in.download->set_monitor_running(true);
  world.event();
  EXPECT_EQ(world.sign_in.download->monitor_starts(), 0);
  EXPECT_EQ(world.kicks(), 1);
}

// The empty lists show that the handler gives up before refreshing a token or loading the
// credential info.
TEST(ResumeUnlockHandler, SignedOutTouchesNothing) {
  const testing::LogCapture log(kLogModule);
  HandlerWorld world(/*signed_in=*/false);
  world.event();
  EXPECT_THAT(world.sign_in.credentials->calls(), IsEmpty());
  EXPECT_THAT(world.sign_in.storage->id_tokens, IsEmpty());
  EXPECT_THAT(world.sign_in.download->events(), IsEmpty());
  EXPECT_THAT(log.text(), HasSubstr("debug skip resume/unlock handling because user is not logged in"));
}

// The refreshed token is handed over at once and the stored one again after loading, hence two
// equal entries where a run without a refresh leaves one.
TEST(ResumeUnlockHandler, ADueTokenReachesTheStorageClientFromTheRefreshAndAgainFromTheStore) {
  HandlerWorld world;
  world.sign_in.credentials->refresh_if_needed_result = std::optional<std::string>("id-token-2");
  world.sign_in.credentials->file->id_token = "id-token-2";  // what the refresh stored
  world.event();
  EXPECT_THAT(world.sign_in.storage->id_tokens, ElementsAre("id-token-2", "id-token-2"));
  EXPECT_EQ(world.kicks(), 1);
}

// Neither hand-over is a precondition for monitoring, so an offline error in both must not stop
// the kick.
TEST(ResumeUnlockHandler, AFailedRefreshOrStorageHandOverStillStartsTheMonitor) {
  const testing::LogCapture log(kLogModule);
  HandlerWorld world;
  world.sign_in.credentials->refresh_if_needed_result = fail(ErrorKind::ErrOffline);
  world.sign_in.storage->set_id_token_result = fail(ErrorKind::ErrOffline);
  world.event();
  EXPECT_EQ(world.kicks(), 1);
  EXPECT_THAT(log.text(), IsEmpty());  // both outcomes are dropped without a record
}

// The user id is read after the token hand-over and before the first download call, so a failure
// here leaves storage updated and the download side untouched.
TEST(ResumeUnlockHandler, AnUnreadableUserIdLeavesTheMonitorAlone) {
  const testing::LogCapture log(kLogModule);
  HandlerWorld world;
  world.sign_in.credentials->user_id_error = "jwt decode error: no sub claim";
  world.event();
  EXPECT_THAT(world.sign_in.download->events(), IsEmpty());
  EXPECT_THAT(log.text(), HasSubstr("warning failed to load user_id on resume/unlock: jwt decode error: no sub claim"));
  EXPECT_THAT(world.sign_in.storage->id_tokens, ElementsAre("id-token-1"));  // the steps before it ran
}

// The failure text given to the fake must reach the log unchanged behind the handler's own prefix.
TEST(ResumeUnlockHandler, AFailedKickIsLogged) {
  const testing::LogCapture log(kLogModule);
  HandlerWorld world;
  world.sign_in.download->fail_kicks_with("send kick failed: sending on a closed channel");
  world.event();
  EXPECT_THAT(log.text(),
              HasSubstr("warning kick_periodic_monitoring failed: send kick failed: sending on a closed channel"));
}

}  // namespace
}  // namespace tarvo
