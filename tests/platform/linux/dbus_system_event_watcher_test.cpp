/*
 * Runs the watcher against mocks of logind and of two screen savers on private D-Bus buses, and
 * checks which events it reports and which it leaves out. A test starts the mocks, starts a
 * watcher on the buses' addresses, has signals sent, and waits until the record of events has
 * reached a given length. Comparisons cover the whole record since the start, so an unwanted event
 * shows up as an extra entry before the next expected one.
 */
#include "platform/linux/dbus_system_event_watcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <vector>

#include "support/fake_environment.hpp"
#include "support/log_capture.hpp"
#include "support/private_dbus.hpp"

namespace tarvo::platform {

// gtest looks this up in the namespace of SystemEvent, so it must stay outside the anonymous
// namespace below; in there it would not be found and failures would show raw values.
void PrintTo(SystemEvent event, std::ostream* out) { *out << (event == SystemEvent::Resumed ? "Resumed" : "Unlocked"); }

namespace {

using namespace std::chrono_literals;
using testing::DbusMock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::PrivateBus;
using enum SystemEvent;

constexpr const char* kLogindPath = "/org/freedesktop/login1";
// Ends with a slash because the session's id is appended to it.
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/";
// Both screen saver names serve twice: as the bus name a mock owns and as the interface of its
// signals.
constexpr const char* kGnomeName = "org.gnome.ScreenSaver";
constexpr const char* kFreedesktopName = "org.freedesktop.ScreenSaver";
// Only a broken watcher makes a test wait this long.
constexpr auto kEventDeadline = 20s;

// What the watcher reported, in order.
class RecordedEvents {
 public:
  // The listener keeps a pointer to this object, so the object must outlive the watcher. The tests
  // keep to this: the watcher is a local variable that goes before the record does.
  SystemEventWatcher::Listener listener() {
    return [this](SystemEvent event) {
      {
        // The lock ends before the waiting thread is woken, so that thread does not wake only to
        // wait for the mutex.
        std::lock_guard lock(mutex_);
        events_.push_back(event);
      }
      changed_.notify_all();
    };
  }
  // The events once there are at least `count` of them, or as they are at the deadline.
  std::vector<SystemEvent> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The count is the total since the start, not the number of new events. Events that came
    // before the call count too, as the condition is checked before the first wait. The result can
    // be longer than asked for, which is how surplus events are caught.
    changed_.wait_for(lock, kEventDeadline, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SystemEvent> events_;
};

// A desktop of mocks on private buses: logind on the "system" bus, both screen savers on the
// "session" bus. On one bus, signals reach the watcher in the order the test has them sent, so a
// later expected event proves that nothing was reported for the signals before it.
class DbusSystemEventWatcherTest : public ::testing::Test {
 protected:
  // With one bus, session_bus_ stays null and session_bus() falls back to the system bus, so all
  // three mocks share it. With two buses nothing orders a signal on one against a signal on the
  // other.
  void start_desktop(bool one_bus) {
    system_bus_ = started(PrivateBus::start());
    session_bus_ = one_bus ? nullptr : started(PrivateBus::start());
    if (HasFatalFailure()) return;
    logind_ = started(DbusMock::start(*system_bus_, "org.freedesktop.login1", {"--template", "logind"}));
    gnome_ = started(DbusMock::start(session_bus(), kGnomeName, {"--template", "gnome_screensaver"}));
    freedesktop_ = started(DbusMock::start(session_bus(), kFreedesktopName,
                                           {kFreedesktopName, "/org/freedesktop/ScreenSaver", kFreedesktopName}));
    if (HasFatalFailure()) return;
    // Sessions c1 (this process's, by its pid) and c2.
    for (const char* id : {"c1", "c2"}) {
      // Both sessions have the same user and seat, so only the id tells them apart.
      ASSERT_TRUE(
          logind_->control(kLogindPath, "AddSession", g_variant_new("(ssusb)", id, "seat0", 1000u, "user", TRUE)));
    }
    // The mocked method takes a process id and answers with c1 whatever the id is. This is what
    // makes c1 the test process's own session.
    ASSERT_TRUE(logind_->control(kLogindPath, "AddMethod",
                                 g_variant_new("(sssss)", "org.freedesktop.login1.Manager", "GetSessionByPID", "u", "o",
                                               "ret = dbus.ObjectPath('/org/freedesktop/login1/session/c1')")));
  }

