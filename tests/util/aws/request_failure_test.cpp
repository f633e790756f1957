/*
 * Checks how the outcome of a failed HTTP request is rendered as a RequestFailure, a category plus
 * a diagnostic line, and which ErrorKind map_sdk_error then reads from it. The two steps are
 * tested together because the kind depends on the wording: a changed prefix or a status in another
 * place can change the classification. The first tests use hand-built outcomes; later ones send
 * real requests through curl to local test servers and to moto, to show that real wording leads to
 * the same kinds. Some tests also make sure that parts of the request stay out of the diagnostic.
 */
#include "util/aws/request_failure.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "support/moto_server.hpp"
#include "util/aws/error_classification.hpp"

namespace tarvo::aws {
namespace {

using enum ErrorKind;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds the error side of an HttpResult. A status of 0 stands for "no status arrived" and also
// clears the flag after it; the body-cut rows are the ones that pass a status.
http::HttpResult transport(http::FailureClass failure_class, std::string text, int status = 0) {
  return std::unexpected(http::TransportError{failure_class, std::move(text), status, status != 0, {}});
}

http::HttpResult answer(int status, std::string body) { return http::Response{status, {}, std::move(body)}; }

// An S3 error document. Code and message are inserted without XML escaping, so callers must pass
// text free of markup. The two ids are there to be ignored: the expected diagnostics contain
// neither.
std::string s3_error(std::string_view code, std::string_view message) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>{}</Code><Message>{}</Message>"
      "<RequestId>4442587FB7D0A2F9</RequestId><HostId>Uuag1LuByRx9e6j5Onimru9pO4ZVKnJ2Qz7/C1NPcfTWAtRPfTaOFg==</HostId>"
      "</Error>",
      code, message);
}

// One outcome with its expected category, its exact diagnostic and the kind that follows when STS
// codes are not in force.
struct Case {
  const char* name;
  http::HttpResult outcome;
  FailureCategory category;
  std::string diagnostic;
  ErrorKind kind;
};

TEST(RequestFailure, RenderingAndKindOfEachOutcome) {
  using enum http::FailureClass;
  // The failure class picks the category and prefix, but the words or the status pick the kind.
  // "Refused" and "no route" are both Connect, yet only the first holds a word that means
  // ErrOffline. A 403 with an AccessDenied code is ErrLinkInvalid, while a HEAD 403 has no body,
  // hence no code, and falls back to ErrServer. In the 409 row the line break becomes a space, and
  // the message's own 404 does no harm because "HTTP 409" comes first.
  const Case cases[] = {
      {"time-out", transport(Timeout, "Operation timed out after 30000 milliseconds with 0 bytes received"),
       FailureCategory::Timeout, "timeout: Operation timed out after 30000 milliseconds with 0 bytes received",
       ErrRetry},
      {"name resolution", transport(Resolve, "Could not resolve host: bucket.s3.ap-northeast-1.amazonaws.com"),
       FailureCategory::Dispatch,
       "dispatch failure: dns error: Could not resolve host: bucket.s3.ap-northeast-1.amazonaws.com", ErrOffline},
      {"refused connection",
       transport(Connect,
                 "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server (os error 111: "
                 "Connection refused)"),
       FailureCategory::Dispatch,
       "dispatch failure: connect error: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server "
       "(os error 111: Connection refused)",
       ErrOffline},
      {"no route", transport(Connect, "Failed to connect (os error 113: No route to host)"), FailureCategory::Dispatch,
       "dispatch failure: connect error: Failed to connect (os error 113: No route to host)", ErrServer},
      {"certificate", transport(Tls, "SSL certificate problem: self-signed certificate"), FailureCategory::Dispatch,
       "dispatch failure: tls error: SSL certificate problem: self-signed certificate", ErrCertificate},
      {"reset", transport(Other, "Recv failure: Connection reset by peer (os error 104: Connection reset by peer)"),
       FailureCategory::Dispatch,
       "dispatch failure: io error: Recv failure: Connection reset by peer (os error 104: Connection reset by peer)",
       ErrServer},
      {"body cut short", transport(BodyCut, "transfer closed with 1000 bytes remaining to read", 200),
       FailureCategory::Response, "response error: HTTP 200: transfer closed with 1000 bytes remaining to read",
       ErrServer},
      {"error body cut short", transport(BodyCut, "transfer closed with 10 bytes remaining to read", 503),
       FailureCategory::Response, "response error: HTTP 503: transfer closed with 10 bytes remaining to read",
       ErrRetry},
      {"missing key", answer(404, s3_error("NoSuchKey", "The specified key does not exist.")), FailureCategory::Service,
       "service error: HTTP 404: NoSuchKey: The specified key does not exist.", WarningHttpNotFound},
      {"slow down", answer(503, s3_error("SlowDown", "Please reduce your request rate.")), FailureCategory::Service,
       "service error: HTTP 503: SlowDown: Please reduce your request rate.", ErrRetry},
      {"access denied", answer(403, s3_error("AccessDenied", "Access Denied")), FailureCategory::Service,
       "service error: HTTP 403: AccessDenied: Access Denied", ErrLinkInvalid},
      {"HEAD refused", answer(403, ""), FailureCategory::Service, "service error: HTTP 403: (no error code)",
       ErrServer},
      {"HEAD missing", answer(404, ""), FailureCategory::Service, "service error: HTTP 404: (no error code)",
       WarningHttpNotFound},
      {"bad gateway page", answer(502, "<html><body>502 Bad Gateway</body></html>"), FailureCategory::Service,
       "service error: HTTP 502: (no error code)", ErrServer},
      {"malformed error XML", answer(500, "<Error><Code>Internal"), FailureCategory::Service,
       "service error: HTTP 500: (no error code)", ErrRetry},
      {"digits and line breaks in the message", answer(409, s3_error("Conflict", "Request 404\nfailed")),
       FailureCategory::Service, "service error: HTTP 409: Conflict: Request 404 failed", ErrServer},
      {"a success handed over", answer(200, "<ListBucketResult/>"), FailureCategory::Response,
       "response error: HTTP 200: answer not usable", ErrServer},
  };
  for (const Case& c : cases) {
    // Names the row in each failure message, since the checks in this loop are shared by the whole
    // table.
    SCOPED_TRACE(c.name);
    const RequestFailure failure = describe_failed_request(c.outcome);
    EXPECT_EQ(failure.category, c.category);
    EXPECT_EQ(failure.diagnostic, c.diagnostic);
    EXPECT_EQ(map_sdk_error(failure, false), c.kind);
  }
}

