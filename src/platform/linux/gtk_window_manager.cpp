/*
 * Shows the program's pages in GTK windows, one WebKit view each, and carries messages between
 * pages and program. create builds a window's record, connects its signals and loads its address;
 * serve_page then supplies the content, decide_policy keeps navigation in the window's scope, and
 * receive passes page calls to the message handler with a PendingAnswer for the reply. Events go
 * the other way through emit, to the pages that listen. A record lasts until GTK's "destroy"
 * signal makes forget drop it. Only PendingAnswer moves work to the UI thread by itself; the
 * window methods have to be called there.
 */
#include "platform/linux/gtk_window_manager.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <ranges>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/linux/default_window_icon.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/gtk_dialog_kind.hpp"
#include "platform/linux/page_bridge_script.hpp"
#include "platform/linux/ui_thread.hpp"
#include "platform/page_address.hpp"
#include "util/log.hpp"

namespace tarvo::platform {
namespace {

using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, GlibFree<webkit_script_message_reply_unref>>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, GlibFree<webkit_user_script_unref>>;

auto& logger() {
  static auto instance = log::get("platform::window_manager");
  return instance;
}

// The pages may load only what the program serves; inline styles and data: images are what the
// pages' markup uses. Nothing may frame them, and they frame nothing: WebKit gives the bridge's
// channel to every frame of a page and labels a frame's messages with the top page's address.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; font-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'; frame-src 'none'; child-src 'none'";

// Success and failure are told apart by the key: a result of 5 becomes {"value":5}, an error "no"
// becomes {"error":"no"}, and a null result is still a success, {"value":null}. Bytes that are not
// valid UTF-8 are replaced instead of making dump throw.
std::string answer_text(const TextResult<nlohmann::json>& answer) {
  const nlohmann::json wire = answer ? nlohmann::json{{"value", *answer}} : nlohmann::json{{"error", answer.error()}};
  return wire.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The reply channel of one page call. It answers exactly once: through `deliver`, from any thread,
// or, when the handler drops it unanswered, with an error when the last reference goes. The
// WebKit objects are only touched and released on the UI thread.
class PendingAnswer {
 public:
  // Takes references of its own, since the answer may come long after the signal handler that
  // brought the call has returned.
  PendingAnswer(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingAnswer() { deliver(std::unexpected(std::string("the command ended without an answer"))); }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  void deliver(const TextResult<nlohmann::json>& answer) {
    // The exchange lets one caller win. Whoever gets the pointer answers; later callers, the
    // destructor included, find null and leave. That is also why `context_` needs no atomic: only
    // the winner touches it.
    WebKitScriptMessageReply* reply = reply_.exchange(nullptr);
    if (reply == nullptr) return;
    JSCContext* context = std::exchange(context_, nullptr);
    // The answer is encoded on the calling thread, so the closure carries plain text and the two
    // raw pointers. The references move with those pointers, and the owners inside the closure
    // release them on the UI thread.
    run_on_ui_thread([reply, context, text = answer_text(answer)] {
      const ScriptReplyPtr owned_reply(reply);
      const GObjectPtr<JSCContext> owned_context(context);
      const GObjectPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
      webkit_script_message_reply_return_value(reply, value.get());
    });
  }

 private:
  std::atomic<WebKitScriptMessageReply*> reply_;
  JSCContext* context_;
};

class GtkWindowManager;

// What the signal handlers of one window work on. They get the record's address as their data, so
// it must not move while the window lives; the map therefore holds it through a unique_ptr. The
// window and view pointers do not own their widgets.
struct PageWindow {
  GtkWindowManager* manager = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // What decide_policy measures each navigation against. It is set before a load starts, and is
  // empty when no scope can be derived from the address.
  std::string navigation_scope;
  // Events the current page listens to; a new page starts with none.
  std::set<std::string> listened_events;
};

// Hands `this` to WebKit as the data of serve_page and to each record as its manager, so the
// object must stay at one address: it can be neither copied nor moved.
class GtkWindowManager final : public WindowManager {
 public:
  // An ephemeral context keeps website data in memory and writes none of it to disk. All the
  // windows share this context, so what is set here holds for each of them.
  GtkWindowManager(const PageAssets& assets, std::string dialog_title)
      : assets_(assets), dialog_title_(std::move(dialog_title)), context_(webkit_web_context_new_ephemeral()) {
    // Web processes run confined (bubblewrap); it must be chosen before the first one starts.
    webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    const std::string scheme(kPageScheme);
    // Secure: a module script and the other secure-context features work; CORS-enabled: the
    // module script's crossorigin request is answered.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), &GtkWindowManager::serve_page, this,
                                           nullptr);
    // The windows show pages; nothing is saved from them (a context menu's "download" included).
    g_signal_connect(context_.get(), "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }),
                     nullptr);
    show_default_icon();
  }

  // Destroying a window emits "destroy" at once, and forget then erases its record, so the map
  // shrinks with each round until the loop ends. A loop over the map's iterators would have its
  // current entry erased under it.
  ~GtkWindowManager() override {
    while (!windows_.empty()) gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->window));
  }

