#pragma once
// The program's windows, each known by its label ("main", "about-dialog", "help"), each showing one
// web page, and the bridge through which the program's own pages send messages and receive events.
//
// Every member function must be called on the UI thread. The one exception is the reply handed to
// the message handler: it may be called once, from any thread, and the answer reaches the page
// through the UI thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/message_dialogs.hpp"
#include "util/app_error.hpp"

namespace tarvo::platform {

struct WindowSpec {
  std::string label;
  // A page of the program, relative to its root ("index.html", "index.html?dialog=about"), served
  // from the pages compiled into the program; or an absolute address of a local document, such as
  // the file:// address of a help page. Navigation never leaves the place the first page came
  // from: the program's own pages, or the folder that holds the local document.
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool visible = true;
  // No taskbar (and no pager) entry.
  bool skip_taskbar = false;
  bool resizable = true;
  // The title bar offers minimise and maximise (honoured where the window manager reads the hints).
  bool minimizable = true;
  bool maximizable = true;
  bool centered = false;
  // The window's top-level pages of the program get the bridge and may post messages.
  bool page_bridge = false;
};

// A message that a page posted through the bridge, handed over as it came: neither parsed nor
// checked. Whoever receives it decides whether the page may call anything at all.
struct PageMessage {
  std::string window_label;
  // The address of the top page of the window. WebKit does not say which frame posted the
  // message: a frame inside that page sends under the same address (docs/PAGE_BRIDGE.md).
  std::string page_url;
  // The message's text, unparsed.
  std::string text;
};

// The answer to a page's message: a JSON value (null for nothing) or a plain error text, which the
// page receives as the rejection of its call.
using PageReply = std::function<void(TextResult<nlohmann::json>)>;
// Receives every message of the pages. It answers through `reply`, inline or later from any
// thread, exactly once.
using PageMessageHandler = std::function<void(const PageMessage& message, PageReply reply)>;

// A message dialog that a page asks for, shown over the page's window.
struct PageDialog {
  std::string text;  // plain text
  DialogKind kind = DialogKind::Info;
  // The product name when none is given.
  std::optional<std::string> title;
};

// Decides what a close request (frame button, a page's close) does: true lets the window be
// destroyed, false keeps it (the handler hides it, for instance).
using CloseRequestHandler = std::function<bool(const std::string& label)>;
// Told when a window has become minimised.
using MinimizeHandler = std::function<void(const std::string& label)>;

class WindowManager {
 public:
  virtual ~WindowManager() = default;

  // Creates the window and starts loading its page. An error text when the label is taken or the
  // address is neither a page of the program nor an absolute local address.
  [[nodiscard]] virtual TextResult<void> create(const WindowSpec& spec) = 0;
  virtual bool exists(const std::string& label) const = 0;
  // Labels of the existing windows, in the order they were created.
  virtual std::vector<std::string> labels() const = 0;

  [[nodiscard]] virtual TextResult<void> show(const std::string& label) = 0;
  [[nodiscard]] virtual TextResult<void> hide(const std::string& label) = 0;
  // Raises the window and gives it the keyboard focus.
  [[nodiscard]] virtual TextResult<void> focus(const std::string& label) = 0;
  // Minimises the window and reports it to the minimise handler at once, also where the display
  // server neither minimises nor tells (Wayland, no window manager).
  [[nodiscard]] virtual TextResult<void> minimize(const std::string& label) = 0;
  [[nodiscard]] virtual TextResult<void> unminimize(const std::string& label) = 0;
  [[nodiscard]] virtual TextResult<bool> is_visible(const std::string& label) const = 0;
  [[nodiscard]] virtual TextResult<bool> is_minimized(const std::string& label) const = 0;
  [[nodiscard]] virtual TextResult<void> set_skip_taskbar(const std::string& label, bool skip) = 0;
  // Marks the window as wanting the user's attention (the desktop's urgency hint).
  [[nodiscard]] virtual TextResult<void> request_attention(const std::string& label) = 0;
  // Loads another address in the window, under the same rules as `create`.
  [[nodiscard]] virtual TextResult<void> navigate(const std::string& label, const std::string& url) = 0;
  // Asks the window to close, as its frame button does: the close handler decides.
  [[nodiscard]] virtual TextResult<void> request_close(const std::string& label) = 0;

  // Delivers the event to every page of the program that listens to it.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
  // The page that the window shows now listens to the event, until it is replaced.
  [[nodiscard]] virtual TextResult<void> listen(const std::string& label, const std::string& event) = 0;
  // Shows the dialog over the window; `closed` runs on the UI thread once the user has closed it.
  [[nodiscard]] virtual TextResult<void> show_dialog(const std::string& label, const PageDialog& dialog,
                                                     std::function<void()> closed) = 0;

  // Exactly one handler; a later call replaces the earlier one. Until one is set, messages fail.
  virtual void set_page_message_handler(PageMessageHandler handler) = 0;
  // Without a handler a close request hides the window.
  virtual void set_close_request_handler(CloseRequestHandler handler) = 0;
  virtual void set_minimize_handler(MinimizeHandler handler) = 0;
};

}  // namespace tarvo::platform
