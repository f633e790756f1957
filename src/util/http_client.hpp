#pragma once
// The one HTTP layer of the program: every client of the service API, S3, STS and CloudWatch Logs
// sends its requests through an HttpClient. The transport verifies TLS peers always, follows no
// redirect unless a request asks for it, and bounds every request by a connect time-out and a
// stall limit, so that a silent server cannot hang a sign-in or a download.
//
// Error texts never hold request headers or the URL's query: they may carry tokens.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/clock.hpp"

namespace tarvo::http {

// Calls curl_global_init once per process; safe to call from any thread, any number of times.
void http_global_init();

struct Header {
  std::string name;
  std::string value;  // sent as given; an empty value is sent as an empty header
};
using Headers = std::vector<Header>;

// The value of the first header named `name` (compared without regard to case).
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

enum class Method : std::uint8_t { Get, Head, Post, Put, Delete };

struct Request {
  Request() = default;
  Request(Method method, std::string url, Headers headers = {}, std::string body = {})
      : method(method), url(std::move(url)), headers(std::move(headers)), body(std::move(body)) {}

  Method method = Method::Get;
  std::string url;
  Headers headers;  // sent in this order
  std::string body;
  // A limit on the whole exchange, besides the client's connect and stall limits.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Only for requests that carry no token or user id: a redirect would hand them to another host.
  bool follow_redirects = false;
  // Send the URL's path exactly as given, "." and ".." segments included (a signed request signs
  // its path as written, and object keys may hold such segments).
  bool path_as_is = false;
  // A lower cap than the client's on a body read into memory (see CurlOptions::max_body_bytes).
  std::optional<std::size_t> max_body_bytes;
  // Ends the transfer as soon as it is set, also while nothing arrives (the request then fails
  // with SinkAborted). Must outlive the call.
  const StopToken* abort = nullptr;
};

struct Response {
  int status = 0;
  Headers headers;  // of the final answer, in the order received
  std::string body;

  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
  bool is_success() const { return status >= 200 && status <= 299; }
};

// Why no complete answer arrived.
enum class FailureClass : std::uint8_t {
  Timeout,      // the connect, stall or total limit expired, at any stage
  Resolve,      // the host name could not be resolved
  Connect,      // the connection was refused or could not be made
  Tls,          // the secure handshake failed or the peer's certificate was refused
  BodyCut,      // the answer's headers arrived, then the connection failed before the body's end
  SinkAborted,  // the body sink of a streaming request asked to stop, or the request's abort was set
  Other,
};

std::string_view failure_class_name(FailureClass failure_class);

struct TransportError {
  FailureClass failure_class = FailureClass::Other;
  std::string text;             // the transport's description; never headers or the URL's query
  int status = 0;               // the answer's status when its headers had arrived, else 0
  bool body_delivered = false;  // whether any body byte reached the body (or the sink)
  Headers headers;              // the answer's headers when they had arrived, else none
  bool body_too_large = false;  // the transfer was stopped because the body passed its cap

  bool is_timeout() const { return failure_class == FailureClass::Timeout; }
  // A failure while establishing the connection: name resolution, connecting, TLS handshake.
  bool is_connect_failure() const {
    return failure_class == FailureClass::Resolve || failure_class == FailureClass::Connect ||
           failure_class == FailureClass::Tls;
  }
};

using HttpResult = std::expected<Response, TransportError>;

// Receives a successful (2xx) answer's body piece by piece as it arrives; returns false to stop
// the transfer (the request then fails with SinkAborted).
using BodySink = std::function<bool(std::string_view chunk)>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and reads the whole answer into memory.
  [[nodiscard]] virtual HttpResult send(const Request& request) = 0;
  // Like send, but the body of a 2xx answer goes to `sink` as it arrives and the returned body is
  // empty; the body of any other answer is collected into the response (for its error details),
  // under the same cap as send's.
  [[nodiscard]] virtual HttpResult send_streaming(const Request& request, const BodySink& sink) = 0;
};

struct CurlOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // No byte received or sent for this long aborts the request (whole seconds; at least 1; the
  // transfer speed is averaged over a few seconds, so a stall is seen a few seconds late).
  std::chrono::seconds stall_timeout{60};
  // Extra trust anchors (PEM) in place of the system's, for tests' self-signed servers.
  std::optional<std::string> ca_file;
  // The most body bytes read into memory for one answer, whatever its status or framing: a longer
  // body fails the request (body_too_large) instead of growing the process. A streaming request's
  // sink sees its 2xx body unbounded and keeps its own count.
  std::size_t max_body_bytes = 8 * 1024 * 1024;
  // The most header bytes of one request's answers, the trailers of a chunked body included (each
  // line is kept in memory): more fail the request.
  std::size_t max_header_bytes = 64 * 1024;
};

class TrustAnchors;

// Keeps the transfer handles of finished requests, with their open connections and TLS sessions,
// for the next requests to the same servers: a run makes several requests per photo.
class CurlHttpClient final : public HttpClient {
 public:
  // `extra_ca_file`: further trust anchors (PEM) added to the others. When the file cannot be
  // read, every request fails: a client told to trust an anchor must not quietly run without it.
  explicit CurlHttpClient(CurlOptions options = {}, std::optional<std::string> extra_ca_file = std::nullopt);
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  [[nodiscard]] HttpResult send(const Request& request) override;
  [[nodiscard]] HttpResult send_streaming(const Request& request, const BodySink& sink) override;

 private:
  [[nodiscard]] HttpResult perform(const Request& request, const BodySink* sink);
  // An idle handle, else a new one (null when none can be made); given back after its transfer.
  void* take_handle();
  void give_back(void* handle);

  CurlOptions options_;
  std::mutex idle_mutex_;
  std::vector<void*> idle_handles_;
  // The certificates of the extra trust anchor file, read once; the reason when they could not be.
  std::shared_ptr<const TrustAnchors> extra_anchors_;
  std::optional<std::string> extra_anchors_error_;
};

// The HTTP client of the program's own services, S3, STS, CloudWatch Logs and the updater: the
// given limits, and the build's extra trust anchor (TARVO_EXTRA_CA_FILE) when it names one.
std::shared_ptr<HttpClient> make_program_http_client(CurlOptions options = {});

// "404 Not Found": the status and its standard reason phrase, "<unknown status code>" when the
// status has none.
std::string status_text(int status);

}  // namespace tarvo::http