  GtkWindowManager(const GtkWindowManager&) = delete;
  GtkWindowManager& operator=(const GtkWindowManager&) = delete;

  [[nodiscard]] TextResult<void> create(const WindowSpec& spec) override {
    // Label and address are both checked before anything is built, so a refused request leaves no
    // window and no record behind.
    if (windows_.contains(spec.label)) return std::unexpected(fmt::format("a window labelled {} exists already", spec.label));
    const std::optional<std::string> address = window_address(spec.url);
    if (!address) return std::unexpected(fmt::format("cannot show {} in a window", spec.url));

    auto record = std::make_unique<PageWindow>();
    PageWindow* page = record.get();
    page->manager = this;
    page->label = spec.label;
    // Set before the load below, because decide_policy is asked about the window's first
    // navigation too.
    page->navigation_scope = navigation_scope(*address).value_or("");
    page->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    page->view = new_web_view(spec.page_bridge);
    configure_window(*page, spec);
    add_title_bar(*page, spec);
    // A new view comes with a floating reference, which the container takes over; from here on the
    // view lives and dies with the window.
    gtk_container_add(GTK_CONTAINER(page->window), GTK_WIDGET(page->view));
    // The view is made visible now, whatever spec.visible says. A hidden window loads its page all
    // the same, and show later has to map only the window itself.
    gtk_widget_show(GTK_WIDGET(page->view));
    connect_signals(page);
    order_.push_back(spec.label);
    // Moving the unique_ptr leaves the record where it is, so the `page` pointer given to the
    // signals stays valid. The record is stored before the load starts, so handlers can already
    // find the window by its label.
    windows_.emplace(spec.label, std::move(record));

    webkit_web_view_load_uri(page->view, address->c_str());
    if (spec.visible) gtk_widget_show(GTK_WIDGET(page->window));
    return {};
  }

  bool exists(const std::string& label) const override { return windows_.contains(label); }
  std::vector<std::string> labels() const override { return order_; }

