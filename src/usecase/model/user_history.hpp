#pragma once
// The download history: per user id, the date and hour of the last image recorded and the object
// keys of every image recorded.
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace tarvo {

struct UserHistory {
  std::string last_date_time;         // "LastDateTime": "yyyyMMdd/HH", or ""
  std::set<std::string> content_ids;  // "ContentIds"

  bool operator==(const UserHistory&) const = default;
};

// User id to that user's history.
using DownloadHistory = std::map<std::string, UserHistory>;

// Reads the history's JSON: the current form (an object of user ids; a repeated user id keeps the
// last; both members required, "ContentIDs" accepted for "ContentIds") and, when that fails, the
// older array form of {"Key", "Value"} items. When neither reads, the older form's message is
// returned. Messages end with the line and column.
[[nodiscard]] TextResult<DownloadHistory> download_history_from_json(std::string_view text);

// A user's ContentIds entries as the file writes them: each key as ",\n      " and the quoted key.
// Writers that keep them between saves (appending new keys with append_content_id_entry) need not
// build them anew each time.
std::string content_id_entries(const std::set<std::string>& ids);
void append_content_id_entry(std::string& entries, std::string_view id);

// The current form, two blanks per level, users in sorted order, no final line feed. A user's keys
// come from `entries` when it holds that user, else in sorted order.
std::string download_history_to_pretty_json(const DownloadHistory& history,
                                            const std::map<std::string, std::string>& entries = {});

}  // namespace tarvo
