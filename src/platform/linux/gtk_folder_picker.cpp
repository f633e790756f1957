/*
 * Lets the user pick a folder in GTK's native chooser and passes the choice to a callback. The
 * chooser is created and shown on the UI thread, and nothing waits for the user: the answer comes
 * later through the "response" signal, whose data holds the callback.
 */
#include <gtk/gtk.h>

#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/gtk_window_manager.hpp"
#include "platform/linux/ui_thread.hpp"

namespace tarvo::platform {
namespace {

class GtkFolderPicker final : public FolderPicker {
 public:
  void choose_folder(std::optional<std::filesystem::path> start_folder, FolderChoice done) override {
    // The closure is mutable so that `done` can be moved on into the signal's data, which has to
    // last until the user answers.
    run_on_ui_thread([start_folder = std::move(start_folder), done = std::move(done)]() mutable {
      GtkFileChooserNative* chooser =
          gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
      if (start_folder) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start_folder->c_str());
      connect_with_owned_data(chooser, "response",
                              G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                                // The dialog's creator handed its reference to this answer; dropping it
                                // after the choice has been passed on also deletes the choice.
                                const GObjectPtr<GtkNativeDialog> answered{dialog};
                                // Stays empty on cancel, when the chooser is closed and when the
                                // accepted choice has no local path; the callback still runs.
                                std::optional<std::filesystem::path> folder;
                                if (response == GTK_RESPONSE_ACCEPT) {
                                  const GMemoryPtr<> name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))};
                                  if (name) folder = std::filesystem::path(name.get());
                                }
                                (*static_cast<FolderChoice*>(data))(std::move(folder));
                              }),
                              std::make_unique<FolderChoice>(std::move(done)));
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
  }
};

}  // namespace

std::shared_ptr<FolderPicker> gtk_folder_picker() { return std::make_shared<GtkFolderPicker>(); }

}  // namespace tarvo::platform
