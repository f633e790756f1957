/*
 * Opens a file in the desktop's default application by turning its absolute path into a URI for
 * GIO, with failures returned as text.
 */
#include "platform/file_opener.hpp"

#include <gio/gio.h>

#include <string>

#include "platform/linux/glib_ptr.hpp"

namespace tarvo::platform {
namespace {

class GioFileOpener final : public FileOpener {
 public:
  [[nodiscard]] TextResult<void> open_path(const std::filesystem::path& path) override {
    if (!path.is_absolute()) return std::unexpected("refusing to open a relative path");
    // Both GLib calls report through this pointer. The launch is reached only when the conversion
    // succeeded and left it null, and take_error_text frees whatever was set.
    GError* error = nullptr;
    // GLib percent-encodes the path, so blanks and non-ASCII names survive as one URI.
    const GMemoryPtr<> uri(g_filename_to_uri(path.c_str(), nullptr, &error));
    if (!uri) return std::unexpected(take_error_text(error));
    if (g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) return {};
    return std::unexpected("failed to open the file: " + take_error_text(error));
  }
};

}  // namespace

std::shared_ptr<FileOpener> system_file_opener() { return std::make_shared<GioFileOpener>(); }

}  // namespace tarvo::platform
