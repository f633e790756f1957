#pragma once
// Turns a failed request to S3 or STS into exactly one error kind, from its category, the
// service's error code, the HTTP status and the words of the transport error, in this order; all
// but the category are found by searching the failure's diagnostic text (request_failure.hpp).
//
// Every table is searched as plain substrings, rows in order, the first match deciding;
// case-sensitive on the unchanged text unless a table says it lower-cases the text. With
// `sts_codes` the STS error codes are recognised as well (STS calls; never for S3).
//
// All functions are pure: no state, no input or output, no logging.
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/app_error.hpp"
#include "util/aws/request_failure.hpp"

namespace tarvo::aws {

// The entry point. Construction failure: ErrUnexpected carrying the diagnostic text. Time-out:
// ErrRetry. Dispatch failure: classify_dispatch_failure. Response error: the status map on
// parse_http_status, ErrServer without a status. Service error: classify_service_error, else the
// status map on parse_http_status, else classify_error_text, else ErrServer.
AppError map_sdk_error(const RequestFailure& failure, bool sts_codes);

// The service error codes (case-sensitive):
//   NoSuchBucket, NoSuchKey, NotFound                                        -> WarningHttpNotFound
//   BadRequest, InvalidRequest, Unauthorized, AccessDenied, InvalidAccessKeyId,
//   SignatureDoesNotMatch                                                     -> ErrLinkInvalid
//   InternalServerError, InternalError, ServiceUnavailable, RequestTimeout, SlowDown -> ErrRetry
// and only with sts_codes:
//   InvalidIdentityToken, ExpiredToken                                        -> ErrLinkInvalid
//   PackedPolicyTooLarge, MalformedPolicyDocument                             -> ErrValidation
//   RegionDisabled, IDPCommunicationError, IDPRejectedClaim                   -> ErrServer
std::optional<AppError> classify_service_error(std::string_view text, bool sts_codes);

// The first piece of exactly three ASCII digits (pieces are cut at every other character) whose
// value lies in 100..599.
std::optional<std::uint16_t> parse_http_status(std::string_view text);

// 500 or 503: ErrRetry; other 5xx: ErrServer; 400 or 401: ErrLinkInvalid; 404:
// WarningHttpNotFound; anything else: ErrServer.
AppError classify_http_status(std::uint16_t status);

// Words of a service error that holds no code in force and no status:
//   NoSuchBucket, NoSuchKey, NotFound -> WarningHttpNotFound; AccessDenied, InvalidAccessKeyId,
//   SignatureDoesNotMatch -> ErrLinkInvalid; InvalidCertificate, CertificateInvalid ->
//   ErrCertificate; RequestTimeout, Timeout, ServiceUnavailable, SlowDown -> ErrRetry;
//   lower-cased "connection", "refused" -> ErrCommunication; then the STS codes as above.
std::optional<AppError> classify_error_text(std::string_view text, bool sts_codes);

// On the lower-cased text: "certificate", "tls" -> ErrCertificate; "timeout", "timed out" ->
// ErrRetry; "network", "dns", "unreachable", "host not found", "connection refused",
// "no internet" -> ErrOffline; nothing recognised: ErrServer.
AppError classify_dispatch_failure(std::string_view text);

}  // namespace tarvo::aws
