/*
 * Pins the helpers that shape a service request and read its failure: user agent text, header
 * value filter, mapping of transport failures to error kinds, and joining of origin and path.
 */
#include "usecase/repository/service_request.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(ServiceRequest, UserAgentNamesTheProgramAndTheSystemVersion) {
  EXPECT_EQ(service_user_agent_for("10.0.22631"), "Zarorarodozevuv.tarvo/2.2.0/Windows/10.0.22631");
  EXPECT_EQ(service_user_agent_for("Unknown"), "Zarorarodozevuv.tarvo/2.2.0/Windows/Unknown");
}

TEST(ServiceRequest, HeaderValuesWithControlCharactersAreSentEmpty) {
  EXPECT_EQ(header_value("eyJ.abc-_~ +/=\t!"), "eyJ.abc-_~ +/=\t!");
  EXPECT_EQ(header_value("caf\xC3\xA9\x80\xFF"), "caf\xC3\xA9\x80\xFF");  // bytes above 127 are kept
  EXPECT_EQ(header_value(""), "");
  // Tab is skipped because it is the one byte below 32 that passes. The others sit between two
  // letters, so a filter that looked just at the ends would fail here.
  for (int byte = 0; byte < 32; ++byte) {
    if (byte == '\t') continue;
    EXPECT_EQ(header_value("a" + std::string(1, static_cast<char>(byte)) + "b"), "") << byte;
  }
  // 0x7F lies outside the loop's range but empties the value too.
  EXPECT_EQ(header_value("a\x7F"), "");
}

TEST(ServiceRequest, NoAnswerMapsTimeOutFirstThenConnectFailures) {
  using http::FailureClass;
  const std::pair<FailureClass, ErrorKind> table[] = {
      {FailureClass::Timeout, ErrorKind::ErrCommunication}, {FailureClass::Resolve, ErrorKind::ErrOffline},
      {FailureClass::Connect, ErrorKind::ErrOffline},       {FailureClass::Tls, ErrorKind::ErrOffline},
      {FailureClass::BodyCut, ErrorKind::ErrCommunication}, {FailureClass::Other, ErrorKind::ErrCommunication},
  };
  for (const auto& [failure_class, kind] : table) {
    EXPECT_EQ(no_response_error(http::TransportError{failure_class, "x", 0, false, {}}), kind)
        << http::failure_class_name(failure_class);
  }
}

TEST(ServiceRequest, PathsJoinTheOriginWithOneSlash) {
  // The origin ends without a slash and the path starts without one; the function adds it.
  EXPECT_EQ(service_url("https://api.example", "vo/downloadCompletionNotice"),
            "https://api.example/vo/downloadCompletionNotice");
}

}  // namespace
}  // namespace tarvo
