/*
 * Builds and reads the text of a journal; it works on strings alone and leaves file access to the
 * caller. A journal is a plain header naming a history digest, followed by one encrypted JSON line
 * per record. Reading checks the header first and decrypts records only when the digest matches.
 * The caller then passes the records to apply, in the order they were read.
 */
#include "usecase/repository/download_history_journal.hpp"

#include <fmt/format.h>

#include "util/crypto.hpp"
#include "util/strict_json.hpp"

namespace tarvo::history_journal {
namespace {

// The closing space separates the digest, which read takes as everything after this prefix. Header
// writer and reader share the constant, so changing it makes existing journals unreadable.
constexpr std::string_view kMagic = "TarvoHistoryJournal 1 ";
// Cannot be mistaken for a digest, since "n" and "o" are not hex digits. An existing but empty
// history file still has a digest and so differs from no file.
constexpr std::string_view kNoHistoryFile = "none";

std::string digest_text(const std::optional<digest::Sha256>& history_digest) {
  return history_digest ? digest::to_hex(digest::as_bytes(*history_digest)) : std::string(kNoHistoryFile);
}

[[nodiscard]] TextResult<Record> record_from_json(std::string_view text) {
  constexpr std::string_view kName = "struct JournalRecord";
  // A braced list bound to a static initializer_list lives as long as the program.
  static const std::initializer_list<std::string_view> kFields = {"UserId", "Key", "LastDateTime"};
  auto document = json::parse(text);
  if (!document) return std::unexpected(document.error());
  Record record;
  // The index is the position in kFields, so the order of that list and the choice of target below
  // must change together.
  auto visit = json::visit_struct(
      *document, kName, kFields, [&](std::size_t index, const json::Value& field) -> TextResult<void> {
        auto value = json::read_string(field);
        if (!value) return std::unexpected(value.error());
        (index == 0 ? record.user_id : index == 1 ? record.key : record.last_date_time) = std::move(*value);
        return {};
      });
  if (!visit) return std::unexpected(visit.error());
  if (auto missing = json::first_missing_field(*visit, kName, kFields)) return std::unexpected(std::move(*missing));
  return record;
}

[[nodiscard]] TextResult<Record> read_record_line(const crypto::Cipher& cipher, std::string_view line) {
  auto plain = cipher.decrypt_text(line);
  if (!plain) return std::unexpected(plain.error());
  return record_from_json(*plain);
}

}  // namespace

std::string header_line(const std::optional<digest::Sha256>& history_digest) {
  return fmt::format("{}{}\n", kMagic, digest_text(history_digest));
}

// The line feed is the only separator read looks for, so the cipher's stored form must not contain
// one itself.
TextResult<std::string> record_line(const crypto::Cipher& cipher, const Record& record) {
  std::string json = "{\"UserId\": ";
  json::append_quoted(json, record.user_id);
  json += ", \"Key\": ";
  json::append_quoted(json, record.key);
  json += ", \"LastDateTime\": ";
  json::append_quoted(json, record.last_date_time);
  json += '}';
  auto stored = cipher.encrypt_text(json);
  if (!stored) return std::unexpected(stored.error());
  *stored += '\n';
  return std::move(*stored);
}

TextResult<Replay> read(const crypto::Cipher& cipher, std::string_view bytes,
                        const std::optional<digest::Sha256>& history_digest) {
  Replay replay;
  const std::size_t header_end = bytes.find('\n');
  // A header cut short belongs to a journal that never received a record.
  if (header_end == std::string_view::npos) {
    // No bytes at all is simply an empty journal; a fragment such as "Tarvo" counts as torn.
    // Either way extends_history stays false.
    replay.torn_tail = !bytes.empty();
    return replay;
  }
  const std::string_view header = bytes.substr(0, header_end);
  if (!header.starts_with(kMagic)) return std::unexpected(std::string("not a history journal"));
  // Returns before any record is decrypted, so unreadable lines in a journal for another history
  // file cause no error.
  if (header.substr(kMagic.size()) != digest_text(history_digest)) return replay;
  replay.extends_history = true;

  std::string_view rest = bytes.substr(header_end + 1);
  std::size_t line_number = 1;
  while (!rest.empty()) {
    ++line_number;
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      replay.torn_tail = true;
      break;
    }
    auto record = read_record_line(cipher, rest.substr(0, end));
    // One unreadable complete line fails the whole read; the records already gathered are not
    // returned.
    if (!record) return std::unexpected(fmt::format("line {}: {}", line_number, record.error()));
    replay.records.push_back(std::move(*record));
    rest.remove_prefix(end + 1);
  }
  return replay;
}

// The date is overwritten without comparison, so the last record applied for a user decides it and
// records must be applied in journal order.
void apply(DownloadHistory& history, const Record& record) {
  UserHistory& user = history[record.user_id];
  user.content_ids.insert(record.key);
  user.last_date_time = record.last_date_time;
}

}  // namespace tarvo::history_journal
