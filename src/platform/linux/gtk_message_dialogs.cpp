/*
 * Shows the program's message boxes in two ways. show_message hands its dialog to the UI thread
 * and does not wait for the user; a message whose key is already on screen opens nothing new, its
 * callback joins those waiting for the open one. The response destroys the dialog and then runs
 * the callbacks. ask_yes_no blocks its caller until there is an answer.
 */
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/gtk_dialog_kind.hpp"
#include "platform/message_dialogs.hpp"

namespace tarvo::platform {
namespace {

GtkWidget* new_dialog(const std::string& title, const std::string& text, GtkMessageType type, GtkButtonsType buttons) {
  // The text goes through "%s": it is never read as a format or as markup.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, type, buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  return dialog;
}

// The dialogs open on screen by key, each with the callers waiting for it to close. UI thread only.
class OpenDialogs {
 public:
  // False when a dialog with this key is open already; the callback then waits for that one.
  bool add(const std::string& key, std::function<void()> on_closed) {
    auto [entry, inserted] = open_.try_emplace(key);
    // Empty callbacks are not stored, so close can call what it finds without a check.
    if (on_closed) entry->second.push_back(std::move(on_closed));
    return inserted;
  }

  void close(const std::string& key) {
    auto entry = open_.find(key);
    if (entry == open_.end()) return;
    // The entry goes before the callbacks run, so a callback may show the same key again and get a
    // new dialog.
    const std::vector<std::function<void()>> callbacks = std::move(entry->second);
    open_.erase(entry);
    for (const auto& callback : callbacks) callback();
  }

 private:
  std::map<std::string, std::vector<std::function<void()>>> open_;
};

struct DialogResponse {
  // Weak, so that a dialog on screen does not keep the table alive; once it is gone, no callback
  // runs.
  std::weak_ptr<OpenDialogs> open;
  std::string key;
};

void on_response(GtkDialog* dialog, gint, gpointer data) {
  const auto* response = static_cast<const DialogResponse*>(data);
  const std::string key = response->key;
  auto open = response->open.lock();
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `response`
  if (open) open->close(key);
}

class GtkMessageDialogs final : public MessageDialogs {
 public:
  explicit GtkMessageDialogs(std::shared_ptr<AppHost> host) : host_(std::move(host)) {}

  [[nodiscard]] TextResult<void> show_message(MessageDialog dialog) override {
    // Captures the table, not `this`: the posted work may outlast this object.
    return host_->post_to_ui([open = open_, dialog = std::move(dialog)]() mutable {
      if (!open->add(dialog.key, std::move(dialog.on_closed))) return;
      GtkWidget* widget = new_dialog(dialog.title, dialog.text, gtk_message_type(dialog.kind), GTK_BUTTONS_OK);
      connect_with_owned_data(widget, "response", G_CALLBACK(on_response),
                              std::make_unique<DialogResponse>(open, dialog.key));
      gtk_window_present(GTK_WINDOW(widget));
    });
  }

  [[nodiscard]] bool ask_yes_no(const std::string& title, const std::string& text, const std::string& yes_label,
                                const std::string& no_label) override {
    GtkWidget* dialog = new_dialog(title, text, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), yes_label.c_str(), GTK_RESPONSE_YES, no_label.c_str(), GTK_RESPONSE_NO,
                           nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Runs a nested main loop on the calling thread, which has to be the UI thread.
    const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Closing the dialog without a button gives another response and so counts as no.
    return answer == GTK_RESPONSE_YES;
  }

 private:
  std::shared_ptr<AppHost> host_;
  std::shared_ptr<OpenDialogs> open_ = std::make_shared<OpenDialogs>();
};

}  // namespace

std::shared_ptr<MessageDialogs> make_message_dialogs(std::shared_ptr<AppHost> host) {
  return std::make_shared<GtkMessageDialogs>(std::move(host));
}

}  // namespace tarvo::platform
