#include "usecase/download_usecase.hpp"

#include <algorithm>
#include <future>
#include <set>
#include <unordered_set>
#include <utility>

#include <fmt/core.h>

#include "config/build_settings.hpp"
#include "usecase/repository/image_metadata.hpp"
#include "usecase/repository/object_file_name.hpp"
#include "usecase/translated_messages.hpp"
#include "util/ascii.hpp"
#include "util/log.hpp"
#include "util/ordered_pipeline.hpp"
#include "util/task_pool.hpp"
#include "util/utf8.hpp"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

auto logger() { return log::get("usecase::download_usecase"); }

// ["a", "b"]
std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const std::string& text : texts) {
    if (out.size() > 1) out += ", ";
    out += debug_quoted(text);
  }
  return out + "]";
}

std::string quoted_path(const fs::path& path) { return debug_quoted(path.string()); }

// The folder that receives the images: the setting without surrounding white space.
fs::path import_folder_of(const FolderSetting& settings) {
  return fs::path(std::string(utf8::trim_white_space(settings.import_folder)));
}

// The extension of the key's last "/"-separated segment: the text after its last ".", when that
// dot is not the segment's first character.
std::optional<std::string_view> key_extension(std::string_view key) {
  const std::string_view segment = key.substr(key.rfind('/') + 1);
  const std::size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return segment.substr(dot + 1);
}

