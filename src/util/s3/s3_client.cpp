/*
 * Performs S3 list, head and get requests and sorts whatever goes wrong into the stages of
 * S3Failure. Each operation goes through send, which has locate choose host and path, passes the
 * signed call to the transport and lets only 2xx answers through. The operation then reads the
 * body as XML or the headers as an ObjectHead. The client's settings and transport are not changed
 * by a call. Code that builds an S3Failure must fill the member belonging to its stage, because
 * describe and failed_in_body dereference it unchecked.
 */
#include "util/s3/s3_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace tarvo::s3 {
namespace {

constexpr std::string_view kMetadataPrefix = "x-amz-meta-";

// A bucket name that can be the first label of a host name under a wildcard certificate.
bool is_host_label_bucket(std::string_view bucket) {
  // Dots are refused because a wildcard certificate name covers a single label: "my-bucket" can
  // become part of the host, while "my.bucket" has to be addressed by path.
  return bucket.size() >= 3 && bucket.size() <= 63 &&
         std::ranges::all_of(bucket,
                             [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }) &&
         bucket.front() != '-' && bucket.back() != '-';
}

// Changes A to Z only and ignores the locale; 32 is the ASCII distance from 'A' (65) to 'a' (97).
std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return lower;
}

ObjectHead read_head(const http::Response& answer) {
  ObjectHead head;
  for (const auto& [name, value] : answer.headers) {
    // Header names are case-insensitive in HTTP, so the prefix is compared in lower case:
    // "X-Amz-Meta-Owner" is stored as "owner". When names coincide after lowering, emplace keeps
    // the first value.
    const std::string lower = lower_ascii(name);
    if (lower.starts_with(kMetadataPrefix)) head.metadata.emplace(lower.substr(kMetadataPrefix.size()), value);
  }
  if (const auto length = answer.header("Content-Length")) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
    // The whole value must be a non-negative number that fits 64 bits. For "12x" or an overflowing
    // length content_length stays empty, and the call still succeeds.
    if (error == std::errc{} && end == length->data() + length->size() && value >= 0) head.content_length = value;
  }
  return head;
}

S3Failure construction_failure(std::string text) {
  return S3Failure{.stage = S3Failure::Stage::Construction, .text = std::move(text), .transport = {}, .answer = {}};
}

}  // namespace

aws::RequestFailure S3Failure::describe() const {
  // Relies on send and list_objects_v2 having set transport for Transport, and answer for the two
  // answer stages. The return after the switch covers a value outside the enumeration.
  switch (stage) {
    case Stage::Construction:
      return aws::construction_failure(text);
    case Stage::Transport:
      return aws::describe_failed_request(std::unexpected(*transport));
    case Stage::ErrorAnswer:
      return aws::describe_failed_request(*answer);
    case Stage::UnreadableAnswer:
      return aws::unreadable_response(answer->status, text);
  }
  return aws::construction_failure(text);
}

bool S3Failure::failed_in_body() const {
  // A transport failure that carries a 2xx status means the headers had arrived before the
  // transfer broke. An error answer such as 404 has a different stage and gives false.
  return stage == Stage::Transport && transport->status >= 200 && transport->status <= 299;
}

S3Client::S3Client(S3ClientSettings settings, AwsTransport transport)
    : settings_(std::move(settings)), transport_(std::move(transport)) {}

TextResult<S3Client::Location> S3Client::locate(const std::string& bucket, const std::string& key) const {
  // A slash would shift the boundary between bucket and key in a path-style address: bucket "a/b"
  // with key "c" would read as bucket "a" with key "b/c".
  if (bucket.empty() || bucket.find('/') != std::string::npos) {
    return std::unexpected(fmt::format("invalid bucket name \"{}\"", bucket));
  }
  // An empty key addresses the bucket itself, which is what listing needs. The key is joined as
  // given, without any escaping at this point.
  const std::string object_path = key.empty() ? "" : "/" + key;
  if (!settings_.endpoint_pattern.empty()) {
    auto endpoint = resolve_endpoint(settings_.endpoint_pattern, settings_.region);
    if (!endpoint) return std::unexpected(endpoint.error());
    return Location{std::move(*endpoint), "/" + bucket + object_path};
  }
  if (is_host_label_bucket(bucket)) {
    // The doubled braces come out of fmt::format as a literal "{region}", which resolve_endpoint
    // then receives together with the region. For bucket "my-bucket" and key "a/b" the path is
    // "/a/b"; the path-style branches give "/my-bucket/a/b".
    auto endpoint = resolve_endpoint(fmt::format("https://{}.s3.{{region}}.amazonaws.com", bucket), settings_.region);
    if (!endpoint) return std::unexpected(endpoint.error());
    return Location{std::move(*endpoint), object_path.empty() ? "/" : object_path};
  }
  auto endpoint = resolve_endpoint("https://s3.{region}.amazonaws.com", settings_.region);
  if (!endpoint) return std::unexpected(endpoint.error());
  return Location{std::move(*endpoint), "/" + bucket + object_path};
}

