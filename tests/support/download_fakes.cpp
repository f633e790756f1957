/*
 * Replaces the disk, the download history, the application's runtime and sleeping with in-memory
 * versions for testing DownloadUsecase. DownloadWorld fills them with stored credentials and a
 * plain folder setting and builds the use case over them. A test sets failure fields or hooks
 * beforehand and reads the recorded calls, events and sleeps afterwards. The file and history
 * fakes share one lock; the runtime and the sleeper use a mutex and condition variable of their
 * own, on which a test waits for the code's thread to reach a point.
 */
#include "support/download_fakes.hpp"

#include <fmt/core.h>

#include "usecase/translated_messages.hpp"

namespace tarvo::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A wait for a thread of the code under test: generous, since it only bounds a hang.
constexpr auto kPatience = 20s;

// ---- FakeFileRepository

AppResult<void> FakeFileRepository::create_directory(const fs::path& base, std::string_view relative) const {
  // The call is recorded before the failure check, so refused calls appear in `calls` too, while
  // `created` lists just the successes, as "base|relative".
  const std::lock_guard lock(download_fakes_mutex());
  calls.push_back("create_directory");
  if (failing_relative_folders.contains(std::string(relative))) return fail(ErrorKind::TransFolderNotAccess);
  created.push_back(base.string() + "|" + std::string(relative));
  return {};
}

AppResult<void> FakeFileRepository::copy_file(const fs::path& source, const fs::path& destination) const {
  const std::lock_guard lock(download_fakes_mutex());
  calls.push_back("copy_file " + destination.string());
  const auto file = disk_->find(source);
  // Like a copy that never overwrites: a missing source, an existing destination and a folder
  // marked as failing all give ErrDownload.
  if (file == disk_->end() || disk_->contains(destination) || failing_copy_folders.contains(destination.parent_path())) {
    return fail(ErrorKind::ErrDownload);
  }
  (*disk_)[destination] = file->second;
  return {};
}

// A staged file is an entry in the shared map of sizes; no content is kept. It starts at 0 bytes,
// grows with each write and vanishes with the object, so a staged path still in the map means that
// its object is still alive.
class FakeFileRepository::Staged final : public StagedFile {
 public:
  // Takes no lock: stage_file, which creates the object, already holds it.
  Staged(const FakeFileRepository& files, fs::path path) : files_(files), path_(std::move(path)) {
    (*files_.disk_)[path_] = 0;
  }
  ~Staged() override {
    const std::lock_guard lock(download_fakes_mutex());
    files_.disk_->erase(path_);
  }

  std::error_code write(std::string_view chunk) override {
    const std::lock_guard lock(download_fakes_mutex());
    (*files_.disk_)[path_] += chunk.size();
    return {};
  }
  std::error_code restart() override {
    const std::lock_guard lock(download_fakes_mutex());
    (*files_.disk_)[path_] = 0;
    return {};
  }
  // Goes through file_size, so stat_failures affects staged files as well.
  TextResult<std::uint64_t> size() const override { return files_.file_size(path_); }
  AppResult<void> seal(const ImageObject& image) override {
    // Called before the lock is taken, so the hook doesn't hold up other threads that use the
    // fakes.
    if (files_.on_seal) files_.on_seal(image);
    const std::lock_guard lock(download_fakes_mutex());
    files_.calls.push_back("seal " + image.key);
    if (files_.timestamp_error) return std::unexpected(*files_.timestamp_error);
    // The capture time wins over the modification time. It is only kept here; publish gives it to
    // the final file.
    time_ = image.capture_time.value_or(image.last_modified);
    return {};
  }
  PublishResult publish(const fs::path& folder, std::string_view name) override {
    // Held across unique_file_path and copy_file, which lock the same mutex again, so that mutex
    // must be recursive. Holding it throughout keeps another thread from taking the chosen name
    // before the copy.
    const std::lock_guard lock(download_fakes_mutex());
    if (files_.names_taken_in.contains(folder)) return std::unexpected(PublishFailure{ErrorKind::ErrDownload, true});
    fs::path destination = files_.unique_file_path(folder, name);
    // Copies rather than moves: the staged entry stays until the object is destroyed. It also
    // leaves a "copy_file" line in `calls`.
    if (auto copied = files_.copy_file(path_, destination); !copied) {
      return std::unexpected(PublishFailure{copied.error()});
    }
    files_.times[destination] = time_;
    return destination;
  }