  const PrivateBus& session_bus() const { return session_bus_ ? *session_bus_ : *system_bus_; }

  DbusSystemEventSources sources(std::map<std::string, std::string> environment = {}) const {
    return {system_bus_->address(), session_bus().address(), testing::fake_environment(std::move(environment))};
  }

  // Despite the name, true announces that a sleep is about to begin; only false means that it has
  // ended.
  void sleep_ends(bool going_to_sleep) {
    ASSERT_TRUE(logind_->emit(kLogindPath, "PrepareForSleep", g_variant_new_boolean(going_to_sleep)));
  }
  // Goes through a method call on the session, not a bare signal, so that the mock holds the state
  // as well. A watcher that starts later can then still find the session locked.
  void set_locked(const std::string& session, bool locked) {
    ASSERT_TRUE(system_bus_->call("org.freedesktop.login1", kSessionPath + session, "org.freedesktop.login1.Session",
                                  "SetLockedHint", g_variant_new("(b)", locked)));
  }
  void screen_saver(const DbusMock& mock, const char* path, bool active) {
    ASSERT_TRUE(mock.emit(path, "ActiveChanged", g_variant_new_boolean(active)));
  }

  template <typename T>
  std::unique_ptr<T> started(TextResult<std::unique_ptr<T>> result) {
    if (!result) {
      ADD_FAILURE() << result.error();
      return nullptr;
    }
    return std::move(*result);
  }

  // Members are destroyed in reverse order, so the mocks go before the buses they were started on.
  std::unique_ptr<PrivateBus> system_bus_;
  std::unique_ptr<PrivateBus> session_bus_;
  std::unique_ptr<DbusMock> logind_;
  std::unique_ptr<DbusMock> gnome_;
  std::unique_ptr<DbusMock> freedesktop_;
  RecordedEvents recorded_;
};

TEST_F(DbusSystemEventWatcherTest, ReportsTheEndOfASleepAndUnlocksFromLogindAndBothScreenSavers) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(/*one_bus=*/false));
  auto watcher = dbus_system_event_watcher(sources());
  watcher->start(recorded_.listener());

  sleep_ends(false);
  // Waits after each step, because the next signal may come over the other bus, where the order of
  // arrival would be open.
  EXPECT_THAT(recorded_.wait_for(1), ElementsAre(Resumed));
  set_locked("c1", true);
  set_locked("c1", false);
  EXPECT_THAT(recorded_.wait_for(2), ElementsAre(Resumed, Unlocked));
  // The lock has to come first: without it, the end of the screen saver would count as a mere wake
  // from blanking.
  screen_saver(*gnome_, "/org/gnome/ScreenSaver", true);
  screen_saver(*gnome_, "/org/gnome/ScreenSaver", false);
  EXPECT_THAT(recorded_.wait_for(3), ElementsAre(Resumed, Unlocked, Unlocked));
  screen_saver(*freedesktop_, "/org/freedesktop/ScreenSaver", true);
  screen_saver(*freedesktop_, "/org/freedesktop/ScreenSaver", false);
  EXPECT_THAT(recorded_.wait_for(4), ElementsAre(Resumed, Unlocked, Unlocked, Unlocked));
}

// A screen that wakes from blanking sends ActiveChanged(false) with no lock before it. On one bus,
// the resume that follows each step proves that the step reported nothing.
TEST_F(DbusSystemEventWatcherTest, AScreenSaverEndsAsAnUnlockOnlyAfterALockWasSeen) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(/*one_bus=*/true));
  auto watcher = dbus_system_event_watcher(sources());
  watcher->start(recorded_.listener());

  screen_saver(*gnome_, "/org/gnome/ScreenSaver", false);  // a wake without a lock
  screen_saver(*freedesktop_, "/org/freedesktop/ScreenSaver", false);
  sleep_ends(false);
  EXPECT_THAT(recorded_.wait_for(1), ElementsAre(Resumed));

  // A lock seen through logind makes the screen saver's end count, once.
  set_locked("c1", true);
  screen_saver(*gnome_, "/org/gnome/ScreenSaver", false);
  EXPECT_THAT(recorded_.wait_for(2), ElementsAre(Resumed, Unlocked));
  // The unlock just reported used up the lock, so the same signal now counts as a wake and only
  // the resume after it is recorded.
  screen_saver(*gnome_, "/org/gnome/ScreenSaver", false);
  sleep_ends(false);
  EXPECT_THAT(recorded_.wait_for(3), ElementsAre(Resumed, Unlocked, Resumed));

  // Once logind reported the unlock, the screen saver's end of the same unlock adds nothing.
  screen_saver(*freedesktop_, "/org/freedesktop/ScreenSaver", true);
  // The lock was seen through a screen saver and its end comes from logind: the sources share one
  // locked state, and whichever reports the end first clears it.
  set_locked("c1", false);
  EXPECT_THAT(recorded_.wait_for(4), ElementsAre(Resumed, Unlocked, Resumed, Unlocked));
  screen_saver(*freedesktop_, "/org/freedesktop/ScreenSaver", false);
  sleep_ends(false);
  EXPECT_THAT(recorded_.wait_for(5), ElementsAre(Resumed, Unlocked, Resumed, Unlocked, Resumed));
}

