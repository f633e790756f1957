#include "util/clock.hpp"

#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(SystemSleeper, StopTokenCutsTheWaitShort) {
  StopToken stop;
  SystemSleeper sleeper;
  std::thread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(sleeper.sleep_for(std::chrono::hours(1), &stop));
  stopper.join();
  EXPECT_FALSE(sleeper.sleep_for(std::chrono::hours(1), &stop));  // already set: returns at once
  stop.reset();
  EXPECT_TRUE(sleeper.sleep_for(std::chrono::milliseconds(1), &stop));
}

// A wait for a condition of someone else's ends on that one's wake() or on the waiter's own stop.
TEST(StopToken, WaitUntilEndsOnTheConditionOrOnTheStop) {
  for (const bool by_stop : {false, true}) {
    StopToken token;
    std::atomic<bool> ready{false};
    std::optional<bool> waited;
    std::thread waiter([&] { waited = token.wait_until([&] { return ready.load(); }); });
    if (by_stop) {
      token.request_stop();
    } else {
      ready = true;
      token.wake();
    }
    waiter.join();
    EXPECT_EQ(waited, !by_stop) << (by_stop ? "stop" : "wake");
    EXPECT_EQ(token.stop_requested(), by_stop);
  }
}

// A linked token stops with its parent, also when the parent had stopped before it was made, and
// on its own without touching the parent.
TEST(LinkedStopToken, StopsWithItsParentAndAloneWithoutIt) {
  SystemSleeper sleeper;
  StopToken parent;
  {
    LinkedStopToken linked(parent);
    std::thread stopper([&] { parent.request_stop(); });
    EXPECT_FALSE(sleeper.sleep_for(std::chrono::hours(1), &linked));
    stopper.join();
    LinkedStopToken late(parent);
    EXPECT_TRUE(late.stop_requested());
  }
  parent.reset();
  LinkedStopToken linked(parent);
  linked.request_stop();
  EXPECT_FALSE(parent.stop_requested());
  EXPECT_TRUE(sleeper.sleep_for(std::chrono::milliseconds(1), &parent));
}

TEST(SystemBootClock, CountsAtLeastTheSteadyClockAndNeverGoesBack) {
  // On Linux the steady clock is CLOCK_MONOTONIC, which the boot clock runs ahead of by the time
  // spent suspended.
  const SystemBootClock clock;
  const auto steady = std::chrono::steady_clock::now().time_since_epoch();
  const auto first = clock.since_boot();
  EXPECT_GE(first, steady);
  EXPECT_GE(clock.since_boot(), first);
}

}  // namespace
}  // namespace tarvo
