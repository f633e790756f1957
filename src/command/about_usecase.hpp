#pragma once
// The about box's data, sent to the pages as the event "about-data", and the licence page of the
// components the program uses.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/window_manager.hpp"
#include "usecase/repository/translation_repository.hpp"
#include "util/app_error.hpp"

namespace tarvo::command {

inline constexpr std::string_view kAboutDataEvent = "about-data";

// <resources>/licenses when that folder exists.
std::optional<std::filesystem::path> license_folder(const std::optional<std::filesystem::path>& resources_dir);
// <resources>/licenses/third_party_licenses.html when that file exists.
std::optional<std::filesystem::path> license_file(const std::optional<std::filesystem::path>& resources_dir);

// A key's text in the display language.
using TextOf = std::function<std::string(std::string_view key)>;

// app_name, title, version ("Version 2.2.0" in the display language), copyright, license_label
// (the licence link's text) and license_path (empty when the licence file is missing), every
// value a string.
nlohmann::json about_data(const std::optional<std::filesystem::path>& resources_dir, const TextOf& text_of);

class AboutUsecase {
 public:
  AboutUsecase(std::shared_ptr<platform::WindowManager> windows, std::optional<std::filesystem::path> resources_dir,
               Translator translator);

  // Sends the about data to every listening page; the settings page opens or refreshes the about
  // box with it. Call on the UI thread.
  [[nodiscard]] AppResult<void> show_about();

 private:
  std::shared_ptr<platform::WindowManager> windows_;
  std::optional<std::filesystem::path> resources_dir_;
  Translator translator_;
};

}  // namespace tarvo::command
