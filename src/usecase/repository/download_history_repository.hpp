#pragma once
// The encrypted download history RecentDownloadData in the storage folder: which images each user
// has already received, and the date and hour of the last one.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "usecase/model/user_history.hpp"
#include "util/app_error.hpp"

namespace tarvo {

class DownloadHistoryRepository {
 public:
  virtual ~DownloadHistoryRepository() = default;

  // Records `key` for `user_id` and makes its date and hour the user's last one ("" when the key
  // has no date and hour levels), but never later than `date_hour_limit` ("<date>/<hour>"; empty:
  // no limit), so that an image listed before it and not recorded is listed again. A history
  // that cannot be read fails the update and stays as it is.
  [[nodiscard]] virtual TextResult<void> update_download_history(const std::string& user_id, const std::string& key,
                                                                 std::string_view date_hour_limit) = 0;
  // Brings the history file up to date with every update since it was last written; the download
  // engine calls it when a pass ends. Nothing to do when there was no update.
  [[nodiscard]] virtual TextResult<void> compact_history() = 0;
  // The user's last date and hour; nothing when the user has no entry.
  [[nodiscard]] virtual TextResult<std::optional<std::string>> get_last_downloaded_date(const std::string& user_id) = 0;
  // The user's recorded keys; nothing when the user has no entry.
  [[nodiscard]] virtual TextResult<std::optional<std::set<std::string>>> get_downloaded_content_ids(
      const std::string& user_id) = 0;
};

}  // namespace tarvo
