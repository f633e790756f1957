// Recording one photo in the download history at 1k, 10k and 100k recorded keys (the 100k time
// should stay within 1.5 times the 1k time), the whole history cost of a 100,000-photo first run,
// and beside them writing and flushing a file of the history's size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.hpp"
#include "platform/user_identity.hpp"
#include "usecase/app_paths.hpp"
#include "usecase/repository/download_history_repository.hpp"
#include "usecase/repository/file_download_history_repository.hpp"
#include "util/atomic_file.hpp"
#include "util/crypto.hpp"
#include "util/private_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;

constexpr const char* kUserId = "3f2b8c1e-7d4a-4e59-9b61-0c8f2a7d5e13";
constexpr std::string_view kNoLimit;  // no date and hour limit

std::string image_key(std::int64_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "IMG_%07lld.JPG", static_cast<long long>(index));
  return std::string("images/original/") + kUserId + "/a71c2e94-58d0-4b3f-8e26-d1f7094b6c85/20240131/" +
         std::to_string(index % 24 / 10) + std::to_string(index % 24 % 10) + "/" + name;
}

DownloadHistory history_with(std::int64_t keys) {
  DownloadHistory history;
  UserHistory& user = history[kUserId];
  for (std::int64_t i = 0; i < keys; ++i) user.content_ids.insert(image_key(i));
  user.last_date_time = "20240131/23";
  return history;
}

// A private data root under the system temporary folder, removed at the end.
class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (fs::temp_directory_path() / "tarvo_bench_XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~BenchFolder() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }
  app_paths::AppPaths paths() const { return app_paths::AppPaths(root_); }
  FileDownloadHistoryRepository repository() const { return FileDownloadHistoryRepository(paths(), cipher_); }
  const crypto::Cipher& cipher() const { return *cipher_; }

 private:
  fs::path root_;
  std::shared_ptr<const crypto::Cipher> cipher_ =
      std::make_shared<const crypto::Cipher>(platform::make_user_identity());
};

// Each iteration records photos from one rewrite of the file to the next (at least kMinRecords), so
// that the rewrite's share is in the figure; record_time is the mean time of one record.
void BM_RecordOnePhoto(benchmark::State& state) {
  constexpr std::int64_t kMinRecords = 100;
  const BenchFolder folder;
  const fs::path file = *folder.paths().storage_dir() / "RecentDownloadData";
  auto stored = folder.cipher().encrypt_text(download_history_to_pretty_json(history_with(state.range(0))));
  if (!stored) {
    state.SkipWithError(stored.error().c_str());
    return;
  }
  std::error_code error = create_private_folders(file.parent_path());
  if (!error) error = write_file_atomically(file, *stored);
  if (error) {
    state.SkipWithError(error.message().c_str());
    return;
  }
  FileDownloadHistoryRepository repository = folder.repository();
  std::int64_t next = state.range(0);
  // One record and a rewrite before the timing, so that the store holds the history as after its
  // own last rewrite.
  auto primed = repository.update_download_history(kUserId, image_key(next++), kNoLimit);
  if (primed) primed = repository.compact_history();
  if (!primed) {
    state.SkipWithError(primed.error().c_str());
    return;
  }
  const fs::path journal = fs::path(file) += ".journal";
  std::int64_t records = 0;
  for (auto _ : state) {
    std::int64_t cycle = 0;
    do {
      if (auto updated = repository.update_download_history(kUserId, image_key(next++), kNoLimit); !updated) {
        state.SkipWithError(updated.error().c_str());
        return;
      }
      ++cycle;
    } while (cycle < kMinRecords || fs::exists(journal));
    records += cycle;
    state.counters["records_per_rewrite"] = static_cast<double>(cycle);
  }
  state.counters["record_time"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["file_bytes"] =
      static_cast<double>(fs::file_size(*folder.paths().storage_dir() / "RecentDownloadData"));
}

// Every photo of a first run recorded one after another into an empty history, then the pass ends.
// The per-record figures above include the rewrites at the journal's bound, spread over the records.
void BM_FirstRunHistoryTotal(benchmark::State& state) {
  const BenchFolder folder;
  FileDownloadHistoryRepository repository = folder.repository();
  for (auto _ : state) {
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      if (auto updated = repository.update_download_history(kUserId, image_key(i), kNoLimit); !updated) {
        state.SkipWithError(updated.error().c_str());
        return;
      }
    }
    if (auto compacted = repository.compact_history(); !compacted) state.SkipWithError(compacted.error().c_str());
  }
}

void BM_WriteAndFsyncSameBytes(benchmark::State& state) {
  const BenchFolder folder;
  auto stored = folder.cipher().encrypt_text(download_history_to_pretty_json(history_with(state.range(0))));
  if (!stored) {
    state.SkipWithError(stored.error().c_str());
    return;
  }
  const fs::path target = folder.root() / "raw";
  for (auto _ : state) {
    if (!bench::write_and_sync(target, {*stored})) {
      state.SkipWithError("the write failed");
      return;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(stored->size());
}

BENCHMARK(BM_RecordOnePhoto)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FirstRunHistoryTotal)->Arg(100'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_WriteAndFsyncSameBytes)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
