/*
 * Parses the service's global settings into a record of five version texts and two string lists.
 * from_json parses the text, lets visit_struct call back with a field's position, and picks the
 * reader by that position: read_string_list for the lists, json::read_string for the versions. A
 * failure is returned as text, and no partly filled record leaves the function.
 */
#include "usecase/model/global_setting.hpp"

#include "util/strict_json.hpp"

namespace tarvo {
namespace {

[[nodiscard]] TextResult<std::vector<std::string>> read_string_list(const json::Value& value) {
  if (value.type != json::Type::Array) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<std::string> items;
  items.reserve(value.items.size());
  for (const json::Value& item : value.items) {
    // One element that cannot be read as a string fails the whole list.
    auto text = json::read_string(item);
    if (!text) return std::unexpected(std::move(text.error()));
    items.push_back(std::move(*text));
  }
  return items;
}

}  // namespace

TextResult<GlobalSetting> GlobalSetting::from_json(std::string_view json) {
  // A braced list bound to a static initializer_list lives as long as the program.
  static const std::initializer_list<std::string_view> kFields = {
      "applicationAliasIds",  "voLatestVersion",      "voLatestVersionWin", "voLatestVersionMac",
      "voRequiredVersionWin", "voRequiredVersionMac", "excludedExtensions"};
  // The parameter `json` does not hide the namespace before `::`, where only namespaces, types and
  // templates are looked up.
  auto document = json::parse(json);
  if (!document) return std::unexpected(std::move(document.error()));

  GlobalSetting setting;
  std::string* const versions[] = {&setting.vo_latest_version, &setting.vo_latest_version_win,
                                   &setting.vo_latest_version_mac, &setting.vo_required_version_win,
                                   &setting.vo_required_version_mac};
  auto visit = json::visit_struct(
      *document, "struct GlobalSetting", kFields, [&](std::size_t index, const json::Value& value) -> TextResult<void> {
        // The lists at both ends must be taken out first: index - 1 below is valid for 1 to 5
        // only, such as 4, "voRequiredVersionWin", which goes to versions[3].
        if (index == 0 || index == 6) {
          auto list = read_string_list(value);
          if (!list) return std::unexpected(std::move(list.error()));
          (index == 0 ? setting.application_alias_ids : setting.excluded_extensions) = std::move(*list);
          return {};
        }
        auto text = json::read_string(value);
        if (!text) return std::unexpected(std::move(text.error()));
        *versions[index - 1] = std::move(*text);
        return {};
      });
  if (!visit) return std::unexpected(std::move(visit.error()));
  if (auto missing = json::first_missing_field(*visit, "struct GlobalSetting", kFields)) {
    return std::unexpected(std::move(*missing));
  }
  return setting;
}

}  // namespace tarvo
