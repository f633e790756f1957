#include "util/clock.hpp"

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

}  // namespace
}  // namespace tarvo
