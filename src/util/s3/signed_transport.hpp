#pragma once
// Sending SigV4-signed requests to an AWS service endpoint through the HTTP layer, with the retry
// policy applied. Shared by the S3 and CloudWatch Logs clients.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/app_error.hpp"
#include "util/aws/sigv4.hpp"
#include "util/clock.hpp"
#include "util/http_client.hpp"
#include "util/s3/retry_policy.hpp"

namespace tarvo::s3 {

// Where a service's requests go.
struct Endpoint {
  std::string scheme;  // "http" or "https"
  std::string host;    // a host name or an IPv4 address
  std::optional<std::uint16_t> port;

  std::string origin() const;       // "https://host" or "http://host:port"
  std::string host_header() const;  // "host" or "host:port", as the request's Host header
};

// A region name: lower-case ASCII letters, digits and "-", not empty. Region names come from the
// service and end up in host names, so nothing else may pass.
bool is_region_name(std::string_view region);

// The endpoint of `pattern` ("scheme://host[:port]", where "{region}" stands for the region, with
// no path, query or user part) for `region`. Fails with a text when the pattern or the region is
// not acceptable.
[[nodiscard]] TextResult<Endpoint> resolve_endpoint(std::string_view pattern, std::string_view region);

// What the clients share: the HTTP layer, the retry policy with its pauses, and the clock that
// dates the signatures.
struct AwsTransport {
  std::shared_ptr<http::HttpClient> http;
  std::shared_ptr<RetryPolicy> retry_policy;
  std::shared_ptr<Sleeper> sleeper;
  std::shared_ptr<Clock> clock;
};

struct SignedCall {
  http::Method method = http::Method::Get;
  Endpoint endpoint;
  std::string path = "/";               // decoded; the signer encodes it
  std::vector<aws::NameValue> query;    // decoded names and values
  std::vector<aws::NameValue> headers;  // signed and sent
  std::string body;
  // Ends the transfer and any pause before a repetition as soon as it is set; may be null.
  const StopToken* abort = nullptr;
};

// Sends the request that `make_request` builds for each attempt, repeating transient failures (see
// is_transient_failure) as the policy allows. With a sink, the body of a 2xx answer goes to it as
// it arrives. The result is the last attempt's outcome.
http::HttpResult send_with_retries(const AwsTransport& transport, const std::function<http::Request()>& make_request,
                                   const http::BodySink* sink = nullptr);

// Signs the call anew for each attempt and sends it, repeating transient failures (see
// is_transient_failure) as the policy allows. With a sink, the body of a 2xx answer goes to it
// as it arrives. The result is the last attempt's outcome.
http::HttpResult send_signed(const AwsTransport& transport, const SignedCall& call,
                             const aws::SigningCredentials& credentials, const aws::SigningScope& scope,
                             const http::BodySink* sink = nullptr);

}  // namespace tarvo::s3
