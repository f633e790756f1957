#include <gtk/gtk.h>

#include "platform/linux/gtk_window_manager.hpp"
#include "platform/linux/ui_thread.hpp"

namespace tarvo::platform {
namespace {

class GtkFolderPicker final : public FolderPicker {
 public:
  void choose_folder(std::optional<std::filesystem::path> start_folder, FolderChoice done) override {
    run_on_ui_thread([start_folder = std::move(start_folder), done = std::move(done)]() mutable {
      GtkFileChooserNative* chooser =
          gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
      if (start_folder) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start_folder->c_str());
      g_signal_connect_data(chooser, "response",
                            G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                              std::optional<std::filesystem::path> folder;
                              if (response == GTK_RESPONSE_ACCEPT) {
                                if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                                  folder = std::filesystem::path(name);
                                  g_free(name);
                                }
                              }
                              (*static_cast<FolderChoice*>(data))(std::move(folder));
                              g_object_unref(dialog);
                            }),
                            new FolderChoice(std::move(done)),
                            +[](gpointer data, GClosure*) { delete static_cast<FolderChoice*>(data); }, GConnectFlags{});
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
  }
};

}  // namespace

std::shared_ptr<FolderPicker> gtk_folder_picker() { return std::make_shared<GtkFolderPicker>(); }

}  // namespace tarvo::platform
