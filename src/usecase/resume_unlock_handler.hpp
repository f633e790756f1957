#pragma once
// Turns a resume from sleep or an unlock of the session into a fresh download: when the user is
// signed in, the tokens are refreshed if due, the storage client and the download engine get the
// stored sign-in again, and the periodic monitor is started (if it is not running) and kicked.
// A resume usually comes with an unlock, and a desktop may report one unlock through several
// sources, so events closer than ten seconds to the last accepted one are dropped.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "usecase/auth_usecase.hpp"
#include "usecase/download_control.hpp"
#include "usecase/repository/credential_repository.hpp"
#include "usecase/repository/storage_repository.hpp"
#include "util/clock.hpp"
#include "util/task_pool.hpp"

namespace tarvo {

class ResumeUnlockHandler {
 public:
  // Events less than this long after the last accepted one are dropped.
  static constexpr std::chrono::seconds kDebounceWindow{10};

  struct Services {
    std::shared_ptr<CredentialRepository> credential_repository;
    std::shared_ptr<AuthUsecase> auth_usecase;
    std::shared_ptr<StorageRepository> storage_repository;
    std::shared_ptr<DownloadControl> download_usecase;
  };

  // The handling runs on `workers`, since it blocks on network calls; `clock` must count suspended
  // time, or an event before a long sleep and one after it would look seconds apart.
  ResumeUnlockHandler(Services services, std::shared_ptr<TaskPool> workers, std::shared_ptr<BootClock> clock);

  // Called for every resume or unlock; returns at once. An accepted event queues the handling.
  void on_resume_or_unlock();

 private:
  static void handle_resume_unlock(const Services& services);

  std::shared_ptr<const Services> services_;
  std::shared_ptr<TaskPool> workers_;
  std::shared_ptr<BootClock> clock_;
  std::mutex last_resume_unlock_event_mutex_;
  std::optional<std::chrono::nanoseconds> last_resume_unlock_event_;
};

}  // namespace tarvo
