#pragma once
// What every request to the service's web API has in common: the addresses, how the program
// identifies itself, the header-value rule and the mapping of a request that got no answer.
#include <functional>
#include <string>
#include <string_view>

#include "util/app_error.hpp"
#include "util/http_client.hpp"

namespace tarvo {

// The values the service knows the program by. The service expects these exact texts whatever
// system the program runs on.
inline constexpr std::string_view kServiceAppVersion = "2.2.0";
inline constexpr std::string_view kServiceOsType = "Windows";
inline constexpr std::string_view kServiceClient = "pc_2.2";

struct ServiceEndpoints {
  std::string api;                // origin of the web API, such as "https://api.example"
  std::string web_site;           // origin of the web site
  std::string force_update_host;  // the only host accepted in a forced-update link
};

// The endpoints the program was built with.
ServiceEndpoints default_service_endpoints();

// The origin followed by "/" and the path.
std::string service_url(std::string_view origin, std::string_view path);

// Reads the running system's version text ("10.0.22631", "6.1.0", "Unknown"). The program passes
// the platform's reader; the clients call it anew for every request.
using OsVersionSource = std::function<std::string()>;

// "Zarorarodozevuv.tarvo/2.2.0/Windows/<os version>".
std::string service_user_agent_for(std::string_view os_version);

// A header value holding a control character other than horizontal tab (bytes 0-8, 10-31, 127)
// is not a valid header value; it is sent empty instead. This is the only guard against header
// injection: keep it exact.
std::string header_value(std::string_view value);

// The kind for a request that got no answer: a time-out anywhere is a communication fault, a
// failure to establish the connection (name resolution, connect, TLS handshake) means offline,
// anything else is a communication fault.
AppError no_response_error(const http::TransportError& error);

}  // namespace tarvo