 private:
  const FakeFileRepository& files_;
  fs::path path_;
  NaiveDateTime time_{};
};

AppResult<std::unique_ptr<StagedFile>> FakeFileRepository::stage_file(const fs::path& folder) const {
  const std::lock_guard lock(download_fakes_mutex());
  calls.push_back("stage_file " + folder.string());
  if (stage_error) return std::unexpected(*stage_error);
  // The growing number gives each staged file its own path, even for the same folder.
  return std::make_unique<Staged>(*this, fmt::format("/tmp/staged/{}", ++staged_files_));
}

void FakeFileRepository::sync_folder(const fs::path& folder) const {
  const std::lock_guard lock(download_fakes_mutex());
  synced_folders.push_back(folder);
}

void FakeFileRepository::remove_leftovers(const fs::path& folder) const {
  const std::lock_guard lock(download_fakes_mutex());
  calls.push_back("remove_leftovers " + folder.string());
}

AppResult<void> FakeFileRepository::check_disk_space(const ImageObject&, const fs::path& folder) const {
  const std::lock_guard lock(download_fakes_mutex());
  calls.push_back("check_disk_space " + folder.string());
  return disk_space_result;
}

AppResult<void> FakeFileRepository::ensure_temp_dir() const {
  const std::lock_guard lock(download_fakes_mutex());
  calls.push_back("ensure_temp_dir");
  if (temp_dir_error) return std::unexpected(*temp_dir_error);
  return {};
}

TextResult<std::uint64_t> FakeFileRepository::file_size(const fs::path& path) const {
  const std::lock_guard lock(download_fakes_mutex());
  // Counts down before the lookup: with 2, the first two calls fail and the third gives the real
  // answer.
  if (stat_failures > 0) {
    --stat_failures;
    return std::unexpected(std::string("Input/output error"));
  }
  const auto file = disk_->find(path);
  if (file == disk_->end()) return std::unexpected(std::string("No such file or directory"));
  return file->second;
}

fs::path FakeFileRepository::unique_file_path(const fs::path& folder, std::string_view name) const {
  const std::lock_guard lock(download_fakes_mutex());
  const fs::path plain = folder / (name.empty() ? std::string("unnamed") : std::string(name));
  fs::path candidate = plain;
  // Tries "a.jpg", then "a_1.jpg", "a_2.jpg" and so on until one is free. It reserves nothing, so
  // the caller must hold the lock until the name is used.
  for (int number = 1; disk_->contains(candidate); ++number) {
    candidate = folder / fmt::format("{}_{}{}", plain.stem().string(), number, plain.extension().string());
  }
  return candidate;
}

AppResult<void> FakeFileRepository::verify_download_path(const fs::path& folder) const {
  const std::lock_guard lock(download_fakes_mutex());
  calls.push_back("verify_download_path " + folder.string());
  return verify_result;
}

// ---- FakeDownloadHistory

TextResult<void> FakeDownloadHistory::record_downloads(const std::string& user_id,
                                                      std::span<const DownloadRecord> records) {
  const std::lock_guard lock(download_fakes_mutex());
  // Checked before anything is changed, so a failed update leaves neither a batch nor a user
  // entry.
  if (update_error) return std::unexpected(*update_error);
  UserHistory& user = users[user_id];
  std::vector<std::string>& batch = batches.emplace_back();
  for (const auto& [key, date_hour_limit] : records) {
    batch.push_back(key);
    user.content_ids.insert(key);
    // Each record overwrites the date, so the last one in the batch decides, even if an earlier
    // one was later in time. A non-empty limit caps it: a date that sorts after the limit as text
    // becomes the limit.
    user.last_date_time = date_hour_path_from_key(key);
    if (!date_hour_limit.empty() && user.last_date_time > date_hour_limit) user.last_date_time = date_hour_limit;
    recorded.push_back(key);
    limits.push_back(date_hour_limit);
  }
  return {};
}