// "yyyyMMdd/HH" of an hour, as date folders name it.
std::string date_hour_text(std::chrono::sys_time<std::chrono::hours> hour) {
  using namespace std::chrono;
  const year_month_day day{floor<days>(hour)};
  return fmt::format("{:04}{:02}{:02}/{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()), (hour - floor<days>(hour)).count());
}

// Where the listing starts: the history's "yyyyMMdd/HH" (any other text as it is) moved back by
// the listing look-back, but never after the look-back before now. Listings run in key order, so
// a date and hour in the future (a wrong clock, a stray key) would otherwise hide every photo
// uploaded later; starting earlier only lists keys that the recorded ones then exclude.
std::string listing_start_after(const std::string& last_date_hour, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::string latest = date_hour_text(floor<hours>(now) - DownloadUsecase::kListingLookBack);
  std::string start = last_date_hour;
  if (const auto parts = date_hour_from_key(last_date_hour + "/")) {
    const auto& [date, hour] = *parts;
    const year_month_day day{year{std::stoi(date.substr(0, 4))},
                             month{static_cast<unsigned>(std::stoi(date.substr(4, 2)))},
                             std::chrono::day{static_cast<unsigned>(std::stoi(date.substr(6, 2)))}};
    const int hour_of_day = std::stoi(hour);
    if (day.ok() && hour_of_day <= 23) {
      const sys_time<hours> moved = sys_days{day} + hours{hour_of_day} - DownloadUsecase::kListingLookBack;
      if (year_month_day{floor<days>(moved)}.year() >= year{0}) start = date_hour_text(moved);
    }
  }
  return std::min(start, latest);
}

// The date folder levels of the rule, outermost first; none for SubfolderType::None.
std::vector<std::string> date_folder_levels(SubfolderType type, std::chrono::year_month_day date) {
  const std::string y = fmt::format("{:04}", static_cast<int>(date.year()));
  const std::string m = fmt::format("{:02}", static_cast<unsigned>(date.month()));
  const std::string d = fmt::format("{:02}", static_cast<unsigned>(date.day()));
  switch (type) {
    case SubfolderType::None: return {};
    case SubfolderType::YYYYMMDD: return {y + m + d};
    case SubfolderType::YYYY_MMDD: return {y, m + d};
    case SubfolderType::YYYY_YYYYMMDD: return {y, y + m + d};
    case SubfolderType::YYYY_MM_YYYYMMDD: return {y, m, y + m + d};
  }
  return {};
}

// The folder levels of a sorting-rule name, outermost first; none when the name must be refused
// because it could reach outside the import folder: an absolute or drive-prefixed name, a ".."
// level, a NUL. Empty levels (a trailing or doubled separator) and "." levels are skipped, so that
// every folder has one spelling ("./A" is "A", "." the import folder itself). Both separators
// count, as the file store splits at both.
std::optional<std::vector<std::string>> rule_levels(std::string_view rule) {
  const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  if (!rule.empty() && is_separator(rule.front())) return std::nullopt;
  const char drive = rule.size() >= 2 && rule[1] == ':' ? ascii::to_lower(rule[0]) : '\0';
  if (drive >= 'a' && drive <= 'z') return std::nullopt;
  if (rule.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> levels;
  std::size_t begin = 0;
  while (begin <= rule.size()) {
    std::size_t end = begin;
    while (end < rule.size() && !is_separator(rule[end])) ++end;
    const std::string_view level = rule.substr(begin, end - begin);
    if (level == "..") return std::nullopt;
    if (!level.empty() && level != ".") levels.emplace_back(level);
    begin = end + 1;
  }
  return levels;
}

std::string join_levels(const std::vector<std::string>& levels) {
  std::string out;
  for (const std::string& level : levels) {
    if (!out.empty()) out += '/';
    out += level;
  }
  return out;
}

}  // namespace

struct DownloadUsecase::Run {
  bool user_initiated = false;
  // The run's one stop signal, from the run controller: set by a stop of the monitor or by the
  // program's end and never cleared, so that a clear of stop_requested cannot undo a stop; it
  // also ends the run's waits.
  const StopToken* own_stop = nullptr;
  std::string user_id;
  std::chrono::system_clock::time_point start;
  std::uint64_t successful_download_count = 0;
  std::optional<MessageObject> notify_message;
  std::optional<GlobalSetting> global_setting;
  std::optional<FolderSetting> folder_settings;
  std::optional<BucketInfo> bucket_info;
  // The photos this run went on without: later passes leave them out, the history's date and hour
  // stays at or before the earliest of theirs, and the run ends telling of a failed import.
  std::unordered_set<std::string> skipped_keys;
  std::string date_hour_limit;
  std::optional<MessageObject> skip_message;
  // The folders this run has written into and cleared of leftovers of interrupted runs.
  std::set<fs::path> swept_folders;
};

struct DownloadUsecase::Fetched {
  // Stored: the body is in `staged` (sealed once it has passed seal_fetched) and `image`, named
  // and dated, is ready to be published into `folders` (fetch_body leaves `image` and `folders`
  // to fetch_one).
  ImageOutcome outcome = ImageOutcome::Failed;
  std::optional<ImageObject> image;
  std::unique_ptr<StagedFile> staged;
  std::vector<fs::path> folders;
  std::optional<AppError> error;  // why it failed or was skipped

  static Fetched failed(AppError error) { return {ImageOutcome::Failed, {}, {}, {}, std::move(error)}; }
  static Fetched skipped(AppError error) { return {ImageOutcome::Skipped, {}, {}, {}, std::move(error)}; }
  static Fetched cancelled() { return {ImageOutcome::Cancelled, {}, {}, {}, {}}; }
};

struct DownloadUsecase::Body {
  ImageObject image;  // the object fetched: the variant or the listed image
  Fetched fetched;
  std::optional<std::string> metadata_file_name;
  std::optional<BodyStep> failed_step;  // none: staged and transferred, or failed there
};

DownloadUsecase::DownloadUsecase(const AppStores& stores, std::shared_ptr<const MessageFactory> messages,
                                 std::shared_ptr<DownloadRuntime> runtime, std::shared_ptr<Clock> clock,
                                 std::shared_ptr<Sleeper> sleeper, std::size_t photos_in_flight)
    : storage_repository_(stores.storage_repository),
      file_repository_(stores.file_repository),
      download_history_repository_(stores.download_history_repository),
      settings_repository_(stores.settings_repository),
      credential_repository_(stores.credential_repository),
      cloud_report_repository_(stores.cloud_report_repository),
      internal_api_repository_(stores.internal_api_repository),
      sts_credentials_provider_(stores.sts_credentials_provider),
      messages_(std::move(messages)),
      runtime_(std::move(runtime)),
      clock_(std::move(clock)),
      sleeper_(std::move(sleeper)),
      photos_in_flight_(std::max<std::size_t>(photos_in_flight, 1)),
      runs_(RunController::create(sleeper_)) {}

std::size_t DownloadUsecase::build_photos_in_flight() {
  return static_cast<std::size_t>(std::max(build_settings::kPhotosInFlight, 1));
}

// The threads of the runs hold a shared handle to the use case, so none outlives it.
DownloadUsecase::~DownloadUsecase() = default;

// ---- caches and shared steps

void DownloadUsecase::set_user_id(std::string user_id) {
  const std::unique_lock lock(user_id_mutex_);
  user_id_ = std::move(user_id);
}

TextResult<std::string> DownloadUsecase::get_user_id() const {
  const std::shared_lock lock(user_id_mutex_);
  if (!user_id_) return std::unexpected(std::string("user_id is not set"));
  return *user_id_;
}

void DownloadUsecase::reset_cached_values() {
  {
    const std::unique_lock lock(user_id_mutex_);
    user_id_.reset();
  }
  const std::unique_lock lock(bucket_info_mutex_);
  bucket_info_.reset();
  ++bucket_info_generation_;
}

void DownloadUsecase::clear_stop_requested() { runs_->clear_stop_flag(); }

AppResult<void> DownloadUsecase::apply_bucket_info(const BucketInfo& bucket_info) {
  sts_credentials_provider_->set_bucket_info(bucket_info);
  return {};
}

AppResult<BucketInfo> DownloadUsecase::resolve_bucket_info() {
  std::uint64_t generation = 0;
  {
    const std::shared_lock lock(bucket_info_mutex_);
    if (bucket_info_) return *bucket_info_;
    generation = bucket_info_generation_;
  }
  AppResult<BucketInfo> info = settings_repository_->load_bucket_settings();
  if (info) {
    if (auto applied = apply_bucket_info(*info); !applied) return std::unexpected(applied.error());
  } else {
    logger()->warn("load_bucket_settings failed, fallback to internal api: {}", info.error().debug());
    const auto credentials = credential_repository_->load_credential_info();
    if (!credentials || !credentials->id_token || credentials->id_token->empty()) return fail(ErrorKind::ErrUnlink);
    info = internal_api_repository_->get_bucket_info(*credentials->id_token);
    if (!info) return info;
    if (auto applied = apply_bucket_info(*info); !applied) return std::unexpected(applied.error());
    if (auto saved = settings_repository_->save_bucket_settings(*info); !saved) {
      logger()->warn("save_bucket_settings failed (continue with in-memory): {}", saved.error().debug());
    }
  }
  const std::unique_lock lock(bucket_info_mutex_);
  // A sign-out while the location was looked up has reset the cache: it must not keep the
  // signed-out user's location.
  if (bucket_info_generation_ == generation) bucket_info_ = *info;
  return info;
}

AppResult<void> DownloadUsecase::refresh_auth_state(const StopToken& stop) {
  const auto new_token = credential_repository_->refresh_token_if_needed(&stop);
  if (!new_token) return std::unexpected(new_token.error());
  if (!*new_token) return {};
  if (auto bucket_info = resolve_bucket_info(); !bucket_info) return std::unexpected(bucket_info.error());
  return storage_repository_->set_id_token(**new_token, &stop);
}

MessageObject DownloadUsecase::message_for_error(const AppError& error, bool user_initiated) const {
  // The error's own text never reaches the user: only its kind's message does.
  const MessageCode code = message_code_for_key(error.message_key()).value_or(MessageCode::ErrUnexpected);
  return message_for_code(*messages_, code, user_initiated);
}

// ---- device and image selection

AppResult<std::vector<std::string>> DownloadUsecase::filter_devices(const GlobalSetting& global_setting,
                                                                   const StopToken& stop) {
  logger()->info("Filtering devices with global setting: exclude_application_alias_ids={}",
                 debug_list(global_setting.application_alias_ids));
  const auto bucket_info = resolve_bucket_info();
  if (!bucket_info) return std::unexpected(bucket_info.error());
  const std::string user_id = get_user_id().value_or("");
  const auto listed = storage_repository_->list_devices(bucket_info->original.bucket, user_id, &stop);
  if (!listed) {
    logger()->error("Failed to list device IDs: {}", listed.error().debug());
    return std::unexpected(listed.error());
  }
  std::vector<std::string> devices;
  for (const std::string& id : *listed) {
    std::string_view device = id;
    std::string_view rest = id;
    while (!rest.empty()) {
      const std::size_t slash = rest.rfind('/');
      const std::string_view segment = rest.substr(slash == std::string_view::npos ? 0 : slash + 1);
      if (!segment.empty()) {
        device = segment;
        break;
      }
      rest = rest.substr(0, slash);
    }
    if (device.empty() || std::ranges::find(global_setting.application_alias_ids, device) !=
                              global_setting.application_alias_ids.end()) {
      continue;
    }
    devices.emplace_back(device);
  }
  logger()->info("Filtered device IDs");
  return devices;
}

AppResult<std::vector<ImageObject>> DownloadUsecase::filter_images(const std::vector<std::string>& device_ids,
                                                                  const StopToken& stop) {
  logger()->info("Filtering images for device IDs: {}", debug_list(device_ids));
  const auto bucket_info = resolve_bucket_info();
  if (!bucket_info) return std::unexpected(bucket_info.error());
  const std::string user_id = get_user_id().value_or("");

  const auto last_date = download_history_repository_->get_last_downloaded_date(user_id);
  if (!last_date) {
    logger()->error("Failed to get last downloaded date: {}", debug_quoted(last_date.error()));
    return fail_unexpected(last_date.error());
  }
  auto downloaded = download_history_repository_->get_downloaded_content_ids(user_id);
  if (!downloaded) {
    logger()->error("Failed to get downloaded content IDs: {}", debug_quoted(downloaded.error()));
    return fail_unexpected(downloaded.error());
  }
  std::unordered_set<std::string> excluded;
  if (*downloaded) {
    excluded.reserve((*downloaded)->size());
    for (auto& key : **downloaded) excluded.insert(std::move(key));
  }
  const std::string start_after = listing_start_after(last_date->value_or(""), clock_->now());

  struct Candidate {
    std::optional<std::pair<std::string, std::string>> date_hour;
    ImageObject image;
  };
  std::vector<Candidate> candidates;
  for (const std::string& device : device_ids) {
    auto images =
        storage_repository_->list_images(bucket_info->original.bucket, user_id, device, start_after, excluded, &stop);
    if (!images) {
      logger()->error("Failed to list images for device ID {}: {}", debug_quoted(device), images.error().debug());
      return std::unexpected(images.error());
    }
    for (ImageObject& image : *images) {
      auto date_hour = date_hour_from_key(image.key);
      candidates.push_back({std::move(date_hour), std::move(image)});
    }
  }
  // Oldest date and hour first (each recorded image moves the history's date and hour to its
  // own); images without them last, by key.
  std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
    if (a.date_hour && b.date_hour) return *a.date_hour < *b.date_hour;
    if (a.date_hour || b.date_hour) return a.date_hour.has_value();
    return a.image.key < b.image.key;
  });
  std::vector<ImageObject> sorted;
  sorted.reserve(candidates.size());
  for (Candidate& candidate : candidates) sorted.push_back(std::move(candidate.image));
  logger()->info("Filtered and sorted images, count={}", sorted.size());
  return sorted;
}

