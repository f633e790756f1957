#pragma once
// Recording stand-ins for what a download run uses besides the sign-in fakes: the local files (an
// in-memory disk of paths and sizes shared with the storage fake), the history, the usage report
// and the runtime port, and a world that builds DownloadUsecase over all of them.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_time.hpp"
#include "support/sign_in_fakes.hpp"
#include "usecase/download_runtime.hpp"
#include "usecase/download_usecase.hpp"
#include "usecase/repository/translation_repository.hpp"
#include "usecase/repository/cloud_report_repository.hpp"
#include "usecase/repository/download_history_repository.hpp"
#include "usecase/repository/file_repository.hpp"

namespace tarvo::testing {

using Disk = std::map<std::filesystem::path, std::uint64_t>;

class FakeFileRepository final : public FileRepository {
 public:
  explicit FakeFileRepository(std::shared_ptr<Disk> disk) : disk_(std::move(disk)) {}

  AppResult<void> verify_result;
  AppResult<void> disk_space_result;
  std::optional<AppError> temp_dir_error;
  std::optional<AppError> stage_error;  // stage_file fails with it
  std::set<std::string> failing_relative_folders;       // create_directory fails for these
  std::set<std::filesystem::path> failing_copy_folders;  // copies into these fail
  std::set<std::filesystem::path> names_taken_in;        // no free name is left in these
  std::optional<AppError> timestamp_error;
  // Runs as a staged file is sealed, before the fake takes its lock.
  std::function<void(const ImageObject&)> on_seal;
  // The interface is const; what the fake records is not.
  mutable int stat_failures = 0;  // the next size reads of staged files that fail
  // Folders created, as "base|relative"; file times set, by path.
  mutable std::vector<std::string> created;
  mutable std::map<std::filesystem::path, NaiveDateTime> times;
  mutable std::vector<std::string> calls;

  AppResult<void> create_directory(const std::filesystem::path& base, std::string_view relative) const override;
  // A file on the in-memory disk under /tmp/staged/ that holds the bytes' count and goes with the
  // object. Its seal fails with `timestamp_error`; it publishes under the first free name (the
  // in-memory disk knows no bytes, so a taken name is never the same file) by a copy, which fails
  // in `failing_copy_folders`, and records the sealed image's time for the copy.
  AppResult<std::unique_ptr<StagedFile>> stage_file(const std::filesystem::path& folder) const override;
  // Notes the folder in `synced_folders`.
  void sync_folder(const std::filesystem::path& folder) const override;
  mutable std::vector<std::filesystem::path> synced_folders;
  void remove_leftovers(const std::filesystem::path& folder) const override;
  AppResult<void> check_disk_space(const ImageObject& image, const std::filesystem::path& folder) const override;
  AppResult<void> ensure_temp_dir() const override;
  AppResult<void> verify_download_path(const std::filesystem::path& folder) const override;
  mutable int temp_dir_clears = 0;
  void clear_temp_dir() const override { ++temp_dir_clears; }

 private:
  class Staged;
  // "copy_file <destination>" in `calls`; ErrDownload when the source is missing, the destination
  // taken or its folder in failing_copy_folders.
  AppResult<void> copy_file(const std::filesystem::path& source, const std::filesystem::path& destination) const;
  TextResult<std::uint64_t> file_size(const std::filesystem::path& path) const;
  // `name` in `folder`, else name_1, name_2 ... before the extension: the first not on the disk.
  std::filesystem::path unique_file_path(const std::filesystem::path& folder, std::string_view name) const;

  std::shared_ptr<Disk> disk_;
  mutable int staged_files_ = 0;
};

class FakeDownloadHistory final : public DownloadHistoryRepository {
 public:
  std::map<std::string, UserHistory> users;
  std::optional<std::string> read_error;
  std::optional<std::string> update_error;
  std::vector<std::string> recorded;  // keys, in order
  std::vector<std::string> limits;    // the date and hour limit of each record, in order
  std::vector<std::vector<std::string>> batches;  // the keys of each call, in order
  int compactions = 0;

  TextResult<void> record_downloads(const std::string& user_id, std::span<const DownloadRecord> records) override;
  TextResult<void> compact_history() override {
    ++compactions;
    return {};
  }
  TextResult<std::optional<std::string>> get_last_downloaded_date(const std::string& user_id) override;
  TextResult<std::optional<std::set<std::string>>> get_downloaded_content_ids(const std::string& user_id) override;
};

class FakeCloudReport final : public CloudReportRepository {
 public:
  struct Report {
    std::string id_token;
    std::chrono::system_clock::time_point start;
    std::uint64_t count;
    bool download_with_metadata;
    bool operator==(const Report&) const = default;
  };
  AppResult<void> result;
  std::vector<Report> reports;

