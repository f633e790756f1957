/*
 * Narrows a request failure to one error kind, going from its category to ever weaker evidence in
 * its diagnostic text. map_sdk_error picks the path; the text classifiers hand their own tables to
 * first_match, while parse_http_status and classify_http_status deal with numeric statuses. The
 * two classifiers for service errors return an empty optional when nothing matches, so that the
 * next source can be tried, and ErrServer is the last resort. The order of rows in a table shapes
 * the result as much as the order of the calls.
 */
#include "util/aws/error_classification.hpp"

#include <span>
#include <string>

#include "util/ascii.hpp"

namespace tarvo::aws {
namespace {

enum class Match : std::uint8_t { ExactCase, LowerCased };

// A needle marked LowerCased must itself be written in lower case, or it could never match.
struct Row {
  std::string_view needle;
  ErrorKind kind;
  bool sts_only = false;
  Match match = Match::ExactCase;
};

using enum ErrorKind;

// A text with two codes takes the kind of the higher row, wherever the codes stand in it:
// "AccessDenied: NotFound" gives WarningHttpNotFound.
constexpr Row kServiceErrorRows[] = {
    {"NoSuchBucket", WarningHttpNotFound},
    {"NoSuchKey", WarningHttpNotFound},
    {"NotFound", WarningHttpNotFound},
    {"BadRequest", ErrLinkInvalid},
    {"InvalidRequest", ErrLinkInvalid},
    {"Unauthorized", ErrLinkInvalid},
    {"AccessDenied", ErrLinkInvalid},
    {"InvalidAccessKeyId", ErrLinkInvalid},
    {"SignatureDoesNotMatch", ErrLinkInvalid},
    {"InternalServerError", ErrRetry},
    {"InternalError", ErrRetry},
    {"ServiceUnavailable", ErrRetry},
    {"RequestTimeout", ErrRetry},
    {"SlowDown", ErrRetry},
    {"InvalidIdentityToken", ErrLinkInvalid, true},
    {"ExpiredToken", ErrLinkInvalid, true},
    {"PackedPolicyTooLarge", ErrValidation, true},
    {"MalformedPolicyDocument", ErrValidation, true},
    {"RegionDisabled", ErrServer, true},
    {"IDPCommunicationError", ErrServer, true},
    {"IDPRejectedClaim", ErrServer, true},
};

constexpr Row kErrorTextRows[] = {
    {"NoSuchBucket", WarningHttpNotFound},
    {"NoSuchKey", WarningHttpNotFound},
    {"NotFound", WarningHttpNotFound},
    {"AccessDenied", ErrLinkInvalid},
    {"InvalidAccessKeyId", ErrLinkInvalid},
    {"SignatureDoesNotMatch", ErrLinkInvalid},
    {"InvalidCertificate", ErrCertificate},
    {"CertificateInvalid", ErrCertificate},
    {"RequestTimeout", ErrRetry},
    {"Timeout", ErrRetry},
    {"ServiceUnavailable", ErrRetry},
    {"SlowDown", ErrRetry},
    {"connection", ErrCommunication, false, Match::LowerCased},
    {"refused", ErrCommunication, false, Match::LowerCased},
    {"InvalidIdentityToken", ErrLinkInvalid, true},
    {"ExpiredToken", ErrLinkInvalid, true},
    {"PackedPolicyTooLarge", ErrValidation, true},
    {"MalformedPolicyDocument", ErrValidation, true},
    {"RegionDisabled", ErrServer, true},
    {"IDPCommunicationError", ErrServer, true},
    {"IDPRejectedClaim", ErrServer, true},
};

// Several of these words can meet in one message, so moving a row changes results: "TLS handshake
// timed out" is ErrCertificate by "tls", and "network timeout" is ErrRetry, not ErrOffline.
constexpr Row kDispatchRows[] = {
    {"certificate", ErrCertificate, false, Match::LowerCased},
    {"tls", ErrCertificate, false, Match::LowerCased},
    {"timeout", ErrRetry, false, Match::LowerCased},
    {"timed out", ErrRetry, false, Match::LowerCased},
    {"network", ErrOffline, false, Match::LowerCased},
    {"dns", ErrOffline, false, Match::LowerCased},
    {"unreachable", ErrOffline, false, Match::LowerCased},
    {"host not found", ErrOffline, false, Match::LowerCased},
    {"connection refused", ErrOffline, false, Match::LowerCased},
    {"no internet", ErrOffline, false, Match::LowerCased},
};

std::optional<ErrorKind> first_match(std::span<const Row> rows, std::string_view text, bool sts_codes) {
  const std::string lowered = ascii::to_lower(text);
  for (const Row& row : rows) {
    if (row.sts_only && !sts_codes) continue;
    // The view borrows one of the two texts without copying, so the lowered copy has to live
    // through the whole loop.
    const std::string_view haystack = row.match == Match::LowerCased ? std::string_view(lowered) : text;
    if (haystack.find(row.needle) != std::string_view::npos) return row.kind;
  }
  return std::nullopt;
}

AppError status_or_server_error(std::string_view text) {
  const auto status = parse_http_status(text);
  return status ? classify_http_status(*status) : AppError(ErrServer);
}

}  // namespace

AppError map_sdk_error(const RequestFailure& failure, bool sts_codes) {
  switch (failure.category) {
    case FailureCategory::Construction:
      return AppError::unexpected(failure.diagnostic);
    case FailureCategory::Timeout:
      return ErrRetry;
    case FailureCategory::Dispatch:
      return classify_dispatch_failure(failure.diagnostic);
    case FailureCategory::Response:
      return status_or_server_error(failure.diagnostic);
    case FailureCategory::Service:
      break;
  }
  // A named code outranks the status: "SlowDown" beside a 400 is ErrRetry, whereas the 400 alone
  // would be ErrLinkInvalid.
  if (auto kind = classify_service_error(failure.diagnostic, sts_codes)) return *kind;
  // A status that is found settles the kind, since classify_http_status has an answer for every
  // number; the words below count only without one.
  if (const auto status = parse_http_status(failure.diagnostic)) return classify_http_status(*status);
  if (auto kind = classify_error_text(failure.diagnostic, sts_codes)) return *kind;
  return ErrServer;
}

std::optional<AppError> classify_service_error(std::string_view text, bool sts_codes) {
  return first_match(kServiceErrorRows, text, sts_codes);
}

std::optional<std::uint16_t> parse_http_status(std::string_view text) {
  std::size_t start = 0;
  // The bound includes text.size(), where the piece is simply empty. Each round moves at least one
  // character on, so the loop ends.
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // The whole run of digits is measured, so longer numbers are not cut up: in "port 8080, status
    // 404" the run of four is passed over and 404 is returned.
    if (end - start == 3) {
      const int value = (text[start] - '0') * 100 + (text[start + 1] - '0') * 10 + (text[start + 2] - '0');
      // A value out of range, such as 999, does not end the search.
      if (value >= 100 && value <= 599) return static_cast<std::uint16_t>(value);
    }
    start = end + 1;  // past the character that ended the piece
  }
  return std::nullopt;
}

AppError classify_http_status(std::uint16_t status) {
  if (status == 500 || status == 503) return ErrRetry;
  // 500 and 503 have to be taken out above, as this test would claim them too; 502 and 504 end
  // here.
  if (status >= 500) return ErrServer;
  if (status == 400 || status == 401) return ErrLinkInvalid;
  if (status == 404) return WarningHttpNotFound;
  // 403 lands here as well; it takes a code such as AccessDenied in the text to make it
  // ErrLinkInvalid.
  return ErrServer;
}

std::optional<AppError> classify_error_text(std::string_view text, bool sts_codes) {
  return first_match(kErrorTextRows, text, sts_codes);
}

AppError classify_dispatch_failure(std::string_view text) {
  // The table has no STS rows, so the flag makes no difference here.
  return first_match(kDispatchRows, text, false).value_or(ErrServer);
}

}  // namespace tarvo::aws
