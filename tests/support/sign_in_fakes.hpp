#pragma once
// In-memory stand-ins for the services that a sign-in puts together, each recording what it was
// asked and failing where a test tells it to. FakeCredentialRepository keeps the "credentials file"
// as an optional record, so a test sees exactly what a flow stored or deleted.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapters/shell_port.hpp"
#include "support/fake_shell.hpp"
#include "platform/browser_opener.hpp"
#include "support/fake_download_control.hpp"
#include "support/fake_time.hpp"
#include "usecase/auth_usecase.hpp"
#include "usecase/model/bucket_info.hpp"
#include "usecase/model/credentials_info.hpp"
#include "usecase/model/folder_setting.hpp"
#include "usecase/model/global_setting.hpp"
#include "usecase/model/image_object.hpp"
#include "usecase/repository/credential_repository.hpp"
#include "usecase/repository/internal_api_repository.hpp"
#include "usecase/repository/settings_repository.hpp"
#include "usecase/repository/storage_repository.hpp"
#include "usecase/repository/sts_credentials_provider.hpp"

namespace tarvo::testing {

// A JWT whose payload holds `payload_json` (header and signature are not read by the program).
std::string make_jwt(std::string_view payload_json);

BucketInfo bucket_in_region(std::string region);

CredentialsInfo stored_credentials(std::optional<std::string> id_token, std::optional<std::string> token_code,
                                   std::optional<std::string> expires_token, std::optional<std::string> code_verifier);

class FakeCredentialRepository final : public CredentialRepository {
 public:
  // The credentials file: none while it does not exist.
  std::optional<CredentialsInfo> file;
  // Injected failures: a text makes the operation fail with it.
  std::optional<std::string> load_error, save_id_token_error, save_token_code_error, save_token_set_error,
      delete_error, token_code_error, user_id_error, login_url_error, logout_url_error;
  std::string token_code = "token-code-1";
  // The pending sign-in's file: none while it does not exist.
  std::optional<PendingSignIn> pending;
  // The time a sign-in start records; the Unix epoch when none is set.
  std::shared_ptr<Clock> clock;
  std::string user_id = "user-1";
  AppResult<void> refresh_result;
  AppResult<std::optional<std::string>> refresh_if_needed_result = std::optional<std::string>();
  // Answers of the next refresh_token_if_needed calls, before refresh_if_needed_result.
  std::deque<AppResult<std::optional<std::string>>> refresh_if_needed_script;

  std::vector<std::string> calls() const;
  int deletions() const;

  TextResult<std::string> get_token_code(const std::string& code_verifier, const std::string& id_token) override;
  AppResult<void> refresh_token() override;
  AppResult<std::optional<std::string>> refresh_token_if_needed(const StopToken* stop) override;
  TextResult<void> save_token_set(const TokenSet& token_set) override;
  TextResult<void> delete_credentials_file() override;
  TextResult<void> save_id_token(const std::string& id_token) override;
  TextResult<void> save_token_code(const std::string& code) override;
  std::string generate_nonce() override;
  TextResult<std::string> build_login_url(const std::string& nonce) override;
  TextResult<std::string> build_logout_url() override;
  TextResult<std::string> user_id_from_id_token() override;
  TextResult<CredentialsInfo> load_credential_info() override;
  TextResult<std::optional<PendingSignIn>> load_pending_sign_in() override;
  bool is_logged_in() override;

 private:
  TextResult<void> change(const std::optional<std::string>& failure, const std::function<void(CredentialsInfo&)>& edit);
  void record(std::string call);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  int deletions_ = 0;
};

class FakeSettingsRepository final : public SettingsRepository {
 public:
  AppResult<FolderSetting> folder_setting = FolderSetting{};
  AppResult<void> delete_bucket_result;
  int bucket_deletions = 0;
  // bucket_info.json: none while there is no file.
  std::optional<BucketInfo> bucket_file;
  AppResult<void> save_bucket_result;
  int bucket_loads = 0;

  // Every save replaces folder_setting unless save_result fails.
  AppResult<void> save_result;
  std::vector<FolderSetting> saved;
  AppResult<bool> ensure_result = false;

  AppResult<void> save_folder_settings(const FolderSetting& setting) override {
    if (!save_result) return save_result;
    saved.push_back(setting);
    folder_setting = setting;
    return {};
  }
  AppResult<FolderSetting> load_folder_settings() override { return folder_setting; }
  AppResult<bool> ensure_settings_file() override { return ensure_result; }
  AppResult<void> save_bucket_settings(const BucketInfo& info) override {
    if (save_bucket_result) bucket_file = info;
    return save_bucket_result;
  }
  AppResult<BucketInfo> load_bucket_settings() override {
    ++bucket_loads;
    if (!bucket_file) return fail_unexpected("BucketInfo file not found");
    return *bucket_file;
  }
  AppResult<void> delete_bucket_settings() override {
    ++bucket_deletions;
    return delete_bucket_result;
  }
};

// Held by every call of the download fakes (storage, files, history), which a run with several
// photos in flight makes from several threads; the fakes' hooks run without it.
std::recursive_mutex& download_fakes_mutex();

// The user's cloud storage: objects per device, their variants' heads and metadata. Each call is
// recorded in `calls`; hooks let a test act in the middle of a run.
class FakeStorageRepository final : public StorageRepository {
 public:
  struct Metadata {
    std::optional<NaiveDateTime> capture_time;
    std::optional<std::vector<std::string>> matched_rules;
  };

