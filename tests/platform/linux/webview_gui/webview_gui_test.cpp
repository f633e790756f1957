// The real WebKitGTK windows under a virtual display: the program's pages reach the command
// dispatcher through the bridge, other pages and other windows do not, and navigation stays home.
// Run through run_under_display.sh.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command/command_dispatcher.hpp"
#include "platform/linux/gtk_window_manager.hpp"
#include "platform/page_address.hpp"
#include "support/fake_http_server.hpp"
#include "support/test_page_assets.hpp"

namespace tarvo::platform {
namespace {

using namespace std::chrono_literals;
using command::PageCall;

// Runs the UI loop until `done` holds or the limit passes; a deadline, never a measured time.
bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The loop below blocks for the next event. This timer produces one every 20 ms, so the
  // condition and the deadline are still checked when nothing else happens.
  const guint wake = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
  // Asked once more after the loop, so a condition met by the very last iteration still counts. It
  // is called many times and should therefore have no side effects.
  return done();
}

// The web view of the window with this title (the test gives each window a distinct one).
WebKitWebView* web_view_titled(const std::string& title) {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    const char* window_title = gtk_window_get_title(GTK_WINDOW(item->data));
    if (window_title != nullptr && title == window_title) {
      // The web view is the window's single child; a title bar is set apart from it and is not
      // returned here. If two windows shared a title, the later one in the list would win.
      found = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(item->data)));
    }
  }
  g_list_free(windows);
  return found;
}

// Accepts nullptr, so it can be used on the result of a lookup that found no window.
bool page_loaded(WebKitWebView* view) { return view != nullptr && !webkit_web_view_is_loading(view); }

// The JSON text of what an async function body returns in the page, or the error's text.
std::string run_in_page(WebKitWebView* view, const std::string& body) {
  // Filled by the callback below while run_until turns the loop; the call itself only starts the
  // script.
  struct Outcome {
    std::optional<std::string> text;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        auto* out = static_cast<Outcome*>(data);
        if (value == nullptr) {
          out->text = std::string("error: ") + error->message;
          g_error_free(error);
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        // Results are JSON text, so a string keeps its quotes: the page value 2px arrives as "2px"
        // with the quotes included. A JavaScript undefined has no JSON form and becomes the bare
        // word, which a caller can tell from the quoted string.
        out->text = json != nullptr ? json : "undefined";
        g_free(json);
        g_object_unref(value);
      },
      &outcome);
  EXPECT_TRUE(run_until([&] { return outcome.text.has_value(); })) << body;
  return outcome.text.value_or("no answer");
}

// Waits inside the page, up to a limit, until the expression holds.
bool page_reaches(WebKitWebView* view, const std::string& expression) {
  // An expression that throws, such as one on an element not yet there, counts as not yet true.
  // The loop makes 1000 rounds of 10 ms, about 10 seconds, which stays below the 30 seconds
  // run_until allows the whole call.
  return run_in_page(view, "for (let i = 0; i < 1000; ++i) {"
                           "  try { if (" + expression + ") return true; } catch (e) {}"
                           "  await new Promise((r) => setTimeout(r, 10));"
                           "} return false;") == "true";
}

void save_snapshot(WebKitWebView* view, const std::filesystem::path& file) {
  bool done = false;
  struct Target {
    std::filesystem::path file;
    bool* done;
  } target{file, &done};
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* to = static_cast<Target*>(data);
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface != nullptr) {
          // The artifact folder may not exist yet, and cairo does not create it.
          std::filesystem::create_directories(to->file.parent_path());
          cairo_surface_write_to_png(surface, to->file.c_str());
          cairo_surface_destroy(surface);
        } else {
          g_error_free(error);
        }
        *to->done = true;
      },
      &target);
  // A fatal assertion in a helper leaves only the helper; the calling test records the failure and
  // goes on.
  ASSERT_TRUE(run_until([&] { return done; }));
  EXPECT_TRUE(std::filesystem::exists(file));
}

