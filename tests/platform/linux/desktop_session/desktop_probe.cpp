// A small program over the Linux desktop platform for the desktop session test: it starts as the
// application, shows its tray icon and a toast, and reports on stdout, one line each, what reaches
// it (menu rows, the icon's own action, toast clicks, second starts), so the test can drive it
// over the bus and check the outcome.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_host.hpp"
#include "platform/message_dialogs.hpp"
#include "platform/notifier.hpp"
#include "platform/tray_indicator.hpp"

namespace {

using namespace tarvo::platform;

// Flushes after each line because stdout into a pipe is block-buffered: without it the test would
// wait for a line still held in the buffer.
void report(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A 32 x 32 PNG of one colour, different for each image.
std::string placeholder_png(std::size_t index) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  // The pixel is RGBA, so the index moves only the red byte by 0x20 and alpha stays 0xff: index 0
  // gives 0x204080ff, index 1 gives 0x404080ff. Red wraps after eight steps, so up to eight images
  // differ.
  gdk_pixbuf_fill(pixbuf, 0x204080ffU + static_cast<guint32>(index) * 0x20000000U);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  // Built with the explicit size, since PNG data contains zero bytes that would end a C string
  // early.
  std::string png(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

TrayMenuRow item(std::string id, std::string label, bool enabled = true) {
  TrayMenuRow row;
  row.id = std::move(id);
  row.label = std::move(label);
  row.enabled = enabled;
  return row;
}

std::vector<TrayMenuRow> menu_rows() {
  TrayMenuRow autostart = item("toggle_autostart", "Open on OS login");
  autostart.kind = TrayMenuRow::Kind::CheckItem;
  autostart.checked = true;
  return {item("download_images", "Check latest images now", false),
          TrayMenuRow::separator(),
          item("show_settings", "Set import folder..."),
          autostart,
          item("dialogs", "Dialogs"),
          item("ask", "Ask"),
          item("restart", "Re_start"),
          TrayMenuRow::separator(),
          item("exit_app", "Exit")};
}

int count_message_dialogs() {
  int count = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) ++count;
  }
  // Only the list belongs to the caller; the windows in it carry no extra reference, so they must
  // not be released here.
  g_list_free(windows);
  return count;
}

// Answers the open question dialog with its first button, as a user would.
gboolean answer_question(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_window_get_modal(GTK_WINDOW(w->data))) {
      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_YES);
    }
  }
  g_list_free(windows);
  // Makes the idle source run once, so each "ask" row queues its own answer.
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // What a restart starts, when the test names it (the program's installed command link).
  const char* restart_program = std::getenv("TARVO_PROBE_RESTART_PROGRAM");
  auto made = make_app_host(argv[1], std::vector<std::string>(argv, argv + argc),
                            restart_program != nullptr ? restart_program : "");
  if (!made) {
    report("error " + made.error());
    return 2;
  }
  std::shared_ptr<AppHost> host = *made;
  // Held outside on_started, which only fills it, so the icon stays up after that callback returns
  // and is released before the host.
  std::shared_ptr<TrayIndicator> tray;
  auto notifier = make_notifier(host, "Tarvo probe", "tarvo-probe");
  auto dialogs = make_message_dialogs(host);
  // The process id keeps probes that run at the same time from overwriting or removing each
  // other's icon.
  const std::filesystem::path icon = std::filesystem::temp_directory_path() / ("tarvo-probe-icon-" + std::to_string(getpid()) + ".png");

  TrayHandlers handlers;
  handlers.on_menu_row = [&](const std::string& id) {
    report("row " + id);
    if (id == "exit_app") host->quit(0);
    if (id == "restart") host->restart();
    if (id == "dialogs") {
      // MSG_A is asked for twice and MSG_B once, so the count reported afterwards tells whether a
      // repeated key opens a second dialog or reuses the first.
      for (const char* key : {"MSG_A", "MSG_A", "MSG_B"}) {
        (void)dialogs->show_message({.key = key, .title = "Tarvo", .text = key, .kind = DialogKind::Warning, .on_closed = {}});
      }
      (void)host->post_to_ui([] { report("dialogs " + std::to_string(count_message_dialogs())); });
    }
    if (id == "ask") {
      // Must be queued before the question: ask_yes_no returns only with the answer, so nothing
      // after it could press the button. The idle runs from the loop that turns while the dialog
      // is open.
      g_idle_add(answer_question, nullptr);
      report(std::string("answer ") + (dialogs->ask_yes_no("Tarvo", "Start with the desktop?", "OK", "Cancel") ? "yes" : "no"));
    }
  };
  handlers.on_double_click = [] { report("double-click"); };

  const int status = host->run({
      .on_started =
          [&] {
            TrayImageSet images;
            for (std::size_t i = 0; i < images.size(); ++i) images[i] = placeholder_png(i);
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the toast is given its path.
            std::ofstream(icon, std::ios::binary) << images[0];
            auto made_tray = make_tray_indicator(host, {.id = argv[1],
                                                        .images = images,
                                                        .initial_image = TrayImage::Normal,
                                                        .menu = {item("placeholder", "Placeholder")},
                                                        .handlers = handlers});
            // Without a tray the probe cannot do its work; it asks to quit with 3, which differs
            // from the 2 returned for a missing argument or a failed host.
            if (!made_tray) {
              report("error " + made_tray.error());
              host->quit(3);
              return;
            }
            tray = *made_tray;
            (void)tray->set_menu(menu_rows());
            (void)tray->set_image(TrayImage::Alert);
            (void)tray->set_tooltip("Standby for reception...");
            (void)notifier->show_toast({.title = "Tarvo <&>",
                                        .body = "a & b <c> \"d\" 'e'",
                                        .icon = icon,
                                        .on_click = [] { report("toast-clicked"); }});
            // Reported after the tray, menu and toast calls, so a test that waits for this line
            // knows they have been made.
            report(std::string("started primary=") + (host->is_primary_instance() ? "1" : "0") +
                   " pid=" + std::to_string(getpid()));
            if (std::getenv("TARVO_PROBE_QUIT_AT_ONCE") != nullptr) host->quit(0);
          },
      .on_second_instance =
          [](const std::vector<std::string>& arguments) { report("second-instance " + nlohmann::json(arguments).dump()); },
      .on_exit =
          [&] {
            // The toast holds the icon's path and not its bytes, so the file stays until exit.
            std::filesystem::remove(icon);
            report("exit");
          },
  });
  return status;
}