TextResult<std::optional<std::string>> FakeDownloadHistory::get_last_downloaded_date(const std::string& user_id) {
  const std::lock_guard lock(download_fakes_mutex());
  if (read_error) return std::unexpected(*read_error);
  const auto user = users.find(user_id);
  // An unknown user is a success holding an empty optional, which differs from a failed read.
  if (user == users.end()) return std::optional<std::string>();
  return std::optional<std::string>(user->second.last_date_time);
}

TextResult<std::optional<std::set<std::string>>> FakeDownloadHistory::get_downloaded_content_ids(
    const std::string& user_id) {
  const std::lock_guard lock(download_fakes_mutex());
  if (read_error) return std::unexpected(*read_error);
  const auto user = users.find(user_id);
  if (user == users.end()) return std::optional<std::set<std::string>>();
  return std::optional<std::set<std::string>>(user->second.content_ids);
}

// ---- FakeDownloadRuntime

void FakeDownloadRuntime::record(std::string event) {
  {
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

TextResult<bool> FakeDownloadRuntime::check_mandatory_update_before_download() {
  std::function<void()> hook;
  {
    const std::lock_guard lock(mutex_);
    events_.push_back("update_check");
    ++update_checks_;
    // The hook is copied under the lock but run outside it, so it may block or call events(). The
    // count is raised and announced first, so wait_for_update_checks returns while the hook is
    // still running. update_result is read last, which lets the hook change it.
    hook = during_update_check;
  }
  changed_.notify_all();
  if (hook) hook();
  return update_result;
}

TextResult<void> FakeDownloadRuntime::schedule_restart() {
  record("schedule_restart");
  return restart_result;
}

void FakeDownloadRuntime::on_download_finished() {
  // The hook runs before the event is recorded, so whoever sees "finished" knows the hook is done.
  if (on_finished) on_finished();
  record("finished");
}

void FakeDownloadRuntime::update_tooltip_for_status(const std::optional<MessageObject>& message) {
  record("tooltip " + std::string(message ? message_code_name(message->code) : "none"));
}

TextResult<void> FakeDownloadRuntime::show_message(const MessageObject& message) {
  {
    // Stored before the event, so that a thread that sees "show" in events() finds the message in
    // messages().
    const std::lock_guard lock(mutex_);
    messages_.push_back(message);
  }
  record(fmt::format("show {} {}", message_code_name(message.code), message_place_name(message.place)));
  return {};
}

std::vector<std::string> FakeDownloadRuntime::events() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

std::vector<MessageObject> FakeDownloadRuntime::messages() const {
  const std::lock_guard lock(mutex_);
  return messages_;
}

int FakeDownloadRuntime::update_checks() const {
  const std::lock_guard lock(mutex_);
  return update_checks_;
}

bool FakeDownloadRuntime::wait_for_update_checks(int count) const {
  std::unique_lock lock(mutex_);
  // Counts all checks so far, and gives false when kPatience runs out.
  return changed_.wait_for(lock, kPatience, [&] { return update_checks_ >= count; });
}

// ---- GatedSleeper

bool GatedSleeper::sleep_for(std::chrono::milliseconds duration, const StopToken* stop) {
  std::unique_lock lock(mutex_);
  // A stop requested beforehand ends the call without an entry in sleeps_.
  if (stop && stop->stop_requested()) return false;
  sleeps_.push_back(duration);
  // Only an elapse() after this point ends the sleep; an earlier one is not saved up. A test
  // therefore calls wait_for_sleeps before elapse(), which releases every sleeper waiting at that
  // moment.
  const std::uint64_t generation = elapsed_generation_;
  changed_.notify_all();
  // The stop token wakes its own waiters only; poll it briefly between the test's moves.
  while (elapsed_generation_ == generation) {
    if (stop && stop->stop_requested()) return false;
    changed_.wait_for(lock, 1ms);
  }
  return true;
}

void GatedSleeper::elapse() {
  {
    const std::lock_guard lock(mutex_);
    ++elapsed_generation_;
  }
  changed_.notify_all();
}

bool GatedSleeper::wait_for_sleeps(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // Counts the sleeps begun since the start, not those still waiting: for the second sleep, pass 2
  // even if the first has ended.
  return changed_.wait_for(lock, kPatience, [&] { return sleeps_.size() >= count; });
}

std::vector<std::chrono::milliseconds> GatedSleeper::sleeps() const {
  const std::lock_guard lock(mutex_);
  return sleeps_;
}

// ---- the world

Translator english_translator() {
  // Loaded on the first call and shared by all later translators.
  static const auto table = std::make_shared<const MapTranslationRepository>(load_translations("en-GB", std::nullopt));
  return Translator(table);
}

std::string english_text(std::string_view key) { return english_translator().translate(key); }

MessageObject english_message(MessageCode code, bool user_initiated) {
  return message_for_code(TranslatedMessageFactory(english_translator()), code, user_initiated);
}

BucketInfo test_bucket_info() {
  BucketInfo info;
  info.region = "ap-northeast-1";
  // Each role has its own bucket and prefix, so mixing two of them up shows in a test.
  info.original = {"bucket-original", "images/original/"};
  info.exif = {"bucket-exif", "images/exif/"};
  info.expand_original = {"bucket-expand", "images/expand_original/"};
  return info;
}

NaiveDateTime naive(std::chrono::sys_days day, std::chrono::nanoseconds time_of_day) {
  // Midnight of the day plus the time: 1 April 2024 and 12h give noon that day.
  return NaiveDateTime{day.time_since_epoch() + time_of_day};
}

ImageObject listed_image(const std::string& device, const std::string& date, const std::string& hour,
                         const std::string& name, std::uint64_t size) {
  ImageObject image;
  // Follows the cloud's layout of user, device, date, hour and name, for example
  // ".../cam/20240401/12/a.jpg" after the user.
  image.key = "images/original/" + std::string(kUserId) + "/" + device + "/" + date + "/" + hour + "/" + name;
  image.bucket = "bucket-original";
  image.file_name = name;
  image.size = size;
  // The same for every image, whatever `date` and `hour` say, so a test can tell a time taken from
  // the key from the modification time.
  image.last_modified = naive(std::chrono::sys_days{std::chrono::year{2024} / 4 / 1}, 12h);
  return image;
}

AppStores FakeStores::app_stores() const {
  return AppStores{.sts_credentials_provider = sts,
                   .storage_repository = storage,
                   .file_repository = files,
                   .download_history_repository = history,
                   .settings_repository = settings,
                   .credential_repository = credentials,
                   .cloud_report_repository = report,
                   .internal_api_repository = internal_api};
}

DownloadWorld::DownloadWorld() {
  settings->bucket_file = test_bucket_info();
  FolderSetting folder;
  folder.import_folder = "/photos";
  folder.subfolder_type = SubfolderType::None;
  folder.download_with_metadata = false;
  settings->folder_setting = folder;
  credentials->file = stored_credentials(kIdToken, "code", "1", "verifier");
}

std::shared_ptr<DownloadUsecase> DownloadWorld::usecase(std::shared_ptr<Sleeper> sleeper_override) {
  // Built on the first call and reused, so a sleeper_override given later has no effect.
  if (!usecase_) {
    usecase_ = std::make_shared<DownloadUsecase>(
        app_stores(), std::make_shared<TranslatedMessageFactory>(english_translator()), runtime, clock,
        sleeper_override ? std::move(sleeper_override) : sleeper, photos_in_flight);
    usecase_->set_user_id(kUserId);
  }
  return usecase_;
}

}  // namespace tarvo::testing
