/*
 * Checks the two steps that turn an XML settings document into folder settings. The parser
 * collects named data entries from the root and from its sections, and refuses malformed text and
 * every document type given here. The mapping then applies defaults and precedence to those
 * entries. Its cases build parsed documents by hand, so a parser fault cannot hide a mapping
 * fault.
 */
#include "usecase/repository/download_setting_xml.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(DownloadSettingXml, ReadsRootAndSectionEntries) {
  // The raw string opens directly with the declaration, because XML allows nothing before it, not
  // even a line break.
  const char* text = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<!-- written by the predecessor -->
<DownloadSetting version="3">
  <data name="ParentFolder"> /srv/photos &amp; more &#x5199;&#30495; </data>
  <other><data name="Ignored">x</data></other>
  <section name="Options">
    <data name="ChildFolder">yyyy_MM</data>
    <data name="Empty"/>
    <data name="Quoted"><![CDATA[<b>]]></data>
  </section>
  <section/>
  text of the root
</DownloadSetting>)";
  auto xml = parse_download_setting_xml(text);
  ASSERT_TRUE(xml.has_value()) << xml.error();
  // Blanks around the value are kept, as trimming is left to the mapping. Both character
  // references are decoded, hexadecimal 5199 and decimal 30495, and data nested in another element
  // is not collected.
  EXPECT_EQ(xml->data, (std::vector<DownloadSettingEntry>{{"ParentFolder", " /srv/photos & more 写真 "}}));
  ASSERT_EQ(xml->sections.size(), 2u);
  // An element without content still yields an entry with an empty value. This matters later,
  // because the mapping treats an empty entry differently from a missing one.
  EXPECT_EQ(xml->sections[0].data,
            (std::vector<DownloadSettingEntry>{{"ChildFolder", "yyyy_MM"}, {"Empty", ""}, {"Quoted", "<b>"}}));
  EXPECT_TRUE(xml->sections[1].data.empty());
}

TEST(DownloadSettingXml, RefusesMalformedInputDocumentTypesAndEntities) {
  // The last case declares no entity, which shows that the document type alone is enough for
  // refusal. In the nested case, 10 letters repeated 10 times and 10 times again would grow to
  // 1000.
  const char* cases[] = {
      "",
      "<root><data name=\"a\">x</root>",
      "<root><data name=\"a\">x</data></root><second/>",
      "<root><data>no name</data></root>",
      "<root><section><data>no name</data></section></root>",
      "<root><data name=\"a\">&undeclared;</data></root>",
      // Entities of every kind come with a document type, which is refused before any is declared.
      "<!DOCTYPE root [<!ENTITY e \"inside\">]><root><data name=\"ParentFolder\">&e;</data></root>",
      "<!DOCTYPE root [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><root><data name=\"ParentFolder\">&e;</data></root>",
      "<!DOCTYPE root SYSTEM \"http://127.0.0.1:9/settings.dtd\"><root/>",
      "<!DOCTYPE root [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><root/>",
      "<!DOCTYPE root [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><root><data name=\"x\">&c;</data></root>",
      "<!DOCTYPE root><root/>",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_download_setting_xml(text).has_value()) << text;
}

// Keeps the entries in the given order, which decides the result when a name occurs twice.
DownloadSettingXml root_entries(std::vector<DownloadSettingEntry> entries) {
  return DownloadSettingXml{.sections = {}, .data = std::move(entries)};
}

TEST(DownloadSettingXml, MapsEntriesToSettings) {
  const std::filesystem::path pictures = "/home/u/Pictures";
  // The folder expected whenever ParentFolder is missing, blank, relative or in the form of
  // another system.
  const std::string fallback = "/home/u/Pictures/Transferred";
  struct Case {
    const char* label;
    DownloadSettingXml xml;
    // The third and fourth values follow CreateSubFolderIsChecked and DownloadMetadataIsChecked;
    // the last one stays false in every case.
    FolderSetting expected;
  };
  // A missing flag means true, but a given one must read "true" once blanks and case are ignored,
  // so "1" and an empty value both mean false. An unknown pattern gives YYYYMMDD if it contains
  // "yyyy" in lower case and None otherwise. Root entries are applied first and then the sections
  // in order, so "None" from the second section beats "yyyyMMdd" from the root.
  const Case cases[] = {
      {"nothing", {}, {fallback, SubfolderType::YYYYMMDD, true, true, false}},
      {"all given",
       root_entries({{"ParentFolder", " \u3000/srv/photos\t\n"},
                     {"ChildFolder", "yyyy_MM"},
                     {"CreateSubFolderIsChecked", "False"},
                     {"DownloadMetadataIsChecked", " TRUE "}}),
       {"/srv/photos", SubfolderType::YYYY_MMDD, false, true, false}},
      {"empty folder", root_entries({{"ParentFolder", "  "}}), {fallback, SubfolderType::YYYYMMDD, true, true, false}},
      {"folder of another system",
       root_entries({{"ParentFolder", "D:\\Photos"}}),
       {fallback, SubfolderType::YYYYMMDD, true, true, false}},
      {"relative folder",
       root_entries({{"ParentFolder", "Photos/2024"}}),
       {fallback, SubfolderType::YYYYMMDD, true, true, false}},
      {"pattern with yyyy",
       root_entries({{"ChildFolder", "yyyy-MM-dd"}}),
       {fallback, SubfolderType::YYYYMMDD, true, true, false}},
      {"pattern without yyyy",
       root_entries({{"ChildFolder", "MM"}}),
       {fallback, SubfolderType::None, true, true, false}},
      {"upper-case pattern",
       root_entries({{"ChildFolder", "YYYYMMDD"}}),
       {fallback, SubfolderType::None, true, true, false}},
      {"empty ChildFolder wins over ChildForler",
       root_entries({{"ChildFolder", ""}, {"ChildForler", "yyyyMMdd"}}),
       {fallback, SubfolderType::None, true, true, false}},
      {"old spelling",
       root_entries({{"ChildForler", "yyyy_yyyyMMdd"}}),
       {fallback, SubfolderType::YYYY_YYYYMMDD, true, true, false}},
      {"flags other than true",
       root_entries({{"CreateSubFolderIsChecked", "1"}, {"DownloadMetadataIsChecked", "yes"}}),
       {fallback, SubfolderType::YYYYMMDD, false, false, false}},
      {"empty flags",
       root_entries({{"CreateSubFolderIsChecked", ""}, {"DownloadMetadataIsChecked", "truee"}}),
       {fallback, SubfolderType::YYYYMMDD, false, false, false}},
      {"later entries and sections win",
       DownloadSettingXml{.sections = {{{{"ChildFolder", "yyyy_MM"}}}, {{{"ChildFolder", "None"}}}},
                          .data = {{"ChildFolder", "yyyyMMdd"}, {"ParentFolder", "/a"}, {"ParentFolder", "/b"}}},
       {"/b", SubfolderType::None, true, true, false}},
      {"keys are case-sensitive",
       root_entries({{"parentfolder", "/x"}, {"childfolder", "None"}}),
       {fallback, SubfolderType::YYYYMMDD, true, true, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folder_setting_from_download_setting_xml(c.xml, pictures), c.expected) << c.label;
  }
  // Without a Pictures folder there is no base for the fallback, so the import folder stays empty
  // and no relative path is made up.
  EXPECT_EQ(folder_setting_from_download_setting_xml({}, std::unexpected(std::string("no Pictures"))).import_folder,
            "");
}

}  // namespace
}  // namespace tarvo