// ---- destination folders and the variant

AppResult<DownloadUsecase::ExpandedImage> DownloadUsecase::check_expanded_image(const ImageObject& image,
                                                                              const GlobalSetting& global_setting,
                                                                              const StopToken& stop) {
  if (const auto extension = key_extension(image.key)) {
    const bool excluded = std::ranges::any_of(global_setting.excluded_extensions, [&](const std::string& entry) {
      return ascii::equals_ignoring_case(entry, *extension);
    });
    if (excluded) return ExpandedImage{image};
  }
  const auto bucket_info = resolve_bucket_info();
  if (!bucket_info) return std::unexpected(bucket_info.error());

  std::string variant_key = image.key;
  constexpr std::string_view kOriginal = "original/";
  if (const std::size_t at = variant_key.find(kOriginal); at != std::string::npos) {
    variant_key.replace(at, kOriginal.size(), "expand_original/");
  }
  // The service writes the variant shortly after the upload; an older image's variant either
  // exists by now or never will.
  const int tries = is_recent_image(image.key, clock_->now()) ? kVariantTries : 1;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    const auto head = storage_repository_->head_object(bucket_info->expand_original.bucket, variant_key, &stop);
    if (!head) {
      logger()->error("Failed to check embedded image (HEAD request) for key {}: {}", debug_quoted(variant_key),
                      head.error().debug());
      return std::unexpected(head.error());
    }
    if (*head && **head > 0) {
      ImageObject variant;
      variant.key = variant_key;
      variant.bucket = bucket_info->expand_original.bucket;
      variant.file_name = image.file_name.value_or("");
      variant.matched_rules = image.matched_rules;
      variant.size = static_cast<std::uint64_t>(**head);
      variant.last_modified = image.last_modified;
      variant.capture_time = image.capture_time;
      return ExpandedImage{std::move(variant)};
    }
    if (tries > 1 && !sleeper_->sleep_for(kVariantWait, &stop)) return ExpandedImage{std::nullopt};
  }
  return ExpandedImage{image};
}

