#pragma once
// AWS Signature Version 4 for requests sent in the Authorization header.
//
// The canonical URI is the path with each segment percent-encoded once (RFC 3986: every byte
// but A-Z a-z 0-9 - . _ ~ and the separating "/" becomes %XX), with no normalisation of "." or
// empty segments: that is what S3 expects for object keys. Other services define the canonical
// URI as the already-encoded path encoded a second time; the two rules agree for the "/" path
// that STS and CloudWatch Logs use, which is all this program sends to them. Signing a request
// with another path for a non-S3 service would need the double encoding.
//
// S3 also requires the x-amz-content-sha256 header (the body's SHA-256); it is added for the
// service "s3" only, as other services neither need nor document it.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::aws {

// A header or query parameter: name and value.
using NameValue = std::pair<std::string, std::string>;

struct SigningCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty: long-term credentials, no x-amz-security-token
};

struct RequestToSign {
  std::string method{};  // "GET", "HEAD", "POST", ...
  // The Host header exactly as sent: the host name, plus ":port" when the port is not the
  // scheme's default (as curl writes it).
  std::string host{};
  std::string path;                  // decoded, beginning with "/": "/bucket/images/a+b 1.jpg"
  std::vector<NameValue> query{};    // decoded names and values, any order
  std::vector<NameValue> headers{};  // further headers to sign (content-type, x-amz-target, ...)
  std::string_view payload{};        // the body; empty for GET and HEAD
};

struct SignedRequest {
  // The request target to send: the encoded path and, when there is a query, "?" and the
  // encoded query in canonical order. Sending anything else breaks the signature.
  std::string target;
  // Headers to send besides RequestToSign::headers: host, x-amz-date, x-amz-content-sha256
  // (S3), x-amz-security-token (with a session token) and authorization, in this order.
  std::vector<NameValue> headers;
};

struct SigningScope {
  std::string region;   // "ap-northeast-1"
  std::string service;  // "s3", "sts", "logs"
};

// Signs the request as of `now` (whole seconds count; the fraction is dropped).
SignedRequest sign_request(const RequestToSign& request, const SigningCredentials& credentials,
                           const SigningScope& scope, std::chrono::system_clock::time_point now);

// RFC 3986 encoding of one query name or value, or of a path with its "/" kept.
std::string encode_query_component(std::string_view text);
std::string encode_path(std::string_view path);

// The query in canonical form: each name and value encoded, pairs sorted by encoded name, then
// by encoded value, joined with "&" ("name=value"; an empty value keeps its "=").
std::string canonical_query(const std::vector<NameValue>& query);

// "20240501T123456Z".
std::string amz_date(std::chrono::system_clock::time_point time);

}  // namespace tarvo::aws
