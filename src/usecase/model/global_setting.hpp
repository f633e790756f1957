#pragma once
// The service's global settings file.
#include <string>
#include <string_view>
#include <vector>

#include "util/app_error.hpp"

namespace tarvo {

struct GlobalSetting {
  std::vector<std::string> application_alias_ids;  // device ids the downloads skip
  std::string vo_latest_version;
  std::string vo_latest_version_win;
  std::string vo_latest_version_mac;
  std::string vo_required_version_win;
  std::string vo_required_version_mac;
  std::vector<std::string> excluded_extensions;  // never swapped for the variant with additional information

  bool operator==(const GlobalSetting&) const = default;

  // Reads the JSON object (or the array of the seven fields in order); every field is required,
  // unknown keys are skipped. The error is the JSON reader's text with line and column.
  [[nodiscard]] static TextResult<GlobalSetting> from_json(std::string_view json);
};

}  // namespace tarvo