// Opens real windows over test pages and stands in for the program's command handler. messages_
// holds everything that came over the channel, while commands_ and callers_ hold, in step with
// each other, only the calls that reached the test's own commands. Each test gets a fresh window
// manager.
class WebViewWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    windows_ = gtk_window_manager(testing::test_page_assets(), "Bridge test");
    shell_.services.windows = windows_;
    // The program's table answers the shell's commands and refuses what it refuses; the test's own
    // commands ("echo", "fail_later", "report") answer program pages of the command windows.
    windows_->set_page_message_handler([this](const PageMessage& message, PageReply reply) {
      // Noted before any check, so tests can also see messages that are refused afterwards.
      messages_.push_back(message);
      const auto call = command::read_page_message(message);
      if (!call) return reply(std::unexpected(call.error()));
      const PageCall& command = *call;
      // Three kinds of call go to the program's real table: window and event commands, calls from
      // a page that is not the program's, and calls from a window that may not use commands. What
      // passes here is a program page in a command window.
      if (command.name.starts_with("plugin:") || !is_program_page(command.page_url) ||
          !command::is_command_window(command.window_label)) {
        return command::run_page_call(shell_, command, std::move(reply));
      }
      commands_.push_back(command.name);
      callers_.push_back(command.window_label);
      if (command.name == "echo") {
        reply(command.args);
      } else if (command.name == "fail_later") {
        // An asynchronous command answers from a worker.
        workers_.emplace_back([reply = std::move(reply)] { reply(std::unexpected(std::string("folder is not accessible"))); });
      } else if (command.name == "report") {
        // The test page sends its findings as the arguments of its "report" command; most tests
        // wait for this value as the sign that the page's script has run.
        report_ = command.args;
        report_page_ = command.page_url;
        reply(nullptr);
      } else {
        reply(std::unexpected("no such command: " + command.name));
      }
    });
  }

  void TearDown() override {
    // Joined first: a worker still holds a reply to a page, and destroying a thread that has not
    // been joined ends the process.
    for (std::thread& worker : workers_) worker.join();
    // The shell context and the fixture both own the manager, so both must let go for it to be
    // destroyed here.
    shell_.services.windows.reset();
    windows_.reset();
  }

  // The settings window as the program makes it: its page talks to the program.
  static WindowSpec settings_window() {
    WindowSpec spec;
    spec.label = "main";
    spec.url = "index.html";
    spec.title = "Settings";
    spec.page_bridge = true;
    return spec;
  }

  WebKitWebView* open(const std::string& label, const std::string& url, const std::string& title) {
    WindowSpec spec;
    spec.label = label;
    spec.url = url;
    spec.title = title;
    // The bridge follows the label, so a test chooses between a window with commands and one
    // without simply by naming it "main" or "help".
    spec.page_bridge = command::is_command_window(label);
    spec.width = 640;
    spec.height = 400;
    const TextResult<void> created = windows_->create(spec);
    EXPECT_TRUE(created.has_value()) << created.error();
    WebKitWebView* view = web_view_titled(title);
    EXPECT_TRUE(run_until([&] { return page_loaded(view); })) << url;
    return view;
  }

  std::shared_ptr<WindowManager> windows_;
  command::CommandContext shell_;
  std::vector<PageMessage> messages_;
  std::vector<std::string> commands_;
  std::vector<std::string> callers_;
  std::vector<std::thread> workers_;
  std::optional<nlohmann::json> report_;
  std::string report_page_;
};

TEST_F(WebViewWindows, ProgramPageCallsCommandsThroughTheBridge) {
  WebKitWebView* view = open("main", "index.html", "Settings");
  ASSERT_TRUE(run_until([&] { return report_.has_value(); })) << "the page never reported";
  const nlohmann::json& seen = *report_;

  EXPECT_EQ(report_page_, "app://localhost/index.html");
  // One entry for each of the test's own commands the page called; the window calls were handled
  // by the real table and are not listed.
  EXPECT_EQ(callers_, (std::vector<std::string>{"main", "main", "main"}));
  EXPECT_EQ(seen["frozen"], true);
  // The accent, the angle brackets and the ampersand must survive the trip to the program and back
  // unchanged.
  EXPECT_EQ(seen["echo"], nlohmann::json({{"text", "h\u00e9llo <&>"}}));
  // The reply was given on a worker thread, so this also shows that an answer from outside the UI
  // thread finds its way back to the page.
  EXPECT_EQ(seen["failure"], "folder is not accessible");
  EXPECT_EQ(seen["failureIsText"], true);
  // The page tried to hide its window. The real table refuses this by command name, while listing
  // the windows, next, is allowed.
  EXPECT_EQ(seen["hide"], "Command plugin:window|hide not allowed by ACL");
  EXPECT_EQ(seen["windows"], nlohmann::json::array({"main"}));
  EXPECT_EQ(seen["showMissing"], "window nowhere not found");
  EXPECT_EQ(seen["ping"], nlohmann::json({{"event", "ping"}, {"payload", {{"n", 1}}}}));
  // The content security policy of the served pages keeps inline scripts out.
  EXPECT_EQ(seen["inlineScriptRan"], false);
  // The module script and the style sheet came from the compiled-in pages.
  EXPECT_EQ(run_in_page(view, "return getComputedStyle(document.getElementById('app')).borderTopWidth;"), "\"2px\"");
  EXPECT_EQ(commands_, (std::vector<std::string>{"echo", "fail_later", "report"}));

  save_snapshot(view, std::filesystem::path(TARVO_TEST_ARTIFACT_DIR) / "webview_settings_window.png");
}

