#pragma once
// Temporary AWS credentials for the user's storage, obtained from STS with the service's identity
// token and kept until shortly before they expire.
#include <string>

#include "usecase/model/aws_credentials.hpp"
#include "util/app_error.hpp"
#include "util/clock.hpp"

namespace tarvo {

struct BucketInfo;

class StsCredentialsProvider {
 public:
  virtual ~StsCredentialsProvider() = default;

  // Stores the identity token; a token that differs from the stored one drops the cached
  // credentials.
  virtual void set_id_token(const std::string& id_token) = 0;
  // Stores the storage location, whose region is the STS region and the credentials' region. The
  // cached credentials are kept.
  virtual void set_bucket_info(const BucketInfo& bucket_info) = 0;
  // Forgets the token, the cached credentials and the storage location (sign-out).
  virtual void clear() = 0;
  // The cached credentials while they are more than the renewal margin from expiry, else new ones
  // from STS, asked once for all callers at the time: the others wait for that answer. ErrUnlink,
  // without a request, when the token or the storage location is missing. Setting `stop` (may be
  // null) ends the request or the wait at once (a wait then fails with ErrRetry).
  [[nodiscard]] virtual AppResult<AwsCredentials> get_credentials(const StopToken* stop) = 0;
};

}  // namespace tarvo
