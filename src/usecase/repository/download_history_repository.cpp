/*
 * Keeps the encrypted download history in memory, backed by one history file and an append-only
 * journal beside it. Calls take the mutex and go through current_history, which hands out the
 * cached state or has read_history rebuild it from both files. record_downloads puts journal lines
 * on disk first and changes the cached history only afterwards; write_history later folds the
 * whole history into the file and drops the journal. After a failed write the cache is dropped, so
 * the next call starts again from what the disk holds.
 */
#include "usecase/repository/file_download_history_repository.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "usecase/model/image_object.hpp"
#include "usecase/repository/download_history_journal.hpp"
#include "util/atomic_file.hpp"
#include "util/crypto.hpp"
#include "util/log.hpp"
#include "util/posix_io.hpp"
#include "util/utf8.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using posix_io::last_error;

constexpr const char* kHistoryFileName = "RecentDownloadData";
constexpr const char* kJournalSuffix = ".journal";

auto logger() { return log::get("usecase::repository::download_history_repository"); }

// += adds the suffix to the last name without a separator, giving RecentDownloadData.journal in
// the same folder; /= would have made a path below the history file.
fs::path journal_path(const fs::path& history) {
  fs::path path = history;
  path += kJournalSuffix;
  return path;
}

// The history that a file's stored bytes hold.
[[nodiscard]] TextResult<DownloadHistory> history_from_file(const crypto::Cipher& cipher, const std::string& bytes) {
  // The encrypted form is stored as text, so bytes that are not UTF-8 are refused before the
  // cipher sees them and are reported as a read error.
  if (!utf8::is_valid(bytes)) return std::unexpected("read error: stream did not contain valid UTF-8");
  auto plain = cipher.decrypt_text(bytes);
  if (!plain) return std::unexpected("Failed to decrypt history file: " + plain.error());
  auto history = download_history_from_json(*plain);
  if (!history) return std::unexpected("Failed to parse decrypted JSON (fallback array): " + history.error());
  return history;
}

// Tells a file that could not be opened from one that failed while being read. read_history puts
// "journal " in front for the journal's own failures.
std::string read_failure(const FileReadError& error) {
  return (error.opening ? "open error: " : "read error: ") + error.code.message();
}

void remove_journal(const fs::path& path) {
  // ENOENT counts as done, because callers remove the journal without first asking whether there
  // is one.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    // Harmless: a journal for an earlier file is never replayed over a newer one.
    logger()->warn("cannot remove the history journal: {}", last_error().message());
  }
}

}  // namespace

// Worked out anew for each call, so when the storage folder changes, the path no longer equals
// cache_->path and current_history reads the history at the new place.
fs::path FileDownloadHistoryRepository::history_path() const {
  auto folder = paths_.storage_dir();
  if (!folder) {
    logger()->warn("get_storage_dir failed; fallback to current dir: {}", folder.error());
    return fs::path(".") / kHistoryFileName;
  }
  return *folder / kHistoryFileName;
}

// The pointer leads into cache_: it may be used only while mutex_ is held, and not after cache_ is
// reset.
TextResult<FileDownloadHistoryRepository::Cache*> FileDownloadHistoryRepository::current_history(const fs::path& path) {
  // Both files are stamped before anything is read, so a cache hit costs no reading or decrypting.
  // A missing file is an empty stamp, not an error.
  auto stamp = stamp_if_exists(path);
  if (!stamp) return std::unexpected("open error: " + stamp.error().message());
  auto journal_stamp = stamp_if_exists(journal_path(path));
  if (!journal_stamp) return std::unexpected("open error: " + journal_stamp.error().message());
  // Empty stamps compare equal, so a history cached while there was no file stays valid as long as
  // none appears.
  if (cache_ && cache_->path == path && cache_->stamp == *stamp) {
    const auto& journal = cache_->journal;
    // With an open journal, the one on disk must have the same inode and the length this object
    // wrote: if 500 bytes were written and the file has 600, someone else appended. Without an
    // open journal, none may exist on disk.
    const bool same_journal =
        journal ? *journal_stamp && (*journal_stamp)->inode == journal->inode && (*journal_stamp)->size == journal->size
                : !*journal_stamp;
    if (same_journal) return &*cache_;
  }
  // Cleared before reading, so that a failed read leaves nothing stale behind for the next call.
  cache_.reset();
  return read_history(path, *journal_stamp);
}

