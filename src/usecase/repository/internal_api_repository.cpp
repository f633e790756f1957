#include "usecase/repository/service_internal_api_repository.hpp"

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
// the call's name and mapped to its kind. A 2xx answer whose body broke off is still an answer: its
// body is then the failure's text, for the caller that reads the body to report.
[[nodiscard]] AppResult<TextResult<std::string>> exchange(http::HttpClient& client, const http::Request& request,
                                                          std::string_view call) {
  auto response = client.send(request);
  // The status decides as soon as the answer's headers have arrived, whatever became of the body.
  const int status = response ? response->status : response.error().status;
  if (status == 0) {
    logger()->error("{} request failed: {}", call, response.error().text);
    return std::unexpected(no_response_error(response.error()));
  }
  if (status < 200 || status > 299) {
    logger()->error("{} failed with status: {}", call, http::status_text(status));
    return std::unexpected(status_error(status));
  }
  if (!response) return TextResult<std::string>(std::unexpected(std::move(response.error().text)));
  return TextResult<std::string>(std::move(response->body));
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
  const auto body = exchange(*client_, request, "get_bucket_info");
  if (!body) return std::unexpected(body.error());
  if (!*body) {
    logger()->error("get_bucket_info response read failed: {}", body->error());
    return fail(ErrorKind::ErrServer);
  }
  auto info = bucket_info_from_json(utf8::encode(utf8::decode_lossy(**body)));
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
  // The answer's body is not read: a 2xx status is the whole acknowledgement.
  if (const auto answer = exchange(*client_, request, "send_download_completion_notice"); !answer) {
    return std::unexpected(answer.error());
  }
  logger()->info("Download completion notice sent for region: {}", bucket_info.region);
  return {};
}

}  // namespace tarvo
