#pragma once
// The desktop's folder chooser.
#include <filesystem>
#include <functional>
#include <optional>

namespace tarvo::platform {

// The chosen folder as the chooser gives it, or nothing when the chooser was closed without one.
using FolderChoice = std::function<void(std::optional<std::filesystem::path> folder)>;

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Shows the chooser without blocking the caller and hands the answer to `done` on the UI thread.
  // May be called from any thread. `start_folder`, when given, is where the chooser opens.
  virtual void choose_folder(std::optional<std::filesystem::path> start_folder, FolderChoice done) = 0;
};

}  // namespace tarvo::platform