  [[nodiscard]] TextResult<void> show(const std::string& label) override {
    return with_window(label, [](PageWindow& page) {
      // A hidden window was put away, minimised or not; it comes back restored, since GTK would
      // otherwise map a window minimised through minimize() minimised again.
      if (!gtk_widget_get_visible(GTK_WIDGET(page.window))) gtk_window_deiconify(page.window);
      gtk_widget_show(GTK_WIDGET(page.window));
    });
  }
  [[nodiscard]] TextResult<void> hide(const std::string& label) override {
    return with_window(label, [](PageWindow& page) { gtk_widget_hide(GTK_WIDGET(page.window)); });
  }
  [[nodiscard]] TextResult<void> focus(const std::string& label) override {
    return with_window(label, [](PageWindow& page) { gtk_window_present(page.window); });
  }
  [[nodiscard]] TextResult<void> minimize(const std::string& label) override {
    // Where the desktop does report the change, the "window-state-event" handler calls the
    // minimise handler as well. One call of minimize can thus reach it twice, and it has to bear
    // that.
    auto result = with_window(label, [](PageWindow& page) { gtk_window_iconify(page.window); });
    // Wayland and a display without a window manager neither minimise nor report it; the handler
    // is told here, so the rule for minimised windows holds everywhere.
    if (result && minimize_handler_) minimize_handler_(label);
    return result;
  }
  [[nodiscard]] TextResult<void> unminimize(const std::string& label) override {
    return with_window(label, [](PageWindow& page) { gtk_window_deiconify(page.window); });
  }
  [[nodiscard]] TextResult<bool> is_visible(const std::string& label) const override {
    const PageWindow* page = find(label);
    if (page == nullptr) return std::unexpected(missing(label));
    // GTK's visible flag follows show and hide only: a minimised window still counts as visible.
    return gtk_widget_get_visible(GTK_WIDGET(page->window)) != FALSE;
  }
  [[nodiscard]] TextResult<bool> is_minimized(const std::string& label) const override {
    const PageWindow* page = find(label);
    if (page == nullptr) return std::unexpected(missing(label));
    // A window that has not been realized has no GdkWindow yet and counts as not minimised.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(page->window));
    return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  [[nodiscard]] TextResult<void> set_skip_taskbar(const std::string& label, bool skip) override {
    return with_window(label, [skip](PageWindow& page) {
      gtk_window_set_skip_taskbar_hint(page.window, skip);
      gtk_window_set_skip_pager_hint(page.window, skip);
    });
  }
  [[nodiscard]] TextResult<void> request_attention(const std::string& label) override {
    // The hint stays until the window gets the focus; the "focus-in-event" handler takes it back.
    return with_window(label, [](PageWindow& page) { gtk_window_set_urgency_hint(page.window, TRUE); });
  }
  [[nodiscard]] TextResult<void> navigate(const std::string& label, const std::string& url) override {
    PageWindow* page = find(label);
    if (page == nullptr) return std::unexpected(missing(label));
    const std::optional<std::string> address = window_address(url);
    if (!address) return std::unexpected(fmt::format("cannot show {} in a window", url));
    // The new scope has to be in place before the load, or decide_policy would measure the new
    // address against the old one. An address refused above leaves both the scope and the current
    // page as they were.
    page->navigation_scope = navigation_scope(*address).value_or("");
    webkit_web_view_load_uri(page->view, address->c_str());
    return {};
  }
  [[nodiscard]] TextResult<void> request_close(const std::string& label) override {
    PageWindow* page = find(label);
    if (page == nullptr) return std::unexpected(missing(label));
    // Takes the same path as the close button. Success means that the request was passed on, not
    // that the window has closed: the close handler may refuse. The record may be gone after this
    // call.
    close_requested(*page);
    return {};
  }

  void emit(const std::string& event, const nlohmann::json& payload) override {
    // The lookup with at() relies on `order_` and `windows_` holding the same labels. Delivery
    // only starts a script in each page and does not wait for it, so no page can change the list
    // during the loop.
    for (const std::string& label : order_) deliver_event(*windows_.at(label), event, payload);
  }
  [[nodiscard]] TextResult<void> listen(const std::string& label, const std::string& event) override {
    return with_window(label, [&](PageWindow& page) { page.listened_events.insert(event); });
  }
  [[nodiscard]] TextResult<void> show_dialog(const std::string& label, const PageDialog& dialog,
                                             std::function<void()> closed) override {
    return with_window(label, [&](PageWindow& page) { show_page_dialog(page, dialog, std::move(closed)); });
  }

  // The three handlers are empty until set, and each use checks for that: without a message
  // handler a page call is answered with an error, without a close handler the window is hidden,
  // and without a minimise handler nothing more happens.
  void set_page_message_handler(PageMessageHandler handler) override { message_handler_ = std::move(handler); }
  void set_close_request_handler(CloseRequestHandler handler) override { close_handler_ = std::move(handler); }
  void set_minimize_handler(MinimizeHandler handler) override { minimize_handler_ = std::move(handler); }

 private:
  // Every window of the program, the dialogs included, shows the program's icon.
  static void show_default_icon() {
    const std::span<const unsigned char> rgba = default_window_icon_rgba();
    // The pixbuf uses the bytes in place and has no function to free them, so they must stay valid
    // as long as GTK shows the icon. A pixel is four bytes, red, green, blue and alpha, and rows
    // follow each other without padding, hence a row length of four times the size.
    const GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                              kDefaultWindowIconSize, kDefaultWindowIconSize,
                                                              kDefaultWindowIconSize * 4, nullptr, nullptr));
    gtk_window_set_default_icon(icon.get());
  }

