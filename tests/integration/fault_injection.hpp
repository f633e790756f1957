#pragma once
// Seams for the drills: decorators of the HTTP layer, the file system and the download history
// that report every step of a run to a StepWatch, which can end the process with SIGKILL at a
// chosen step or make a file-system operation fail as a full disk does.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.hpp"
#include "usecase/repository/download_history_repository.hpp"
#include "util/http_client.hpp"

namespace tarvo::testing {

class StepWatch {
 public:
  // Called with each step's number and label and the watch itself; the step counts before it runs.
  using Hook = std::function<void(int step, const char* label, const StepWatch& watch)>;
  explicit StepWatch(Hook hook = {}) : hook_(std::move(hook)) {}

  void step(const char* label) {
    const int number = ++steps_;
    if (hook_) hook_(number, label, *this);
  }
  int steps() const { return steps_; }

 private:
  Hook hook_;
  std::atomic<int> steps_{0};
};

class WatchedHttpClient final : public http::HttpClient {
 public:
  WatchedHttpClient(std::shared_ptr<http::HttpClient> inner, std::shared_ptr<StepWatch> watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}

  http::HttpResult send(const http::Request& request) override {
    watch_->step("before a request");
    auto result = inner_->send(request);
    watch_->step("after a request");
    return result;
  }
  http::HttpResult send_streaming(const http::Request& request, const http::BodySink& sink) override {
    watch_->step("before a download");
    bool first = true;
    auto result = inner_->send_streaming(request, [&](std::string_view chunk) {
      const bool taken = sink(chunk);
      if (first) watch_->step("in the middle of a download");
      first = false;
      return taken;
    });
    watch_->step("after a download");
    return result;
  }

 private:
  std::shared_ptr<http::HttpClient> inner_;
  std::shared_ptr<StepWatch> watch_;
};

// `copy_failure`: when set, every copy fails with it after writing nothing under the final name.
class WatchedFileSystem final : public platform::FileSystem {
 public:
  WatchedFileSystem(std::shared_ptr<platform::FileSystem> inner, std::shared_ptr<StepWatch> watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}

  // From the `fail_copies_from`-th copy or link on (1-based; 0: never), every copy or link fails
  // with `copy_failure` before it writes anything.
  int fail_copies_from = 0;
  std::error_code copy_failure = std::make_error_code(std::errc::no_space_on_device);
  // What the space check is told, in place of the volume's real free space.
  std::optional<std::uint64_t> reported_space;

  TextResult<std::uint64_t> available_space(const std::filesystem::path& path) const override {
    if (reported_space) return *reported_space;
    return inner_->available_space(path);
  }
  TextResult<void> set_file_times(const std::filesystem::path& path,
                                  std::chrono::sys_time<std::chrono::nanoseconds> time) const override {
    watch_->step("before setting file times");
    auto result = inner_->set_file_times(path, time);
    watch_->step("after setting file times");
    return result;
  }
  std::filesystem::path temporary_root() const override { return inner_->temporary_root(); }
  std::string user_id() const override { return inner_->user_id(); }
  TextResult<void> ensure_private_folder(const std::filesystem::path& folder) const override {
    return inner_->ensure_private_folder(folder);
  }
  std::error_code copy_file_exclusive(const std::filesystem::path& source,
                                      const std::filesystem::path& destination) const override {
    watch_->step("before a copy");
    if (fail_copies_from > 0 && ++copies_ >= fail_copies_from) return copy_failure;
    const std::error_code error = inner_->copy_file_exclusive(source, destination);
    watch_->step("after a copy");
    return error;
  }
  std::expected<platform::PendingFile, std::error_code> create_pending_file(
      const std::filesystem::path& folder) const override {
    watch_->step("before creating a file");
    return inner_->create_pending_file(folder);
  }
  std::error_code finish_pending_file(const platform::PendingFile& file,
                                      std::chrono::sys_time<std::chrono::nanoseconds> time) const override {
    watch_->step("before flushing a file and setting its times");
    const std::error_code error = inner_->finish_pending_file(file, time);
    watch_->step("after flushing a file and setting its times");
    return error;
  }
  std::error_code link_pending_file(platform::PendingFile& file,
                                    const std::filesystem::path& destination) const override {
    watch_->step("before linking a file");
    if (fail_copies_from > 0 && ++copies_ >= fail_copies_from) return copy_failure;
    const std::error_code error = inner_->link_pending_file(file, destination);
    watch_->step("after linking a file");
    return error;
  }
  std::error_code probe_write(const std::filesystem::path& path) const override {
    watch_->step("before the write test");
    return inner_->probe_write(path);
  }

 private:
  std::shared_ptr<platform::FileSystem> inner_;
  std::shared_ptr<StepWatch> watch_;
  mutable std::atomic<int> copies_{0};
};

class WatchedHistory final : public DownloadHistoryRepository {
 public:
  WatchedHistory(std::shared_ptr<DownloadHistoryRepository> inner, std::shared_ptr<StepWatch> watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}

  TextResult<void> record_downloads(const std::string& user_id, std::span<const DownloadRecord> records) override {
    watch_->step("before recording images");
    auto result = inner_->record_downloads(user_id, records);
    watch_->step("after recording images");
    return result;
  }
  TextResult<void> compact_history() override {
    watch_->step("before rewriting the history");
    auto result = inner_->compact_history();
    watch_->step("after rewriting the history");
    return result;
  }
  TextResult<std::optional<std::string>> get_last_downloaded_date(const std::string& user_id) override {
    return inner_->get_last_downloaded_date(user_id);
  }
  TextResult<std::optional<std::set<std::string>>> get_downloaded_content_ids(const std::string& user_id) override {
    return inner_->get_downloaded_content_ids(user_id);
  }

 private:
  std::shared_ptr<DownloadHistoryRepository> inner_;
  std::shared_ptr<StepWatch> watch_;
};

}  // namespace tarvo::testing
