#include "util/ordered_pipeline.hpp"

#include <gtest/gtest.h>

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

// Bounds the waits for the pipeline's threads: only a hang ever reaches it.
constexpr auto kPatience = 20s;

struct Shapes {
  std::string name;
  OrderedPipeline<int>::Shape shape;
};

class OrderedPipelineTest : public ::testing::TestWithParam<Shapes> {};

// An item's result that notes its index in `discarded` when it is destroyed without being taken.
struct TrackedResult {
  std::size_t index = 0;
  std::multiset<std::size_t>* discarded = nullptr;
  int finished = 0;  // how often its finishing step ran
  bool taken = false;

  ~TrackedResult() {
    if (!taken) discarded->insert(index);
  }
};

// Later items finish first (item 0 takes longest), yet the consumer sees them in order, each even
// one finished exactly once; a consumer that leaves early gets every result it did not take
// discarded (finished or not), none lost or doubled.
TEST_P(OrderedPipelineTest, HandsResultsOverInOrderAndDiscardsWhatWasNotTaken) {
  constexpr std::size_t kCount = 12;
  const auto shape = GetParam().shape;
  std::mutex mutex;
  std::condition_variable made_changed;
  std::set<std::size_t> made;
  std::multiset<std::size_t> discarded;
  std::vector<std::size_t> taken;
  std::vector<std::size_t> finish_order;
  {
    using Tracked = std::unique_ptr<TrackedResult>;
    OrderedPipeline<Tracked> pipeline(
        kCount, {shape.workers, shape.finishers, shape.window, shape.unfinished_count, shape.unfinished_bytes},
        [&](std::size_t index) {
          std::unique_lock lock(mutex);
          // With several workers, item 0 finishes only after the three behind it.
          if (index == 0 && shape.workers > 1) made_changed.wait_for(lock, kPatience, [&] { return made.size() >= 3; });
          made.insert(index);
          finish_order.push_back(index);
          made_changed.notify_all();
          return std::make_unique<TrackedResult>(index, &discarded);
        },
        [](const Tracked& result) { return result->index % 2 == 0 ? std::optional<std::uint64_t>(1) : std::nullopt; },
        [](Tracked& result) { ++result->finished; });
    while (taken.size() < 5) {
      for (Tracked& result : pipeline.take_ready()) {
        result->taken = true;
        EXPECT_EQ(result->finished, result->index % 2 == 0 ? 1 : 0) << result->index;
        taken.push_back(result->index);
      }
    }
  }
  for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], i);
  std::multiset<std::size_t> accounted(taken.begin(), taken.end());
  accounted.insert(discarded.begin(), discarded.end());
  EXPECT_EQ(accounted, std::multiset<std::size_t>(made.begin(), made.end()));
  if (shape.workers > 1) {
    EXPECT_NE(finish_order.front(), 0u);
  }
  // No item starts `window` places or more ahead of the last result taken.
  EXPECT_LE(made.size(), taken.size() + shape.window);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, OrderedPipelineTest,
    ::testing::Values(Shapes{"OneWorkerOneFinisher", {.workers = 1, .finishers = 1, .window = 3,
                                                      .unfinished_count = 1, .unfinished_bytes = 1}},
                      Shapes{"FourWorkersTwoFinishers", {.workers = 4, .finishers = 2, .window = 8,
                                                         .unfinished_count = 2, .unfinished_bytes = 100}}),
    [](const ::testing::TestParamInfo<Shapes>& info) { return info.param.name; });

// A worker hands its result to be finished and starts the next item while that result is still in
// its finishing step; heavier than the byte bound, it passes alone.
TEST(OrderedPipeline, AWorkerStartsItsNextItemWhileItsLastIsBeingFinished) {
  std::mutex mutex;
  std::condition_variable changed;
  bool second_began = false;
  bool overlapped = false;
  OrderedPipeline<std::size_t> pipeline(
      2, {.workers = 1, .finishers = 1, .window = 4, .unfinished_count = 1, .unfinished_bytes = 10},
      [&](std::size_t index) {
        const std::lock_guard lock(mutex);
        if (index == 1) second_began = true;
        changed.notify_all();
        return index;
      },
      [](std::size_t index) { return index == 0 ? std::optional<std::uint64_t>(1000) : std::nullopt; },
      [&](std::size_t&) {
        std::unique_lock lock(mutex);
        overlapped = changed.wait_for(lock, kPatience, [&] { return second_began; });
      });
  std::vector<std::size_t> taken;
  while (taken.size() < 2) {
    for (const std::size_t index : pipeline.take_ready()) taken.push_back(index);
  }
  EXPECT_TRUE(overlapped);
  EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace tarvo
