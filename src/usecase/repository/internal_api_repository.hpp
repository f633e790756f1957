#pragma once
// The service calls outside the token life cycle: where the user's storage lies, and the notice
// that a download run has stored images. Both are authenticated by the identity token and keep no
// state; what a failure means is the caller's decision.
#include <string>

#include "usecase/model/bucket_info.hpp"
#include "util/app_error.hpp"

namespace tarvo {

class InternalApiRepository {
 public:
  virtual ~InternalApiRepository() = default;
  // The user's storage location. ErrValidation without a request for an empty token.
  [[nodiscard]] virtual AppResult<BucketInfo> get_bucket_info(const std::string& id_token) = 0;
  // Tells the service that a run stored images in the given storage. ErrValidation without a
  // request for an empty token.
  [[nodiscard]] virtual AppResult<void> send_download_completion_notice(const BucketInfo& bucket_info,
                                                                        const std::string& id_token) = 0;
};

}  // namespace tarvo