TEST(RequestFailure, StsErrorAnswer) {
  // STS wraps its Error element in an ErrorResponse with a namespace and puts a Type before the
  // Code, unlike S3, whose Error is the root. The same code and message must be found in both
  // shapes.
  const std::string body =
      "<ErrorResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><Error><Type>Sender</Type>"
      "<Code>InvalidIdentityToken</Code><Message>Incorrect token audience</Message></Error>"
      "<RequestId>c6104cbe-af31-11e0-8154-cbc7ccf896c7</RequestId></ErrorResponse>";
  const RequestFailure failure = describe_failed_request(answer(400, body));
  EXPECT_EQ(failure.diagnostic, "service error: HTTP 400: InvalidIdentityToken: Incorrect token audience");
  EXPECT_EQ(map_sdk_error(failure, true), ErrLinkInvalid);
  // Status 400 gives ErrLinkInvalid with or without the code, so it cannot show that the flag
  // matters. With 403 the code gives ErrLinkInvalid and the bare status ErrServer.
  const RequestFailure forbidden = describe_failed_request(answer(403, body));
  EXPECT_EQ(map_sdk_error(forbidden, true), ErrLinkInvalid);
  EXPECT_EQ(map_sdk_error(forbidden, false), ErrServer);
}

// S3 echoes the canonical request (security token included) in SignatureDoesNotMatch: only the
// code and the message may reach the rendering.
TEST(RequestFailure, NeverRendersWhatTheAnswerEchoesOfTheRequest) {
  const std::string body =
      "<Error><Code>SignatureDoesNotMatch</Code><Message>The request signature we calculated does not match the "
      "signature you provided.</Message><AWSAccessKeyId>ASIAEXAMPLE</AWSAccessKeyId><StringToSign>AWS4-HMAC-SHA256"
      "</StringToSign><SignatureProvided>abc</SignatureProvided><CanonicalRequest>GET\n/b/k\n\nhost:h\n"
      "x-amz-security-token:SECRET-SESSION-TOKEN\n</CanonicalRequest></Error>";
  const RequestFailure failure = describe_failed_request(answer(403, body));
  EXPECT_THAT(failure.diagnostic, HasSubstr("SignatureDoesNotMatch"));
  EXPECT_THAT(failure.diagnostic, Not(HasSubstr("SECRET")));
  EXPECT_THAT(failure.diagnostic, Not(HasSubstr("ASIAEXAMPLE")));
  // The code still decides with the rest of the answer left out: 403 alone would have been
  // ErrServer.
  EXPECT_EQ(map_sdk_error(failure, false), ErrLinkInvalid);
}

