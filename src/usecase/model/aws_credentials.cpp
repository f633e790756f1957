/*
 * Makes sets of temporary credentials that are checked once, at creation, and tells when a set is
 * too close to its expiry to use. With a private default constructor and no setters, create is the
 * one place where the field rules are enforced.
 */
#include "usecase/model/aws_credentials.hpp"

namespace tarvo {

TextResult<AwsCredentials> AwsCredentials::create(std::string access_key_id, std::string secret_access_key,
                                                  std::string session_token, std::string region,
                                                  TimePoint expires_at) {
  if (access_key_id.empty()) return std::unexpected("access_key_id is empty");
  if (secret_access_key.empty()) return std::unexpected("secret_access_key is empty");
  if (session_token.empty()) return std::unexpected("session_token is empty");
  if (region.empty()) return std::unexpected("region is empty");
  // Whole Unix seconds must be positive.
  if (std::chrono::floor<std::chrono::seconds>(expires_at).time_since_epoch().count() <= 0) {
    // Rounding down makes 0.9 seconds after the epoch count as 0, which is refused; 1 second
    // passes.
    return std::unexpected("expires_at is invalid");
  }
  AwsCredentials credentials;
  credentials.access_key_id_ = std::move(access_key_id);
  credentials.secret_access_key_ = std::move(secret_access_key);
  credentials.session_token_ = std::move(session_token);
  credentials.region_ = std::move(region);
  credentials.expires_at_ = expires_at;
  return credentials;
}

bool AwsCredentials::is_expired(std::chrono::system_clock::time_point now) const {
  // With the 300-second margin, an expiry at 12:05:00 counts as expired from 12:00:00 on, because
  // equality is included.
  return expires_at_ <= now + kCredentialsRenewalMargin;
}

}  // namespace tarvo
