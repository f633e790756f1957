#include "usecase/repository/internal_api_repository.hpp"

#include "usecase/repository/service_request.hpp"
#include "util/log.hpp"
#include "util/strict_json.hpp"
#include "util/utf8.hpp"

namespace tarvo {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("usecase::repository::internal_api_repository"); }

AppError status_error(int status) {
  switch (status) {
    case 400:
      return ErrorKind::ErrValidation;
    case 401:
    case 403:
      return ErrorKind::ErrUnlink;
    case 404:
      return ErrorKind::WarningHttpNotFound;
    default:
      return status >= 500 && status <= 599 ? ErrorKind::ErrServer : ErrorKind::ErrCommunication;
  }
}

// Sends the request; a request without an answer, or with an answer outside 2xx, is logged under
// the call's name and mapped to its kind.
AppResult<http::Response> exchange(http::HttpClient& client, const http::Request& request, std::string_view call) {
  auto response = client.send(request);
  if (!response) {
    logger()->error("{} request failed: {}", call, response.error().text);
    return std::unexpected(no_response_error(response.error()));
  }
  if (!response->is_success()) {
    logger()->error("{} failed with status: {}", call, http::status_text(response->status));
    return std::unexpected(status_error(response->status));
  }
  return std::move(*response);
}

}  // namespace

std::string region_code(std::string_view region) {
  if (region == "eu-west-1") return "0";
  if (region == "ap-northeast-1") return "1";
  if (region == "us-east-1") return "2";
  if (region == "ap-southeast-1") return "3";
  return std::string(region);
}

ServiceInternalApiRepository::ServiceInternalApiRepository(std::shared_ptr<http::HttpClient> client,
                                                           std::string api_endpoint, OsVersionSource os_version)
    : client_(std::move(client)), api_endpoint_(std::move(api_endpoint)), os_version_(std::move(os_version)) {}

AppResult<BucketInfo> ServiceInternalApiRepository::get_bucket_info(const std::string& id_token) {
  if (id_token.empty()) return fail(ErrorKind::ErrValidation);
  const http::Request request(http::Method::Get, service_url(api_endpoint_, "getBucketInfo"),
                              {{"Content-Type", "application/json"},
                               {"User-Agent", header_value(service_user_agent_for(os_version_()))},
                               {"userid", header_value(id_token)}});
  const auto response = exchange(*client_, request, "get_bucket_info");
  if (!response) return std::unexpected(response.error());
  auto info = bucket_info_from_json(utf8::encode(utf8::decode_lossy(response->body)));
  if (!info) {
    logger()->error("get_bucket_info JSON parse failed: {}", info.error());
    return fail(ErrorKind::ErrServer);
  }
  return std::move(*info);
}

AppResult<void> ServiceInternalApiRepository::send_download_completion_notice(const BucketInfo& bucket_info,
                                                                              const std::string& id_token) {
  if (id_token.empty()) return fail(ErrorKind::ErrValidation);
  const http::Request request(http::Method::Post, service_url(api_endpoint_, "vo/downloadCompletionNotice"),
                              {{"Content-Type", "application/json"},
                               {"User-Agent", header_value(service_user_agent_for(os_version_()))},
                               {"X-Zelk-User-Region", header_value(region_code(bucket_info.region))}},
                              "{\"idToken\":" + json::quote(id_token) + "}");
  if (const auto response = exchange(*client_, request, "send_download_completion_notice"); !response) {
    return std::unexpected(response.error());
  }
  logger()->info("Download completion notice sent for region: {}", bucket_info.region);
  return {};
}

}  // namespace tarvo
