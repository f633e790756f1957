#include "util/ordered_pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tarvo {
namespace {

using namespace std::chrono_literals;

struct Width {
  std::string name;
  std::size_t width;
};

class OrderedPipelineTest : public ::testing::TestWithParam<Width> {};

// An item's result that notes its index in `discarded` when it is destroyed without being taken.
struct TrackedResult {
  std::size_t index = 0;
  std::multiset<std::size_t>* discarded = nullptr;
  bool taken = false;

  ~TrackedResult() {
    if (!taken) discarded->insert(index);
  }
};

// Later items finish first (item 0 takes longest), yet the consumer sees them in order; a
// consumer that leaves early gets every result it did not take discarded, none lost or doubled.
TEST_P(OrderedPipelineTest, HandsResultsOverInOrderAndDiscardsWhatWasNotTaken) {
  constexpr std::size_t kCount = 12;
  std::mutex mutex;
  std::condition_variable made_changed;
  std::set<std::size_t> made;
  std::multiset<std::size_t> discarded;
  std::vector<std::size_t> taken;
  std::vector<std::size_t> finish_order;
  {
    OrderedPipeline<std::unique_ptr<TrackedResult>> pipeline(
        kCount, GetParam().width,
        [&](std::size_t index) {
          std::unique_lock lock(mutex);
          // With workers, item 0 finishes only after the three behind it (a bound only against a hang).
          if (index == 0 && GetParam().width > 1) {
            made_changed.wait_for(lock, 20s, [&] { return made.size() >= 3; });
          }
          made.insert(index);
          finish_order.push_back(index);
          made_changed.notify_all();
          return std::make_unique<TrackedResult>(index, &discarded);
        });
    for (int i = 0; i < 5; ++i) {
      const std::unique_ptr<TrackedResult> result = pipeline.take();
      result->taken = true;
      taken.push_back(result->index);
    }
  }
  EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  std::multiset<std::size_t> accounted(taken.begin(), taken.end());
  accounted.insert(discarded.begin(), discarded.end());
  EXPECT_EQ(accounted, std::multiset<std::size_t>(made.begin(), made.end()));
  if (GetParam().width > 1) {
    EXPECT_NE(finish_order.front(), 0u);
  }
  // No item starts more than `width` places ahead of the consumer.
  EXPECT_LE(made.size(), 5 + GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(Widths, OrderedPipelineTest,
                         ::testing::Values(Width{"OnTheConsumersThread", 1}, Width{"FourWorkers", 4}),
                         [](const ::testing::TestParamInfo<Width>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvo
