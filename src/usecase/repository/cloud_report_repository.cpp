/*
 * Builds the usage record of a download run and sends it as one signed PutLogEvents call. The
 * record is nested as text: its JSON becomes the message of an inner document, and that document
 * becomes the message of the request body, both wrapped by the same function. The user is taken
 * from the token first, so a bad token ends the report before credentials are asked for. The
 * credentials then supply the region for both the endpoint and the signature.
 */
#include "usecase/repository/cloud_watch_report_repository.hpp"

#include <nlohmann/json.hpp>

#include "config/build_settings.hpp"
#include "usecase/repository/credential_repository.hpp"
#include "usecase/repository/service_request.hpp"

namespace tarvo {
namespace {

using namespace std::chrono;

std::int64_t unix_milliseconds(system_clock::time_point time) {
  // The cast cuts off fractions: 1999.6 ms gives 1999.
  return duration_cast<milliseconds>(time.time_since_epoch()).count();
}

// Compact, members in byte order of their names (nlohmann::json keeps objects in a std::map),
// non-ASCII characters as UTF-8.
std::string compact(const nlohmann::json& value) {
  // With `replace`, invalid UTF-8 becomes U+FFFD; the library's default handler would throw
  // instead.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string usage_record_json(const UsageRecord& record) {
  return compact({{"DownloadSuccess", record.download_success},
                  {"EndDate", record.end_date_ms},
                  {"Information", record.download_with_metadata ? "expand" : "original"},
                  {"OS", "Windows"},
                  {"StartDate", record.start_date_ms},
                  {"UUID", record.uuid},
                  {"Version", kServiceAppVersion}});
}

std::string usage_message_document(std::string_view record_json, std::int64_t timestamp_ms) {
  // The record goes in as a JSON string, not as an object, so its quotes are escaped, and escaped
  // once more when the result is wrapped again. array() makes a list of one event, while the inner
  // pairs, each starting with a string, become an object.
  return compact({{"logEvents", nlohmann::json::array({{{"message", record_json}, {"timestamp", timestamp_ms}}})},
                  {"logGroupName", kUsageLogGroup},
                  {"logStreamName", kUsageLogStream}});
}

CloudWatchReportSettings CloudWatchReportSettings::from_build() {
  return {.logs_endpoint_pattern = build_settings::kLogsEndpointPattern};
}

CloudWatchReportRepository::CloudWatchReportRepository(std::shared_ptr<StsCredentialsProvider> credentials_provider,
                                                       s3::AwsTransport transport, CloudWatchReportSettings settings)
    : credentials_provider_(std::move(credentials_provider)),
      transport_(std::move(transport)),
      settings_(std::move(settings)) {}

AppResult<void> CloudWatchReportRepository::report_download_completion(const std::string& id_token,
                                                                       system_clock::time_point start,
                                                                       std::uint64_t count,
                                                                       bool download_with_metadata) {
  // One reading serves both EndDate and the inner document's timestamp, so the two agree.
  const system_clock::time_point now = transport_.clock->now();
  auto subject = jwt_subject(id_token);
  if (!subject) return fail(ErrorKind::ErrLinkInvalid);

  const std::string record = usage_record_json({.download_success = count,
                                                .end_date_ms = unix_milliseconds(now),
                                                .download_with_metadata = download_with_metadata,
                                                .start_date_ms = unix_milliseconds(start),
                                                .uuid = std::move(*subject)});
  const std::string message = usage_message_document(record, unix_milliseconds(now));

  // get_credentials takes no token, so the provider must be given this one first.
  credentials_provider_->set_id_token(id_token);
  auto credentials = credentials_provider_->get_credentials(nullptr);
  if (!credentials) return std::unexpected(credentials.error());

  // Every failure of the request itself is ErrServer, an endpoint that cannot be formed included.
  auto endpoint = s3::resolve_endpoint(settings_.logs_endpoint_pattern, credentials->region());
  if (!endpoint) return fail(ErrorKind::ErrServer);
  // The event's own time is read again now, so it is never before the record's EndDate.
  const s3::SignedCall call{
      .method = http::Method::Post,
      .endpoint = std::move(*endpoint),
      .path = "/",
      .query = {},
      .headers = {{"content-type", "application/x-amz-json-1.1"}, {"x-amz-target", "Logs_20140328.PutLogEvents"}},
      .body = usage_message_document(message, unix_milliseconds(transport_.clock->now()))};
  // AWS checks the region and service name in a signature, so the region here must be the one the
  // endpoint was formed with. Temporary credentials also need their session token sent along.
  const http::HttpResult answer = s3::send_signed(
      transport_, call, {credentials->access_key_id(), credentials->secret_access_key(), credentials->session_token()},
      {credentials->region(), "logs"});
  // The first test catches a call without a usable response, the second an HTTP status other than
  // success.
  if (!answer || !answer->is_success()) return fail(ErrorKind::ErrServer);
  return {};
}

}  // namespace tarvo
