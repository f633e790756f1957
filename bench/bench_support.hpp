#pragma once
// What the benchmarks share: credentials that never expire, so no benchmark measures STS.
#include <chrono>

#include "usecase/model/aws_credentials.hpp"
#include "usecase/repository/sts_credentials_provider.hpp"

namespace tarvo::bench {

class FixedCredentials final : public StsCredentialsProvider {
 public:
  void set_id_token(const std::string&) override {}
  void set_bucket_info(const BucketInfo&) override {}
  void clear() override {}
  AppResult<AwsCredentials> get_credentials(const StopToken*) override {
    using namespace std::chrono;
    return *AwsCredentials::create("AKID", "secret", "session", "ap-northeast-1", sys_days{2100y / 1 / 1});
  }
};

}  // namespace tarvo::bench
