/*
 * Reads and writes the download history as JSON. Reading parses the text once, tries the current
 * object form on the result and, if that is refused, the older array form; each builds a fresh
 * history, so a failure leaves nothing half filled. Writing puts out the current form alone, so a
 * history read from the older form changes form once it is written. A user's ids reach the writer
 * as one prepared string of entries, which a caller may keep and extend between saves.
 */
#include "usecase/model/user_history.hpp"

#include <fmt/format.h>

#include "util/strict_json.hpp"

namespace tarvo {
namespace {

// The set drops repeated ids without an error and sorts the rest, so the order in the text is not
// kept. One item that is not a string fails the whole list.
[[nodiscard]] TextResult<std::set<std::string>> read_content_ids(const json::Value& value) {
  if (value.type != json::Type::Array) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::set<std::string> ids;
  for (const json::Value& item : value.items) {
    auto id = json::read_string(item);
    if (!id) return std::unexpected(id.error());
    ids.insert(std::move(*id));
  }
  return ids;
}

// {"LastDateTime": "...", "ContentIds": [...]}; "ContentIDs" is another spelling of the same member.
[[nodiscard]] TextResult<UserHistory> read_user_history(const json::Value& value) {
  if (value.type != json::Type::Object) return std::unexpected(json::invalid_type(value, "struct UserHistory"));
  UserHistory history;
  // An empty date and an empty id list are valid values, so only these flags can tell them from
  // missing members.
  bool has_last_date_time = false;
  bool has_content_ids = false;
  // Members with other names are passed over and their values are not checked.
  for (const json::Member& member : value.members) {
    if (member.key == "LastDateTime") {
      if (has_last_date_time) return std::unexpected(json::at("duplicate field `LastDateTime`", member.key_end));
      has_last_date_time = true;
      auto text = json::read_string(member.value);
      if (!text) return std::unexpected(text.error());
      history.last_date_time = std::move(*text);
    } else if (member.key == "ContentIds" || member.key == "ContentIDs") {
      // Both spellings share one flag, so an object holding ContentIds and ContentIDs is refused
      // as a duplicate; the second list never replaces the first.
      if (has_content_ids) return std::unexpected(json::at("duplicate field `ContentIds`", member.key_end));
      has_content_ids = true;
      auto ids = read_content_ids(member.value);
      if (!ids) return std::unexpected(ids.error());
      history.content_ids = std::move(*ids);
    }
  }
  if (!has_last_date_time) return std::unexpected(json::missing_field("LastDateTime", value.end));
  if (!has_content_ids) return std::unexpected(json::missing_field("ContentIds", value.end));
  return history;
}

[[nodiscard]] TextResult<DownloadHistory> read_current_form(const json::Value& document) {
  if (document.type != json::Type::Object) return std::unexpected(json::invalid_type(document, "a map"));
  DownloadHistory history;
  for (const json::Member& member : document.members) {
    auto user = read_user_history(member.value);
    // One unreadable user refuses the whole form, not just that user.
    if (!user) return std::unexpected(user.error());
    // A repeated user id replaces the earlier record whole; the two id sets are not merged.
    history.insert_or_assign(member.key, std::move(*user));
  }
  return history;
}

// [{"Key": user id, "Value": {"<LastDateTime>k__BackingField": ..., "<ContentIds>k__BackingField": [...]}}]
[[nodiscard]] TextResult<DownloadHistory> read_older_form(const json::Value& document) {
  if (document.type != json::Type::Array) return std::unexpected(json::invalid_type(document, "a sequence"));
  constexpr std::string_view kItemName = "struct LegacyEntry";
  constexpr std::string_view kValueName = "struct LegacyUserHistory";
  DownloadHistory history;
  for (const json::Value& item : document.items) {
    // Declared inside the loop so that each item starts empty. The lambdas fill both by reference,
    // whichever member is visited first.
    std::string user_id;
    UserHistory user;
    auto read_value = [&](const json::Value& value) -> TextResult<void> {
      auto visit =
          json::visit_struct(value, kValueName, {"<LastDateTime>k__BackingField", "<ContentIds>k__BackingField"},
                             [&](std::size_t index, const json::Value& field) -> TextResult<void> {
                               // The index is the field's position in the name list above: 0 is
                               // the date, 1 the ids. Reordering that list means changing these
                               // tests and the `present` checks too.
                               if (index == 0) {
                                 auto text = json::read_string(field);
                                 if (!text) return std::unexpected(text.error());
                                 user.last_date_time = std::move(*text);
                                 return {};
                               }
                               auto ids = read_content_ids(field);
                               if (!ids) return std::unexpected(ids.error());
                               user.content_ids = std::move(*ids);
                               return {};
                             });
      if (!visit) return std::unexpected(visit.error());
      // The callback runs for members that are found, so a missing one shows only here, after the
      // visit.
      if (!visit->present[0])
        return std::unexpected(json::missing_field(*visit, "<LastDateTime>k__BackingField", kValueName, 2));
      if (!visit->present[1])
        return std::unexpected(json::missing_field(*visit, "<ContentIds>k__BackingField", kValueName, 2));
      return {};
    };
    auto visit = json::visit_struct(item, kItemName, {"Key", "Value"},
                                    [&](std::size_t index, const json::Value& field) -> TextResult<void> {
                                      if (index == 1) return read_value(field);
                                      auto key = json::read_string(field);
                                      if (!key) return std::unexpected(key.error());
                                      user_id = std::move(*key);
                                      return {};
                                    });
    if (!visit) return std::unexpected(visit.error());
    if (!visit->present[0]) return std::unexpected(json::missing_field(*visit, "Key", kItemName, 2));
    if (!visit->present[1]) return std::unexpected(json::missing_field(*visit, "Value", kItemName, 2));
    // Reached only when both Key and Value were present and readable, so no entry is stored under
    // an empty id for want of a Key.
    history.insert_or_assign(std::move(user_id), std::move(user));
  }
  return history;
}

}  // namespace

TextResult<DownloadHistory> download_history_from_json(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(document.error());
  // The current form's error is dropped here. An object with one bad user therefore ends in the
  // older form's type error, which asks for a sequence.
  if (auto current = read_current_form(*document)) return current;
  return read_older_form(*document);
}

// The comma leads even the first entry, so appending needs no look at what is already there.
// Repeated ids are not detected: the caller must append an id once only.
void append_content_id_entry(std::string& entries, std::string_view id) {
  entries += ",\n      ";
  json::append_quoted(entries, id);
}

std::string content_id_entries(const std::set<std::string>& ids) {
  // Room for typical object keys is made at once rather than by repeated growth.
  constexpr std::size_t kTypicalEntryBytes = 128;
  std::string entries;
  entries.reserve(kTypicalEntryBytes * ids.size());
  for (const std::string& id : ids) append_content_id_entry(entries, id);
  return entries;
}

std::string download_history_to_pretty_json(const DownloadHistory& history,
                                            const std::map<std::string, std::string>& entries) {
  if (history.empty()) return "{}";
  std::map<std::string, std::string> built;
  std::size_t size = 2;
  for (const auto& [user_id, user] : history) {
    // A user found in `entries` is written from that text as it stands, without comparing it with
    // content_ids; even an empty string counts as found and gives []. The caller must keep the two
    // in step.
    auto kept = entries.find(user_id);
    if (kept == entries.end()) kept = built.emplace(user_id, content_id_entries(user.content_ids)).first;
    // Only an estimate for reserve. The fixed text around one user, with quotes, brackets and
    // indents, is at most 63 bytes, which the 64 covers; escaped characters can exceed the
    // estimate, and the string then grows.
    size += user_id.size() + user.last_date_time.size() + kept->second.size() + 64;
  }
  const auto entries_of = [&](const std::string& user_id) -> const std::string& {
    const auto kept = entries.find(user_id);
    // at() finds its user because the loop above built entries for those that `entries` lacks.
    return kept != entries.end() ? kept->second : built.at(user_id);
  };

  std::string out;
  out.reserve(size);
  out += '{';
  bool first_user = true;
  for (const auto& [user_id, user] : history) {
    out += first_user ? "\n  " : ",\n  ";
    first_user = false;
    json::append_quoted(out, user_id);
    out += ": {\n    \"LastDateTime\": ";
    json::append_quoted(out, user.last_date_time);
    out += ",\n    \"ContentIds\": ";
    const std::string& user_entries = entries_of(user_id);
    if (user_entries.empty()) {
      out += "[]";
    } else {
      out += '[';
      // Starting at position 1 drops exactly the leading comma: ",\n      \"a\"" follows the
      // bracket as a line feed, six blanks and "a". Kept entries must therefore begin with that
      // comma.
      out.append(user_entries, 1);  // without the first entry's comma
      out += "\n    ]";
    }
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

}  // namespace tarvo