  AppResult<void> set_id_token_result;
  std::vector<std::string> id_tokens;
  AppResult<GlobalSetting> global_setting = GlobalSetting{};
  AppResult<std::vector<std::string>> devices = std::vector<std::string>{};
  // Listed objects per device id, in key order.
  std::map<std::string, std::vector<ImageObject>> objects;
  std::map<std::string, AppError> listing_errors;  // by device id
  // Variant heads by key; a key not here does not exist.
  std::map<std::string, std::int64_t> heads;
  std::optional<AppError> head_error;
  std::map<std::string, Metadata> metadata;  // by the key of the image asked about
  std::optional<AppError> metadata_error;
  // Bytes each download of a key delivers, one entry per download; the object's size after that.
  std::map<std::string, std::deque<std::uint64_t>> delivered_sizes;
  std::map<std::string, AppError> download_errors;  // by key
  // File names from the objects' metadata, by key; else the key's last segment.
  std::map<std::string, std::string> stored_names;

  std::function<void()> on_list_devices;
  // Runs at the start of each download, with the transfer's stop signal.
  std::function<void(const ImageObject&, const StopToken* stop)> on_download;
  std::function<void()> on_metadata;

  std::vector<std::string> calls;

  AppResult<GlobalSetting> get_global_setting() override;
  // The calls that take a stop fail with ErrCommunication once it is set, as a request cut short does.
  AppResult<void> set_id_token(const std::string& id_token, const StopToken* stop) override;
  AppResult<std::vector<std::string>> list_devices(const std::string& bucket, const std::string& user_id,
                                                   const StopToken* stop) override;
  AppResult<std::vector<ImageObject>> list_images(const std::string& bucket, const std::string& user_id,
                                                  const std::string& device_id, const std::string& start_after_suffix,
                                                  const std::unordered_set<std::string>& excluded_keys,
                                                  const StopToken* stop) override;
  // A download error whose AppError is `object_only_errors` concerns that object alone.
  std::map<std::string, AppError> object_only_errors;  // by key
  // Writes as many bytes as the image's size (or the next of `delivered_sizes`).
  ObjectFetchResult download_object(const std::string& bucket, const ImageObject& image, const ChunkWriter& write,
                                    const StopToken* stop) override;
  AppResult<std::optional<std::int64_t>> head_object(const std::string& bucket, const std::string& key,
                                                     const StopToken* stop) override;
  AppResult<ImageObject> retrieve_exif_metadata(const std::string& bucket, const ImageObject& image, BucketInfo,
                                                const StopToken* stop, TaskPool* side_readers) override;
};

class FakeInternalApiRepository final : public InternalApiRepository {
 public:
  AppResult<BucketInfo> bucket_info = bucket_in_region("ap-northeast-1");
  std::vector<std::string> id_tokens;
  AppResult<void> notice_result;
  std::vector<std::string> notices;  // "<region> <token>"
  // Runs while a storage location is being fetched.
  std::function<void()> on_get_bucket_info;

  // Two sign-ins may run at once.
  AppResult<BucketInfo> get_bucket_info(const std::string& id_token) override {
    if (on_get_bucket_info) on_get_bucket_info();
    const std::lock_guard lock(mutex_);
    id_tokens.push_back(id_token);
    return bucket_info;
  }
  AppResult<void> send_download_completion_notice(const BucketInfo& info, const std::string& id_token) override {
    const std::lock_guard lock(mutex_);
    notices.push_back(info.region + " " + id_token);
    return notice_result;
  }

 private:
  std::mutex mutex_;
};

class FakeStsCredentialsProvider final : public StsCredentialsProvider {
 public:
  std::vector<std::string> calls;
  void set_id_token(const std::string&) override { record("set_id_token"); }
  void set_bucket_info(const BucketInfo& bucket_info) override { record("set_bucket_info " + bucket_info.region); }
  void clear() override { record("clear"); }
  AppResult<AwsCredentials> get_credentials(const StopToken*) override { return fail(ErrorKind::ErrUnlink); }

 private:
  // Two sign-ins may run at once.
  void record(std::string call) {
    const std::lock_guard lock(mutex_);
    calls.push_back(std::move(call));
  }
  std::mutex mutex_;
};

class FakeBrowserOpener final : public platform::BrowserOpener {
 public:
  std::optional<std::string> failure;
  std::vector<std::string> opened;

  TextResult<void> open_url(const std::string& url) override {
    if (failure) return std::unexpected(*failure);
    opened.push_back(url);
    return {};
  }
};

// Every service of a sign-in as a fake, and the use case built on them.
struct SignInWorld {
  std::shared_ptr<FakeCredentialRepository> credentials = std::make_shared<FakeCredentialRepository>();
  std::shared_ptr<FakeSettingsRepository> settings = std::make_shared<FakeSettingsRepository>();
  std::shared_ptr<FakeStorageRepository> storage = std::make_shared<FakeStorageRepository>();
  std::shared_ptr<FakeDownloadControl> download = std::make_shared<FakeDownloadControl>();
  std::shared_ptr<FakeInternalApiRepository> internal_api = std::make_shared<FakeInternalApiRepository>();
  std::shared_ptr<FakeStsCredentialsProvider> sts = std::make_shared<FakeStsCredentialsProvider>();
  std::shared_ptr<FakeBrowserOpener> browser = std::make_shared<FakeBrowserOpener>();
  std::shared_ptr<FakeClock> clock =
      std::make_shared<FakeClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
  SignInWorld() { credentials->clock = clock; }
  std::shared_ptr<AuthUsecase> usecase =
      std::make_shared<AuthUsecase>(credentials, settings, storage, download, internal_api, sts, browser, clock);
};

}  // namespace tarvo::testing
