/*
 * Checks that a pending monitor start outlives a call made before the tray exists and is used up
 * by the first call after it, so that further calls start nothing.
 */
#include "adapters/shell_port.hpp"

#include <gtest/gtest.h>

#include "support/fake_download_control.hpp"

namespace tarvo {
namespace {

using testing::FakeDownloadControl;

TEST(KickMonitoringAfterTrayInit, StartsAndKicksOncePerPendingRequestOnceTheTrayExists) {
  AppStateFlags flags;
  FakeDownloadControl download;
  flags.monitor_start_pending = true;

  kick_monitoring_after_tray_init(flags, download);  // no tray yet: the request stays pending
  EXPECT_TRUE(download.events().empty());
  EXPECT_TRUE(flags.monitor_start_pending);

  flags.tray_initialized = true;
  kick_monitoring_after_tray_init(flags, download);
  kick_monitoring_after_tray_init(flags, download);  // the request was consumed
  // Two calls leave one set of events, in this order: the stop request is cleared before the
  // monitor starts, and the kick comes last.
  EXPECT_EQ(download.events(), (std::vector<std::string>{"clear_stop_requested", "start_periodic_monitoring 1800",
                                                         "kick_periodic_monitoring"}));
  EXPECT_FALSE(flags.monitor_start_pending);
}

}  // namespace
}  // namespace tarvo
