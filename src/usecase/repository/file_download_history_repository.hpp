#pragma once
// The download history in the encrypted file RecentDownloadData of the storage folder, with its
// journal of records since the file was last written.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "usecase/app_paths.hpp"
#include "usecase/repository/download_history_repository.hpp"
#include "util/crypto.hpp"
#include "util/digest.hpp"
#include "util/private_files.hpp"
#include "util/unique_fd.hpp"

namespace tarvo {

// The history file under the storage folder that `paths` gives, in the current folder (with a
// warning) when that is unknown, with its journal beside it (history_journal). An update appends
// its records to the journal in one write and flushes it; the whole file is rewritten crash-safely (0600, folder
// 0700) when the journal has grown past its bound, on compact_history, and when a
// journal is found on reading the file (left by an earlier process), after which the journal is
// removed. The parsed history is kept in memory while the file and the journal on disk are the
// ones this object read or wrote. Calls are serialised.
class FileDownloadHistoryRepository final : public DownloadHistoryRepository {
 public:
  // The journal is folded into the file once it holds this many records and at least this share of
  // the file's size: each rewrite, whose cost grows with the file, is spread over a number of
  // records that grows with it too, so a record costs the same at 1,000 keys as at 100,000.
  static constexpr std::size_t kJournalRecordBound = 1000;
  static constexpr std::uint64_t kJournalShareOfFile = 4;  // a quarter

  // The history in the storage folder of `paths`, sealed with `cipher`.
  FileDownloadHistoryRepository(app_paths::AppPaths paths, std::shared_ptr<const crypto::Cipher> cipher)
      : paths_(std::move(paths)), cipher_(std::move(cipher)) {}

  [[nodiscard]] TextResult<void> record_downloads(const std::string& user_id,
                                                  std::span<const DownloadRecord> records) override;
  [[nodiscard]] TextResult<void> compact_history() override;
  [[nodiscard]] TextResult<std::optional<std::string>> get_last_downloaded_date(const std::string& user_id) override;
  [[nodiscard]] TextResult<std::optional<std::set<std::string>>> get_downloaded_content_ids(
      const std::string& user_id) override;

 private:
  // The journal this object appends to, kept open between records.
  struct OpenJournal {
    UniqueFd fd;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;  // what this object wrote: a different size means another writer
    std::size_t records = 0;
  };
  struct Cache {
    std::filesystem::path path;
    std::optional<FileStamp> stamp;             // nothing: there was no file
    std::optional<digest::Sha256> file_digest;  // of the file's bytes; nothing: no file
    DownloadHistory history;
    // Per user, the ContentIds entries as last written; a new key is appended rather than the whole
    // list written anew.
    std::map<std::string, std::string> id_entries;
    std::optional<OpenJournal> journal;
  };

  std::filesystem::path history_path() const;
  // The history in the file at `path` and its journal, held in cache_; read anew (and a journal
  // found there folded into the file) unless the cache still matches both files. Caller holds
  // mutex_.
  [[nodiscard]] TextResult<Cache*> current_history(const std::filesystem::path& path);
  // Reads the file and its journal into cache_. Caller holds mutex_.
  [[nodiscard]] TextResult<Cache*> read_history(const std::filesystem::path& path,
                                                const std::optional<FileStamp>& journal_stamp);
  // A copy of one field of the user's entry; nothing when the user has none.
  template <typename Field>
  [[nodiscard]] TextResult<std::optional<Field>> user_field(const std::string& user_id, Field UserHistory::*field);
  // Creates the history's folder the first time this object writes there.
  [[nodiscard]] TextResult<void> prepare_folder(const std::filesystem::path& folder);
  // Creates it anew after a write found it gone (removed behind this object's back); true when the
  // write may be tried again.
  [[nodiscard]] bool prepare_folder_again(const std::filesystem::path& folder);
  // Appends `lines`, the journal lines of `records` records, to the journal (created with its
  // header when there is none) in one write and flushes it.
  [[nodiscard]] TextResult<void> append_to_journal(Cache& state, std::string_view lines, std::size_t records);
  // Writes `state.history` to the file and removes the journal. Caller holds mutex_.
  [[nodiscard]] TextResult<void> write_history(Cache& state);

  const app_paths::AppPaths paths_;
  const std::shared_ptr<const crypto::Cipher> cipher_;
  std::mutex mutex_;
  std::optional<Cache> cache_;
  std::optional<std::filesystem::path> prepared_folder_;
};

}  // namespace tarvo