AppResult<std::vector<fs::path>> DownloadUsecase::ensure_download_directories(const FolderSetting& folder_settings,
                                                                             const ImageObject& image) {
  const fs::path base = import_folder_of(folder_settings);
  const std::vector<std::string> date_levels = date_folder_levels(folder_settings.subfolder_type, image_date(image));

  const auto refused = [&](std::string_view relative) {
    logger()->error("Failed to create or access directory for base {} and relative path {}, skipping this path",
                    quoted_path(base), debug_quoted(relative));
    return fail(ErrorKind::TransFolderNotAccess);
  };
  // Each rule's folder levels, none for a refused rule name, with the date levels below.
  std::vector<std::pair<std::string_view, std::optional<std::vector<std::string>>>> relative_paths;
  if (folder_settings.create_rule_subfolders && image.matched_rules && !image.matched_rules->empty()) {
    for (const std::string& rule : *image.matched_rules) {
      std::optional<std::vector<std::string>> levels = rule_levels(rule);
      if (levels) levels->insert(levels->end(), date_levels.begin(), date_levels.end());
      relative_paths.emplace_back(rule, std::move(levels));
    }
  } else {
    relative_paths.emplace_back("", date_levels);
  }

  std::vector<fs::path> folders;
  for (const auto& [rule, maybe_levels] : relative_paths) {
    // Rule names come from the cloud: a folder outside the import folder is refused before
    // anything is created for it.
    if (!maybe_levels) return refused(rule);
    const std::vector<std::string>& levels = *maybe_levels;
    const std::string relative = join_levels(levels);
    fs::path folder = base;
    for (const std::string& level : levels) folder /= level;
    // Rules that name one folder twice ("A", "A", "./A") would have the image copied there twice.
    const fs::path normal = folder.lexically_normal();
    if (std::ranges::any_of(folders, [&](const fs::path& earlier) { return earlier.lexically_normal() == normal; })) {
      continue;
    }
    if (!file_repository_->create_directory(base, relative)) return refused(relative);
    folders.push_back(std::move(folder));
  }
  return folders;
}

// ---- the run

RunController::RunBody DownloadUsecase::run_body(bool user_initiated, TextResult<void>* outcome) {
  return [self = shared_from_this(), user_initiated, outcome](RunController::ActiveRun& active) {
    logger()->info("Download execution started (user_initiated={})", user_initiated);
    TextResult<void> ended = self->guarded_run(user_initiated, active);
    if (outcome) *outcome = std::move(ended);
  };
}

TextResult<void> DownloadUsecase::run_download(bool user_initiated) {
  TextResult<void> outcome;
  (void)runs_->run(run_body(user_initiated, &outcome));
  return outcome;
}

void DownloadUsecase::start_user_download() {
  if (!runs_->start_run(run_body(true, nullptr))) logger()->info("The program is ending: no download started");
}

bool DownloadUsecase::shutdown(std::chrono::milliseconds deadline) { return runs_->shutdown(deadline); }

bool DownloadUsecase::cancel_requested(const Run& run) const { return run.own_stop->stop_requested(); }

