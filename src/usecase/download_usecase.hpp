#pragma once
// The download service: one object per process that runs downloads (by the user or unattended) and
// keeps the signed-in user's id and storage location. Its run controller owns the run guard, each
// run's stop signal, the periodic monitor thread that starts unattended runs and the thread of a
// run started from the tray.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "usecase/app_stores.hpp"
#include "usecase/download_control.hpp"
#include "usecase/download_runtime.hpp"
#include "usecase/model/bucket_info.hpp"
#include "usecase/model/folder_setting.hpp"
#include "usecase/model/global_setting.hpp"
#include "usecase/model/image_object.hpp"
#include "usecase/model/message_object.hpp"
#include "usecase/run_controller.hpp"
#include "util/app_error.hpp"
#include "util/clock.hpp"
#include "util/task_pool.hpp"

namespace tarvo {

class DownloadUsecase final : public DownloadControl, public std::enable_shared_from_this<DownloadUsecase> {
 public:
  static constexpr std::chrono::seconds kEmptyPassWait{60};
  static constexpr int kEmptyPassesToFinish = 3;
  static constexpr int kDownloadAttempts = 3;
  static constexpr std::chrono::seconds kAttemptPause{1};
  static constexpr int kVariantTries = 5;
  static constexpr std::chrono::seconds kVariantWait{60};
  // Listings start this long before the history's last date and hour, so that an object that
  // became visible late in an hour already passed is still found; the recorded keys exclude
  // everything fetched before.
  static constexpr std::chrono::hours kListingLookBack{2};
  // Fetched bodies that wait to be made durable, or are being made so: at most this many per photo
  // in flight, and this many bytes in all (one larger body passes alone), so that neither memory
  // nor the disk's unwritten pages grow while the disk is behind the network.
  static constexpr std::size_t kUnsealedPhotosPerFetch = 2;
  static constexpr std::uint64_t kUnsealedBytes = std::uint64_t{128} << 20;

  // How many listed photos a run fetches at once: the build's setting.
  static std::size_t build_photos_in_flight();

  // The stores and clients, the factory of the messages to the user, the shell's side of a run,
  // then the clock of the run's start time and of the recency rule, the sleeper of every wait (the
  // runs' and the monitor's), and how many listed photos a run fetches at once (at least 1). Built
  // once; hold it in a shared_ptr (the threads of its runs keep the use case alive through it).
  DownloadUsecase(const AppStores& stores, std::shared_ptr<const MessageFactory> messages,
                  std::shared_ptr<DownloadRuntime> runtime, std::shared_ptr<Clock> clock = system_clock(),
                  std::shared_ptr<Sleeper> sleeper = system_sleeper(),
                  std::size_t photos_in_flight = build_photos_in_flight());
  ~DownloadUsecase() override;

  DownloadUsecase(const DownloadUsecase&) = delete;
  DownloadUsecase& operator=(const DownloadUsecase&) = delete;

  // ---- DownloadControl
  void set_user_id(std::string user_id) override;
  void reset_cached_values() override;
  void clear_stop_requested() override;
  // The monitor thread waits up to `interval` for a kick and then starts an unattended run. A
  // start while a monitor runs does nothing; starts and stops never interleave.
  void start_periodic_monitoring(std::chrono::seconds interval) override;
  // Stops the monitor and asks any run to cancel; returns once the monitor thread has ended. Starts
  // never wait for that: they only start a new monitor.
  void stop_periodic_monitoring() override;
  [[nodiscard]] TextResult<void> kick_periodic_monitoring() override;

  // ---- caches and shared steps
  // "user_id is not set" while none is cached.
  [[nodiscard]] TextResult<std::string> get_user_id() const;
  // The cached storage location, else the stored one, else the service's (which is then stored);
  // the credentials provider is told the location before it is cached.
  [[nodiscard]] AppResult<BucketInfo> resolve_bucket_info();
  [[nodiscard]] AppResult<void> apply_bucket_info(const BucketInfo& bucket_info);
  // Refreshes the sign-in when the identity token is due and hands the new token to the storage.
  // `stop` ends its requests (and the wait for the storage credentials) at once, with an error.
  [[nodiscard]] AppResult<void> refresh_auth_state(const StopToken& stop);
  // The message for a failure: the error kind's code, placed by whether the user started the action.
  MessageObject message_for_error(const AppError& error, bool user_initiated) const;

  // ---- the run
  // One whole run. Fails only when the restart after an installed update could not be handed
  // over, or when no user id is cached; every other outcome reaches the user as the message at
  // its end. A second run while one is active returns at once. Runs on the calling thread.
  [[nodiscard]] TextResult<void> run_download(bool user_initiated);
  // The user's run from the tray: run_download(true) on a thread of the run controller; returns at
  // once.
  void start_user_download();
  // The end of the program: stops the monitor and the run in progress (its transfers end through
  // its stop signal) and waits up to `deadline` for their threads; false when one ran on.
  [[nodiscard]] bool shutdown(std::chrono::milliseconds deadline);

  // The user's devices without the service's application aliases. `stop` ends the listing at once,
  // with an error.
  [[nodiscard]] AppResult<std::vector<std::string>> filter_devices(const GlobalSetting& global_setting,
                                                                   const StopToken& stop);
  // The new images of the devices, oldest date and hour first. `stop` as for filter_devices.
  [[nodiscard]] AppResult<std::vector<ImageObject>> filter_images(const std::vector<std::string>& device_ids,
                                                                  const StopToken& stop);

