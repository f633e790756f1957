#include "usecase/resume_unlock_handler.hpp"

#include "util/log.hpp"

namespace tarvo {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("usecase::resume_unlock_handler"); }

}  // namespace

ResumeUnlockHandler::ResumeUnlockHandler(Services services, std::shared_ptr<TaskPool> workers,
                                         std::shared_ptr<BootClock> clock)
    : services_(std::make_shared<const Services>(std::move(services))),
      workers_(std::move(workers)),
      clock_(std::move(clock)) {}

void ResumeUnlockHandler::on_resume_or_unlock() {
  const auto now = clock_->since_boot();
  {
    std::lock_guard lock(last_resume_unlock_event_mutex_);
    // Counted from the last accepted event, so a dropped one never extends the window.
    if (last_resume_unlock_event_ && now - *last_resume_unlock_event_ < kDebounceWindow) {
      logger()->debug("skip duplicated resume/unlock event within debounce window");
      return;
    }
    last_resume_unlock_event_ = now;
  }
  // The task holds the services itself, so it does not depend on this handler's lifetime. Posting
  // cannot fail: the pool shuts down only once its last owner, at least this handler, is gone.
  (void)workers_->post([services = services_] { handle_resume_unlock(*services); });
}

void ResumeUnlockHandler::handle_resume_unlock(const Services& services) {
  if (!services.credential_repository->is_logged_in()) {
    logger()->debug("skip resume/unlock handling because user is not logged in");
    return;
  }
  // A failed refresh leaves the stored tokens, and a failed hand-over the storage client as it was;
  // the run that the kick starts reports what is wrong.
  (void)services.auth_usecase->refresh_tokens_if_needed();
  if (const auto stored = services.credential_repository->load_credential_info();
      stored && stored->id_token && !stored->id_token->empty()) {
    (void)services.storage_repository->set_id_token(*stored->id_token, nullptr);
  }
  const auto user_id = services.credential_repository->user_id_from_id_token();
  if (!user_id) {
    logger()->warn("failed to load user_id on resume/unlock: {}", user_id.error());
    return;
  }
  services.download_usecase->set_user_id(*user_id);
  services.download_usecase->clear_stop_requested();
  services.download_usecase->start_periodic_monitoring(kMonitoringInterval);
  if (auto kicked = services.download_usecase->kick_periodic_monitoring(); !kicked) {
    logger()->warn("kick_periodic_monitoring failed: {}", kicked.error());
  }
}

}  // namespace tarvo
