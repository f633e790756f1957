#pragma once
// The translation table of the user's language: every text the program shows is looked up by key
// ("MENU_*", "MSG_*", "DLG_*", "TOOL_TIP_*"). The tables are files under resources/i18n; the
// en-GB table is also compiled in as the fallback.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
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

// Holds the repository that `translate` serves. Set once during start-up, before other threads
// read it; later attempts to set it keep the first repository.
class TranslationStore {
 public:
  void set(std::shared_ptr<const TranslationRepository> repository);
  // The key's text, or the key itself when the table has none. Stops the program when the store
  // was never set: that is a start-up fault.
  std::string translate(std::string_view key) const;

 private:
  std::once_flag once_;
  std::shared_ptr<const TranslationRepository> holder_;
  std::atomic<const TranslationRepository*> repository_{nullptr};
};

// The process-wide store.
TranslationStore& translation_store();

// translation_store().translate(key).
std::string translate(std::string_view key);

}  // namespace tarvo
