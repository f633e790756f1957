#pragma once
// A failed request to an AWS service (S3, STS, CloudWatch Logs) as the error classification reads
// it: its category and one diagnostic text.
//
// The diagnostic text of each category is rendered as follows (the classification searches it
// for words, error codes and the first three-digit number, so the HTTP status comes before any
// other digit):
//
//   construction failure: <cause>
//   timeout: <transport text>
//   dispatch failure: <kind>: <transport text>
//        kind: "dns error", "connect error", "tls error" or "io error"
//   response error: HTTP <status>: <cause>
//        cause: the transport text of a body cut short, or why the answer could not be read
//   service error: HTTP <status>: <code>: <message>
//        code and message from the answer's error XML; "(no error code)" and no message when
//        the answer carries none (a HEAD answer has no body)
//
// The transport text is the HTTP layer's description (curl's message and the operating system's
// cause). Nothing of the request is rendered: no header (Authorization, security token), no
// query, no body (an STS call's body holds the web-identity token). Nothing but the code and the
// message is taken from an error answer either: S3 echoes the canonical request, security token
// included, in the body of SignatureDoesNotMatch. Control characters become blanks.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/http_client.hpp"

namespace tarvo::aws {

enum class FailureCategory : std::uint8_t {
  Construction,  // the request could not be built
  Timeout,       // a time limit of the transfer expired
  Dispatch,      // the request could not be sent or its connection failed
  Response,      // an answer arrived but could not be read
  Service,       // the service answered with an error
};

struct RequestFailure {
  FailureCategory category;
  std::string diagnostic;

  bool operator==(const RequestFailure&) const = default;
};

// The failure that an HTTP outcome other than a usable success stands for: a transport error, or
// an answer outside 2xx (a service error). A body cut short after the headers is a response
// error. A 2xx answer handed here counts as a response error ("answer not usable").
RequestFailure describe_failed_request(const http::HttpResult& outcome);

// A 2xx answer whose body is not the operation's answer (malformed XML, a missing element).
RequestFailure unreadable_response(int status, std::string_view cause);

// A request that could not be built (the cause must hold no secret).
RequestFailure construction_failure(std::string_view cause);

}  // namespace tarvo::aws
