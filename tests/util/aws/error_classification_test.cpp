/*
 * Checks how the text of a failed AWS request is turned into an ErrorKind. The first tests take
 * the building blocks one at a time: two ordered word tables, a parser that finds an HTTP status
 * in free text, a map from status to kind, and a word search for failures to reach the server. The
 * MapSdkError tests then check how map_sdk_error picks among them by failure category, and in
 * which order it tries them for a service error. Many inputs match two rules on purpose, so
 * reordering rows or steps shows up here as a different kind.
 */
#include "util/aws/error_classification.hpp"

#include <gtest/gtest.h>

namespace tarvo::aws {
namespace {

using enum ErrorKind;

// One input with the kind expected when the STS codes are left out and when they are in force;
// nullopt means that no row matches, which leaves the decision to the caller.
struct TableRow {
  const char* text;
  std::optional<ErrorKind> without_sts;
  std::optional<ErrorKind> with_sts;
};

// Reduces a result to its kind while keeping "no match" as nullopt, so that it can be compared
// with a TableRow column. A text carried by the error is not compared.
std::optional<ErrorKind> kind_of(const std::optional<AppError>& error) {
  return error ? std::optional(error->kind()) : std::nullopt;
}

TEST(ClassifyServiceError, EveryRow) {
  const TableRow rows[] = {
      {"NoSuchBucket", WarningHttpNotFound, WarningHttpNotFound},
      {"NoSuchKey", WarningHttpNotFound, WarningHttpNotFound},
      {"NotFound", WarningHttpNotFound, WarningHttpNotFound},
      {"BadRequest", ErrLinkInvalid, ErrLinkInvalid},
      {"InvalidRequest", ErrLinkInvalid, ErrLinkInvalid},
      {"Unauthorized", ErrLinkInvalid, ErrLinkInvalid},
      {"AccessDenied", ErrLinkInvalid, ErrLinkInvalid},
      {"InvalidAccessKeyId", ErrLinkInvalid, ErrLinkInvalid},
      {"SignatureDoesNotMatch", ErrLinkInvalid, ErrLinkInvalid},
      {"InternalServerError", ErrRetry, ErrRetry},
      {"InternalError", ErrRetry, ErrRetry},
      {"ServiceUnavailable", ErrRetry, ErrRetry},
      {"RequestTimeout", ErrRetry, ErrRetry},
      {"SlowDown", ErrRetry, ErrRetry},
      {"InvalidIdentityToken", std::nullopt, ErrLinkInvalid},
      {"ExpiredToken", std::nullopt, ErrLinkInvalid},
      {"PackedPolicyTooLarge", std::nullopt, ErrValidation},
      {"MalformedPolicyDocument", std::nullopt, ErrValidation},
      {"RegionDisabled", std::nullopt, ErrServer},
      {"IDPCommunicationError", std::nullopt, ErrServer},
      {"IDPRejectedClaim", std::nullopt, ErrServer},
      // Case-sensitive, and words of the error-text table only are no codes here.
      {"nosuchkey accessdenied", std::nullopt, std::nullopt},
      {"Timeout connection refused InvalidCertificate", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    // The code stands in the middle of a full rendering, so the lookup has to search within the
    // text. The 400 must not count here: "HTTP 400: ExpiredToken" without STS codes gives nullopt,
    // although status 400 alone would map to ErrLinkInvalid.
    const std::string text = std::string("service error: HTTP 400: ") + row.text + ": message";
    EXPECT_EQ(kind_of(classify_service_error(text, false)), row.without_sts) << row.text;
    EXPECT_EQ(kind_of(classify_service_error(text, true)), row.with_sts) << row.text;
  }
}

TEST(ClassifyServiceError, EarlierRowWinsWhereverItStands) {
  // "NotFound" (row 3) beats "AccessDenied" (row 7) even when it comes later in the text.
  EXPECT_EQ(classify_service_error("AccessDenied: object NotFound", false), WarningHttpNotFound);
  // BadRequest is row 4 and SlowDown row 14, so the later word in the text wins.
  EXPECT_EQ(classify_service_error("SlowDown then BadRequest", false), ErrLinkInvalid);
  // "InternalServerError" holds no "InternalError"; both are ErrRetry anyway, and
  // "ServiceUnavailable" after an STS code: the common row comes first.
  EXPECT_EQ(classify_service_error("ExpiredToken ServiceUnavailable", true), ErrRetry);
  // The order also holds among the STS rows: ExpiredToken (row 16) comes before RegionDisabled
  // (row 19).
  EXPECT_EQ(classify_service_error("RegionDisabled ExpiredToken", true), ErrLinkInvalid);
}

// This table differs from the service one: it has rows for certificates, a bare "Timeout", and
// "connection" and "refused", which match in any case. The STS rows again depend on the flag. The
// texts are passed without a rendering around them.
TEST(ClassifyErrorText, EveryRow) {
  const TableRow rows[] = {
      {"NoSuchBucket", WarningHttpNotFound, WarningHttpNotFound},
      {"NoSuchKey", WarningHttpNotFound, WarningHttpNotFound},
      {"NotFound", WarningHttpNotFound, WarningHttpNotFound},
      {"AccessDenied", ErrLinkInvalid, ErrLinkInvalid},
      {"InvalidAccessKeyId", ErrLinkInvalid, ErrLinkInvalid},
      {"SignatureDoesNotMatch", ErrLinkInvalid, ErrLinkInvalid},
      {"InvalidCertificate", ErrCertificate, ErrCertificate},
      {"CertificateInvalid", ErrCertificate, ErrCertificate},
      {"RequestTimeout", ErrRetry, ErrRetry},
      {"Timeout", ErrRetry, ErrRetry},
      {"ServiceUnavailable", ErrRetry, ErrRetry},
      {"SlowDown", ErrRetry, ErrRetry},
      {"lost CONNECTION", ErrCommunication, ErrCommunication},
      {"Refused", ErrCommunication, ErrCommunication},
      {"InvalidIdentityToken", std::nullopt, ErrLinkInvalid},
      {"ExpiredToken", std::nullopt, ErrLinkInvalid},
      {"PackedPolicyTooLarge", std::nullopt, ErrValidation},
      {"MalformedPolicyDocument", std::nullopt, ErrValidation},
      {"RegionDisabled", std::nullopt, ErrServer},
      {"IDPCommunicationError", std::nullopt, ErrServer},
      {"IDPRejectedClaim", std::nullopt, ErrServer},
      // Exact-case rows stay exact: "timeout" and "certificateinvalid" in lower case are no match.
      {"timeout certificateinvalid notfound", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(kind_of(classify_error_text(row.text, false)), row.without_sts) << row.text;
    EXPECT_EQ(kind_of(classify_error_text(row.text, true)), row.with_sts) << row.text;
  }
}

TEST(ClassifyErrorText, OrderOfRows) {
  EXPECT_EQ(classify_error_text("connection Timeout", false), ErrRetry);                  // row 10 before 13
  EXPECT_EQ(classify_error_text("SlowDown CertificateInvalid", false), ErrCertificate);  // row 8 before 12
  EXPECT_EQ(classify_error_text("ExpiredToken connection", true), ErrCommunication);      // row 13 before 16
}

TEST(ParseHttpStatus, FirstThreeDigitPieceInRange) {
  // A piece is an unbroken run of digits, and it counts when it has exactly three digits and lies
  // in 100 to 599. In "1000 40 5030 503" the first three pieces have the wrong length, so 503 is
  // taken; in "600 099" both have the right length but are out of range. Letters end a piece as
  // well as spaces do, hence "x404y".
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"not found 404 here", 404},
      {"x404y", 404},
      {"200 then 404", 200},
      {"12345", std::nullopt},
      {"600 099", std::nullopt},
      {"599", 599},
      {"100", 100},
      {"1000 40 5030 503", 503},
      {"HTTP/1.1 503", 503},  // the one-digit pieces are skipped
      {"", std::nullopt},
      {"no digits", std::nullopt},
      {"-404-", 404},
  };
  for (const auto& [text, status] : cases) EXPECT_EQ(parse_http_status(text), status) << text;
}

TEST(ClassifyHttpStatus, StatusMap) {
  // Not a plain split by hundreds: 500 and 503 are worth a retry while 502, 504 and 599 are
  // ErrServer, and 403 is ErrServer while 400 and 401 are ErrLinkInvalid. Even 200 gets a kind,
  // since a failure can come with a success status.
  const std::pair<std::uint16_t, ErrorKind> cases[] = {
      {500, ErrRetry},       {503, ErrRetry},       {502, ErrServer}, {504, ErrServer},           {599, ErrServer},
      {400, ErrLinkInvalid}, {401, ErrLinkInvalid}, {403, ErrServer}, {404, WarningHttpNotFound}, {409, ErrServer},
      {200, ErrServer},      {301, ErrServer},
  };
  for (const auto& [status, kind] : cases) EXPECT_EQ(classify_http_status(status), kind) << status;
}

TEST(ClassifyDispatchFailure, EveryRowAndOrder) {
  // Matching ignores case and tries TLS words, then time-outs, then network words, with ErrServer
  // when nothing fits. "Connection" alone decides nothing: refused gives ErrOffline, reset gives
  // ErrServer, timed out gives ErrRetry.
  const std::pair<const char*, ErrorKind> cases[] = {
      {"SSL certificate problem: self-signed certificate", ErrCertificate},
      {"dispatch failure: tls error: handshake", ErrCertificate},
      {"Operation TIMEOUT", ErrRetry},
      {"Connection timed out", ErrRetry},
      {"Network is unreachable", ErrOffline},
      {"dispatch failure: dns error: Could not resolve host: s3.example", ErrOffline},
      {"Host unreachable", ErrOffline},
      {"host not found", ErrOffline},
      {"Failed to connect: CONNECTION REFUSED", ErrOffline},
      {"No Internet", ErrOffline},
      {"Recv failure: Connection reset by peer", ErrServer},
      {"", ErrServer},
      // Earlier rows win: TLS (in capitals) over a time-out, a time-out over a network word.
      {"TLS handshake timed out", ErrCertificate},
      {"network timeout", ErrRetry},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(classify_dispatch_failure(text), kind) << text;
}

TEST(MapSdkError, ByCategory) {
  // A time-out never looks at its text.
  EXPECT_EQ(map_sdk_error({FailureCategory::Timeout, "NoSuchKey 404 certificate"}, false), ErrRetry);
  // A construction failure carries its text.
  EXPECT_EQ(map_sdk_error({FailureCategory::Construction, "construction failure: bad"}, false),
            AppError::unexpected("construction failure: bad"));
  EXPECT_EQ(map_sdk_error({FailureCategory::Dispatch, "dispatch failure: connect error: Connection refused"}, false),
            ErrOffline);
  EXPECT_EQ(map_sdk_error({FailureCategory::Dispatch, "dispatch failure: io error: Connection reset"}, false),
            ErrServer);
  // A response error: the status decides, ErrServer without one; codes are not looked for.
  EXPECT_EQ(map_sdk_error({FailureCategory::Response, "response error: HTTP 503: cut"}, false), ErrRetry);
  // If codes were looked for, NoSuchKey would make this WarningHttpNotFound; status 200 makes it
  // ErrServer.
  EXPECT_EQ(map_sdk_error({FailureCategory::Response, "response error: HTTP 200: NoSuchKey"}, false), ErrServer);
  EXPECT_EQ(map_sdk_error({FailureCategory::Response, "response error: no status"}, false), ErrServer);
}

TEST(MapSdkError, ServiceErrorOrder) {
  const auto service = [](const char* text, bool sts) { return map_sdk_error({FailureCategory::Service, text}, sts); };
  // The code decides before the status.
  EXPECT_EQ(service("service error: HTTP 500: NoSuchKey: gone", false), WarningHttpNotFound);
  // An STS code only with sts_codes; otherwise the status decides.
  EXPECT_EQ(service("service error: HTTP 400: ExpiredToken: old", true), ErrLinkInvalid);
  // The same kind as the line above but by another route: the code is ignored and status 400
  // decides. The two 403 lines below tell the routes apart, as 403 alone gives ErrServer.
  EXPECT_EQ(service("service error: HTTP 400: ExpiredToken: old", false), ErrLinkInvalid);
  EXPECT_EQ(service("service error: HTTP 403: ExpiredToken: old", false), ErrServer);
  EXPECT_EQ(service("service error: HTTP 403: ExpiredToken: old", true), ErrLinkInvalid);
  // Unknown codes: the first qualifying piece.
  EXPECT_EQ(service("service error: HTTP 503: Throttled: x", false), ErrRetry);
  EXPECT_EQ(service("service error: HTTP 502: Gateway: x", false), ErrServer);
  EXPECT_EQ(service("service error: HTTP 401: Nope: x", false), ErrLinkInvalid);
  // The parser does not look for the word "HTTP", so the stray 404 beats the real 500. A rendering
  // must therefore put its status ahead of any foreign text.
  EXPECT_EQ(service("request 404 then HTTP 500: Nope", false), WarningHttpNotFound);
  // No code in force and no status: the error text, then ErrServer.
  EXPECT_EQ(service("service error: Connection lost", false), ErrCommunication);
  // "Timeout" is no service code and there is no status, so the error-text table is the step that
  // finds it.
  EXPECT_EQ(service("service error: Gateway Timeout", false), ErrRetry);
  EXPECT_EQ(service("service error: CertificateInvalid", false), ErrCertificate);
  EXPECT_EQ(service("service error: something odd", false), ErrServer);
}

}  // namespace
}  // namespace tarvo::aws