  AppResult<void> report_download_completion(const std::string& id_token, std::chrono::system_clock::time_point start,
                                             std::uint64_t count, bool download_with_metadata) override {
    reports.push_back({id_token, start, count, download_with_metadata});
    return result;
  }
};

// Records the runtime operations in order: "update_check", "schedule_restart", "started",
// "finished", "animation_start", "animation_stop", "tooltip <code name or none>", "show <code
// name> <place>". Thread-safe: monitor tests wait here for runs.
class FakeDownloadRuntime final : public DownloadRuntime {
 public:
  TextResult<bool> update_result = false;
  TextResult<void> restart_result;
  // Runs inside the update check, first thing of every run past the guard.
  std::function<void()> during_update_check;
  // Runs inside on_download_finished.
  std::function<void()> on_finished;

  TextResult<bool> check_mandatory_update_before_download() override;
  TextResult<void> schedule_restart() override;
  void on_download_started() override { record("started"); }
  void on_download_finished() override;
  void start_tray_animation() override { record("animation_start"); }
  void stop_tray_animation() override { record("animation_stop"); }
  void update_tooltip_for_status(const std::optional<MessageObject>& message) override;
  TextResult<void> show_message(const MessageObject& message) override;

  std::vector<std::string> events() const;
  std::vector<MessageObject> messages() const;
  int update_checks() const;
  // Waits (up to a generous limit) until `count` runs have passed their update check.
  bool wait_for_update_checks(int count) const;

 private:
  void record(std::string event);
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<MessageObject> messages_;
  int update_checks_ = 0;
};

// A sleeper that waits until the test lets time pass: each sleep blocks until elapse() ends it
// as completed or its stop token ends it early.
class GatedSleeper final : public Sleeper {
 public:
  bool sleep_for(std::chrono::milliseconds duration, const StopToken* stop = nullptr) override;
  // Completes every sleep in progress.
  void elapse();
  // Waits (up to a generous limit) until `count` sleeps have begun in all.
  bool wait_for_sleeps(std::size_t count) const;
  std::vector<std::chrono::milliseconds> sleeps() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::uint64_t elapsed_generation_ = 0;
};

inline constexpr const char* kUserId = "user-1";
inline constexpr const char* kIdToken = "id-token-1";

// Every store and client as a fake, over an empty disk.
struct FakeStores {
  std::shared_ptr<Disk> disk = std::make_shared<Disk>();
  std::shared_ptr<FakeStorageRepository> storage = std::make_shared<FakeStorageRepository>();
  std::shared_ptr<FakeFileRepository> files = std::make_shared<FakeFileRepository>(disk);
  std::shared_ptr<FakeDownloadHistory> history = std::make_shared<FakeDownloadHistory>();
  std::shared_ptr<FakeSettingsRepository> settings = std::make_shared<FakeSettingsRepository>();
  std::shared_ptr<FakeCredentialRepository> credentials = std::make_shared<FakeCredentialRepository>();
  std::shared_ptr<FakeCloudReport> report = std::make_shared<FakeCloudReport>();
  std::shared_ptr<FakeInternalApiRepository> internal_api = std::make_shared<FakeInternalApiRepository>();
  std::shared_ptr<FakeStsCredentialsProvider> sts = std::make_shared<FakeStsCredentialsProvider>();

  // The same fakes as the program's bag of stores.
  AppStores app_stores() const;
};

// Every service of a run as a fake (signed in, settings and storage location present, the disk
// empty) and the use case over them.
struct DownloadWorld : FakeStores {
  std::shared_ptr<FakeDownloadRuntime> runtime = std::make_shared<FakeDownloadRuntime>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(std::chrono::sys_days{std::chrono::year{2024} / 5 / 1});
  std::shared_ptr<FakeSleeper> sleeper = std::make_shared<FakeSleeper>(clock);
  // One photo at a time, so that the recorded calls come in one order; pipeline tests raise it.
  std::size_t photos_in_flight = 1;

  DownloadWorld();
  // The use case, built on first use with `sleeper_override` when given.
  std::shared_ptr<DownloadUsecase> usecase(std::shared_ptr<Sleeper> sleeper_override = nullptr);

 private:
  std::shared_ptr<DownloadUsecase> usecase_;
};

// The built-in en-GB table, its text of a key (the key itself when it has none), and the record of a
// code in it, placed for an action the user did or did not start.
Translator english_translator();
std::string english_text(std::string_view key);
MessageObject english_message(MessageCode code, bool user_initiated);

// The storage location of the tests: bucket names by kind.
BucketInfo test_bucket_info();
// An image listed under device `device` of kUserId: key "images/original/user-1/<device>/<date>/<hour>/<name>".
ImageObject listed_image(const std::string& device, const std::string& date, const std::string& hour,
                         const std::string& name, std::uint64_t size = 100);
NaiveDateTime naive(std::chrono::sys_days day, std::chrono::nanoseconds time_of_day = {});

}  // namespace tarvo::testing