TEST_F(WebViewWindows, ProgramEventsReachListeningPages) {
  WebKitWebView* view = open("main", "index.html", "Settings");
  ASSERT_TRUE(run_until([&] { return report_.has_value(); }));
  EXPECT_EQ(run_in_page(view,
                        "window.received = [];"
                        "await window.__TARVO__.listen('about-data', (e) => window.received.push(e.payload));"
                        "return true;"),
            "true");
  // Safe to send now because the page awaited its listen call; an event sent before the listener
  // was in place would be lost to it.
  windows_->emit("about-data", {{"title", "About <b>"}});
  windows_->emit("not-listened", {{"x", 1}});
  // The page polls until something has arrived, as events are delivered asynchronously. Exactly
  // one payload is expected: the event that nobody listens to must not show up in the list.
  EXPECT_EQ(run_in_page(view,
                        "for (let i = 0; i < 1000 && window.received.length === 0; ++i)"
                        "  await new Promise((r) => setTimeout(r, 10));"
                        "return window.received;"),
            "[{\"title\":\"About <b>\"}]");
}

TEST_F(WebViewWindows, PagesCreateOnlyTheAboutWindowWithAProgramPage) {
  WebKitWebView* view = open("main", "index.html", "Settings");
  ASSERT_TRUE(run_until([&] { return report_.has_value(); }));
  // Turns a refusal into text, so both outcomes can be compared. A successful call returns nothing
  // and comes back as the bare word undefined; a refusal comes back as a quoted string.
  const auto attempt = [&](const std::string& label, const std::string& options) {
    return run_in_page(view, "try { return await window.__TARVO__.createWindow('" + label + "', " + options +
                                 "); } catch (e) { return 'refused: ' + e; }");
  };
  // Refused for its label although the page address is fine; the next attempt has the right label
  // and is refused for its address.
  EXPECT_EQ(attempt("other", R"({ url: "index.html" })"),
            "\"refused: a page may only create the about window with a page of the program\"");
  EXPECT_EQ(attempt("about-dialog", R"({ url: "http://127.0.0.1:9/" })"),
            "\"refused: a page may only create the about window with a page of the program\"");
  EXPECT_FALSE(windows_->exists("other"));
  const std::string about = R"({ url: "index.html?dialog=about", title: "About", width: 400, height: 380,
                                 minWidth: 400, minHeight: 380, center: true })";
  EXPECT_EQ(attempt("about-dialog", about), "undefined");
  // The same request again: labels are unique, so the second call fails and leaves the first
  // window in place.
  EXPECT_EQ(attempt("about-dialog", about), "\"refused: a window labelled about-dialog exists already\"");
  EXPECT_EQ(windows_->labels(), (std::vector<std::string>{"main", "about-dialog"}));
}

TEST_F(WebViewWindows, OtherPagesAndWindowsHaveNoBridge) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tarvo_webview_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "foreign.html") << "<!doctype html><title>foreign</title><p>foreign page</p>";

  // The window's title is "Foreign" and the document's own is "foreign". The window is found by
  // the first, and the second proves that the page really loaded.
  WebKitWebView* foreign = open("main", "file://" + (folder / "foreign.html").string(), "Foreign");
  EXPECT_EQ(run_in_page(foreign, "return [document.title, typeof window.__TARVO__];"), R"(["foreign","undefined"])");
  // The raw channel exists in a command window; a foreign page's message arrives under its own
  // address, so the program refuses it.
  EXPECT_EQ(run_in_page(foreign,
                        "return JSON.parse(await window.webkit.messageHandlers.tarvo.postMessage("
                        "JSON.stringify({ cmd: 'echo', args: {} })));"),
            "{\"error\":\"Command echo not allowed by ACL\"}");
  // The refused call did reach the handler, under the address of the page that sent it. That
  // address is what the refusal rests on.
  ASSERT_EQ(messages_.size(), 1U);
  EXPECT_EQ(messages_[0].page_url, "file://" + (folder / "foreign.html").string());

  // Here the page is the program's own but the window is not a command window, so neither the
  // bridge object nor the raw channel exists.
  WebKitWebView* help = open("help", "index.html", "Help");
  EXPECT_EQ(run_in_page(help, "return [typeof window.__TARVO__, typeof (window.webkit && "
                              "window.webkit.messageHandlers && window.webkit.messageHandlers.tarvo)];"),
            "[\"undefined\",\"undefined\"]");
  EXPECT_TRUE(commands_.empty()) << commands_.front();
  std::filesystem::remove_all(folder);
}