TEST_F(DbusSystemEventWatcherTest, GoingToSleepLockingAndAStartingScreenSaverReportNothing) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(/*one_bus=*/true));
  auto watcher = dbus_system_event_watcher(sources());
  watcher->start(recorded_.listener());

  sleep_ends(true);
  set_locked("c1", true);
  screen_saver(*gnome_, "/org/gnome/ScreenSaver", true);
  screen_saver(*freedesktop_, "/org/freedesktop/ScreenSaver", true);
  set_locked("c1", true);  // still locked: no change
  sleep_ends(false);
  EXPECT_THAT(recorded_.wait_for(1), ElementsAre(Resumed));
  // The unlock is reported once, although logind and both screen savers had announced a lock.
  set_locked("c1", false);
  EXPECT_THAT(recorded_.wait_for(2), ElementsAre(Resumed, Unlocked));
}

TEST_F(DbusSystemEventWatcherTest, ASessionLockedBeforeTheStartReportsItsUnlock) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(/*one_bus=*/true));
  // No watcher exists yet to hear of this lock. It has to find out the state when it starts, or
  // the unlock below would not follow a lock it knows of.
  set_locked("c1", true);
  auto watcher = dbus_system_event_watcher(sources());
  watcher->start(recorded_.listener());
  set_locked("c1", false);
  EXPECT_THAT(recorded_.wait_for(1), ElementsAre(Unlocked));
}

struct SessionCase {
  // Also becomes the test's name through the generator at the instantiation, so it must be unique
  // and hold only characters gtest accepts there.
  const char* name;
  std::map<std::string, std::string> environment;
  std::string own_session;
  std::string other_session;

  // As a friend it is found through its argument's type, so gtest prints the case's name instead
  // of its bytes.
  friend void PrintTo(const SessionCase& session_case, std::ostream* out) { *out << session_case.name; }
};

class DbusSystemEventWatcherSessionTest : public DbusSystemEventWatcherTest,
                                          public ::testing::WithParamInterface<SessionCase> {};

TEST_P(DbusSystemEventWatcherSessionTest, OnlyTheUnlockOfThisLoginSessionCounts) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(/*one_bus=*/true));
  auto watcher = dbus_system_event_watcher(sources(GetParam().environment));
  watcher->start(recorded_.listener());

  // The other session goes through a full lock and unlock first. If it counted, Unlocked would
  // stand before Resumed in the record.
  set_locked(GetParam().other_session, true);
  set_locked(GetParam().other_session, false);
  sleep_ends(false);
  EXPECT_THAT(recorded_.wait_for(1), ElementsAre(Resumed));
  set_locked(GetParam().own_session, true);
  set_locked(GetParam().own_session, false);
  EXPECT_THAT(recorded_.wait_for(2), ElementsAre(Resumed, Unlocked));
}

