/*
 * Drives the command dispatcher from the page's side: a JSON message goes into the fake windows'
 * message_handler, and the tests check the answer and what the fakes recorded. DispatchTest owns a
 * ShellWorld and offers post() for raw text and call() for a well-formed command; the tests
 * prepare the world, start it and then send. An answer has two layers: the optional stays empty
 * until the reply callback runs, and the TextResult inside holds a JSON value or an error text.
 * The parameterised suites cover refusals, where the fakes must also stay untouched.
 */
#include "command/command_dispatcher.hpp"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

#include "support/log_capture.hpp"
#include "support/shell_world.hpp"

namespace tarvo::command {
namespace {

using nlohmann::json;
using testing::ShellWorld;

// Posts a page's message to the program, as the settings page's bridge does, and keeps the answer.
class DispatchTest : public ::testing::Test {
 protected:
  // Usable just for commands that answer by the time settle() returns. The reply callback holds a
  // reference to the local answer, so a later reply would write to a variable that no longer
  // exists. An empty result means that no reply came.
  std::optional<TextResult<json>> post(const std::string& text, const std::string& window = "main") {
    std::optional<TextResult<json>> answer;
    world_.windows->message_handler(
        platform::PageMessage{.window_label = window, .page_url = "app://localhost/index.html", .text = text},
        [&answer](TextResult<json> result) { answer = std::move(result); });
    world_.settle();
    return answer;
  }

  // Wraps the name and arguments in the message form {"cmd": ..., "args": ...} and sends it
  // through post(). The window argument sets which page appears to be calling, which matters for
  // access and for commands that act on the caller's window.
  std::optional<TextResult<json>> call(const std::string& name, json args = json::object(),
                                       const std::string& window = "main") {
    return post(json{{"cmd", name}, {"args", std::move(args)}}.dump(), window);
  }

