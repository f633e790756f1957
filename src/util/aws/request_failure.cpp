/*
 * Sorts the outcome of an HTTP call into a failure category with one line of text for the error
 * classification. describe_failed_request is the entry for a finished call: a transport error is
 * sorted by its failure class, a 2xx answer goes to unreadable_response, and other answers are
 * searched for error XML. Callers that fail before sending or while reading an answer use the two
 * other public functions directly. Text from outside passes through single_line before it is
 * rendered.
 */
#include "util/aws/request_failure.hpp"

#include <fmt/format.h>

#include "util/s3/s3_xml.hpp"

namespace tarvo::aws {
namespace {

// One line, whatever the text held.
std::string single_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and every UTF-8
    // character would be blanked. Replacement is one for one, so "a\r\nb" keeps its length and
    // gets two blanks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return out;
}

// Timeout, BodyCut and SinkAborted are handled by the caller before this is reached.
std::string_view dispatch_kind(http::FailureClass failure_class) {
  switch (failure_class) {
    case http::FailureClass::Resolve:
      return "dns error";
    case http::FailureClass::Connect:
      return "connect error";
    case http::FailureClass::Tls:
      return "tls error";
    default:
      return "io error";
  }
}

RequestFailure from_transport_error(const http::TransportError& error) {
  const std::string text = single_line(error.text);
  switch (error.failure_class) {
    case http::FailureClass::Timeout:
      return {FailureCategory::Timeout, fmt::format("timeout: {}", text)};
    case http::FailureClass::BodyCut:
    case http::FailureClass::SinkAborted:
      return unreadable_response(error.status, text);
    default:
      return {FailureCategory::Dispatch,
              fmt::format("dispatch failure: {}: {}", dispatch_kind(error.failure_class), text)};
  }
}

RequestFailure from_error_answer(const http::Response& response) {
  const auto details = s3::parse_error_xml(response.body);
  if (!details)
    return {FailureCategory::Service, fmt::format("service error: HTTP {}: (no error code)", response.status)};
  return {FailureCategory::Service, fmt::format("service error: HTTP {}: {}: {}", response.status,
                                                single_line(details->code), single_line(details->message))};
}

}  // namespace

RequestFailure describe_failed_request(const http::HttpResult& outcome) {
  // The dereferences below rely on this check, since outcome holds an answer only past it.
  if (!outcome) return from_transport_error(outcome.error());
  if (outcome->is_success()) return unreadable_response(outcome->status, "answer not usable");
  return from_error_answer(*outcome);
}

RequestFailure unreadable_response(int status, std::string_view cause) {
  return {FailureCategory::Response, fmt::format("response error: HTTP {}: {}", status, single_line(cause))};
}

RequestFailure construction_failure(std::string_view cause) {
  return {FailureCategory::Construction, fmt::format("construction failure: {}", single_line(cause))};
}

}  // namespace tarvo::aws
