#pragma once
// Temporary AWS credentials from STS's AssumeRoleWithWebIdentity.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/build_settings.hpp"
#include "usecase/repository/sts_credentials_provider.hpp"
#include "util/s3/signed_transport.hpp"

namespace tarvo {

// AssumeRoleWithWebIdentity as an unsigned form POST: the identity token is the proof, no AWS
// credentials of our own are involved. Transient failures are repeated as the storage requests'
// are: one overloaded moment of STS must not fail a sign-in.
class WebIdentityStsCredentialsProvider final : public StsCredentialsProvider {
 public:
  static constexpr std::string_view kRoleSessionName = "zarorarodozevuv";
  // The whole exchange, besides the HTTP client's connect and stall limits.
  static constexpr std::chrono::milliseconds kRequestTimeout{std::chrono::seconds(30)};

  // `endpoint_pattern`: the STS origin ("scheme://host[:port]"), "{region}" standing for the
  // storage region.
  // `transport`: the HTTP layer, the retry policy with its pauses and the clock (no signing here).
  WebIdentityStsCredentialsProvider(s3::AwsTransport transport,
                                    std::string endpoint_pattern = build_settings::kStsEndpointPattern,
                                    std::string role_arn = build_settings::kStsRoleArn,
                                    std::chrono::milliseconds request_timeout = kRequestTimeout);

  void set_id_token(const std::string& id_token) override;
  void set_bucket_info(const BucketInfo& bucket_info) override;
  void clear() override;
  [[nodiscard]] AppResult<AwsCredentials> get_credentials(const StopToken* stop) override;

 private:
  // One AssumeRoleWithWebIdentity under way; the callers that came meanwhile wait for its outcome.
  struct Refresh {
    std::uint64_t token_generation = 0;
    // Set under mutex_ before `done`.
    std::optional<AppResult<AwsCredentials>> outcome;
    // The caller's own stop ended the call: the outcome is nobody else's.
    bool abandoned = false;
    std::atomic<bool> done{false};
    // The stop tokens the waiters wait on, woken once `done` is set.
    std::vector<const StopToken*> waiters;
  };

  [[nodiscard]] AppResult<AwsCredentials> assume_role(const std::string& id_token, const std::string& region,
                                                      const StopToken* stop) const;
  // Waits for the refresh under way; none when this caller must look again (the refresh was
  // abandoned). ErrRetry when `stop` ended the wait first. `refresh` is held by value: refresh_
  // lets go of it when it ends.
  [[nodiscard]] std::optional<AppResult<AwsCredentials>> wait_for(std::shared_ptr<Refresh> refresh,
                                                                  const StopToken* stop,
                                                                  std::unique_lock<std::mutex>& lock);

  s3::AwsTransport transport_;
  std::string endpoint_pattern_;
  std::string role_arn_;
  std::chrono::milliseconds request_timeout_;

  // Held only to read or replace the values below, never across a request.
  std::mutex mutex_;
  std::optional<std::string> id_token_;
  std::optional<std::string> region_;
  std::optional<AwsCredentials> credentials_;
  // Changes whenever the token changes or is cleared, so that credentials fetched with an earlier
  // token (or before a sign-out) are never cached.
  std::uint64_t token_generation_ = 0;
  // The refresh under way, if any: only one at a time per token (when the credentials expire,
  // every worker and each of its metadata readers would ask at once).
  std::shared_ptr<Refresh> refresh_;
};

}  // namespace tarvo
