/*
 * Turns the credentials record and the pending sign-in into encrypted files and back. Reading goes
 * from file bytes through the cipher to JSON, and writing takes the opposite path and ends in an
 * atomic file replacement. A step that fails ends the call with a text naming that step, so
 * nothing after it runs. Only the load-change-save in update takes the mutex here; load, save and
 * the pending sign-in functions do not lock, so a caller combining them must hold it itself.
 */
#include "usecase/repository/credentials_file.hpp"

#include <charconv>

#include <fmt/format.h>

#include "usecase/app_paths.hpp"
#include "util/atomic_file.hpp"
#include "util/log.hpp"
#include "util/never_destroyed.hpp"
#include "util/private_files.hpp"
#include "util/strict_json.hpp"
#include "util/utf8.hpp"

namespace tarvo {

namespace fs = std::filesystem;

fs::path credentials_file_path(const app_paths::AppPaths& paths) {
  auto folder = paths.shared_storage_dir();
  if (!folder) {
    log::get("usecase::repository::credential_repository")
        ->warn("get_shared_storage_dir failed; fallback to current dir: {}", folder.error());
    // This path is relative, so the file it names depends on the working directory of the process.
    return fs::path(".") / "credentials_info.json";
  }
  return *folder / "credentials_info.json";
}

TextResult<CredentialsInfo> CredentialsFile::load() const {
  auto content = read_file_if_exists(path_);
  if (!content) return std::unexpected("read credentials error: " + content.error().code.message());
  // The empty record lets the first update run before any file exists: the change is applied to it
  // and save then creates the file.
  if (!*content) return CredentialsInfo{};
  const std::string& bytes = (*content)->bytes;
  // Checked before decryption, so a file with stray bytes is reported as a read error and not as a
  // decryption failure.
  if (!utf8::is_valid(bytes)) return std::unexpected("read credentials error: stream did not contain valid UTF-8");

  auto plain = cipher_->decrypt_text(bytes);
  if (!plain) return std::unexpected("Failed to decrypt credentials file: " + plain.error());
  auto info = credentials_info_from_json(*plain);
  if (!info) return std::unexpected("Failed to parse credentials JSON: " + info.error());
  return info;
}

TextResult<void> CredentialsFile::save(const CredentialsInfo& info) const {
  if (auto error = create_private_folders(path_.parent_path())) {
    return std::unexpected("failed to create dir: " + error.message());
  }

  auto stored = cipher_->encrypt_text(credentials_info_to_pretty_json(info));
  if (!stored) return std::unexpected("Failed to encrypt credentials data: " + stored.error());

  // Filled in by the write and looked at only when it fails; it merely selects the prefix of the
  // error text.
  AtomicWriteStep failed_step{};
  if (auto error = write_file_atomically(path_, *stored, {.failed_step = &failed_step})) {
    return std::unexpected((failed_step == AtomicWriteStep::Rename ? "rename temp error: " : "write temp error: ") +
                           error.message());
  }
  return {};
}

fs::path CredentialsFile::pending_sign_in_path() const {
  return fs::path(path_).replace_filename("sign_in_pending.json");
}

TextResult<std::optional<PendingSignIn>> CredentialsFile::load_pending_sign_in() const {
  auto content = read_file_if_exists(pending_sign_in_path());
  if (!content) return std::unexpected("read pending sign-in error: " + content.error().code.message());
  if (!*content) return std::nullopt;
  auto plain = cipher_->decrypt_text((*content)->bytes);
  if (!plain) return std::unexpected("Failed to decrypt the pending sign-in: " + plain.error());
  const auto document = json::parse(*plain);
  if (!document) return std::unexpected("Failed to parse the pending sign-in: " + document.error());
  PendingSignIn pending;
  // The flags are needed because an empty nonce and a start of 0 are also the defaults of the
  // struct, so the values alone cannot show that a member was absent.
  bool has_nonce = false;
  bool has_start = false;
  if (document->type == json::Type::Object) {
    for (const auto& member : document->members) {
      if (member.key == "nonce" && member.value.type == json::Type::String) {
        pending.nonce = member.value.text;
        has_nonce = true;
      } else if (member.key == "started" && member.value.type == json::Type::Number) {
        const std::string& digits = member.value.text;
        // The whole number must be consumed: "12" is accepted, while "12.5" stops at the point and
        // leaves has_start false. A value too large for 64 bits sets the error and is rejected
        // too.
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pending.started);
        has_start = error == std::errc() && end == digits.data() + digits.size();
      }
    }
  }
  if (!has_nonce || !has_start) return std::unexpected("Failed to parse the pending sign-in: not a pending sign-in");
  return pending;
}

TextResult<void> CredentialsFile::save_pending_sign_in(const PendingSignIn& pending) const {
  const fs::path path = pending_sign_in_path();
  if (auto error = create_private_folders(path.parent_path())) {
    return std::unexpected("failed to create dir: " + error.message());
  }
  // The doubled braces are fmt escapes for literal ones, and quoting keeps a nonce with quotes or
  // backslashes valid JSON. Nonce ab and start 5 give {"nonce":"ab","started":5}.
  auto stored = cipher_->encrypt_text(
      fmt::format("{{\"nonce\":{},\"started\":{}}}", json::quote(pending.nonce), pending.started));
  if (!stored) return std::unexpected("Failed to encrypt the pending sign-in: " + stored.error());
  if (auto error = write_file_atomically(path, *stored)) {
    return std::unexpected("write pending sign-in error: " + error.message());
  }
  return {};
}

TextResult<void> CredentialsFile::delete_pending_sign_in() const {
  std::error_code error;
  // remove returns false both for a missing file and for a failure; only the error code tells them
  // apart, and it stays clear when the file was missing.
  if (!fs::remove(pending_sign_in_path(), error) && error) {
    return std::unexpected("failed to delete pending sign-in: " + error.message());
  }
  return {};
}

std::mutex& credentials_file_mutex() {
  // Initialized once on first use, even under concurrent calls, and shared by all CredentialsFile
  // objects whatever their path.
  static NeverDestroyed<std::mutex> mutex;
  return mutex.get();
}

// The lock spans load and save, so `change` runs while it is held. The mutex is not recursive:
// `change` must not call update or a store function, nor take the mutex itself.
TextResult<void> CredentialsFile::update(const std::function<void(CredentialsInfo&)>& change) const {
  std::lock_guard lock(credentials_file_mutex());
  auto info = load();
  if (!info) return std::unexpected(info.error());
  change(*info);
  return save(*info);
}

TextResult<void> CredentialsFile::store_token_code(std::string token_code) const {
  // Capturing by reference is sound because update finishes before this call returns; moving is
  // sound because it calls the change at most once.
  return update([&](CredentialsInfo& info) { info.token_code = std::move(token_code); });
}

TextResult<void> CredentialsFile::store_code_verifier(std::string code_verifier) const {
  return update([&](CredentialsInfo& info) { info.code_verifier = std::move(code_verifier); });
}

}  // namespace tarvo
