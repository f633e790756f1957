#pragma once
// One set of temporary AWS credentials, for the region of the user's storage.
#include <chrono>
#include <string>

#include "util/app_error.hpp"

namespace tarvo {

// Credentials are used only while they expire more than this far in the future.
inline constexpr std::chrono::seconds kCredentialsRenewalMargin{300};

class AwsCredentials {
 public:
  using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

  // Checks, in this order: the four texts are not empty, and the expiry lies after the Unix epoch.
  [[nodiscard]] static TextResult<AwsCredentials> create(std::string access_key_id, std::string secret_access_key,
                                                         std::string session_token, std::string region,
                                                         TimePoint expires_at);

  const std::string& access_key_id() const { return access_key_id_; }
  const std::string& secret_access_key() const { return secret_access_key_; }
  const std::string& session_token() const { return session_token_; }
  const std::string& region() const { return region_; }
  TimePoint expires_at() const { return expires_at_; }

  // True when the credentials expire within the renewal margin of `now`, or have expired.
  bool is_expired(std::chrono::system_clock::time_point now) const;

  // All five fields, the expiry to the nanosecond.
  bool operator==(const AwsCredentials&) const = default;

 private:
  AwsCredentials() = default;

  std::string access_key_id_;
  std::string secret_access_key_;
  std::string session_token_;
  std::string region_;
  TimePoint expires_at_{};
};

}  // namespace tarvo
