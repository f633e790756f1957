#pragma once
// The download engine's way to the shell: tray status and animation, menu rebuilds, messages, the
// restart after an installed update, and the mandatory update check. A thin layer: each operation
// calls one function of the shell or of the update check. Callers are download threads; nothing
// here makes them wait for the UI thread.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "adapters/shell_port.hpp"
#include "usecase/download_runtime.hpp"
#include "usecase/repository/credential_repository.hpp"
#include "usecase/repository/translation_repository.hpp"

namespace tarvo {

// The tray status after a run that ends with a message of this code.
TrayStatus tray_status_for_message(MessageCode code);

class DownloadRuntimeAdapter final : public DownloadRuntime {
 public:
  // Returns once the mandatory update check has ended: true when an update was installed.
  using UpdateCheck = std::function<TextResult<bool>()>;

  DownloadRuntimeAdapter(std::shared_ptr<ShellPort> shell, std::shared_ptr<CredentialRepository> credentials,
                         UpdateCheck update_check, Translator translator);
  // Stops an animation that still runs.
  ~DownloadRuntimeAdapter() override;

  [[nodiscard]] TextResult<bool> check_mandatory_update_before_download() override;
  [[nodiscard]] TextResult<void> schedule_restart() override;
  void on_download_started() override;
  void on_download_finished() override;
  void start_tray_animation() override;
  void stop_tray_animation() override;
  void update_tooltip_for_status(const std::optional<MessageObject>& message) override;
  [[nodiscard]] TextResult<void> show_message(const MessageObject& message) override;

 private:
  std::shared_ptr<ShellPort> shell_;
  std::shared_ptr<CredentialRepository> credentials_;
  UpdateCheck update_check_;
  Translator translator_;
  // Held while an animation is started or taken out, never while one is joined.
  std::mutex animation_mutex_;
  std::optional<TrayAnimation> animation_;
};

}  // namespace tarvo