  static std::string missing(const std::string& label) { return fmt::format("window {} not found", label); }

  PageWindow* find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // Looks the label up and runs `action` on the record, or returns the "not found" error without
  // running it. The action is called before this returns, so the lambdas passed in may capture
  // their caller's arguments by reference.
  template <typename Action>
  [[nodiscard]] TextResult<void> with_window(const std::string& label, Action&& action) {
    PageWindow* page = find(label);
    if (page == nullptr) return std::unexpected(missing(label));
    action(*page);
    return {};
  }

  // A window with the bridge gets its message channel; the script only appears in top-level program
  // pages, and every message goes out labelled with the window and its top page's address.
  WebKitWebView* new_web_view(bool page_bridge) {
    const GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    if (page_bridge) {
      webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kBridgeHandlerName,
                                                                             nullptr);
      const std::string own_pages = std::string(kPageRoot) + "*";
      const char* allow_list[] = {own_pages.c_str(), nullptr};
      // Injected at document start, the bridge is in place before the page's own scripts run. The
      // null entry ends the list of address patterns.
      const UserScriptPtr script(webkit_user_script_new(kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                        nullptr));
      webkit_user_content_manager_add_script(content.get(), script.get());
    }
    // The developer extras bring WebKit's inspector; only builds without NDEBUG offer it.
    const GObjectPtr<WebKitSettings> settings(webkit_settings_new());
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
    // The context and the content manager can be given only while the view is constructed, so
    // g_object_new is used and not setters. The view keeps references of its own; the local owners
    // drop theirs on return.
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                        content.get(), "settings", settings.get(), nullptr));
  }

  static void configure_window(PageWindow& page, const WindowSpec& spec) {
    gtk_window_set_title(page.window, spec.title.c_str());
    gtk_window_set_default_size(page.window, spec.width, spec.height);
    gtk_window_set_resizable(page.window, spec.resizable);
    gtk_window_set_skip_taskbar_hint(page.window, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(page.window, spec.skip_taskbar);
    if (spec.centered) gtk_window_set_position(page.window, GTK_WIN_POS_CENTER);
    // Tests whether a value was given, not whether it is above zero. A side left out becomes 0: a
    // minimum width of 400 alone gives the hint 400 by 0.
    if (spec.min_width || spec.min_height) {
      GdkGeometry geometry{};
      geometry.min_width = spec.min_width.value_or(0);
      geometry.min_height = spec.min_height.value_or(0);
      gtk_window_set_geometry_hints(page.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (!spec.minimizable || !spec.maximizable) {
      // Window-manager functions: with GDK_FUNC_ALL set, the other bits name what is taken away.
      const auto functions = static_cast<GdkWMFunction>(GDK_FUNC_ALL | (spec.minimizable ? 0 : GDK_FUNC_MINIMIZE) |
                                                        (spec.maximizable ? 0 : GDK_FUNC_MAXIMIZE));
      // The functions apply to the GdkWindow, which does not exist before the window is realized,
      // so the value waits on the widget until then. It is a number packed into a pointer, with
      // nothing to free. For a window that may be maximised but not minimised it is GDK_FUNC_ALL |
      // GDK_FUNC_MINIMIZE, which takes away minimising alone.
      g_object_set_data(G_OBJECT(page.window), "tarvo-wm-functions", GINT_TO_POINTER(functions));
      g_signal_connect(page.window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                         const auto wanted = static_cast<GdkWMFunction>(
                             GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "tarvo-wm-functions")));
                         // GTK's own "realize" handler runs before the connected ones, so the
                         // GdkWindow exists here.
                         gdk_window_set_functions(gtk_widget_get_window(widget), wanted);
                       }),
                       nullptr);
    }
  }

  // The window draws its own title bar with a close button, so that it can be closed on every
  // desktop, also on a display without a window manager to draw a frame. The buttons follow the
  // desktop's layout but for those the window does not offer.
  static void add_title_bar(PageWindow& page, const WindowSpec& spec) {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    // GTK gives the window the bar's title when the bar is set; later window titles reach the bar.
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), gtk_window_get_title(page.window));
    if (!spec.minimizable || !spec.maximizable) {
      gchar* desktop_layout = nullptr;
      g_object_get(gtk_widget_get_settings(bar), "gtk-decoration-layout", &desktop_layout, nullptr);
      // g_object_get hands out a copy that the caller has to free.
      const GMemoryPtr<gchar> owned_layout(desktop_layout);
      std::set<std::string_view> left_out;
      if (!spec.minimizable) left_out.insert("minimize");
      if (!spec.maximizable) left_out.insert("maximize");
      // A missing layout becomes an empty one, since a string_view must not be built from a null
      // pointer.
      const std::string layout = without_buttons(desktop_layout != nullptr ? desktop_layout : "", left_out);
      gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), layout.c_str());
    }
    // The windows are shown with gtk_widget_show, which leaves children as they are, so the bar
    // has to be made visible by itself.
    gtk_widget_show(bar);
    // GTK wants a custom title bar set before the window is realized; create therefore does this
    // before it shows the window.
    gtk_window_set_titlebar(page.window, bar);
  }

  // A decoration layout ("menu:minimize,maximize,close": the buttons left and right of the
  // title) without the buttons named in `left_out`.
  static std::string without_buttons(std::string_view layout, const std::set<std::string_view>& left_out) {
    // Without "minimize" and "maximize", "menu:minimize,maximize,close" becomes "menu:close". An
    // empty layout stays empty.
    std::string kept;
    std::string_view side_separator;
    for (const auto side : std::views::split(layout, ':')) {
      // The exchange yields nothing the first time and ":" from then on. The colon is written even
      // when a side has no buttons left, so the others keep their side: "minimize:close" without
      // "minimize" becomes ":close", not "close".
      kept += std::exchange(side_separator, ":");
      std::string_view button_separator;
      for (const auto button : std::views::split(side, ',')) {
        const std::string_view name(button.begin(), button.end());
        if (name.empty() || left_out.contains(name)) continue;
        // The comma is written only ahead of a button that is kept, so dropping the first of
        // "minimize,close" leaves no comma at the front.
        kept += std::exchange(button_separator, ",");
        kept += name;
      }
    }
    return kept;
  }

  void connect_signals(PageWindow* page) {
    g_signal_connect(page->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, PageWindow* self) -> gboolean {
                       self->manager->close_requested(*self);
                       // TRUE keeps GTK from destroying the window by itself; close_requested has
                       // already decided. `self` may be gone by now, so it is not used again.
                       return TRUE;
                     }),
                     page);
    // Escape closes the window as its close button does. Connected after the window's own
    // handling, which hands the key to the page first: WebKit gives a key back to the window only
    // when the page left it unhandled.
    g_signal_connect_after(page->window, "key-press-event",
                           G_CALLBACK(+[](GtkWidget* window, GdkEventKey* key, gpointer) -> gboolean {
                             // The default mask covers modifiers such as Shift and Control but not
                             // the lock keys: Escape still closes with Caps Lock on, while
                             // Shift+Escape is passed on.
                             const bool plain = (key->state & gtk_accelerator_get_default_mod_mask()) == 0;
                             if (key->keyval != GDK_KEY_Escape || !plain) return FALSE;
                             // Leads to a "delete-event", so the close handler is asked here as
                             // well.
                             gtk_window_close(GTK_WINDOW(window));
                             return TRUE;
                           }),
                           nullptr);
    g_signal_connect(page->window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, PageWindow* self) -> gboolean {
                       // Both masks are needed. The event also reports other changes, and for a
                       // window that is already minimised the new state alone would look like
                       // another minimising.
                       const bool minimised = (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
                                              (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                       if (minimised && self->manager->minimize_handler_) self->manager->minimize_handler_(self->label);
                       return FALSE;
                     }),
                     page);
    g_signal_connect(page->window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, PageWindow* self) -> gboolean {
                       gtk_window_set_urgency_hint(self->window, FALSE);
                       return FALSE;
                     }),
                     page);
    g_signal_connect(page->window, "destroy",
                     G_CALLBACK(+[](GtkWidget*, PageWindow* self) { self->manager->forget(self->label); }), page);

    g_signal_connect(page->view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    PageWindow* self) -> gboolean { return decide_policy(*self, decision, type); }),
                     page);
    // New windows come only from the program (and the about window from a page's command).
    g_signal_connect(page->view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    g_signal_connect(page->view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                       webkit_permission_request_deny(request);
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(page->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, PageWindow* self) {
                       // At commit the new document takes the old one's place. Clearing here and
                       // not when the load starts keeps events flowing to the old page until then,
                       // and comes before the new page's scripts can call listen.
                       if (event == WEBKIT_LOAD_COMMITTED) self->listened_events.clear();
                     }),
                     page);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(page->view);
    // The part after "::" is the signal's detail, which limits the handler to messages sent under
    // the bridge's name. In a window without the bridge that name is not registered, so the
    // handler stays silent.
    const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
    g_signal_connect(content, signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    PageWindow* self) -> gboolean {
                       self->manager->receive(*self, message, reply);
                       return TRUE;
                     }),
                     page);
  }

  // By value: the label may belong to the record that goes.
  void forget(std::string label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // The view is still there, since GTK takes the children down only after the connected
    // "destroy" handlers have run. The content manager is an object of its own whose handler holds
    // the record's address, so it is disconnected before the record is freed.
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(it->second->view);
    g_signal_handlers_disconnect_by_data(content, it->second.get());
    std::erase(order_, label);
    windows_.erase(it);
  }

  // Has three outcomes: a handler that agrees gets the window destroyed, one that refuses leaves
  // it untouched, and without a handler the window is hidden and keeps its page. After the first,
  // `page` refers to a freed record, so callers must not use it again.
  void close_requested(PageWindow& page) {
    const bool allow = close_handler_ ? close_handler_(page.label) : false;
    if (allow) {
      gtk_widget_destroy(GTK_WIDGET(page.window));
    } else if (!close_handler_) {
      gtk_widget_hide(GTK_WIDGET(page.window));
    }
  }

  // Every navigation, a dropped file included, stays within the window's scope; no frame inside a
  // page gets a document (its messages would carry the page's address), and responses the view
  // cannot show are not downloaded.
  static gboolean decide_policy(PageWindow& page, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // In this handler TRUE means that the decision has been made here, and FALSE leaves it to
    // WebKit, which then carries on with the load.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        logger()->warn("refused a frame inside the page of window {}", page.label);
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    // The types left are a navigation and a request for a new window; WebKit uses the navigation
    // decision class for both, so the cast holds.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A request without an address is refused like one that leaves the scope.
    if (target != nullptr && navigation_allowed(page.navigation_scope, target)) return FALSE;
    logger()->warn("refused a navigation of window {} out of its pages", page.label);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    const auto* self = static_cast<const GtkWindowManager*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    // The lookup sees only the path, so the whole address is checked first. A foreign address and
    // an unknown path end in the same "not found" error.
    const PageAsset* asset = is_program_page(uri) ? self->assets_.find(webkit_uri_scheme_request_get_path(request)) : nullptr;
    if (asset == nullptr) {
      const GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page at %s", uri.c_str()));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    const auto size = static_cast<gssize>(asset->bytes.size());
    // The stream reads the asset's bytes in place, without a copy and without a function to free
    // them, so they have to outlast the load.
    const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(asset->bytes.data(), size, nullptr));
    const GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    const std::string mime_type(asset->mime_type);
    webkit_uri_scheme_response_set_content_type(response.get(), mime_type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    // Holds WebKit to the content type given here instead of one guessed from the bytes.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Content-Type", mime_type.c_str());
    // The response takes the headers over, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  void deliver_event(PageWindow& page, const std::string& event, const nlohmann::json& payload) {
    if (!page.listened_events.contains(event)) return;
    // The JSON text becomes part of a script. Non-ASCII characters are escaped, so no character in
    // a payload can be read differently in JavaScript than in JSON, and invalid UTF-8 is replaced
    // instead of throwing.
    const auto encode = [](const nlohmann::json& value) {
      return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    };
    // An event "saved" with the payload {"n":1} ends in __deliver("saved", {"n":1}). The test in
    // front makes the script do nothing in a page that has no bridge object.
    const std::string script = fmt::format("window.__TARVO__ && window.__TARVO__.__deliver({}, {});",
                                           encode(event), encode(payload));
    // No callback is given, so neither the script's result nor an error in it comes back to the
    // program.
    webkit_web_view_evaluate_javascript(page.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  // Hands the message over as it came; the handler reads, checks and answers it.
  void receive(PageWindow& page, JSCValue* message, WebKitScriptMessageReply* reply) {
    // Made before any check, so that each way out of this method leads to a reply. The callback
    // given to the handler shares it: the handler may keep the callback and answer later, and if
    // it drops the callback unused, the destructor replies.
    auto answer = std::make_shared<PendingAnswer>(reply, jsc_value_get_context(message));
    if (!jsc_value_is_string(message)) {
      answer->deliver(std::unexpected(std::string("malformed command message")));
      return;
    }
    if (!message_handler_) {
      answer->deliver(std::unexpected(std::string("commands are not available yet")));
      return;
    }
    const GMemoryPtr<> text(jsc_value_to_string(message));
    const char* uri = webkit_web_view_get_uri(page.view);
    // The address is read now, as the message arrives, and not when the handler answers, by which
    // time the view may show another page. A view without an address gives an empty string.
    PageMessage received{page.label, uri != nullptr ? uri : "", text ? text.get() : ""};
    message_handler_(received, [answer](TextResult<nlohmann::json> result) { answer->deliver(result); });
  }

  void show_page_dialog(PageWindow& page, const PageDialog& request, std::function<void()> closed) {
    // Tied to the page's window and destroyed with it. This method does not wait for the user; the
    // caller hears of the answer through `closed`.
    GtkWidget* dialog = gtk_message_dialog_new(page.window, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               gtk_message_type(request.kind), GTK_BUTTONS_OK, "%s",
                                               request.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.value_or(dialog_title_).c_str());
    using Closed = std::function<void()>;
    connect_with_owned_data(dialog, "response",
                            G_CALLBACK(+[](GtkDialog* shown, gint, gpointer data) {
                              // The stored callback is emptied before it is called, so it runs at
                              // most once even if it leads to another response. An empty one is
                              // skipped.
                              if (auto& on_closed = *static_cast<Closed*>(data)) std::exchange(on_closed, nullptr)();
                              gtk_widget_destroy(GTK_WIDGET(shown));
                            }),
                            std::make_unique<Closed>(std::move(closed)));
    gtk_widget_show(dialog);
  }

  const PageAssets& assets_;
  std::string dialog_title_;
  GObjectPtr<WebKitWebContext> context_;
  // Holds the same labels as `order_`: create adds to both and forget removes from both. The map
  // sorts by label, so the list is what remembers the order in which the windows were created.
  std::map<std::string, std::unique_ptr<PageWindow>> windows_;
  std::vector<std::string> order_;
  PageMessageHandler message_handler_;
  CloseRequestHandler close_handler_;
  MinimizeHandler minimize_handler_;
};

}  // namespace

// The manager keeps a reference to `assets` and not a copy, so they must outlive it. GTK has to be
// initialised before this call, because the constructor already sets up WebKit and the default
// icon.
std::shared_ptr<WindowManager> gtk_window_manager(const PageAssets& assets, std::string dialog_title) {
  return std::make_shared<GtkWindowManager>(assets, std::move(dialog_title));
}

}  // namespace tarvo::platform