// Loads the file, then lays the journal's records over it. The result is built in a local state
// and moved into cache_ only once both have been read, so the early error returns leave cache_
// empty.
TextResult<FileDownloadHistoryRepository::Cache*> FileDownloadHistoryRepository::read_history(
    const fs::path& path, const std::optional<FileStamp>& journal_stamp) {
  Cache state{.path = path,
              .stamp = std::nullopt,
              .file_digest = std::nullopt,
              .history = {},
              .id_entries = {},
              .journal = std::nullopt};
  auto content = read_file_if_exists(path);
  if (!content) return std::unexpected(read_failure(content.error()));
  if (*content) {
    auto history = history_from_file(*cipher_, (*content)->bytes);
    if (!history) return std::unexpected(history.error());
    state.history = std::move(*history);
    // Taken from the read itself, not from the stamp current_history made earlier, because the
    // file may have been replaced between the two.
    state.stamp = (*content)->stamp;
    // The digest of the encrypted bytes ties a journal to one exact version of the file: it goes
    // into the journal's header and is handed to history_journal::read on replay.
    state.file_digest = digest::sha256((*content)->bytes);
  }
  const fs::path journal = journal_path(path);
  // Starts out as "no journal", so a journal that was never there and one that vanished after it
  // was stamped both take the short way out below.
  std::expected<std::optional<FileContent>, FileReadError> journal_content = std::optional<FileContent>();
  if (journal_stamp) journal_content = read_file_if_exists(journal);
  if (!journal_content) return std::unexpected("journal " + read_failure(journal_content.error()));
  if (!*journal_content) {
    cache_ = std::move(state);
    return &*cache_;
  }
  auto replay = history_journal::read(*cipher_, (*journal_content)->bytes, state.file_digest);
  if (!replay) return std::unexpected("Failed to read history journal: " + replay.error());
  for (const auto& record : replay->records) history_journal::apply(state.history, record);
  if (replay->torn_tail) logger()->warn("dropped an unfinished last record of the history journal");
  if (!replay->extends_history) {
    // Its records are in the file already, or the whole history was replaced since.
    remove_journal(journal);
    // state.journal is still empty, so the next append begins a new journal. Had the removal
    // failed, the next call would find a journal the cache does not know and read both files
    // again.
    cache_ = std::move(state);
    return &*cache_;
  }
  // Left by an earlier process (or another object): fold it into the file now, so that appends
  // never follow a torn record.
  cache_ = std::move(state);
  // write_history removes the journal only after the file is written, so on failure the records
  // are still on disk. The cache goes, and the next call repeats the replay.
  if (auto written = write_history(*cache_); !written) {
    cache_.reset();
    return std::unexpected(written.error());
  }
  return &*cache_;
}

// Remembers the last folder prepared, so later writes there skip the creation. A failure is not
// remembered, and the next write tries again.
TextResult<void> FileDownloadHistoryRepository::prepare_folder(const fs::path& folder) {
  if (prepared_folder_ == folder) return {};
  if (auto error = create_private_folders(folder)) return std::unexpected("mkdir error: " + error.message());
  prepared_folder_ = folder;
  return {};
}

// The remembered folder has to be forgotten first, or prepare_folder would return at once without
// creating anything.
bool FileDownloadHistoryRepository::prepare_folder_again(const fs::path& folder) {
  prepared_folder_.reset();
  return prepare_folder(folder).has_value();
}