TextResult<void> DownloadUsecase::guarded_run(bool user_initiated, RunController::ActiveRun& active) {
  const TextResult<bool> update = runtime_->check_mandatory_update_before_download();
  if (!update) {
    // Whatever made the check fail, the user is told to try again when online.
    logger()->error("check_mandatory_update_before_download failed: {}", update.error());
    const MessageObject message = message_for_code(*messages_, MessageCode::ErrOffline, user_initiated);
    runtime_->update_tooltip_for_status(message);
    (void)runtime_->show_message(message);
    return {};
  }
  if (*update) {
    if (auto restart = runtime_->schedule_restart(); !restart) {
      logger()->error("{}", restart.error());
      return std::unexpected(restart.error());
    }
    return {};
  }

  if (auto refreshed = refresh_auth_state(active.stop()); !refreshed) {
    logger()->error("Failed to refresh auth state before download: {}", refreshed.error().debug());
    const MessageObject message = message_for_error(refreshed.error(), user_initiated);
    runtime_->update_tooltip_for_status(message);
    (void)runtime_->show_message(message);
    return {};
  }
  runtime_->on_download_started();

  auto user_id = get_user_id();
  if (!user_id) {
    // The menu rebuilt above may have seen the run in progress: have it rebuilt once the flag is
    // clear, or it keeps offering no sign-out.
    active.release();
    runtime_->on_download_finished();
    return std::unexpected(user_id.error());
  }

  Run run;
  run.user_initiated = user_initiated;
  run.own_stop = &active.stop();
  run.user_id = std::move(*user_id);
  run.start = clock_->now();

  logger()->info("Loading global settings");
  if (auto global_setting = storage_repository_->get_global_setting()) {
    run.global_setting = std::move(*global_setting);
  } else {
    logger()->error("Failed to get global setting: {}", global_setting.error().debug());
    run.notify_message = message_for_error(global_setting.error(), user_initiated);
  }
  logger()->info("Loading folder settings");
  if (auto folder_settings = settings_repository_->load_folder_settings()) {
    run.folder_settings = std::move(*folder_settings);
  } else {
    logger()->error("Failed to load settings: {}", folder_settings.error().display());
    run.notify_message = message_for_code(*messages_, MessageCode::ErrSettingsLoad, user_initiated);
  }
  logger()->info("Loading bucket info");
  if (auto bucket_info = resolve_bucket_info()) {
    run.bucket_info = std::move(*bucket_info);
  } else {
    logger()->error("Failed to get bucket info: {}", bucket_info.error().debug());
    run.notify_message = message_for_error(bucket_info.error(), user_initiated);
  }
  logger()->info(
      "Starting main download loop with settings check: global_setting={}, folder_settings={}, bucket_info={}, "
      "notify_message={}",
      run.global_setting.has_value(), run.folder_settings.has_value(), run.bucket_info.has_value(),
      !run.notify_message.has_value());
  if (run.global_setting && run.folder_settings && run.bucket_info && !run.notify_message) run_passes(run);
  // A skipped photo's message stands in for a mere outcome (completion, nothing new, a stop).
  const bool outcome_only = !run.notify_message || run.notify_message->code == MessageCode::DownloadComplete ||
                            run.notify_message->code == MessageCode::DownloadZero;
  if (run.skip_message && outcome_only) run.notify_message = run.skip_message;

  logger()->info("Download loop ended, preparing to update tray icon and send notification");
  runtime_->stop_tray_animation();
  runtime_->update_tooltip_for_status(run.notify_message);
  if (run.notify_message) (void)runtime_->show_message(*run.notify_message);
  // Cleared before the menu is rebuilt, so that the rebuilt menu shows the finished state.
  active.release();
  runtime_->on_download_finished();
  logger()->info("Download execution finished");
  return {};
}

void DownloadUsecase::run_passes(Run& run) {
  logger()->info("Starting download loop");
  bool first_pass = true;
  int empty_passes = 0;
  for (;;) {
    if (cancel_requested(run)) {
      logger()->info("Download canceled by user, exiting main loop");
      return;
    }
    // A stop cuts these calls short with an error, which is then no news: the loop's start ends it.
    if (auto refreshed = refresh_auth_state(*run.own_stop); !refreshed) {
      if (cancel_requested(run)) continue;
      logger()->error("Failed to refresh auth state in polling loop: {}", refreshed.error().debug());
      run.notify_message = message_for_error(refreshed.error(), run.user_initiated);
      return;
    }
    const auto devices = filter_devices(*run.global_setting, *run.own_stop);
    if (!devices) {
      if (cancel_requested(run)) continue;
      logger()->error("Failed to filter devices: {}", devices.error().debug());
      run.notify_message = message_for_error(devices.error(), run.user_initiated);
      return;
    }
    auto images = filter_images(*devices, *run.own_stop);
    if (!images) {
      if (cancel_requested(run)) continue;
      logger()->error("Failed to filter images: {}", images.error().debug());
      run.notify_message = message_for_error(images.error(), run.user_initiated);
      return;
    }
    std::erase_if(*images, [&](const ImageObject& image) { return run.skipped_keys.contains(image.key); });

    if (images->empty()) {
      if (first_pass) {
        if (run.user_initiated) {
          logger()->info("No new images found on first check, ending download");
          run.notify_message = message_for_code(*messages_, MessageCode::DownloadZero, run.user_initiated);
        }
        return;
      }
      if (empty_passes + 1 >= kEmptyPassesToFinish) {
        logger()->info("No new images found for {} consecutive checks, ending download", kEmptyPassesToFinish);
        run.notify_message = message_for_code(*messages_, MessageCode::DownloadComplete, run.user_initiated);
        return;
      }
      if (cancel_requested(run) || !sleeper_->sleep_for(kEmptyPassWait, run.own_stop)) {
        logger()->info("Download canceled during no-new-images wait, ending download");
        return;
      }
      ++empty_passes;
      first_pass = false;
      continue;
    }

    runtime_->start_tray_animation();
    logger()->info("{} new images to download", images->size());
    download_pass(run, *images);

    logger()->info("Download loop finished, successful_download_count={}", run.successful_download_count);
    if (auto compacted = download_history_repository_->compact_history(); !compacted)
      logger()->warn("Failed to rewrite the download history: {}", compacted.error());
    if (run.successful_download_count > 0 && !report_pass(run)) return;
    if (run.notify_message) {
      logger()->info("Error occurred during download loop, exiting: notify_message={}",
                     message_debug_text(run.notify_message));
      return;
    }
    empty_passes = 0;
    first_pass = false;
  }
}