TEST(RequestFailure, ConstructionAndUnreadableAnswers) {
  const RequestFailure built = construction_failure("bucket name is empty");
  EXPECT_EQ(built, (RequestFailure{FailureCategory::Construction, "construction failure: bucket name is empty"}));
  // The error carries the whole diagnostic, prefix included, not just the reason that was passed
  // in.
  EXPECT_EQ(map_sdk_error(built, false), AppError::unexpected("construction failure: bucket name is empty"));
  // For an answer that arrived but could not be parsed. The status goes before the parser's
  // message, so 200 decides the kind and digits in the message come too late to count.
  const RequestFailure unreadable = unreadable_response(200, "malformed XML: expected '>' (line 3)");
  EXPECT_EQ(unreadable.diagnostic, "response error: HTTP 200: malformed XML: expected '>' (line 3)");
  EXPECT_EQ(map_sdk_error(unreadable, false), ErrServer);
}

// The renderings of real transport failures, as curl words them.
TEST(RequestFailure, RealTransportFailures) {
  http::CurlHttpClient client;
  // ErrOffline depends on what curl says after "connect error: ", not on the failure class alone,
  // so this check guards the wording that the real client delivers.
  const auto refused = describe_failed_request(
      client.send({http::Method::Get, fmt::format("http://127.0.0.1:{}/b/k", testing::closed_port())}));
  EXPECT_THAT(refused.diagnostic, HasSubstr("dispatch failure: connect error: "));
  EXPECT_EQ(map_sdk_error(refused, false), ErrOffline) << refused.diagnostic;

  testing::RawTcpServer hangs_up(testing::RawTcpServer::partial_body(1000, 10, false));
  // The status line arrived before the transfer broke off, so this is a Response failure with its
  // HTTP status and not a Dispatch failure, although the client reports a transport error.
  const auto cut = describe_failed_request(client.send({http::Method::Get, hangs_up.base_url() + "/b/k"}));
  EXPECT_THAT(cut.diagnostic, HasSubstr("response error: HTTP 200: "));
  EXPECT_EQ(map_sdk_error(cut, false), ErrServer) << cut.diagnostic;

  testing::RawTcpServer silent(testing::RawTcpServer::never_answer());
  http::Request request(http::Method::Get, silent.base_url() + "/b/k?prefix=secret-query");
  // Bounds the wait, as this server never answers; the time-out is the very outcome under test.
  request.total_timeout = std::chrono::milliseconds(200);
  const auto timed_out = describe_failed_request(client.send(request));
  EXPECT_EQ(timed_out.category, FailureCategory::Timeout) << timed_out.diagnostic;
  // The query string must not reach the diagnostic, since the URL of a request can hold private
  // values.
  EXPECT_THAT(timed_out.diagnostic, Not(HasSubstr("secret-query")));
  EXPECT_EQ(map_sdk_error(timed_out, false), ErrRetry);
}

// Adds nothing to the fixture but a suite name of its own: GoogleTest does not allow TEST and
// TEST_F to share a suite, and RequestFailure is already used with TEST.
class RequestFailureAgainstMoto : public testing::MotoTest {};

TEST_F(RequestFailureAgainstMoto, MissingObjectsAndBuckets) {
  const std::string bucket = unique_bucket_name("failure-rendering");
  // The bucket has to exist, so that the first request fails for its key (NoSuchKey) and not for
  // its bucket.
  moto().create_bucket(bucket);
  const auto get = describe_failed_request(moto().send_signed({.method = "GET", .path = "/" + bucket + "/none"}, "s3"));
  EXPECT_THAT(get.diagnostic, HasSubstr("service error: HTTP 404: NoSuchKey: "));
  EXPECT_EQ(map_sdk_error(get, false), WarningHttpNotFound);

  // A HEAD answer has no body to take a code from, so the check ends at the status, and the 404
  // alone must give the kind that NoSuchKey gave above.
  const auto head =
      describe_failed_request(moto().send_signed({.method = "HEAD", .path = "/" + bucket + "/none"}, "s3"));
  EXPECT_THAT(head.diagnostic, HasSubstr("service error: HTTP 404"));
  EXPECT_EQ(map_sdk_error(head, false), WarningHttpNotFound);

  // Here the bucket itself is missing: a different code from the first request, but the same kind.
  const auto list = describe_failed_request(
      moto().send_signed({.method = "GET", .path = "/no-such-bucket-here", .query = {{"list-type", "2"}}}, "s3"));
  EXPECT_THAT(list.diagnostic, HasSubstr("service error: HTTP 404: NoSuchBucket: "));
  EXPECT_EQ(map_sdk_error(list, false), WarningHttpNotFound);
}

}  // namespace
}  // namespace tarvo::aws
