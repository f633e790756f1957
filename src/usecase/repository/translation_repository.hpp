#pragma once
// The translation table of the user's language: every text the program shows is looked up by key
// ("MENU_*", "MSG_*", "DLG_*", "TOOL_TIP_*"). The tables are files under resources/i18n; the
// en-GB table is also compiled in as the fallback.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/app_error.hpp"

namespace tarvo {

// Key to text, matched exactly. Built once and never changed.
using TranslationMap = std::unordered_map<std::string, std::string>;

class TranslationRepository {
 public:
  virtual ~TranslationRepository() = default;
  // A copy of the key's text, or "Translation not found for key: <key>".
  [[nodiscard]] virtual TextResult<std::string> get(std::string_view key) const = 0;
};

class MapTranslationRepository final : public TranslationRepository {
 public:
  explicit MapTranslationRepository(TranslationMap translations) : translations_(std::move(translations)) {}
  [[nodiscard]] TextResult<std::string> get(std::string_view key) const override;

 private:
  TranslationMap translations_;
};

// The compiled-in en-GB table, as JSON.
std::string_view embedded_en_gb_translations();

// Reads a table: one JSON object whose values are all strings; a key given twice keeps its last
// value. Fails with "Invalid translation JSON for: <locale> (source: <source>, error: <reader's text>)".
[[nodiscard]] TextResult<TranslationMap> parse_translations(std::string_view locale, std::string_view text,
                                                            std::string_view source);

// The table of `locale` from <resources_dir>/i18n/<locale>/index.json, or, when that folder or
// file is missing or invalid, the embedded en-GB table (with a warning in the log). A file is
// never merged with the embedded table: a key it lacks stays without text.
TranslationMap load_translations(std::string_view locale, const std::optional<std::filesystem::path>& resources_dir);

// The texts the program shows, from one table: built once at start-up and handed to whoever shows
// a text. Cheap to copy; the table is shared and never changes.
class Translator {
 public:
  explicit Translator(std::shared_ptr<const TranslationRepository> table) : table_(std::move(table)) {}
  // The key's text, or the key itself when the table has none.
  std::string translate(std::string_view key) const;

 private:
  std::shared_ptr<const TranslationRepository> table_;
};

}  // namespace tarvo