TEST_F(WebViewWindows, FramesInsideAProgramPageReachNoCommand) {
  WebKitWebView* view = open("main", "index.html", "Settings");
  ASSERT_TRUE(run_until([&] { return report_.has_value(); }));
  // Drops what the page sent while starting, so the counts below cover only what happens from here
  // on.
  messages_.clear();
  commands_.clear();
  // Each frame's own script (one of the program's, as the pages' policy allows no other) posts to
  // the raw channel, which WebKit offers to every frame and labels with the top page's address.
  // No frame gets its document, so no such script runs.
  const std::string outcome = run_in_page(view, R"(
      const post = (from) => '<html data-from="' + from + '"><p id="shown">' + from + '</p>' +
          '<script src="app://localhost/assets/frame_post.js"></scr' + 'ipt></html>';
      const frames = [];
      const data = document.createElement('iframe');
      data.src = 'data:text/html,' + encodeURIComponent(post('data'));
      frames.push(data);
      const srcdoc = document.createElement('iframe');
      srcdoc.srcdoc = post('srcdoc');
      frames.push(srcdoc);
      const sandboxed = document.createElement('iframe');
      sandboxed.setAttribute('sandbox', 'allow-scripts');
      sandboxed.srcdoc = post('sandboxed');
      frames.push(sandboxed);
      const blank = document.createElement('iframe');
      frames.push(blank);
      for (const frame of frames) document.body.append(frame);
      await new Promise((r) => setTimeout(r, 1000));
      // The page's own call still goes through, after the frames had their chance.
      await window.__TARVO__.invoke('echo', { from: 'page' });
      return frames.map((frame) => {
        try { return frame.contentDocument && frame.contentDocument.getElementById('shown') !== null; }
        catch (e) { return 'opaque'; }
      });)");
  // The single message is the page's own echo, sent after the frames had a second to act. Had a
  // frame posted, there would be more than one.
  ASSERT_EQ(messages_.size(), 1U) << messages_.back().text;
  EXPECT_EQ(nlohmann::json::parse(messages_[0].text)["args"], nlohmann::json({{"from", "page"}}));
  EXPECT_EQ(commands_, std::vector<std::string>{"echo"});
  // An entry is true only when the parent can read the frame's document and finds the marked
  // paragraph in it. Null, false and "opaque" all mean that no document was seen.
  EXPECT_EQ(outcome.find("true"), std::string::npos) << "a frame shows its document: " << outcome;
}

TEST_F(WebViewWindows, NavigationCannotLeaveTheProgramPages) {
  testing::FakeHttpServer server;
  // The server would answer if asked, so a request count of zero means that nothing was sent, not
  // that a request failed.
  server.route("GET", "/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<p>elsewhere</p>", "text/html");
  });
  WebKitWebView* view = open("main", "index.html", "Settings");
  ASSERT_TRUE(run_until([&] { return report_.has_value(); }));

  const std::string away = server.base_url() + "/";
  // A link, a frame and a new window all aim elsewhere; the page stays and nothing is fetched.
  const std::string outcome = run_in_page(
      view, "const frame = document.createElement('iframe'); frame.src = '" + away +
                "'; document.body.append(frame);"
                "const opened = window.open('" + away + "');"
                "location.href = '" + away + "';"
                "await new Promise((r) => setTimeout(r, 500));"
                "return [location.href, opened === null];");
  EXPECT_EQ(outcome, "[\"app://localhost/index.html\",true]");
  // The program's own navigate call is held to the same rule as the page: an outside address is
  // refused even from this side.
  EXPECT_FALSE(windows_->navigate("main", away).has_value());
  EXPECT_EQ(server.request_count(), 0U);
  EXPECT_EQ(webkit_web_view_get_uri(view), std::string("app://localhost/index.html"));
}

TEST_F(WebViewWindows, HelpWindowShowsTheLocalHelpPagesOnly) {
  const std::filesystem::path help = std::filesystem::path(TARVO_SOURCE_DIR) / "resources/help";
  const std::string start = "file://" + (help / "en-GB/index.html").string();
  WebKitWebView* view = open("help", start, "Help");
  EXPECT_EQ(run_in_page(view, "return [document.title.length > 0, typeof window.__TARVO__,"
                              " typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarvo)];"),
            R"([true,"undefined","undefined"])");
  // Within the page, and the page again, are allowed; the help of another language and the web are not.
  EXPECT_EQ(run_in_page(view, "location.hash = '#menu';"
                              "for (let i = 0; i < 1000 && location.hash !== '#menu'; ++i) await new Promise((r) => setTimeout(r, 10));"
                              "location.href = '../de-DE/index.html'; await new Promise((r) => setTimeout(r, 300));"
                              "return location.pathname.endsWith('/en-GB/index.html') && location.hash === '#menu';"),
            "true");
  // Being the help window opens no way to the web: the address is refused, while the start page,
  // next, is accepted.
  EXPECT_FALSE(windows_->navigate("help", "https://vo.example/help").has_value());
  ASSERT_TRUE(windows_->navigate("help", start).has_value());
  // The page was last at "#menu", so an address equal to the start shows that the new navigation
  // took place and not just that the old page is still loaded.
  EXPECT_TRUE(run_until([&] { return page_loaded(view) && webkit_web_view_get_uri(view) == start; }));
  // The help pages carry no content policy; a frame of the window's own pages still gets no document.
  EXPECT_EQ(run_in_page(view, "const frame = document.createElement('iframe'); frame.src = location.href;"
                              "document.body.append(frame); await new Promise((r) => setTimeout(r, 500));"
                              "return frame.contentDocument.title;"),
            "\"\"");
  EXPECT_TRUE(commands_.empty());
}

