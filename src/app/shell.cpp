/*
 * Carries out tray, message, menu and window requests by passing them to the platform services.
 * Window work is posted to the UI thread, menu rebuilds go to the background pool, and image and
 * tooltip changes go straight to the tray once it is built. The state is registered after
 * construction and held weakly, so its users lock it first and cope with its absence. The
 * animation has a thread of its own, which calls back into this shell until its stop token is set.
 */
#include "app/shell.hpp"

#include "app/message_presenter.hpp"
#include "app/tray_menu.hpp"
#include "command/app_config.hpp"
#include "util/log.hpp"

namespace tarvo::app {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("shell"); }

// The caller has already shown frame 1, so counter 1 starts with 1 % 4 + 1 = 2, and counter 4
// comes back to frame 1. Counter 255 gives frame 4 and the wrapped 0 gives frame 1, so the wrap
// leaves no jump.
void animate(Shell& shell, const std::string& tooltip, Sleeper& sleeper, const StopToken& stop) {
  // The counter wraps at 256, which keeps the four-frame cycle: 2, 3, 4, 1, ...
  std::uint8_t counter = 1;
  while (!stop.stop_requested()) {
    const std::uint8_t frame = static_cast<std::uint8_t>(counter % 4 + 1);
    // A frame the tray refuses is skipped; the next one comes in a moment.
    (void)shell.update_tray_icon_and_tooltip(downloading_frame(frame), tooltip);
    // A false result from the wait ends the loop without showing another frame.
    if (!sleeper.sleep_for(std::chrono::milliseconds(800), &stop)) break;
    ++counter;
  }
}

}  // namespace

platform::TrayImage platform_tray_image(TrayImage image) {
  // The cast goes by number, so both enumerations must have the same length and the same order.
  // This check covers the length only; keep the order in step by hand.
  static_assert(static_cast<std::size_t>(TrayImage::Downloading4) + 1 == platform::kTrayImageCount);
  return static_cast<platform::TrayImage>(image);
}

Shell::Shell(command::ShellServices services, std::string product_name, Translator translator)
    : services_(std::move(services)), product_name_(std::move(product_name)), translator_(std::move(translator)) {}

MessageFrame Shell::message_frame() const {
  const auto state = this->state();
  // No state means no stores, so a notification shown this early has no click target.
  if (!state) return MessageFrame{.title = std::string(kFallbackDisplayName), .stores = {}};
  return MessageFrame{.title = product_name_,
                      .stores = {.settings_repository = state->stores.settings_repository,
                                 .credential_repository = state->stores.credential_repository}};
}

TextResult<void> Shell::update_tray_icon_and_tooltip(TrayImage image, const std::string& tooltip) {
  const auto tray = tray_->get();
  if (!tray) return std::unexpected("tray is not built yet");
  // The image goes first: if it is refused, the tooltip is left as it was. If only the tooltip is
  // refused, the new image stays although an error is returned.
  if (auto set = tray->set_image(platform_tray_image(image)); !set) return std::unexpected("set icon failed: " + set.error());
  if (auto set = tray->set_tooltip(tooltip); !set) return std::unexpected("set tooltip failed: " + set.error());
  return {};
}

void Shell::refresh_tray_menu() {
  const auto state = this->state();
  if (!state) return;
  // The task holds the state strongly, so the state lives until the rebuild has run. It shares the
  // tray instead of capturing this, and so does not depend on the shell's lifetime.
  const bool queued = services_.tasks->post([state, autostart = services_.autostart, tray = tray_] {
    if (auto refreshed = app::refresh_tray_menu(*state, *autostart, *tray); !refreshed) {
      logger()->warn("Failed to rebuild tray menu: {}", refreshed.error());
    }
  });
  if (!queued) logger()->debug("tray menu not rebuilt: the program is ending");
}

TextResult<void> Shell::show_message_dialog(const MessageObject& message) {
  return app::show_message_dialog(services_, message_frame(), message);
}

void Shell::show_main_window() {
  const auto handed_over = services_.host->post_to_ui([windows = services_.windows] {
    const std::string label(command::kMainWindowLabel);
    // Tested inside the posted task, because the window may appear or go between the call and the
    // moment the UI thread gets to it.
    if (!windows->exists(label)) return;
    // The window exists: the window manager refuses only unknown labels.
    (void)windows->unminimize(label);
    (void)windows->show(label);
    (void)windows->focus(label);
    (void)windows->request_attention(label);
  });
  if (!handed_over) logger()->debug("settings window not shown: {}", handed_over.error());
}

TrayAnimation Shell::start_tray_animation() {
  std::string tooltip = translator_.translate("TOOL_TIP_STATUS_DOWNLOADING");
  // As in animate: a refused frame is skipped.
  (void)update_tray_icon_and_tooltip(TrayImage::Downloading1, tooltip);
  auto stop = std::make_shared<StopToken>();
  // The thread uses this without owning it, so the shell must outlive the animation. The stop
  // token is shared by the thread and the returned object, through which the thread can be told to
  // end.
  std::thread frames([this, tooltip = std::move(tooltip), sleeper = services_.sleeper, stop] {
    animate(*this, tooltip, *sleeper, *stop);
  });
  return TrayAnimation(std::move(frames), std::move(stop));
}

TextResult<void> Shell::run_on_ui_thread(std::function<void()> task) {
  return services_.host->post_to_ui(std::move(task));
}

void Shell::restart_application() { services_.host->restart(); }

}  // namespace tarvo::app