  // What check_expanded_image decided: the image to download, or that a stop request ended a wait.
  struct ExpandedImage {
    std::optional<ImageObject> image;  // none: cancelled
  };
  // The variant with additional information when it exists, else a copy of the listed image. A
  // recent image (by the storage's recency rule) is asked for up to five times with a wait after
  // each miss, an older one once. `stop` ends a wait early, and a request with an error.
  [[nodiscard]] AppResult<ExpandedImage> check_expanded_image(const ImageObject& image,
                                                              const GlobalSetting& global_setting,
                                                              const StopToken& stop);
  // Creates the image's destination folders below the import folder and returns them in order.
  // A folder that cannot be created, or that a rule name would place outside the import folder, is
  // TransFolderNotAccess.
  [[nodiscard]] AppResult<std::vector<std::filesystem::path>> ensure_download_directories(
      const FolderSetting& folder_settings, const ImageObject& image);

  bool is_running() const { return runs_->running(); }
  bool stop_requested() const { return runs_->stop_flag(); }

 private:
  struct Run;
  // What happened to one listed photo. Skipped: a failure that concerns this photo alone; the
  // pass goes on without it.
  enum class ImageOutcome { Stored, Cancelled, Failed, Skipped };
  struct Fetched;
  // A run as the controller runs it; holds the use case alive while it lasts.
  RunController::RunBody run_body(bool user_initiated, TextResult<void>* outcome);
  // The run after the guard.
  [[nodiscard]] TextResult<void> guarded_run(bool user_initiated, RunController::ActiveRun& active);
  void run_passes(Run& run);
  bool cancel_requested(const Run& run) const;
  // Fetches, seals and commits the listed photos: up to photos_in_flight_ fetched at once, their
  // bodies made durable beside the next fetches, and committed in listing order, every photo that
  // is ready at once. Ends at the first that is cancelled or fails for the whole run, and then
  // aborts the fetches in flight.
  void download_pass(Run& run, const std::vector<ImageObject>& images);
  // A worker's part for one listed photo: its metadata read on one of `metadata_readers` (with
  // `side_readers` for the metadata's own side requests) beside the body's fetch, then the body
  // named and dated in its staged file. Reads the run, never changes it; `stop` (the pass's) ends
  // its transfers and waits.
  [[nodiscard]] Fetched fetch_one(const Run& run, const StopToken& stop, TaskPool& metadata_readers,
                                  TaskPool& side_readers, const ImageObject& listed);
  // A finisher's part for a fetched photo: its staged file flushed to disk with its times, before
  // it gets a name; a failure fails the run.
  void seal_fetched(const StopToken& stop, Fetched& fetched);
  // The steps of fetch_body before the transfer: a failure of the variant check is told before the
  // metadata's, one of the space check after it, one of the transfer after the folders'.
  enum class BodyStep { Variant, Space };
  struct Body;
  // The object to fetch (the variant when the settings ask for it), checked against the free
  // space and transferred into a staged file.
  [[nodiscard]] Body fetch_body(const Run& run, const StopToken& stop, const ImageObject& listed);
  // The body in `staged` with its size checked, up to kDownloadAttempts times; the object's
  // "file-name" metadata goes to `metadata_file_name`.
  [[nodiscard]] Fetched download_with_size_check(const StopToken& stop, const ImageObject& image,
                                                 std::unique_ptr<StagedFile> staged,
                                                 std::optional<std::string>& metadata_file_name);
  // The run's part for photos that are ready, in listing order (`listed` beside `batch`): each
  // published into its folders, then every folder that received one flushed once, then the
  // published photos recorded with one flush of the history. False when the pass ends here.
  [[nodiscard]] bool commit_batch(Run& run, std::span<const ImageObject> listed, std::vector<Fetched>& batch);
  // One photo of a batch published into its folders; the folders that received it join
  // `touched_folders`.
  [[nodiscard]] ImageOutcome publish_one(Run& run, const ImageObject& listed, Fetched& fetched,
                                         std::set<std::filesystem::path>& touched_folders);
  // Removes what interrupted copies of earlier runs left in `folder`, the first time the run meets it.
  void sweep_leftovers_once(Run& run, const std::filesystem::path& folder);
  // Notes a photo that the pass goes on without; the history's date and hour stays at or before
  // its own, so that later runs list it again.
  void skip_image(Run& run, const ImageObject& listed, const AppError& error);
  // The completion notice and usage record after a pass that stored images; false when the run
  // has to end at once.
  [[nodiscard]] bool report_pass(Run& run);

  std::shared_ptr<StorageRepository> storage_repository_;
  std::shared_ptr<FileRepository> file_repository_;
  std::shared_ptr<DownloadHistoryRepository> download_history_repository_;
  std::shared_ptr<SettingsRepository> settings_repository_;
  std::shared_ptr<CredentialRepository> credential_repository_;
  std::shared_ptr<CloudReportRepository> cloud_report_repository_;
  std::shared_ptr<InternalApiRepository> internal_api_repository_;
  std::shared_ptr<StsCredentialsProvider> sts_credentials_provider_;
  std::shared_ptr<const MessageFactory> messages_;
  std::shared_ptr<DownloadRuntime> runtime_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Sleeper> sleeper_;
  std::size_t photos_in_flight_;

  mutable std::shared_mutex user_id_mutex_;
  std::optional<std::string> user_id_;
  mutable std::shared_mutex bucket_info_mutex_;
  std::optional<BucketInfo> bucket_info_;
  // Counts the resets, so that a look-up begun before one does not store its result after it.
  std::uint64_t bucket_info_generation_ = 0;

  const std::shared_ptr<RunController> runs_;
};

}  // namespace tarvo
