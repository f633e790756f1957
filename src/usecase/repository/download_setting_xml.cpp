/*
 * Reads an old XML settings file with libxml2 and turns it into folder settings.
 * parse_download_setting_xml checks the document and copies its entries into plain structs, so no
 * libxml2 object outlives the call. folder_setting_from_download_setting_xml then flattens those
 * entries into one name-to-value map and lays the values it knows over the defaults. The order of
 * the entries matters all the way through, because a later value replaces an earlier one.
 */
#include "usecase/repository/download_setting_xml.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <map>
#include <memory>
#include <mutex>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace tarvo {
namespace {

// The parsed document does not belong to the parser context, so each has its own deleter, and both
// are released on every return path.
struct DocumentDeleter {
  void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct ContextDeleter {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// The old file never had a document type: refusing it where it starts means no entity is ever
// declared, so none can be expanded or fetched.
void refuse_document_type(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  // libxml2 passes the parser context itself as the user data of its default handlers, which is
  // what makes this cast valid.
  xmlStopParser(static_cast<xmlParserCtxt*>(context));
}

// The type is checked first because text and comment nodes have names of their own. Only the local
// name is compared, so a namespace prefix makes no difference.
bool has_name(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name));
}

[[nodiscard]] TextResult<DownloadSettingEntry> read_entry(const xmlNode* node) {
  xmlChar* name = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>("name"));
  if (name == nullptr) return std::unexpected(std::string("a data element has no name"));
  DownloadSettingEntry entry{.name = reinterpret_cast<const char*>(name), .value = {}};
  // xmlGetNoNsProp returns an allocated copy. It is freed as soon as the entry holds the text,
  // before the loop below can return early.
  xmlFree(name);
  // Joins the direct text pieces and passes over comments and nested elements: a<!-- x -->b gives
  // "ab".
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      if (child->content != nullptr) entry.value += reinterpret_cast<const char*>(child->content);
    } else if (child->type == XML_ENTITY_REF_NODE) {
      // The parser turns character references and predefined ones such as &amp; into text, so a
      // node of this type stands for some other named entity.
      return std::unexpected(std::string("entity references are not accepted"));
    }
  }
  return entry;
}

// Looks at direct children only, so reading the root does not pick up the entries inside sections.
// Other elements are passed over without an error.
[[nodiscard]] TextResult<void> read_entries(const xmlNode* parent, std::vector<DownloadSettingEntry>& entries) {
  for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
    if (!has_name(child, "data")) continue;
    auto entry = read_entry(child);
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  return {};
}

// "true" in any letter case, and nothing else.
bool flag_value(std::string_view value) { return ascii::equals_ignoring_case(value, "true"); }

// A text that is not an exact match still counts as dated when it contains "yyyy" in lower case;
// anything else means no sub-folder.
SubfolderType subfolder_type_from_pattern(std::string_view pattern) {
  if (auto exact = subfolder_type_from_json_text(pattern)) return *exact;
  return pattern.find("yyyy") != std::string_view::npos ? SubfolderType::YYYYMMDD : SubfolderType::None;
}

}  // namespace

TextResult<DownloadSettingXml> parse_download_setting_xml(std::string_view text) {
  static std::once_flag initialised;
  // libxml2's global set-up has to be complete before parsers run on several threads; call_once
  // makes concurrent first callers wait for it.
  std::call_once(initialised, xmlInitParser);
  // libxml2 takes the length as an int, so a larger size would not survive the cast below.
  if (text.size() > INT_MAX) return std::unexpected(std::string("the settings file is too large"));

  std::unique_ptr<xmlParserCtxt, ContextDeleter> context(xmlNewParserCtxt());
  if (!context) return std::unexpected(std::string("out of memory"));
  // Must be set before the read: the handlers live in this context's own table and are called
  // while the text is being parsed.
  context->sax->internalSubset = refuse_document_type;
  context->sax->externalSubset = refuse_document_type;
  // No entity substitution, no DTD loading, no network; the text is UTF-8 whatever it declares.
  constexpr int kOptions =
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | XML_PARSE_IGNORE_ENC;
  std::unique_ptr<xmlDoc, DocumentDeleter> document(xmlCtxtReadMemory(
      context.get(), text.data(), static_cast<int>(text.size()), "DownloadSettingData.xml", "UTF-8", kOptions));
  if (!document || !context->wellFormed)
    return std::unexpected(std::string("the settings file is not well-formed XML"));
  // Backs up the handlers: a tree that carries a subset is refused however parsing ended.
  if (document->intSubset != nullptr || document->extSubset != nullptr) {
    return std::unexpected(std::string("a document type is not accepted"));
  }
  const xmlNode* root = xmlDocGetRootElement(document.get());
  if (root == nullptr) return std::unexpected(std::string("the settings file has no root element"));

  DownloadSettingXml xml;
  if (auto read = read_entries(root, xml.data); !read) return std::unexpected(read.error());
  for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (!has_name(child, "section")) continue;
    DownloadSettingSection section;
    if (auto read = read_entries(child, section.data); !read) return std::unexpected(read.error());
    xml.sections.push_back(std::move(section));
  }
  return xml;
}

FolderSetting folder_setting_from_download_setting_xml(const DownloadSettingXml& xml,
                                                       const TextResult<std::filesystem::path>& pictures_folder) {
  std::map<std::string, std::string, std::less<>> values;
  auto collect = [&](const std::vector<DownloadSettingEntry>& entries) {
    for (const auto& entry : entries) values[entry.name] = utf8::trim_white_space(entry.value);
  };
  // Root entries go in first, so that section entries overwrite them. Swapping these two steps
  // would reverse which one wins.
  collect(xml.data);
  for (const auto& section : xml.sections) collect(section.data);

  // Returns nullptr for an absent entry, which is not the same as an empty one. The pointers stay
  // valid because the map no longer changes.
  auto value_of = [&](std::string_view key) -> const std::string* {
    auto found = values.find(key);
    return found == values.end() ? nullptr : &found->second;
  };

  // Starting from the defaults means that each entry below only has to act when it is present.
  FolderSetting setting = default_folder_setting(pictures_folder);
  // Folders from another system (such as D:\Photos) cannot be used here.
  if (const std::string* parent = value_of("ParentFolder");
      parent != nullptr && std::filesystem::path(*parent).is_absolute()) {
    setting.import_folder = *parent;
  }
  const std::string* pattern = value_of("ChildFolder");
  if (pattern == nullptr) pattern = value_of("ChildForler");  // the predecessor's spelling
  // Absent and unrecognised differ: no entry at all gives YYYYMMDD, while an entry whose text is
  // not recognised gives None.
  setting.subfolder_type = pattern != nullptr ? subfolder_type_from_pattern(*pattern) : SubfolderType::YYYYMMDD;
  if (const std::string* flag = value_of("CreateSubFolderIsChecked"))
    setting.create_rule_subfolders = flag_value(*flag);
  if (const std::string* flag = value_of("DownloadMetadataIsChecked"))
    setting.download_with_metadata = flag_value(*flag);
  setting.initial_login_settings_saved = false;
  return setting;
}

}  // namespace tarvo
