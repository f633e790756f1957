#include "usecase/repository/download_history_repository.hpp"

#include <openssl/crypto.h>

#include "usecase/model/image_object.hpp"
#include "util/atomic_file.hpp"
#include "util/crypto.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHistoryFileName = "RecentDownloadData";

// Identifies the current cipher key without keeping it; nothing when no key can be derived.
std::optional<digest::Sha256> key_fingerprint() {
  auto key = crypto::derive_user_key();
  if (!key) return std::nullopt;
  const digest::Sha256 fingerprint = digest::sha256(digest::as_bytes(*key));
  OPENSSL_cleanse(key->data(), key->size());
  return fingerprint;
}

}  // namespace

fs::path FileDownloadHistoryRepository::history_path() const {
  auto folder = paths_.storage_dir();
  if (!folder) {
    log::get("usecase::repository::download_history_repository")
        ->warn("get_storage_dir failed; fallback to current dir: {}", folder.error());
    return fs::path(".") / kHistoryFileName;
  }
  return *folder / kHistoryFileName;
}

TextResult<FileDownloadHistoryRepository::Cache*> FileDownloadHistoryRepository::current_history(const fs::path& path) {
  // No file is an empty history, remembered as having no stamp.
  const auto no_file = [&] {
    cache_ =
        Cache{.path = path, .stamp = std::nullopt, .key_fingerprint = std::nullopt, .history = {}, .id_entries = {}};
    return &*cache_;
  };
  auto stamp = stamp_if_exists(path);
  if (!stamp) return std::unexpected("open error: " + stamp.error().message());
  if (!*stamp) return no_file();
  const auto fingerprint = key_fingerprint();
  if (cache_ && cache_->path == path && cache_->stamp == *stamp && fingerprint &&
      cache_->key_fingerprint == fingerprint) {
    return &*cache_;
  }

  cache_.reset();
  auto content = read_file_if_exists(path);
  if (!content) {
    return std::unexpected((content.error().opening ? "open error: " : "read error: ") +
                           content.error().code.message());
  }
  if (!*content) return no_file();
  const std::string& bytes = (*content)->bytes;
  if (!utf8::is_valid(bytes)) return std::unexpected("read error: stream did not contain valid UTF-8");
  auto plain = crypto::decrypt_text(bytes);
  if (!plain) return std::unexpected("Failed to decrypt history file: " + plain.error());
  auto history = download_history_from_json(*plain);
  if (!history) return std::unexpected("Failed to parse decrypted JSON (fallback array): " + history.error());
  cache_ = Cache{.path = path,
                 .stamp = (*content)->stamp,
                 .key_fingerprint = fingerprint,
                 .history = std::move(*history),
                 .id_entries = {}};
  return &*cache_;
}

TextResult<void> FileDownloadHistoryRepository::write_history(const fs::path& path, DownloadHistory history,
                                                              std::map<std::string, std::string> id_entries) {
  cache_.reset();
  if (auto error = create_private_folders(path.parent_path()))
    return std::unexpected("mkdir error: " + error.message());
  for (const auto& [user_id, user] : history) {
    if (!id_entries.contains(user_id)) id_entries.emplace(user_id, content_id_entries(user.content_ids));
  }
  auto stored = crypto::encrypt_text(download_history_to_pretty_json(history, id_entries));
  if (!stored) return std::unexpected("Failed to encrypt history data: " + stored.error());

  AtomicWriteStep failed_step{};
  AtomicWriteOptions options;
  options.failed_step = &failed_step;
  if (auto error = write_file_atomically(path, *stored, options)) {
    return std::unexpected((failed_step == AtomicWriteStep::Create ? "create error: " : "write error: ") +
                           error.message());
  }
  // Remember what the file now holds; without a stamp the next call simply reads it again.
  if (auto stamp = stamp_if_exists(path); stamp && *stamp) {
    cache_ = Cache{.path = path,
                   .stamp = **stamp,
                   .key_fingerprint = key_fingerprint(),
                   .history = std::move(history),
                   .id_entries = std::move(id_entries)};
  }
  return {};
}

TextResult<DownloadHistory> FileDownloadHistoryRepository::load_history() {
  std::lock_guard lock(mutex_);
  auto current = current_history(history_path());
  if (!current) return std::unexpected(current.error());
  return (*current)->history;
}

TextResult<void> FileDownloadHistoryRepository::save_history(const DownloadHistory& history) {
  std::lock_guard lock(mutex_);
  return write_history(history_path(), history, {});
}

TextResult<void> FileDownloadHistoryRepository::update_download_history(const std::string& user_id,
                                                                        const std::string& key,
                                                                        std::string_view date_hour_limit) {
  std::lock_guard lock(mutex_);
  const fs::path path = history_path();
  auto current = current_history(path);
  if (!current) return std::unexpected(current.error());
  Cache state = std::move(**current);
  cache_.reset();

  UserHistory& user = state.history[user_id];
  if (user.content_ids.insert(key).second) {
    if (auto kept = state.id_entries.find(user_id); kept != state.id_entries.end()) {
      append_content_id_entry(kept->second, key);
    }
  }
  // Only a real date and hour is kept: any other text would sort after every date folder and stop
  // every later listing at it.
  const auto date_hour = date_hour_from_key(key);
  user.last_date_time = date_hour ? date_hour->first + "/" + date_hour->second : std::string();
  if (!date_hour_limit.empty() && !user.last_date_time.empty() && user.last_date_time > date_hour_limit) {
    user.last_date_time = date_hour_limit;
  }
  return write_history(path, std::move(state.history), std::move(state.id_entries));
}

template <typename Field>
TextResult<std::optional<Field>> FileDownloadHistoryRepository::user_field(const std::string& user_id,
                                                                           Field UserHistory::*field) {
  std::lock_guard lock(mutex_);
  auto current = current_history(history_path());
  if (!current) return std::unexpected(current.error());
  const DownloadHistory& history = (*current)->history;
  const auto found = history.find(user_id);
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