// In the first case the process id would lead to c1, yet XDG_SESSION_ID names c2: this shows that
// the variable wins. In the second it is not set, so c1 has to come from the lookup by process id.
INSTANTIATE_TEST_SUITE_P(Sessions, DbusSystemEventWatcherSessionTest,
                         ::testing::Values(SessionCase{"NamedByXdgSessionId", {{"XDG_SESSION_ID", "c2"}}, "c2", "c1"},
                                           SessionCase{"FoundByProcessId", {}, "c1", "c2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DbusSystemEventWatcherTest, SignalsFromOtherThanTheNamesOwnersAreIgnored) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(/*one_bus=*/true));
  // Without this lock the watcher would drop the screen savers' ends anyway, and the test could
  // not show that they are ignored because of their sender.
  set_locked("c1", true);
  auto watcher = dbus_system_event_watcher(sources());
  watcher->start(recorded_.listener());

  // Unlocks sent by a stranger, to all and to the watcher directly; then a real resume.
  system_bus_->emit_from_stranger("/org/gnome/ScreenSaver", kGnomeName, "ActiveChanged", g_variant_new("(b)", FALSE));
  system_bus_->emit_from_stranger("/org/freedesktop/ScreenSaver", kFreedesktopName, "ActiveChanged",
                                  g_variant_new("(b)", FALSE));
  // Builds the arguments of the standard PropertiesChanged signal: the interface, the changed
  // properties and the names of invalidated ones. g_variant_new uses up the builder, so it needs
  // no clearing, and the null stands for an empty list.
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_boolean(FALSE));
  system_bus_->emit_from_stranger(std::string(kSessionPath) + "c1", "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr));
  sleep_ends(false);
  EXPECT_THAT(recorded_.wait_for(1), ElementsAre(Resumed));

  // A resume sent by a stranger; then the real unlock (the session is still locked).
  system_bus_->emit_from_stranger(kLogindPath, "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  g_variant_new("(b)", FALSE));
  set_locked("c1", false);
  // If the stranger's resume had counted, a second Resumed would stand before Unlocked.
  EXPECT_THAT(recorded_.wait_for(2), ElementsAre(Resumed, Unlocked));
}

struct MissingSourceCase {
  const char* name;
  // When true, the bus can be reached but nobody owns logind's name on it; when false, the
  // connection itself fails.
  bool system_bus_reachable;
  const char* warning;

  friend void PrintTo(const MissingSourceCase& missing, std::ostream* out) { *out << missing.name; }
};

// Does not build on the fixture above, whose desktop comes with a logind.
class DbusSystemEventWatcherMissingSourceTest : public ::testing::TestWithParam<MissingSourceCase> {};

TEST_P(DbusSystemEventWatcherMissingSourceTest, WarnsAndStillReportsTheScreenSaver) {
  // Must exist before the watcher starts, so that warnings from the start are captured.
  const testing::LogCapture log("platform::system_events");
  auto session_bus = PrivateBus::start();
  ASSERT_TRUE(session_bus) << session_bus.error();
  auto system_bus = PrivateBus::start();  // without logind
  ASSERT_TRUE(system_bus) << system_bus.error();
  auto gnome = DbusMock::start(**session_bus, kGnomeName, {"--template", "gnome_screensaver"});
  ASSERT_TRUE(gnome) << gnome.error();
  // No bus listens at this path, so connecting to it fails.
  const std::string nowhere = "unix:path=" + (std::filesystem::temp_directory_path() / "tarvo-no-such-bus").string();

  RecordedEvents recorded;
  auto watcher = dbus_system_event_watcher({GetParam().system_bus_reachable ? (*system_bus)->address() : nowhere,
                                            (*session_bus)->address(), testing::fake_environment({})});
  watcher->start(recorded.listener());
  // With no logind to tell of a lock, the screen saver's own start has to be what makes its end
  // count as an unlock.
  ASSERT_TRUE((*gnome)->emit("/org/gnome/ScreenSaver", "ActiveChanged", g_variant_new_boolean(TRUE)));
  ASSERT_TRUE((*gnome)->emit("/org/gnome/ScreenSaver", "ActiveChanged", g_variant_new_boolean(FALSE)));
  EXPECT_THAT(recorded.wait_for(1), ElementsAre(Unlocked));
  EXPECT_THAT(log.text(), HasSubstr(GetParam().warning));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DbusSystemEventWatcherMissingSourceTest,
    ::testing::Values(MissingSourceCase{"NoSystemBus", false, "warning cannot connect to the system bus"},
                      MissingSourceCase{"NoLogind", true, "warning cannot find this login session"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DbusSystemEventWatcherTest, StopsAndStartsAgain) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(/*one_bus=*/true));
  auto watcher = dbus_system_event_watcher(sources());
  watcher->start(recorded_.listener());
  watcher->start(recorded_.listener());  // already running: nothing changes
  watcher->stop();
  // A second stop has nothing left to stop and must not get in the way of the next start.
  watcher->stop();
  watcher->start(recorded_.listener());
  sleep_ends(false);
  // One resume is expected for one signal: a subscription left over from the earlier starts would
  // report it again.
  EXPECT_THAT(recorded_.wait_for(1), ElementsAre(Resumed));
}

}  // namespace
}  // namespace tarvo::platform
