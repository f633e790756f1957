/*
 * Small stateless helpers that give requests their addresses and user agent, filter header values
 * and sort unanswered requests into offline or communication faults.
 */
#include "usecase/repository/service_request.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "config/build_settings.hpp"

namespace tarvo {

ServiceEndpoints default_service_endpoints() {
  return {build_settings::kServiceApiEndpoint, build_settings::kServiceWebSite, build_settings::kForceUpdateHost};
}

std::string service_url(std::string_view origin, std::string_view path) { return fmt::format("{}/{}", origin, path); }

std::string service_user_agent_for(std::string_view os_version) {
  return fmt::format("Zarorarodozevuv.tarvo/{}/{}/{}", kServiceAppVersion, kServiceOsType, os_version);
}


std::string header_value(std::string_view value) {
  const bool invalid = std::ranges::any_of(value, [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up would compare as negative, fall below 0x20
    // and empty a good value.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
  return invalid ? std::string() : std::string(value);
}

AppError no_response_error(const http::TransportError& error) {
  // Tested first, so a connect that timed out is not reported as offline.
  if (error.is_timeout()) return ErrorKind::ErrCommunication;
  if (error.is_connect_failure()) return ErrorKind::ErrOffline;
  return ErrorKind::ErrCommunication;
}

}  // namespace tarvo
