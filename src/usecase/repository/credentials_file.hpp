#pragma once
// The encrypted credentials file credentials_info.json in the shared storage folder. Every change is
// a whole load-change-save; within this process all of them run under one mutex, so two flows (a
// sign-in and a token refresh, say) never write back a record that lacks the other's change.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <cstdint>
#include <string>

#include "usecase/app_paths.hpp"
#include "usecase/model/credentials_info.hpp"
#include "util/app_error.hpp"
#include "util/crypto.hpp"

namespace tarvo {

// The sign-in that the browser was opened for and whose link is awaited: the nonce the sign-in page
// was given and when (Unix seconds). It is kept in its own file beside the credentials file, so that
// it outlives a restart of the program; the credentials file keeps its form.
struct PendingSignIn {
  std::string nonce;
  std::int64_t started = 0;

  bool operator==(const PendingSignIn&) const = default;
};

// credentials_info.json in the shared storage folder of `paths`; in the current folder (with a
// warning) when the data root is unknown.
std::filesystem::path credentials_file_path(const app_paths::AppPaths& paths);

// The mutex held over every load-change-save of the credentials file. Take it around any other
// change of the file (its deletion); CredentialsFile::update already holds it.
std::mutex& credentials_file_mutex();

// The credentials file at one path and the pending sign-in beside it, both sealed with one cipher.
// Cheap to copy.
class CredentialsFile {
 public:
  CredentialsFile(std::filesystem::path path, std::shared_ptr<const crypto::Cipher> cipher)
      : path_(std::move(path)), cipher_(std::move(cipher)) {}

  const std::filesystem::path& path() const { return path_; }
  // sign_in_pending.json beside the credentials file.
  std::filesystem::path pending_sign_in_path() const;

  // A missing file (or folder) gives a record with every field absent; any other failure is an error.
  [[nodiscard]] TextResult<CredentialsInfo> load() const;

  // Writes the whole record through a temporary file beside it, flushed and renamed over the old
  // file, so a reader sees the old or the new record, never a torn one. The file is 0600 and a
  // folder created for it 0700.
  [[nodiscard]] TextResult<void> save(const CredentialsInfo& info) const;

  // Under credentials_file_mutex(): loads the file, applies `change` and saves the result. A failed
  // load is returned unchanged and nothing is written.
  [[nodiscard]] TextResult<void> update(const std::function<void(CredentialsInfo&)>& change) const;

  // Set one field in the file (present, even when empty); the other fields keep their values.
  [[nodiscard]] TextResult<void> store_token_code(std::string token_code) const;
  [[nodiscard]] TextResult<void> store_code_verifier(std::string code_verifier) const;

  // None when there is no file; an error when it cannot be read or is not a pending sign-in.
  [[nodiscard]] TextResult<std::optional<PendingSignIn>> load_pending_sign_in() const;
  // Encrypted like the credentials file, written whole and 0600.
  [[nodiscard]] TextResult<void> save_pending_sign_in(const PendingSignIn& pending) const;
  // A missing file is success.
  [[nodiscard]] TextResult<void> delete_pending_sign_in() const;

 private:
  std::filesystem::path path_;
  std::shared_ptr<const crypto::Cipher> cipher_;
};

}  // namespace tarvo
