#pragma once
// A credentials provider that hands out whatever the test set, and records what it was told:
// for the clients that run on temporary credentials without asking STS.
#include <mutex>
#include <string>
#include <vector>

#include "usecase/model/bucket_info.hpp"
#include "usecase/repository/sts_credentials_provider.hpp"

namespace tarvo::testing {

class StaticCredentialsProvider final : public StsCredentialsProvider {
 public:
  explicit StaticCredentialsProvider(AppResult<AwsCredentials> credentials) : credentials_(std::move(credentials)) {}

  void set_id_token(const std::string& id_token) override {
    const std::lock_guard lock(mutex_);
    id_tokens_.push_back(id_token);
  }
  void set_bucket_info(const BucketInfo&) override {}
  void clear() override {}
  AppResult<AwsCredentials> get_credentials(const StopToken*) override {
    const std::lock_guard lock(mutex_);
    ++credential_requests_;
    return credentials_;
  }

  void hand_out(AppResult<AwsCredentials> credentials) {
    const std::lock_guard lock(mutex_);
    credentials_ = std::move(credentials);
  }
  std::vector<std::string> id_tokens() const {
    const std::lock_guard lock(mutex_);
    return id_tokens_;
  }
  int credential_requests() const {
    const std::lock_guard lock(mutex_);
    return credential_requests_;
  }

 private:
  mutable std::mutex mutex_;
  AppResult<AwsCredentials> credentials_;
  std::vector<std::string> id_tokens_;
  int credential_requests_ = 0;
};

}  // namespace tarvo::testing