S3Result<http::Response> S3Client::send(http::Method method, const std::string& bucket, const std::string& key,
                                        std::vector<aws::NameValue> query, const http::BodySink* sink,
                                        const StopToken* abort) const {
  auto location = locate(bucket, key);
  if (!location) return std::unexpected(construction_failure(location.error()));
  // The region used to resolve the endpoint also goes into the signing scope, so both come from
  // the same setting.
  SignedCall call{.method = method,
                  .endpoint = std::move(location->endpoint),
                  .path = std::move(location->path),
                  .query = std::move(query),
                  .headers = {},
                  .body = {},
                  .abort = abort};
  http::HttpResult outcome =
      send_signed(transport_, call, settings_.credentials, aws::SigningScope{settings_.region, "s3"}, sink);
  if (!outcome) {
    return std::unexpected(S3Failure{
        .stage = S3Failure::Stage::Transport, .text = {}, .transport = std::move(outcome.error()), .answer = {}});
  }
  // A transport success only means that a complete answer arrived; a 403 or 404 gets this far and
  // is turned into a failure together with its whole answer.
  if (!outcome->is_success()) {
    return std::unexpected(
        S3Failure{.stage = S3Failure::Stage::ErrorAnswer, .text = {}, .transport = {}, .answer = std::move(*outcome)});
  }
  return std::move(*outcome);
}

S3Result<ListObjectsPage> S3Client::list_objects_v2(const ListObjectsV2Params& params, const StopToken* abort) const {
  // One call fetches one page. The prefix is sent even when empty, whereas the optional parameters
  // are left out unless set. To go on, the caller passes the page's token back as
  // continuation_token.
  std::vector<aws::NameValue> query{{"list-type", "2"}, {"prefix", params.prefix}};
  if (params.delimiter) query.emplace_back("delimiter", *params.delimiter);
  if (params.start_after) query.emplace_back("start-after", *params.start_after);
  if (params.continuation_token) query.emplace_back("continuation-token", *params.continuation_token);

  auto answer = send(http::Method::Get, params.bucket, "", std::move(query), nullptr, abort);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto page = parse_list_objects_v2(answer->body);
  if (!page) {
    // The answer is kept beside the parser's text because describe reports its status as well.
    return std::unexpected(S3Failure{.stage = S3Failure::Stage::UnreadableAnswer,
                                     .text = std::move(page.error()),
                                     .transport = {},
                                     .answer = std::move(*answer)});
  }
  return std::move(*page);
}

S3Result<ObjectHead> S3Client::head_object(const std::string& bucket, const std::string& key,
                                           const StopToken* abort) const {
  // Without this check the empty key would make locate address the bucket, and the request would
  // ask about the bucket instead of an object.
  if (key.empty()) return std::unexpected(construction_failure("empty object key"));
  auto answer = send(http::Method::Head, bucket, key, {}, nullptr, abort);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_head(*answer);
}

S3Result<ObjectHead> S3Client::get_object(const std::string& bucket, const std::string& key,
                                          const http::BodySink& sink, const StopToken* abort) const {
  // An empty key would turn this into a GET on the bucket, whose answer is not an object's
  // content.
  if (key.empty()) return std::unexpected(construction_failure("empty object key"));
  auto answer = send(http::Method::Get, bucket, key, {}, &sink, abort);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_head(*answer);
}

}  // namespace tarvo::s3