void DownloadUsecase::download_pass(Run& run, const std::vector<ImageObject>& images) {
  // Checked once per pass: a folder that goes away later fails the photo's staged file instead.
  const fs::path import_folder = import_folder_of(*run.folder_settings);
  if (auto verified = file_repository_->verify_download_path(import_folder); !verified) {
    logger()->error("Download path verification failed: {}", verified.error().debug());
    run.notify_message = message_for_error(verified.error(), run.user_initiated);
    return;
  }
  // Before any photo is fetched: the workers stage their files in the import folder (and the
  // folder check writes there), and a sweep must never meet a file of this run.
  sweep_leftovers_once(run, import_folder);
  // The private temporary folder is kept ready for the run, though photos never pass through it.
  if (auto ready = file_repository_->ensure_temp_dir(); !ready) {
    logger()->error("Failed to prepare the temporary folder: {}", ready.error().debug());
    run.notify_message = message_for_error(ready.error(), run.user_initiated);
    return;
  }
  // The fetches' own stop: the run's stop ends them, and so does a failure that ends the pass, so
  // that no transfer in flight runs on for nothing.
  LinkedStopToken fetches_stop(*run.own_stop);
  // The workers fetch; the finishers make each body durable while the workers fetch the next
  // ones; this thread commits in listing order. A photo fetched but never taken takes its staged
  // file with it when the pipeline goes.
  const std::size_t width = photos_in_flight_;
  const OrderedPipeline<Fetched>::Shape shape{.workers = width,
                                              .finishers = width,
                                              .window = width + kUnsealedPhotosPerFetch * width + width,
                                              .unfinished_count = kUnsealedPhotosPerFetch * width,
                                              .unfinished_bytes = kUnsealedBytes};
  // Each photo's metadata is read beside its body, and an older one's second place beside its
  // first, on threads of the pass rather than on threads of their own.
  TaskPool metadata_readers(width);
  TaskPool side_readers(width);
  OrderedPipeline<Fetched> pipeline(
      images.size(), shape,
      [&](std::size_t index) {
        return fetch_one(run, fetches_stop, metadata_readers, side_readers, images[index]);
      },
      [](const Fetched& fetched) {
        return fetched.outcome == ImageOutcome::Stored ? std::optional(fetched.image->size) : std::nullopt;
      },
      [&](Fetched& fetched) { seal_fetched(fetches_stop, fetched); });
  for (std::size_t first = 0; first < images.size();) {
    std::vector<Fetched> ready = pipeline.take_ready();
    const bool go_on = commit_batch(run, std::span(images).subspan(first, ready.size()), ready);
    first += ready.size();
    if (!go_on) {
      fetches_stop.request_stop();
      return;
    }
  }
}

DownloadUsecase::Fetched DownloadUsecase::fetch_one(const Run& run, const StopToken& stop, TaskPool& metadata_readers,
                                                   TaskPool& side_readers, const ImageObject& listed) {
  if (stop.stop_requested()) return Fetched::cancelled();
  // The service rotates its token code on every refresh: only the run's own stop (the program's
  // end, a sign-out) may cut one short, never the end of a pass that failed elsewhere.
  if (auto refreshed = refresh_auth_state(*run.own_stop); !refreshed) {
    if (stop.stop_requested()) return Fetched::cancelled();
    logger()->error("Failed to refresh auth state before image download: {}", refreshed.error().debug());
    return Fetched::failed(refreshed.error());
  }
  // The metadata document and the body do not need each other: the document's keys are the
  // listed image's whichever object is fetched, and the name the document may give is chosen once
  // both are in. So the document is read beside the transfer, which saves its round trips.
  const auto read_metadata = [&] {
    return storage_repository_->retrieve_exif_metadata(run.bucket_info->exif.bucket, listed, *run.bucket_info, &stop,
                                                       &side_readers);
  };
  std::future<AppResult<ImageObject>> metadata_read = metadata_readers.submit(read_metadata);
  // No reader to be had: one after the other.
  std::optional<AppResult<ImageObject>> read_here;
  if (!metadata_read.valid()) read_here = read_metadata();
  Body body = fetch_body(run, stop, listed);
  AppResult<ImageObject> metadata = read_here ? std::move(*read_here) : metadata_read.get();
  // A stop ends the transfers and the metadata's waits with errors: that is a cancel.
  if (stop.stop_requested()) return Fetched::cancelled();
  // One photo's failures are told in the order in which its steps depend on each other.
  if (body.failed_step == BodyStep::Variant) return std::move(body.fetched);
  if (!metadata) {
    logger()->error("Failed to retrieve EXIF metadata for image {}: {}", debug_quoted(listed.file_name.value_or("")),
                    metadata.error().debug());
    return Fetched::failed(metadata.error());
  }
  if (body.failed_step == BodyStep::Space) return std::move(body.fetched);
  ImageObject image = std::move(body.image);
  image.capture_time = metadata->capture_time;
  image.matched_rules = std::move(metadata->matched_rules);

  auto folders = ensure_download_directories(*run.folder_settings, image);
  if (!folders) {
    logger()->error("Failed to ensure download directories: {}", folders.error().debug());
    // The import folder itself was usable: only this photo's rule folders are refused.
    return Fetched::skipped(folders.error());
  }
  Fetched fetched = std::move(body.fetched);
  if (fetched.outcome != ImageOutcome::Stored) return fetched;
  fetched.image = with_file_name(image, choose_file_name(body.metadata_file_name, image));
  fetched.folders = std::move(*folders);
  return fetched;
}

