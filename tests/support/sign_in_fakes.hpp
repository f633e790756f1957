#pragma once
// In-memory stand-ins for the services that a sign-in puts together, each recording what it was
// asked and failing where a test tells it to. FakeCredentialRepository keeps the "credentials file"
// as an optional record, so a test sees exactly what a flow stored or deleted.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapters/shell_port.hpp"
#include "support/fake_shell.hpp"
#include "platform/browser_opener.hpp"
#include "support/fake_download_control.hpp"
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
  std::string user_id = "user-1";
  AppResult<void> refresh_result;
  AppResult<std::optional<std::string>> refresh_if_needed_result = std::optional<std::string>();

  std::vector<std::string> calls() const;
  int deletions() const;

  TextResult<std::string> get_token_code(const std::string& code_verifier) override;
  AppResult<void> refresh_token() override;
  AppResult<std::optional<std::string>> refresh_token_if_needed() override;
  TextResult<void> save_token_set(const TokenSet& token_set) override;
  TextResult<void> delete_credentials_file() override;
  TextResult<void> save_id_token(const std::string& id_token) override;
  TextResult<void> save_expires_token(const std::string& expires_token) override;
  TextResult<void> save_token_code(const std::string& code) override;
  std::string generate_nonce() override;
  TextResult<std::string> build_login_url(const std::string& nonce) override;
  TextResult<std::string> build_logout_url() override;
  TextResult<std::string> user_id_from_id_token() override;
  TextResult<CredentialsInfo> load_credential_info() override;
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

  AppResult<void> save_folder_settings(const FolderSetting&) override { return fail_unexpected("not used"); }
  AppResult<FolderSetting> load_folder_settings() override { return folder_setting; }
  AppResult<bool> ensure_settings_file() override { return fail_unexpected("not used"); }
  AppResult<void> save_bucket_settings(const BucketInfo&) override { return fail_unexpected("not used"); }
  AppResult<BucketInfo> load_bucket_settings() override { return fail_unexpected("not used"); }
  AppResult<void> delete_bucket_settings() override {
    ++bucket_deletions;
    return delete_bucket_result;
  }
};

// Only the hand-over of the identity token matters to a sign-in.
class FakeStorageRepository final : public StorageRepository {
 public:
  AppResult<void> set_id_token_result;
  std::vector<std::string> id_tokens;

  AppResult<GlobalSetting> get_global_setting() override { return fail_unexpected("not used"); }
  AppResult<void> set_id_token(const std::string& id_token) override {
    id_tokens.push_back(id_token);
    return set_id_token_result;
  }
  AppResult<void> refresh_client(const std::string& id_token) override { return set_id_token(id_token); }
  AppResult<std::vector<std::string>> list_devices(const std::string&, const std::string&) override {
    return fail_unexpected("not used");
  }
  AppResult<std::vector<ImageObject>> list_images(const std::string&, const std::string&, const std::string&,
                                                  const std::string&,
                                                  const std::unordered_set<std::string>&) override {
    return fail_unexpected("not used");
  }
  AppResult<ImageObject> download_object(const std::string&, const ImageObject&, const std::filesystem::path&) override {
    return fail_unexpected("not used");
  }
  AppResult<std::optional<std::int64_t>> head_object(const std::string&, const std::string&) override {
    return fail_unexpected("not used");
  }
  AppResult<ImageObject> retrieve_exif_metadata(const std::string&, const ImageObject&, BucketInfo,
                                                const StopToken*) override {
    return fail_unexpected("not used");
  }
};

class FakeInternalApiRepository final : public InternalApiRepository {
 public:
  AppResult<BucketInfo> bucket_info = bucket_in_region("ap-northeast-1");
  std::vector<std::string> id_tokens;

  AppResult<BucketInfo> get_bucket_info(const std::string& id_token) override {
    id_tokens.push_back(id_token);
    return bucket_info;
  }
  AppResult<void> send_download_completion_notice(const BucketInfo&, const std::string&) override {
    return fail_unexpected("not used");
  }
};

class FakeStsCredentialsProvider final : public StsCredentialsProvider {
 public:
  std::vector<std::string> calls;

  void set_id_token(const std::string&) override { calls.push_back("set_id_token"); }
  void set_bucket_info(const BucketInfo& bucket_info) override { calls.push_back("set_bucket_info " + bucket_info.region); }
  void clear() override { calls.push_back("clear"); }
  AppResult<AwsCredentials> get_credentials() override { return fail(ErrorKind::ErrUnlink); }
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
  std::shared_ptr<AuthUsecase> usecase =
      std::make_shared<AuthUsecase>(credentials, settings, storage, download, internal_api, sts, browser);
};

}  // namespace tarvo::testing