TEST_F(WebViewWindows, HiddenWindowLoadsItsPageAtOnce) {
  WindowSpec spec = settings_window();
  spec.visible = false;
  spec.skip_taskbar = true;
  // The window is created but not shown, and the page must load and run its script all the same.
  ASSERT_TRUE(windows_->create(spec).has_value());
  // The settings are read at start-up, while the window is still hidden.
  ASSERT_TRUE(run_until([&] { return report_.has_value(); }));
  EXPECT_EQ(windows_->is_visible("main"), false);
  EXPECT_EQ(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(web_view_titled("Settings"))))),
            TRUE);
}

TEST_F(WebViewWindows, WindowsHideAndReportMinimisingWhileTheCloseHandlerDecides) {
  std::vector<std::string> minimised;
  std::vector<std::string> close_requests;
  windows_->set_minimize_handler([&](const std::string& label) { minimised.push_back(label); });
  windows_->set_close_request_handler([&](const std::string& label) {
    // Hiding the window and returning false keeps it alive: the request is noted, the window
    // disappears from view, but it still exists and can be shown again.
    close_requests.push_back(label);
    EXPECT_TRUE(windows_->hide(label).has_value());
    return false;
  });
  open("main", "index.html", "Settings");
  ASSERT_TRUE(run_until([&] { return report_.has_value(); }));
  ASSERT_TRUE(windows_->show("main").has_value());
  EXPECT_EQ(windows_->is_visible("main"), true);

  ASSERT_TRUE(windows_->request_close("main").has_value());
  EXPECT_EQ(close_requests, std::vector<std::string>{"main"});
  EXPECT_EQ(windows_->is_visible("main"), false);
  EXPECT_TRUE(windows_->exists("main"));

  // The window is hidden at this point, and the minimise handler is told all the same.
  ASSERT_TRUE(windows_->minimize("main").has_value());
  EXPECT_EQ(minimised.front(), "main");
  // An unknown label gives an error naming it, rather than being silently ignored.
  EXPECT_EQ(windows_->minimize("gone").error(), "window gone not found");
}

// The close button that a window's own title bar draws, or nullptr.
GtkWidget* close_button_of(GtkWindow* window) {
  GtkWidget* bar = gtk_window_get_titlebar(window);
  // Without a header bar there are no buttons to search, and callers get nullptr.
  if (bar == nullptr || !GTK_IS_HEADER_BAR(bar)) return nullptr;
  // The title bar's buttons sit in boxes at its ends; the close button has the style class "close".
  GtkWidget* found = nullptr;
  // A std::function rather than a plain lambda, because it calls itself for nested containers and
  // is passed by address through GTK's untyped callback argument.
  std::function<void(GtkWidget*)> search = [&](GtkWidget* widget) {
    if (GTK_IS_BUTTON(widget) && gtk_style_context_has_class(gtk_widget_get_style_context(widget), "close")) {
      found = widget;
    } else if (GTK_IS_CONTAINER(widget)) {
      // Uses forall and not foreach, because the title bar's buttons are internal children, which
      // foreach leaves out.
      gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer self) {
        (*static_cast<std::function<void(GtkWidget*)>*>(self))(child);
      }, &search);
    }
  };
  search(bar);
  return found;
}

// Escape pressed in the window, delivered as the display delivers a key.
void press_escape(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkKeymapKey* keys = nullptr;
  gint key_count = 0;
  // Finds which hardware keys give Escape in the current layout; the event below must carry a key
  // code as well as the key's symbol.
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Escape, &keys, &key_count));
  // The release follows the press, so the key is not left looking held down for the next call.
  for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // The event owns a reference to its window and gives it up in gdk_event_free, so one has to be
    // taken here.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = GDK_KEY_Escape;
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    // An event made by hand has no device; a real key press comes from the seat's keyboard.
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