void DownloadUsecase::seal_fetched(const StopToken& stop, Fetched& fetched) {
  // A pass that has ended publishes nothing more: no need to flush what it leaves.
  if (stop.stop_requested()) {
    fetched = Fetched::cancelled();
    return;
  }
  // Flushed and dated before it gets a name: a kill never leaves a photo dated at the kill time.
  if (auto sealed = fetched.staged->seal(*fetched.image); !sealed) {
    logger()->error("Failed to flush the downloaded file of {}: {}", debug_quoted(fetched.image->key),
                    sealed.error().debug());
    fetched = Fetched::failed(sealed.error());
  }
}

DownloadUsecase::Body DownloadUsecase::fetch_body(const Run& run, const StopToken& stop, const ImageObject& listed) {
  Body body;
  body.image = listed;
  const auto failed_at = [&body](BodyStep step, Fetched fetched) {
    body.failed_step = step;
    body.fetched = std::move(fetched);
    return std::move(body);
  };
  if (run.folder_settings->download_with_metadata) {
    auto expanded = check_expanded_image(listed, *run.global_setting, stop);
    if (!expanded) {
      logger()->error("Failed to check expanded image for {}: {}", debug_quoted(listed.file_name.value_or("")),
                      expanded.error().debug());
      return failed_at(BodyStep::Variant, Fetched::failed(expanded.error()));
    }
    if (!expanded->image) return failed_at(BodyStep::Variant, Fetched::cancelled());
    body.image = std::move(*expanded->image);
  }
  const fs::path import_folder = import_folder_of(*run.folder_settings);
  if (auto space = file_repository_->check_disk_space(body.image, import_folder); !space) {
    logger()->error("Disk space check failed: {}", space.error().debug());
    return failed_at(BodyStep::Space, Fetched::failed(space.error()));
  }
  // The body goes straight into a file without a name in the import folder, which every
  // destination folder is below: publishing it there is a link, not a copy.
  auto staged = file_repository_->stage_file(import_folder);
  if (!staged) {
    logger()->error("Failed to prepare a file in the import folder: {}", staged.error().debug());
    body.fetched = Fetched::failed(staged.error());
    return body;
  }
  body.fetched = download_with_size_check(stop, body.image, std::move(*staged), body.metadata_file_name);
  return body;
}

DownloadUsecase::Fetched DownloadUsecase::download_with_size_check(const StopToken& stop, const ImageObject& image,
                                                                   std::unique_ptr<StagedFile> staged,
                                                                   std::optional<std::string>& metadata_file_name) {
  const std::uint64_t expected = image.size;
  const auto ready = [&](FetchedObject downloaded) {
    metadata_file_name = std::move(downloaded.metadata_file_name);
    return Fetched{ImageOutcome::Stored, {}, std::move(staged), {}, {}};
  };
  const ChunkWriter write = [&](std::string_view chunk) { return staged->write(chunk); };
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) {
      if (const std::error_code emptied = staged->restart()) {
        logger()->error("Failed to empty the downloaded file of {}: {}", debug_quoted(image.key), emptied.message());
        return Fetched::failed(AppError(ErrorKind::ErrDownload));
      }
    }
    auto downloaded = storage_repository_->download_object(image.bucket, image, write, &stop);
    if (!downloaded) {
      if (stop.stop_requested()) return Fetched::cancelled();
      logger()->error("Failed to download object {}: {}", debug_quoted(image.key), downloaded.error().error.debug());
      if (downloaded.error().object_only) return Fetched::skipped(downloaded.error().error);
      return Fetched::failed(downloaded.error().error);
    }
    const auto size = staged->size();
    if (!size) {
      logger()->error("Failed to stat the downloaded file of {}: {}", debug_quoted(image.key), size.error());
      if (attempt == kDownloadAttempts) return Fetched::failed(AppError(ErrorKind::ErrDownload));
    } else if (*size == expected) {
      return ready(std::move(*downloaded));
    } else {
      logger()->warn("Size mismatch for {}: expected={}, actual={} (attempt {}/{})", debug_quoted(image.key), expected,
                     *size, attempt, kDownloadAttempts);
      // The object may have been replaced since the listing: the last attempt's file is taken.
      if (attempt == kDownloadAttempts) return ready(std::move(*downloaded));
    }
    if (!sleeper_->sleep_for(kAttemptPause, &stop)) return Fetched::cancelled();
  }
}

