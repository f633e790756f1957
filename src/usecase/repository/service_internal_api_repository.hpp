#pragma once
// The service's web API for the calls outside the token life cycle.
#include <memory>
#include <string>
#include <string_view>

#include "usecase/repository/internal_api_repository.hpp"
#include "usecase/repository/service_request.hpp"
#include "util/http_client.hpp"

namespace tarvo {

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
