#pragma once
// The settings file of the program's predecessor, DownloadSettingData.xml: `data` entries (a
// `name` attribute and a text value) directly under the root element or inside `section`
// elements. It is only ever read, once, to seed the first settings file.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "usecase/model/folder_setting.hpp"
#include "util/app_error.hpp"

namespace tarvo {

struct DownloadSettingEntry {
  std::string name;
  std::string value;  // the element's text, references decoded; empty when it has none

  bool operator==(const DownloadSettingEntry&) const = default;
};

struct DownloadSettingSection {
  std::vector<DownloadSettingEntry> data;

  bool operator==(const DownloadSettingSection&) const = default;
};

struct DownloadSettingXml {
  std::vector<DownloadSettingSection> sections;
  std::vector<DownloadSettingEntry> data;  // the entries directly under the root

  bool operator==(const DownloadSettingXml&) const = default;
};

// Parses the file's UTF-8 text. Fails on malformed XML, on a document type declaration (nothing is
// loaded from outside and no entity is ever defined or expanded), and on a `data` element without
// its `name`.
[[nodiscard]] TextResult<DownloadSettingXml> parse_download_setting_xml(std::string_view text);

// The settings the old file gives. Later entries win, section entries over root ones. Absent
// entries take "<Pictures>/Transferred" (empty when the Pictures folder is unknown), yyyyMMdd and
// true; a ParentFolder that is empty or not an absolute path counts as absent.
FolderSetting folder_setting_from_download_setting_xml(const DownloadSettingXml& xml,
                                                       const TextResult<std::filesystem::path>& pictures_folder);

}  // namespace tarvo
