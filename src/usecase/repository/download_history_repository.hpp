#pragma once
// The encrypted download history RecentDownloadData in the storage folder: which images each user
// has already received, and the date and hour of the last one.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "usecase/model/user_history.hpp"
#include "util/app_error.hpp"

namespace tarvo {

// One image to record: its object key, and the date and hour that its record may not pass
// ("<date>/<hour>"; empty: no limit).
struct DownloadRecord {
  std::string key;
  std::string date_hour_limit;
};

class DownloadHistoryRepository {
 public:
  virtual ~DownloadHistoryRepository() = default;

  // Records each image's key for `user_id`, in order, and makes its date and hour the user's last
  // one ("" when the key has no date and hour levels), but never later than its limit, so that an
  // image listed before it and not recorded is listed again. The records reach the disk together
  // with one flush, all or none. A history that cannot be read fails the update and stays as it
  // is.
  [[nodiscard]] virtual TextResult<void> record_downloads(const std::string& user_id,
                                                          std::span<const DownloadRecord> records) = 0;
  // One image: record_downloads with the one record.
  [[nodiscard]] TextResult<void> update_download_history(const std::string& user_id, const std::string& key,
                                                         std::string_view date_hour_limit) {
    const DownloadRecord record{key, std::string(date_hour_limit)};
    return record_downloads(user_id, std::span(&record, 1));
  }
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