// Every window can be closed where no window manager draws a frame: its own title bar has a close
// button, and Escape closes it unless its page takes the key. Both only ask the close handler.
TEST_F(WebViewWindows, TitleBarCloseButtonAndEscapeAskToClose) {
  // Fixes the desktop's button layout, which otherwise depends on the machine. The colon divides
  // the left end of the title bar from the right end.
  g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", "menu:minimize,maximize,close", nullptr);
  std::vector<std::string> close_requests;
  windows_->set_close_request_handler([&](const std::string& label) {
    close_requests.push_back(label);
    EXPECT_TRUE(windows_->hide(label).has_value());
    return false;
  });
  WindowSpec spec = settings_window();
  spec.minimizable = false;
  spec.maximizable = false;
  ASSERT_TRUE(windows_->create(spec).has_value());
  ASSERT_TRUE(run_until([&] { return report_.has_value(); }));
  WebKitWebView* help_view = open("help", "index.html", "Help");
  auto* settings = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(web_view_titled("Settings"))));
  auto* help = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(help_view)));

  // The title bar shows the window's title; a window offers only the buttons it allows.
  auto* settings_bar = GTK_HEADER_BAR(gtk_window_get_titlebar(settings));
  EXPECT_STREQ(gtk_header_bar_get_title(settings_bar), "Settings");
  gtk_window_set_title(settings, "Einstellungen");
  EXPECT_STREQ(gtk_header_bar_get_title(settings_bar), "Einstellungen");
  // The window allows neither minimising nor maximising, so "menu:minimize,maximize,close" shrinks
  // to "menu:close".
  EXPECT_STREQ(gtk_header_bar_get_decoration_layout(settings_bar), "menu:close");
  EXPECT_EQ(gtk_header_bar_get_decoration_layout(GTK_HEADER_BAR(gtk_window_get_titlebar(help))), nullptr)
      << "a window that allows every button follows the desktop's layout";
  // The mirrored layout, with close at the left end. Removing the two disallowed buttons must keep
  // each remaining one at its end: "close,minimize:maximize,menu" becomes "close:menu".
  g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", "close,minimize:maximize,menu", nullptr);
  // The spec is reused, so this window also disallows minimising and maximising.
  spec.label = "about-dialog";
  spec.title = "About";
  spec.page_bridge = false;
  ASSERT_TRUE(windows_->create(spec).has_value());
  EXPECT_STREQ(gtk_header_bar_get_decoration_layout(GTK_HEADER_BAR(gtk_window_get_titlebar(
                   GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(web_view_titled("About"))))))),
               "close:menu");

  for (const auto& [label, window] : {std::pair{"main", settings}, std::pair{"help", help}}) {
    GtkWidget* close = close_button_of(window);
    ASSERT_NE(close, nullptr) << label;
    gtk_button_clicked(GTK_BUTTON(close));
    // GTK delivers the close from the loop, as a delete event.
    EXPECT_TRUE(run_until([&] { return windows_->is_visible(label) == false; })) << label;
  }
  // One request for each click, in click order; the handler hid each window, which is what the
  // loop waited for.
  EXPECT_EQ(close_requests, (std::vector<std::string>{"main", "help"}));
  EXPECT_EQ(windows_->is_visible("main"), false);
  EXPECT_EQ(windows_->is_visible("help"), false);

  // A page that takes Escape keeps its window; otherwise Escape asks to close it.
  close_requests.clear();
  // The handler hid the window above, so it has to be shown and focused again before a key can
  // reach its page.
  ASSERT_TRUE(windows_->show("main").has_value());
  ASSERT_TRUE(windows_->focus("main").has_value());
  // The window was renamed earlier in this test, so it is looked up by its new title.
  WebKitWebView* settings_view = web_view_titled("Einstellungen");
  // The page calls preventDefault on Escape, which is how it claims the key, and counts the
  // presses so the test knows when the key has arrived.
  EXPECT_EQ(run_in_page(settings_view, "window.escapes = 0; document.addEventListener('keydown', (e) => {"
                                       " if (e.key === 'Escape') { e.preventDefault(); ++window.escapes; } });"
                                       "return true;"),
            "true");
  press_escape(settings);
  // Waits for the page to have seen the key first; checking the close requests right after the
  // press would prove nothing, as the page handles it in its own time.
  ASSERT_TRUE(page_reaches(settings_view, "window.escapes === 1"));
  EXPECT_TRUE(close_requests.empty());
  EXPECT_EQ(windows_->is_visible("main"), true);

  ASSERT_TRUE(windows_->show("help").has_value());
  ASSERT_TRUE(windows_->focus("help").has_value());
  press_escape(help);
  // The help page does not claim the key, so it comes back from the page and turns into a close
  // request, which arrives only through the loop.
  EXPECT_TRUE(run_until([&] { return !close_requests.empty(); }));
  EXPECT_EQ(close_requests, std::vector<std::string>{"help"});
  EXPECT_EQ(windows_->is_visible("help"), false);
}

// The first toplevel of this GTK type, or nullptr.
GtkWidget* toplevel_of_type(GType type) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    // Windows that are not visible are skipped, so a dialog that exists but is not yet shown, or
    // was already hidden, does not count.
    if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

