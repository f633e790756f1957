#pragma once
// The encrypted download history RecentDownloadData in the storage folder: which images each user
// has already received, and the date and hour of the last one.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "usecase/app_paths.hpp"
#include "usecase/model/user_history.hpp"
#include "util/app_error.hpp"
#include "util/digest.hpp"
#include "util/private_files.hpp"

namespace tarvo {

class DownloadHistoryRepository {
 public:
  virtual ~DownloadHistoryRepository() = default;

  // The whole history; empty while there is no file.
  virtual TextResult<DownloadHistory> load_history() = 0;
  // Replaces the file with `history`.
  virtual TextResult<void> save_history(const DownloadHistory& history) = 0;
  // Records `key` for `user_id` and makes its date and hour the user's last one ("" when the key
  // has no date and hour levels), but never later than `date_hour_limit` ("<date>/<hour>"; empty:
  // no limit), so that an image listed before it and not recorded is listed again. A history
  // that cannot be read fails the update and stays as it is.
  virtual TextResult<void> update_download_history(const std::string& user_id, const std::string& key,
                                                   std::string_view date_hour_limit = {}) = 0;
  // The user's last date and hour; nothing when the user has no entry.
  virtual TextResult<std::optional<std::string>> get_last_downloaded_date(const std::string& user_id) = 0;
  // The user's recorded keys; nothing when the user has no entry.
  virtual TextResult<std::optional<std::set<std::string>>> get_downloaded_content_ids(const std::string& user_id) = 0;
};

// The history file under the storage folder that `paths` gives, in the current folder (with a
// warning) when that is unknown. Every change rewrites the whole file crash-safely (0600, folder
// 0700). The parsed history is kept in memory while the file on disk is the one this object read
// or wrote (same identity, size and times) and the user identity is unchanged, so an update costs
// one serialisation, encryption and write rather than a full read as well. Calls are serialised.
class FileDownloadHistoryRepository final : public DownloadHistoryRepository {
 public:
  explicit FileDownloadHistoryRepository(const app_paths::AppPaths& paths = app_paths::process_app_paths())
      : paths_(paths) {}

  TextResult<DownloadHistory> load_history() override;
  TextResult<void> save_history(const DownloadHistory& history) override;
  TextResult<void> update_download_history(const std::string& user_id, const std::string& key,
                                           std::string_view date_hour_limit = {}) override;
  TextResult<std::optional<std::string>> get_last_downloaded_date(const std::string& user_id) override;
  TextResult<std::optional<std::set<std::string>>> get_downloaded_content_ids(const std::string& user_id) override;

 private:
  struct Cache {
    std::filesystem::path path;
    std::optional<FileStamp> stamp;                 // nothing: there was no file
    std::optional<digest::Sha256> key_fingerprint;  // SHA-256 of the cipher key, never the key itself
    DownloadHistory history;
    // Per user, the ContentIds entries as last written; a new key is appended rather than the whole
    // list written anew.
    std::map<std::string, std::string> id_entries;
  };

  std::filesystem::path history_path() const;
  // The history in the file at `path`, held in cache_; read anew unless the cache still matches the
  // file and the user identity. Caller holds mutex_.
  TextResult<Cache*> current_history(const std::filesystem::path& path);
  // A copy of one field of the user's entry; nothing when the user has none.
  template <typename Field>
  TextResult<std::optional<Field>> user_field(const std::string& user_id, Field UserHistory::*field);
  // Writes `history` to `path` and keeps it as the cache. Caller holds mutex_.
  TextResult<void> write_history(const std::filesystem::path& path, DownloadHistory history,
                                 std::map<std::string, std::string> id_entries);

  const app_paths::AppPaths& paths_;
  std::mutex mutex_;
  std::optional<Cache> cache_;
};

}  // namespace tarvo