// The file is replaced first and the journal removed last. If the process ends between the two,
// the journal left behind still names the digest of the older file, and read_history discards it
// instead of folding it in.
TextResult<void> FileDownloadHistoryRepository::write_history(Cache& state) {
  const fs::path& path = state.path;
  const auto failed = [&](std::string message) -> TextResult<void> {
    // A failure may mean that the folder is gone, so the next write prepares it again.
    prepared_folder_.reset();
    return std::unexpected(std::move(message));
  };
  if (auto prepared = prepare_folder(path.parent_path()); !prepared) return failed(prepared.error());
  for (const auto& [user_id, user] : state.history) {
    // Builds the entry text only for users that have none yet. Text already there is used as it
    // stands, which is right only because record_downloads appends each new key to it; any other
    // change to content_ids must update it too.
    if (!state.id_entries.contains(user_id)) state.id_entries.emplace(user_id, content_id_entries(user.content_ids));
  }
  auto stored = cipher_->encrypt_text(download_history_to_pretty_json(state.history, state.id_entries));
  if (!stored) return failed("Failed to encrypt history data: " + stored.error());

  AtomicWriteStep failed_step{};
  AtomicWriteOptions options;
  options.failed_step = &failed_step;
  std::error_code error = write_file_atomically(path, *stored, options);
  // Only a missing folder is worth a second attempt, and only when creating the file failed:
  // ENOENT at that step means that the folder was removed after it was prepared. There is one
  // retry, not a loop.
  if (error == std::errc::no_such_file_or_directory && failed_step == AtomicWriteStep::Create &&
      prepare_folder_again(path.parent_path())) {
    error = write_file_atomically(path, *stored, options);
  }
  if (error) {
    return failed((failed_step == AtomicWriteStep::Create ? "create error: " : "write error: ") + error.message());
  }
  // Must be the digest of the encrypted bytes just written, since the next journal's header is
  // made from it and a later read hashes the file's bytes.
  state.file_digest = digest::sha256(*stored);
  // Without a stamp the next call simply reads the file again.
  auto stamp = stamp_if_exists(path);
  state.stamp = stamp ? *stamp : std::nullopt;
  // Forgetting the open journal makes the next append start a new one, whose header carries the
  // new digest.
  state.journal.reset();
  remove_journal(journal_path(path));
  return {};
}

// Adds the lines to the journal and flushes them. The journal's size and record count grow only
// after the flush has succeeded, and the caller leaves the cached history alone until this returns
// without an error.
TextResult<void> FileDownloadHistoryRepository::append_to_journal(Cache& state, std::string_view lines,
                                                                 std::size_t records) {
  const fs::path path = journal_path(state.path);
  const auto failed = [&](std::string message) -> TextResult<void> {
    prepared_folder_.reset();
    return std::unexpected(std::move(message));
  };
  // Declared out here because `lines` may come to point into it and must stay valid until the
  // write. Being non-empty also marks a journal created in this call.
  std::string created_with_header;
  if (!state.journal) {
    if (auto prepared = prepare_folder(path.parent_path()); !prepared) return failed(prepared.error());
    // A journal that is not this object's is for an older file (see read_history): it starts anew
    // rather than being written through.
    remove_journal(path);
    const auto create = [&] {
      // O_EXCL makes the open fail if anything still stands at the name after the removal, so the
      // header never ends up behind another writer's records.
      return UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    };
    UniqueFd fd = create();
    if (!fd.valid() && errno == ENOENT && prepare_folder_again(path.parent_path())) fd = create();
    if (!fd.valid()) return failed("create error: " + last_error().message());
    struct stat info {};
    // Asks the descriptor, not the path, so the inode is surely that of the file being written.
    // current_history compares it with what it finds at the path.
    if (::fstat(fd.get(), &info) != 0) return failed("create error: " + last_error().message());
    // size stays 0 here because the header is counted together with the first lines: a header of
    // 80 bytes and records of 200 make it 280, the file's length.
    state.journal = OpenJournal{.fd = std::move(fd), .inode = static_cast<std::uint64_t>(info.st_ino)};
    // The header travels in the same write as the first records, so a new journal takes one write
    // and one flush.
    created_with_header = history_journal::header_line(state.file_digest);
    created_with_header += lines;
    lines = created_with_header;
  }
  OpenJournal& journal = *state.journal;
  // write_all alone may leave the bytes in the system's cache; fdatasync makes them, and the new
  // file length needed to read them, reach the disk before success is reported.
  std::error_code error = posix_io::write_all(journal.fd.get(), lines);
  if (!error && ::fdatasync(journal.fd.get()) != 0) error = last_error();
  // journal.size still holds the length from before this write: a journal of 500 bytes is cut back
  // to 500, a new one to 0, header included.
  if (error) {
    // Cut back what went in, so that no record follows a partial one.
    (void)::ftruncate(journal.fd.get(), static_cast<off_t>(journal.size));
    return failed("write error: " + error.message());
  }
  // The new name reaches the disk once; later records only grow the file.
  if (!created_with_header.empty()) posix_io::sync_folder(path.parent_path());
  journal.size += lines.size();
  journal.records += records;
  return {};
}

