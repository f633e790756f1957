#pragma once
// The service calls outside the token life cycle: where the user's storage lies, and the notice
// that a download run has stored images. Both are authenticated by the identity token and keep no
// state; what a failure means is the caller's decision.
#include <memory>
#include <string>
#include <string_view>

#include "usecase/model/bucket_info.hpp"
#include "usecase/repository/service_request.hpp"
#include "util/app_error.hpp"
#include "util/http_client.hpp"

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

// The one-character code the service expects for the four regions it knows; any other region
// text unchanged.
std::string region_code(std::string_view region);

class ServiceInternalApiRepository final : public InternalApiRepository {
 public:
  // `api_endpoint`: the origin of the service's web API.
  ServiceInternalApiRepository(std::shared_ptr<http::HttpClient> client, std::string api_endpoint,
                               OsVersionSource os_version);

  [[nodiscard]] AppResult<BucketInfo> get_bucket_info(const std::string& id_token) override;
  [[nodiscard]] AppResult<void> send_download_completion_notice(const BucketInfo& bucket_info,
                                                                const std::string& id_token) override;

 private:
  std::shared_ptr<http::HttpClient> client_;
  std::string api_endpoint_;
  OsVersionSource os_version_;
};

}  // namespace tarvo
