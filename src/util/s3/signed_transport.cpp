/*
 * Turns an endpoint pattern and a region into a checked origin, and sends requests there with a
 * fresh signature for each attempt. send_signed wraps the signing in a callback and hands it to
 * send_with_retries, so the retry loop knows nothing of signatures. The signed host text and the
 * URL both come from the same Endpoint, which keeps them in agreement. The pointers in
 * AwsTransport are dereferenced unchecked and must be set before a send.
 */
#include "util/s3/signed_transport.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace tarvo::s3 {
namespace {

// The set has no '@', '/', '?' or '[', so a host that passes cannot carry a user part, a path, a
// query or a bracketed IPv6 address.
bool is_host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

std::string_view method_name(http::Method method) {
  switch (method) {
    case http::Method::Get:
      return "GET";
    case http::Method::Head:
      return "HEAD";
    case http::Method::Post:
      return "POST";
    case http::Method::Put:
      return "PUT";
    case http::Method::Delete:
      return "DELETE";
  }
  // Reached only for a value that no case names.
  return "GET";
}

}  // namespace

std::string Endpoint::origin() const { return fmt::format("{}://{}", scheme, host_header()); }

std::string Endpoint::host_header() const { return port ? fmt::format("{}:{}", host, *port) : host; }

bool is_region_name(std::string_view region) {
  return !region.empty() && std::ranges::all_of(region, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

TextResult<Endpoint> resolve_endpoint(std::string_view pattern, std::string_view region) {
  // Checked before the substitution, so that a region cannot bring a '.', ':' or '/' into the
  // host.
  if (!is_region_name(region)) return std::unexpected(fmt::format("invalid region name \"{}\"", region));
  std::string text(pattern);
  constexpr std::string_view kPlaceholder = "{region}";
  for (auto at = text.find(kPlaceholder); at != std::string::npos; at = text.find(kPlaceholder, at + region.size())) {
    text.replace(at, kPlaceholder.size(), region);
  }

  Endpoint endpoint;
  std::string_view rest = text;
  if (rest.starts_with("https://")) {
    endpoint.scheme = "https";
  } else if (rest.starts_with("http://")) {
    endpoint.scheme = "http";
  } else {
    return std::unexpected(fmt::format("endpoint \"{}\" is not an http or https origin", text));
  }
  rest.remove_prefix(endpoint.scheme.size() + 3);
  // Only one slash is dropped; a second one stays and fails the host or the port check below.
  if (rest.ends_with('/')) rest.remove_suffix(1);

  const auto colon = rest.find(':');
  const std::string_view host = rest.substr(0, colon);
  if (host.empty() || !std::ranges::all_of(host, is_host_character)) {
    return std::unexpected(fmt::format("endpoint \"{}\" has no plain host name", text));
  }
  endpoint.host = std::string(host);
  if (colon != std::string_view::npos) {
    const std::string_view port_text = rest.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The whole text must be a number: "80x" stops early, an empty port fails to parse, and 65536
    // fits `unsigned` but not a port.
    if (error != std::errc{} || end != port_text.data() + port_text.size() || port == 0 || port > 65535) {
      return std::unexpected(fmt::format("endpoint \"{}\" has an invalid port", text));
    }
    const unsigned default_port = endpoint.scheme == "https" ? 443 : 80;
    if (port != default_port) endpoint.port = static_cast<std::uint16_t>(port);
  }
  return endpoint;
}

http::HttpResult send_with_retries(const AwsTransport& transport, const std::function<http::Request()>& make_request,
                                   const http::BodySink* sink) {
  for (int attempt = 1;; ++attempt) {
    const http::Request request = make_request();
    http::HttpResult outcome = sink ? transport.http->send_streaming(request, *sink) : transport.http->send(request);
    if (!is_transient_failure(outcome, sink ? BodyDelivery::Streamed : BodyDelivery::InMemory)) return outcome;
    const auto pause = transport.retry_policy->pause_before_next(attempt);
    if (!pause) return outcome;
    // An interrupted pause ends the loop with the outcome already in hand, not with another
    // attempt.
    if (!transport.sleeper->sleep_for(*pause, request.abort)) return outcome;
  }
}

http::HttpResult send_signed(const AwsTransport& transport, const SignedCall& call,
                             const aws::SigningCredentials& credentials, const aws::SigningScope& scope,
                             const http::BodySink* sink) {
  aws::RequestToSign to_sign{.method = std::string(method_name(call.method)),
                             .host = call.endpoint.host_header(),
                             .path = call.path,
                             .query = call.query,
                             .headers = call.headers,
                             .payload = call.body};
  // Signed anew for each attempt: the signature carries the time.
  return send_with_retries(
      transport,
      [&] {
        const aws::SignedRequest signed_request =
            aws::sign_request(to_sign, credentials, scope, transport.clock->now());
        http::Request request;
        request.method = call.method;
        // The signer's target is used rather than call.path, so that what is sent is the encoded
        // form that was signed.
        request.url = call.endpoint.origin() + signed_request.target;
        // The signature covers the path as written: folding "/a/../b" into "/b" on the way would
        // make the server compute a different one.
        request.path_as_is = true;
        for (const auto& [name, value] : call.headers) request.headers.push_back({name, value});
        for (const auto& [name, value] : signed_request.headers) request.headers.push_back({name, value});
        request.body = call.body;
        request.abort = call.abort;
        return request;
      },
      sink);
}

}  // namespace tarvo::s3
