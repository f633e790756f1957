/*
 * Gathers the about box's texts and the path of the licence page into one JSON object and emits it
 * to the pages as an event. The path is searched step by step, from the resources folder to the
 * licence folder to the file, and the first missing step ends the search. Texts and path are
 * looked up afresh at each show_about, so a changed language shows the next time.
 */
#include "command/about_usecase.hpp"

#include <system_error>

#include "command/app_config.hpp"
#include "config/build_settings.hpp"
#include "usecase/repository/translation_repository.hpp"

namespace tarvo::command {

std::optional<std::filesystem::path> license_folder(const std::optional<std::filesystem::path>& resources_dir) {
  if (!resources_dir) return std::nullopt;
  const std::filesystem::path folder = *resources_dir / "licenses";
  // With an error code the check does not throw; a folder that cannot be examined counts as
  // missing.
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  return folder;
}

std::optional<std::filesystem::path> license_file(const std::optional<std::filesystem::path>& resources_dir) {
  const auto folder = license_folder(resources_dir);
  if (!folder) return std::nullopt;
  const std::filesystem::path file = *folder / "third_party_licenses.html";
  std::error_code error;
  // This follows symbolic links, so a link to a file is accepted, while a folder of that name is
  // not.
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  return file;
}

// Translation comes in as a function, so no translator is needed here. It must not be empty, since
// calling an empty std::function throws.
nlohmann::json about_data(const std::optional<std::filesystem::path>& resources_dir, const TextOf& text_of) {
  const AppIdentity& identity = app_identity();
  const auto license = license_file(resources_dir);
  // The pages read the fields by name; the bridge's JSON objects keep no key order.
  return nlohmann::json{
      {"app_name", identity.product_name},
      {"title", text_of("DLG_ABOUT_TITLE")},
      {"version", text_of("DLG_ABOUT_VERSION") + " " + identity.version},
      {"copyright", text_of("DLG_ABOUT_COPYRIGHT")},
      {"license_label", text_of("DLG_ABOUT_LICENSES")},
      {"license_path", license ? license->string() : std::string()},
  };
}

AboutUsecase::AboutUsecase(std::shared_ptr<platform::WindowManager> windows,
                           std::optional<std::filesystem::path> resources_dir, Translator translator)
    : windows_(std::move(windows)), resources_dir_(std::move(resources_dir)), translator_(std::move(translator)) {}

AppResult<void> AboutUsecase::show_about() {
  // The lambda captures this but is called only while about_data runs, so it cannot outlive the
  // object.
  windows_->emit(std::string(kAboutDataEvent),
                 about_data(resources_dir_, [this](std::string_view key) { return translator_.translate(key); }));
  return {};
}

}  // namespace tarvo::command