// Works in three steps: build and encrypt every line, append them together, then update the cached
// history. A record that cannot be encrypted therefore fails the call before anything is written
// or remembered.
TextResult<void> FileDownloadHistoryRepository::record_downloads(const std::string& user_id,
                                                                 std::span<const DownloadRecord> records) {
  if (records.empty()) return {};
  std::lock_guard lock(mutex_);
  auto current = current_history(history_path());
  if (!current) return std::unexpected(current.error());
  Cache& state = **current;

  std::vector<history_journal::Record> entries;
  entries.reserve(records.size());
  std::string lines;
  for (const DownloadRecord& downloaded : records) {
    // Only a real date and hour is kept: any other text would sort after every date folder and
    // stop every later listing at it.
    const auto date_hour = date_hour_from_key(downloaded.key);
    history_journal::Record& record = entries.emplace_back(history_journal::Record{
        .user_id = user_id,
        .key = downloaded.key,
        .last_date_time = date_hour ? date_hour->first + "/" + date_hour->second : ""});
    // Never past an image listed before this one and not recorded, so that it is listed again.
    const std::string& limit = downloaded.date_hour_limit;
    // Plain text comparison: with the same date, hour 14 against a limit of hour 12 is stored as
    // hour 12. An empty date stays empty and is not raised to the limit.
    if (!limit.empty() && !record.last_date_time.empty() && record.last_date_time > limit) {
      record.last_date_time = limit;
    }
    auto line = history_journal::record_line(*cipher_, record);
    if (!line) return std::unexpected("Failed to encrypt history data: " + line.error());
    lines += *line;
  }
  if (auto appended = append_to_journal(state, lines, entries.size()); !appended) {
    // Nothing of the failed update is remembered; the next call reads the files again.
    cache_.reset();
    return appended;
  }

  // Creates the entry for a user seen for the first time. From here on the records are on disk, so
  // the cache may follow.
  UserHistory& user = state.history[user_id];
  for (history_journal::Record& record : entries) {
    // A key recorded before still gets a journal line, but is not added to the entry text a second
    // time. A user without kept text is skipped, as write_history will build it from content_ids.
    if (user.content_ids.insert(record.key).second) {
      if (auto kept = state.id_entries.find(user_id); kept != state.id_entries.end()) {
        append_content_id_entry(kept->second, record.key);
      }
    }
    // Done for known keys as well, so the last record of the batch decides, even when its date is
    // earlier or empty.
    user.last_date_time = std::move(record.last_date_time);
  }

  // Without a stamp the size counts as 0, and the number of records alone decides about the
  // rewrite.
  const std::uint64_t file_size = state.stamp ? state.stamp->size : 0;
  // Both bounds must be met: beside a file of 4,000,000 bytes, 1,000 records of 300 bytes
  // (300,000) are not enough, and the journal grows on to 1,000,000. The journal is set here
  // because the append above succeeded.
  if (state.journal->records >= kJournalRecordBound && state.journal->size * kJournalShareOfFile >= file_size) {
    // The record is safe in the journal already; a failed rewrite is tried again later.
    if (auto written = write_history(state); !written) {
      logger()->warn("cannot fold the history journal into the history file: {}", written.error());
      // The call still succeeds. With the cache gone, the next call finds the journal on disk as a
      // leftover, and read_history tries the fold again.
      cache_.reset();
    }
  }
  return {};
}

// current_history already folds in a journal it finds on reading, so only one this object has been
// appending to is left to handle here.
TextResult<void> FileDownloadHistoryRepository::compact_history() {
  std::lock_guard lock(mutex_);
  auto current = current_history(history_path());
  if (!current) return std::unexpected(current.error());
  if (!(*current)->journal) return {};
  if (auto written = write_history(**current); !written) {
    cache_.reset();
    return written;
  }
  return {};
}

// Copies the field while the lock is held, so the caller's value stays good when the cache changes
// or is dropped.
template <typename Field>
TextResult<std::optional<Field>> FileDownloadHistoryRepository::user_field(const std::string& user_id,
                                                                           Field UserHistory::*field) {
  std::lock_guard lock(mutex_);
  auto current = current_history(history_path());
  if (!current) return std::unexpected(current.error());
  const DownloadHistory& history = (*current)->history;
  const auto found = history.find(user_id);
  // An unknown user is a success without a value. That differs from a known user whose last date
  // is "", and from a history that could not be read.
  if (found == history.end()) return std::optional<Field>();
  return found->second.*field;
}

TextResult<std::optional<std::string>> FileDownloadHistoryRepository::get_last_downloaded_date(
    const std::string& user_id) {
  return user_field(user_id, &UserHistory::last_date_time);
}

TextResult<std::optional<std::set<std::string>>> FileDownloadHistoryRepository::get_downloaded_content_ids(
    const std::string& user_id) {
  return user_field(user_id, &UserHistory::content_ids);
}

}  // namespace tarvo