TEST_F(WebViewWindows, MessageDialogAnswersThePageOnceClosed) {
  WebKitWebView* view = open("main", "index.html", "Settings");
  ASSERT_TRUE(run_until([&] { return report_.has_value(); }));
  std::optional<std::string> outcome;
  // Stores the promise in the page instead of awaiting it, because it settles only once the dialog
  // is closed, and the test has to do that itself.
  webkit_web_view_evaluate_javascript(
      view, "window.dialogDone = window.__TARVO__.message('Folder <b>refused</b>', { kind: 'warning' })", -1, nullptr,
      nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(run_until([] { return toplevel_of_type(GTK_TYPE_MESSAGE_DIALOG) != nullptr; }));
  GtkWidget* dialog = toplevel_of_type(GTK_TYPE_MESSAGE_DIALOG);
  gchar* text = nullptr;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
  // The tags appear as typed: the page's text must not be read as markup.
  EXPECT_STREQ(text, "Folder <b>refused</b>");
  g_free(text);
  EXPECT_EQ(type, GTK_MESSAGE_WARNING);
  // The page gave no title, so the dialog takes the name that the window manager was created with.
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Bridge test");
  // Races the promise against a 50 ms timer. The answer "open" shows that the page is still
  // waiting while the dialog is up.
  EXPECT_EQ(run_in_page(view, "return await Promise.race([window.dialogDone.then(() => 'closed'),"
                              " new Promise((r) => setTimeout(() => r('open'), 50))]);"),
            "\"open\"");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  EXPECT_EQ(run_in_page(view, "return await window.dialogDone.then(() => 'closed');"), "\"closed\"");
}

TEST(FolderPicker, HandsTheChosenFolderOrNothingToTheUiThread) {
  // Spaces and accents are in the path on purpose, so that any wrong conversion between the
  // chooser's text and the path shows up in the comparison.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tarvo picker " + std::to_string(getpid())) / "Fotos \u00e9t\u00e9";
  std::filesystem::create_directories(folder);
  const std::shared_ptr<FolderPicker> picker = gtk_folder_picker();
  struct Answer {
    bool received = false;
    std::thread::id thread;
    std::optional<std::filesystem::path> folder;
  };
  // Joining the worker before turning the loop works only because choose_folder returns without
  // waiting for the user; the dialog itself needs this thread's loop to appear. The answer is
  // written later, so it must outlive the dialog.
  const auto choose = [&](Answer& answer, std::optional<std::filesystem::path> start) {
    // Asked from a worker, as the asynchronous command does.
    std::thread([&] {
      picker->choose_folder(start, [&answer](std::optional<std::filesystem::path> chosen) {
        answer = {true, std::this_thread::get_id(), std::move(chosen)};
      });
    }).join();
    EXPECT_TRUE(run_until([] { return toplevel_of_type(GTK_TYPE_FILE_CHOOSER_DIALOG) != nullptr; }));
    return toplevel_of_type(GTK_TYPE_FILE_CHOOSER_DIALOG);
  };

  Answer chosen;
  GtkWidget* dialog = choose(chosen, folder);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  // The chooser opens its start folder in the background; accepting then picks that folder.
  ASSERT_TRUE(run_until([&] {
    // The returned string belongs to the caller and is null until the chooser has a folder.
    gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    const bool opened = current != nullptr;
    g_free(current);
    return opened;
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(run_until([&] { return chosen.received; }));
  // The request came from a worker, yet the answer must arrive on the thread that runs the UI
  // loop, which is this one.
  EXPECT_EQ(chosen.thread, std::this_thread::get_id());
  EXPECT_EQ(chosen.folder, folder);

  Answer closed;
  dialog = choose(closed, std::nullopt);
  ASSERT_NE(dialog, nullptr);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(run_until([&] { return closed.received; }));
  // Cancelling still calls back, with no folder; a caller that waits for the answer is never left
  // hanging.
  EXPECT_EQ(closed.folder, std::nullopt);
  std::filesystem::remove_all(folder.parent_path());
}

// The program's own pages with the real bridge: the settings form fills from its commands, and the
// about data the program sends opens the about window, which shows it.
class ProgramPages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream table(std::filesystem::path(TARVO_SOURCE_DIR) / "resources/i18n/en-GB/index.json");
    const nlohmann::json english = nlohmann::json::parse(table);
    windows_ = gtk_window_manager(program_page_assets(), "Roridareda ziv avozo.tarvo");
    shell_.services.windows = windows_;
    // The program's table checks every message and runs the shell's commands; the program's own
    // commands answer from here.
    windows_->set_page_message_handler([this, english](const PageMessage& message, PageReply reply) {
      // Unlike the other fixture, this one uses the program's full check on every message, so a
      // command it does not accept is refused before reaching the answers below.
      const auto call = command::accept_page_message(message);
      if (!call) return reply(std::unexpected(call.error()));
      const PageCall& command = *call;
      if (command.name.starts_with("plugin:")) return command::run_page_call(shell_, command, std::move(reply));
      // Recorded with the window's label, giving entries such as "main load_settings".
      commands_.push_back(command.window_label + " " + command.name);
      if (command.name == "load_settings") {
        reply(nlohmann::json{{"import_folder", "/home/user/Pictures/Camera uploads"},
                             {"subfolder_type", "yyyy_MM"},
                             {"create_rule_subfolders", true},
                             {"download_with_metadata", false},
                             {"initial_login_settings_saved", true}});
      } else if (command.name == "get_translation") {
        const std::string key = command.args.value("key", "");
        // A key missing from the table is returned as its own text, so a gap in the translations
        // shows on the page instead of failing the call.
        reply(english.value(key, key));
      } else {
        // Any other accepted command succeeds with an empty answer.
        reply(nullptr);
      }
    });
  }
  void TearDown() override {
    shell_.services.windows.reset();
    windows_.reset();
  }

  std::shared_ptr<WindowManager> windows_;
  command::CommandContext shell_;
  std::vector<std::string> commands_;
};

TEST_F(ProgramPages, SettingsFormAndAboutWindowWorkThroughTheBridge) {
  WindowSpec main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Roridareda ziv avozo.tarvo";
  main.page_bridge = true;
  main.skip_taskbar = true;
  main.minimizable = false;
  main.maximizable = false;
  ASSERT_TRUE(windows_->create(main).has_value());
  WebKitWebView* settings = web_view_titled(main.title);
  ASSERT_TRUE(run_until([&] { return page_loaded(settings); }));
  // A loaded page is not yet a filled form: the values come with the answer to load_settings, so
  // the test waits for the first of them.
  ASSERT_TRUE(page_reaches(settings, "document.getElementById('folder-input').value.length > 0"));
  EXPECT_EQ(run_in_page(settings, "return [document.getElementById('folder-input').value,"
                                  " document.querySelector('input[name=subfolderType]:checked').value,"
                                  " document.getElementById('create-rule-subfolders').checked,"
                                  " document.getElementById('save-btn').textContent.trim()];"),
            R"(["/home/user/Pictures/Camera uploads","yyyy_MM",true,"OK"])");
  // The preview follows from the settings served above: rule subfolders are on, which gives the
  // first part, and "yyyy_MM" gives the year and month folders.
  EXPECT_TRUE(page_reaches(settings, "document.body.textContent.includes('Sorting rule name/Year Shot/Month Shot')"));
  EXPECT_EQ(commands_.front(), "main load_settings");
  save_snapshot(settings, std::filesystem::path(TARVO_TEST_ARTIFACT_DIR) / "settings_window.png");

  windows_->emit("about-data", {{"title", "About Roridareda ziv avozo.tarvo"},
                                {"app_name", "Roridareda ziv avozo.tarvo <b>"},
                                {"version", "Version 2.2.0"},
                                {"copyright", "Copyright (C) TARVO INC."},
                                {"license_path", "/opt/tarvo/resources/licenses/en-GB/License.html"}});
  // The test never creates this window. The settings page does so when it receives the event, so
  // the window's appearance shows that the whole path works.
  ASSERT_TRUE(run_until([&] { return web_view_titled("About Roridareda ziv avozo.tarvo") != nullptr; }));
  WebKitWebView* about = web_view_titled("About Roridareda ziv avozo.tarvo");
  ASSERT_TRUE(run_until([&] { return page_loaded(about); }));
  ASSERT_TRUE(page_reaches(about, "document.getElementById('about-dialog-app-name').textContent.length > 0"));
  // The name still ends in a literal <b>, so the page inserts it as text and not as HTML.
  EXPECT_EQ(run_in_page(about, "return [document.getElementById('about-dialog-app-name').textContent,"
                               " document.getElementById('about-dialog-version').textContent, document.title];"),
            R"(["Roridareda ziv avozo.tarvo <b>","Version 2.2.0","About Roridareda ziv avozo.tarvo"])");
  EXPECT_EQ(windows_->labels(), (std::vector<std::string>{"main", "about-dialog"}));
  // Neither window has an icon of its own: both show the program's default icon.
  GList* icons = gtk_window_get_default_icon_list();
  ASSERT_EQ(g_list_length(icons), 1U);
  // Four channels, checked next, mean that the 48-pixel icon kept its transparency.
  EXPECT_EQ(gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)), 48);
  EXPECT_EQ(gdk_pixbuf_get_n_channels(GDK_PIXBUF(icons->data)), 4);
  // Frees the list only; the icons in it still belong to GTK.
  g_list_free(icons);
  save_snapshot(about, std::filesystem::path(TARVO_TEST_ARTIFACT_DIR) / "about_window.png");
}

}  // namespace
}  // namespace tarvo::platform

// Has its own main because GTK must be initialised, with a display to connect to, before a test
// creates a window. The thread that does this is the UI thread for all the tests.
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