bool DownloadUsecase::commit_batch(Run& run, std::span<const ImageObject> listed, std::vector<Fetched>& batch) {
  std::vector<DownloadRecord> records;
  std::set<fs::path> touched_folders;
  bool go_on = true;
  for (std::size_t i = 0; i < batch.size() && go_on; ++i) {
    if (cancel_requested(run)) batch[i] = Fetched::cancelled();
    switch (publish_one(run, listed[i], batch[i], touched_folders)) {
      case ImageOutcome::Stored:
        // The listed key is recorded, never the variant's: the listing excludes listed keys.
        records.push_back({listed[i].key, run.date_hour_limit});
        break;
      case ImageOutcome::Skipped: break;
      case ImageOutcome::Cancelled:
      case ImageOutcome::Failed: go_on = false; break;
    }
  }
  // Each name reaches the disk before the record that counts on it; a folder is flushed once for
  // all the photos of the batch that landed there.
  for (const fs::path& folder : touched_folders) file_repository_->sync_folder(folder);
  if (records.empty()) return go_on;
  run.successful_download_count += records.size();
  if (auto recorded = download_history_repository_->record_downloads(run.user_id, records); !recorded) {
    logger()->error("Failed to update download history: {}", recorded.error());
    run.notify_message = message_for_code(*messages_, MessageCode::ErrUnexpected, run.user_initiated);
    return false;
  }
  return go_on;
}

DownloadUsecase::ImageOutcome DownloadUsecase::publish_one(Run& run, const ImageObject& listed, Fetched& fetched,
                                                           std::set<fs::path>& touched_folders) {
  switch (fetched.outcome) {
    case ImageOutcome::Cancelled:
      logger()->info("Download canceled by user, stopping download loop");
      runtime_->stop_tray_animation();
      return ImageOutcome::Cancelled;
    case ImageOutcome::Failed:
      run.notify_message = message_for_error(*fetched.error, run.user_initiated);
      return ImageOutcome::Failed;
    case ImageOutcome::Skipped:
      skip_image(run, listed, *fetched.error);
      return ImageOutcome::Skipped;
    case ImageOutcome::Stored:
      break;
  }
  const ImageObject& downloaded = *fetched.image;
  // Each copy lands complete or not at all; copies made before a failure stay.
  bool copied = true;
  for (const fs::path& folder : fetched.folders) {
    sweep_leftovers_once(run, folder);
    const auto destination = fetched.staged->publish(folder, downloaded.file_name.value_or(""));
    if (!destination) {
      const PublishFailure& failure = destination.error();
      logger()->error("Failed to publish {} into {}: {}", debug_quoted(listed.key), quoted_path(folder),
                      failure.error.debug());
      // Only this photo's name is the trouble: the others go on, and it is tried again next run.
      if (failure.no_free_name) {
        skip_image(run, listed, failure.error);
        return ImageOutcome::Skipped;
      }
      run.notify_message = message_for_error(failure.error, run.user_initiated);
      copied = false;
      break;
    }
    touched_folders.insert(destination->parent_path());
  }
  fetched.staged.reset();
  return copied ? ImageOutcome::Stored : ImageOutcome::Failed;
}

void DownloadUsecase::sweep_leftovers_once(Run& run, const fs::path& folder) {
  if (run.swept_folders.insert(folder).second) file_repository_->remove_leftovers(folder);
}

void DownloadUsecase::skip_image(Run& run, const ImageObject& listed, const AppError& error) {
  logger()->warn("Skipping {} for this run: {}", debug_quoted(listed.key), error.debug());
  run.skipped_keys.insert(listed.key);
  // Told as a failed import, not by the error's kind: one refused or vanished object says nothing
  // of the sign-in or the service, and the tray must not claim it does.
  if (!run.skip_message) run.skip_message = message_for_code(*messages_, MessageCode::ErrDownload, run.user_initiated);
  const std::string date_hour = date_hour_path_from_key(listed.key);
  if (!date_hour.empty() && (run.date_hour_limit.empty() || date_hour < run.date_hour_limit)) {
    run.date_hour_limit = date_hour;
  }
}

bool DownloadUsecase::report_pass(Run& run) {
  if (auto refreshed = refresh_auth_state(*run.own_stop); !refreshed) {
    if (cancel_requested(run)) return false;
    logger()->error("Failed to refresh auth state before completion notice: {}", refreshed.error().debug());
    run.notify_message = message_for_error(refreshed.error(), run.user_initiated);
    return false;
  }
  const auto credentials = credential_repository_->load_credential_info();
  if (!credentials) {
    logger()->error("[DLU] Failed to load credential info: {}", debug_quoted(credentials.error()));
    run.notify_message = message_for_error(AppError::unexpected(credentials.error()), run.user_initiated);
    return true;
  }
  if (!credentials->id_token || credentials->id_token->empty()) {
    if (!run.notify_message) run.notify_message = message_for_error(ErrorKind::ErrUnlink, run.user_initiated);
    return true;
  }
  const std::string& id_token = *credentials->id_token;
  if (auto notice = internal_api_repository_->send_download_completion_notice(*run.bucket_info, id_token); !notice) {
    logger()->error("Failed to send download completion notice: {}", notice.error().debug());
  }
  if (auto reported = cloud_report_repository_->report_download_completion(
          id_token, run.start, run.successful_download_count, run.folder_settings->download_with_metadata);
      !reported) {
    logger()->error("[DLU] Failed to report download completion: {}", reported.error().debug());
    run.notify_message = message_for_error(reported.error(), run.user_initiated);
  }
  return true;
}

// ---- the periodic monitor

void DownloadUsecase::start_periodic_monitoring(std::chrono::seconds interval) {
  runs_->start_monitor(interval, run_body(false, nullptr));
}

TextResult<void> DownloadUsecase::kick_periodic_monitoring() { return runs_->kick_monitor(); }

void DownloadUsecase::stop_periodic_monitoring() { runs_->stop(); }

}  // namespace tarvo