  ShellWorld world_;
};

TEST_F(DispatchTest, FindsCommandsByTheirExactName) {
  world_.start();
  EXPECT_EQ(call("Login"), std::unexpected(std::string("command Login not found")));
  // An unknown name with the plugin: prefix is refused by the access rule, while an unknown plain
  // name such as Login is reported as not found.
  EXPECT_EQ(call("plugin:window|hide"), std::unexpected(std::string("Command plugin:window|hide not allowed by ACL")));
  EXPECT_EQ(call("get_translation", {{"key", "MENU_EXIT"}}), json("Exit"));
  // A key without a translation comes back unchanged and counts as success, not as an error.
  EXPECT_EQ(call("get_translation", {{"key", "NO_SUCH_KEY"}}), json("NO_SUCH_KEY"));
  const std::vector<std::string_view> names(page_command_names().begin(), page_command_names().end());
  // Compares the whole list in order, so adding, removing or moving a command in the table means
  // changing this list too.
  EXPECT_EQ(names, (std::vector<std::string_view>{
                       "login", "logout", "exit_app", "show_help", "show_about", "show_settings", "download_images",
                       "minimize_window", "toggle_autostart", "get_translation", "load_settings", "save_settings",
                       "open_license_file", "show_folder_dialog", "plugin:event|listen", "plugin:event|emit",
                       "plugin:window|get_all_windows", "plugin:window|show", "plugin:window|set_focus",
                       "plugin:window|close", "plugin:webview|create_webview_window", "plugin:dialog|message"}));
}

struct ArgumentCase {
  const char* name;
  std::string command;
  json args;
  std::string error;
};

void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

class DispatchArgumentTest : public DispatchTest, public ::testing::WithParamInterface<ArgumentCase> {};

// The saved list is checked as well as the error text, because save_settings must fail before it
// reaches the store.
TEST_P(DispatchArgumentTest, RefusesAMissingOrMalformedArgumentWithoutRunningTheCommand) {
  world_.start();
  EXPECT_EQ(call(GetParam().command, GetParam().args), std::unexpected(GetParam().error));
  EXPECT_TRUE(world_.settings->saved.empty());
}

// SettingsMissing passes "setting" instead of "settings", so a near match does not count as the
// argument. KeyNotText passes the number 7, which is refused rather than turned into text.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DispatchArgumentTest,
    ::testing::Values(
        ArgumentCase{"KeyMissing", "get_translation", json::object(),
                     "invalid args `key` for command `get_translation`: command get_translation missing required key "
                     "key"},
        ArgumentCase{"KeyNotText", "get_translation", {{"key", 7}},
                     "invalid args `key` for command `get_translation`: expected a string"},
        ArgumentCase{"SettingsMissing", "save_settings", {{"setting", json::object()}},
                     "invalid args `settings` for command `save_settings`: command save_settings missing required "
                     "key settings"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, AMalformedSettingsRecordNamesTheArgument) {
  world_.start();
  // The first record is not an object at all; the second is an object whose import_folder has the
  // wrong type. Both must be reported under the argument's name.
  for (const json& settings : {json("C:/Pictures"), json{{"import_folder", 3}}}) {
    const auto answer = call("save_settings", {{"settings", settings}});
    // Checks both layers before error() is read: a reply came, and it is a failure. The ASSERT
    // matters because reading error() from a success is undefined.
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_TRUE(answer->error().starts_with("invalid args `settings` for command `save_settings`: ")) << answer->error();
  }
  EXPECT_TRUE(world_.settings->saved.empty());
}

TEST_F(DispatchTest, AnswersWithTheHandlersValueAsJson) {
  world_.signed_in();
  world_.start();
  const auto settings = call("load_settings");
  ASSERT_TRUE(settings && settings->has_value());
  // The first star opens the optional and the second the TextResult, which leaves the JSON object
  // to index.
  EXPECT_EQ((**settings)["import_folder"], "/home/u/Pictures/Transferred");
  EXPECT_EQ((**settings)["initial_login_settings_saved"], true);

  EXPECT_EQ(call("toggle_autostart"), json(true));
  EXPECT_EQ(call("toggle_autostart"), json(false));
  // The failure text from the autostart fake reaches the page unchanged as the command's error.
  world_.autostart->query_failure = "no config folder";
  EXPECT_EQ(call("toggle_autostart"), std::unexpected(std::string("no config folder")));

  EXPECT_EQ(call("show_settings"), json(nullptr));
  EXPECT_TRUE(world_.windows->windows.at("main").visible);
  EXPECT_EQ(call("minimize_window"), json(nullptr));
  EXPECT_FALSE(world_.windows->windows.at("main").visible) << "a minimised window is hidden";
  // Removes the window from the fake, so the same command that just succeeded now has nothing to
  // act on.
  world_.windows->windows.erase("main");
  EXPECT_EQ(call("minimize_window"), std::unexpected(std::string("window not found")));

  world_.folder_picker->choice = "/home/u/Bilder mit Lücke";
  EXPECT_EQ(call("show_folder_dialog"), json("/home/u/Bilder mit Lücke"));
  EXPECT_EQ(world_.folder_picker->last_start_folder, std::filesystem::path("/home/u/Pictures/Transferred"))
      << "the chooser opens on the saved import folder";
  // No choice stands for a chooser closed without picking a folder. The page then gets null as a
  // successful answer, not an error.
  world_.folder_picker->choice.reset();
  EXPECT_EQ(call("show_folder_dialog"), json(nullptr));
}

TEST_F(DispatchTest, CommandsBeforeSetUpHasFinishedWaitForIt) {
  std::optional<TextResult<json>> early;
  // This hook runs in the middle of start(), before set-up is complete. It calls the handler
  // directly and does not settle, so the check below sees whether the command was answered on the
  // spot. The answer must arrive by the time start() returns.
  world_.before_tray = [&] {
    world_.windows->message_handler(
        platform::PageMessage{.window_label = "main",
                              .page_url = "app://localhost/",
                              .text = R"({"cmd": "get_translation", "args": {"key": "MENU_HELP"}})"},
        [&early](TextResult<json> result) { early = std::move(result); });
    EXPECT_FALSE(early) << "set-up is still running";
  };
  world_.start();
  EXPECT_EQ(early, json("Help"));
}

struct RefusedMessageCase {
  const char* name;
  std::string text;
  std::string window;
  std::string error;
};

void PrintTo(const RefusedMessageCase& c, std::ostream* out) { *out << c.name; }

// A settings record nested `levels` deep in the arguments of save_settings.
std::string nested_settings(std::size_t levels) {
  // The arrays sit inside the args object, which sits inside the message object, so the text as a
  // whole is levels + 2 deep. With levels = 1 the record is [].
  return R"({"cmd": "save_settings", "args": {"settings": )" + std::string(levels, '[') + std::string(levels, ']') + "}}";
}

class RefusedMessageTest : public DispatchTest, public ::testing::WithParamInterface<RefusedMessageCase> {};

// The two empty lists show that neither of the commands used in the cases, save_settings and
// plugin:event|listen, took effect.
TEST_P(RefusedMessageTest, IsAnsweredWithTheRefusalAndRunsNothing) {
  world_.start();
  EXPECT_EQ(post(GetParam().text, GetParam().window), std::unexpected(GetParam().error));
  EXPECT_TRUE(world_.settings->saved.empty());
  EXPECT_TRUE(world_.windows->listened.empty());
}

// The cases fail at different stages. Size and nesting have their own messages; text that is not
// JSON, has no cmd or has args that are not an object is malformed; the help window's message is
// well formed and fails on access. OverTheSizeLimit fills the key alone with kMaxPageMessageBytes
// characters, so the surrounding JSON pushes the message over the limit.
INSTANTIATE_TEST_SUITE_P(
    Messages, RefusedMessageTest,
    ::testing::Values(
        // Deep enough to overflow the stack of a recursive copy.
        RefusedMessageCase{"HundredThousandNestedArrays", nested_settings(100'000), "main", "message nested too deeply"},
        RefusedMessageCase{"OneLevelTooDeep", nested_settings(kMaxPageMessageDepth), "main", "message nested too deeply"},
        RefusedMessageCase{"OverTheSizeLimit",
                           R"({"cmd": "get_translation", "args": {"key": ")" + std::string(kMaxPageMessageBytes, 'K') + "\"}}",
                           "main", "message too large"},
        RefusedMessageCase{"NotJson", "get_translation", "main", "malformed command message"},
        RefusedMessageCase{"NoName", R"({"args": {}})", "main", "malformed command message"},
        RefusedMessageCase{"ArgumentsNotAnObject", R"({"cmd": "plugin:event|listen", "args": ["about-data"]})", "main",
                           "malformed command message"},
        RefusedMessageCase{"FromTheHelpWindow", R"({"cmd": "plugin:event|listen", "args": {"event": "x"}})", "help",
                           "Command plugin:event|listen not allowed by ACL"}),
    [](const ::testing::TestParamInfo<RefusedMessageCase>& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, ArgumentsUpToTheNestingLimitGoThrough) {
  world_.start();
  // The deepest nesting allowed reaches the command, which refuses the record on its merits.
  const auto answer = post(nested_settings(kMaxPageMessageDepth - 1));
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_TRUE(answer->error().starts_with("invalid args `settings` for command `save_settings`: ")) << answer->error();
}

TEST_F(DispatchTest, ShellCommandsActOnTheWindowsForTheCallingPage) {
  world_.start();
  EXPECT_EQ(call("plugin:event|listen", {{"event", "about-data"}}, "main"), json(nullptr));
  // The subscription is stored under the label of the calling window, which the page does not pass
  // as an argument.
  EXPECT_EQ(world_.windows->listened["main"], std::set<std::string>{"about-data"});
  EXPECT_EQ(call("plugin:event|listen", json::object()), std::unexpected(std::string("missing text argument event")));

  EXPECT_EQ(call("plugin:event|emit", {{"event", "about-dialog-ready"}, {"payload", {{"label", "about-dialog"}}}}),
            json(nullptr));
  // back() on an empty list is undefined, so the test stops here if nothing was emitted.
  ASSERT_FALSE(world_.windows->events.empty());
  EXPECT_EQ(world_.windows->events.back(),
            (std::pair<std::string, json>{"about-dialog-ready", {{"label", "about-dialog"}}}));

  const std::string about = R"({"cmd": "plugin:webview|create_webview_window", "args": {"label": "about-dialog",
      "options": {"url": "index.html?dialog=about", "title": "About", "width": 400, "height": 380,
                  "minWidth": 400, "minHeight": 380, "center": true, "resizable": true}}})";
  // Sent as raw text because the options use the page's own spelling, such as minWidth, which must
  // arrive in the window spec as min_width.
  EXPECT_EQ(post(about), json(nullptr));
  const platform::WindowSpec& created = world_.windows->windows.at("about-dialog").spec;
  EXPECT_EQ(std::tie(created.url, created.width, created.height, created.min_width, created.centered),
            std::make_tuple(std::string("index.html?dialog=about"), 400, 380, std::optional<int>(400), true));
  // A window created by a page gets the bridge too, so the About page can send commands of its
  // own.
  EXPECT_TRUE(created.page_bridge);
  // The fake lists its windows by label.
  EXPECT_EQ(call("plugin:window|get_all_windows"), json({"about-dialog", "main"}));

  // Drops the calls recorded so far, so the list below holds just the three that follow.
  world_.windows->calls.clear();
  EXPECT_EQ(call("plugin:window|show", {{"label", "about-dialog"}}), json(nullptr));
  // Without a label the command acts on the caller's window, here about-dialog. The show command
  // above names the same window from main.
  EXPECT_EQ(call("plugin:window|set_focus", json::object(), "about-dialog"), json(nullptr));
  // The label is not filtered beforehand: "close nowhere" still appears among the recorded calls,
  // and the failure becomes the command's error.
  EXPECT_EQ(call("plugin:window|close", {{"label", "nowhere"}}), std::unexpected(std::string("no window nowhere")));
  EXPECT_EQ(world_.windows->calls, (std::vector<std::string>{"show about-dialog", "focus about-dialog", "close nowhere"}));
}

TEST_F(DispatchTest, TheMessageDialogAnswersOnceTheUserHasClosedIt) {
  world_.start();
  std::optional<TextResult<json>> answer;
  // Calls the handler directly instead of using post(), because this reply comes later and needs
  // an answer variable that is still alive when the dialog closes.
  world_.windows->message_handler(
      platform::PageMessage{.window_label = "main",
                            .page_url = "app://localhost/index.html",
                            .text = R"({"cmd": "plugin:dialog|message", "args": {"message": "Folder refused",
                                                                              "kind": "warning"}})"},
      [&answer](TextResult<json> result) { answer = std::move(result); });
  world_.settle();
  // The fake records the parent window's label followed by the message, so the dialog belongs to
  // the page that asked for it.
  EXPECT_EQ(world_.windows->dialogs, std::vector<std::string>{"main Folder refused"});
  EXPECT_FALSE(answer) << "the dialog is still open";
  // The first pair of parentheses fetches the stored closer, the second runs it, which plays the
  // user closing the dialog.
  world_.windows->dialog_closers.front()();
  EXPECT_EQ(answer, json(nullptr));
}

TEST_F(DispatchTest, TheLicenceCommandShowsTheUnexpectedErrorWhenThePageIsMissingAndStillSucceeds) {
  world_.start();  // no resources folder
  // Created after start() and before the call, so it is in place when the command logs its
  // failure.
  const testing::LogCapture log("command::resource_command");
  EXPECT_EQ(call("open_license_file"), json(nullptr));
  EXPECT_NE(log.text().find("error Failed to open license file: license path candidates not found\n"),
            std::string::npos)
      << log.text();
  // The user learns of the failure through the native dialog, since the page itself gets a plain
  // null. Exactly one dialog may appear, and the assertion also protects the index below.
  ASSERT_EQ(world_.dialogs->shown.size(), 1U);
  EXPECT_EQ(world_.dialogs->shown[0].text, testing::english_text("MSG_ERR_UNEXPECTED"));
  EXPECT_EQ(world_.dialogs->shown[0].kind, platform::DialogKind::Error);
  EXPECT_TRUE(world_.file_opener->opened.empty());
}

}  // namespace
}  // namespace tarvo::command
