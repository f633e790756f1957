#pragma once
// The journal beside the download history: each recorded image is appended to it as one line, the
// lines of images recorded together in one write and one flush, so a record costs one small write
// however large the history has grown; the history file
// itself is rewritten only now and then, and the journal then starts anew. The format is described
// in docs/HISTORY_JOURNAL.md.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usecase/model/user_history.hpp"
#include "util/app_error.hpp"
#include "util/crypto.hpp"
#include "util/digest.hpp"

namespace tarvo::history_journal {

// One recorded image: whose history, its object key, and the user's LastDateTime after it.
struct Record {
  std::string user_id;
  std::string key;
  std::string last_date_time;

  bool operator==(const Record&) const = default;
};

// The first line of a journal: it names the history file the records extend by the SHA-256 of that
// file's bytes (nothing: there was no file). Records of a journal whose file has since been
// replaced are already in the file, or were dropped on purpose by a save of a whole history.
std::string header_line(const std::optional<digest::Sha256>& history_digest);

// One record as its journal line: the local cipher's stored form of the record's JSON, then a line
// feed.
[[nodiscard]] TextResult<std::string> record_line(const crypto::Cipher& cipher, const Record& record);

struct Replay {
  // The journal extends the history file with `history_digest`: its records belong on top of it.
  bool extends_history = false;
  std::vector<Record> records;
  // An unfinished last line (a write cut short) was dropped.
  bool torn_tail = false;
};

// Reads a journal's bytes. Lines are appended in order and each write is flushed before the next, so
// only the last line can be cut short by a crash: a last line without its line feed is dropped as torn. A complete line
// that cannot be read (damaged, or written under another user identity) is an error. A journal for
// another history file gives no records.
[[nodiscard]] TextResult<Replay> read(const crypto::Cipher& cipher, std::string_view bytes,
                                      const std::optional<digest::Sha256>& history_digest);

// Applies one record to a history as recording the image did.
void apply(DownloadHistory& history, const Record& record);

}  // namespace tarvo::history_journal
