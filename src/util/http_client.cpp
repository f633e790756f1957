/*
 * Sends HTTP requests through libcurl and turns each outcome into a Response or a classified
 * TransportError. `perform` does the work for both send calls: it borrows a handle from the idle
 * pool, sets its options, runs the transfer and reads the result from a Transfer on its own stack,
 * which the curl callbacks fill. When curl fails, the flags those callbacks set tell a deliberate
 * stop or an exceeded cap from a broken connection. A mutex guards the pool, and no transfer runs
 * under it.
 */
#include "util/http_client.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "config/build_settings.hpp"
#include "util/ascii.hpp"

namespace tarvo::http {
namespace {

// The explicit length 3 keeps the NUL in the search set. A CR or LF would let one header become
// several lines, and a NUL would end the line early in its C string form.
bool holds_line_break(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// What the callbacks of one transfer collect.
struct Transfer {
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  Headers headers;
  bool headers_complete = false;
  std::string body;
  std::size_t max_body_bytes = 0;
  bool body_delivered = false;
  // Set when the sink returns false and also when the abort token fires; classify reports both as
  // SinkAborted.
  bool sink_aborted = false;
  bool body_too_large = false;
  std::size_t header_bytes = 0;
  std::size_t max_header_bytes = 0;
  bool headers_too_large = false;
  // on_progress reads it without a null check, so perform installs that callback only when the
  // request has a token.
  const StopToken* abort = nullptr;
};

// curl calls this often during a transfer and at least about once a second while it waits.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.abort->stop_requested()) return 0;
  transfer.sink_aborted = true;
  return 1;
}

// Takes one header line per call. The line has no closing NUL, so its length must come from the
// arguments. A return value other than that length makes curl fail the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Counted over every answer of the transfer: libcurl bounds a header block, but not the
  // trailers of a chunked body, which arrive here too.
  transfer.header_bytes += line.size();
  if (transfer.header_bytes > transfer.max_header_bytes) {
    transfer.headers_too_large = true;
    return 0;
  }
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after an interim 1xx answer or a followed redirect).
    transfer.headers.clear();
    transfer.headers_complete = false;
  } else if (line == "\r\n" || line == "\n") {
    transfer.headers_complete = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Only the first colon splits the line, and one without a colon is dropped: `ETag: "a:b"` with
    // its line end gives the name `ETag` and the value `"a:b"`.
    transfer.headers.push_back({std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))});
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view chunk(data, size * count);
  if (chunk.empty()) return 0;
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  // A sink gets only a 2xx body. Any other body is collected even for a streaming request, so that
  // an error answer's details reach the caller in the Response.
  const bool to_sink = transfer.sink != nullptr && status >= 200 && status <= 299;
  if (to_sink && !(*transfer.sink)(chunk)) {
    transfer.sink_aborted = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!to_sink) {
    // The collected body never exceeds the cap, so this subtraction cannot wrap, while adding the
    // two sizes could. With a cap of 10 and 8 bytes held, a chunk of 2 fits and a chunk of 3 ends
    // the transfer.
    if (chunk.size() > transfer.max_body_bytes - transfer.body.size()) {
      transfer.body_too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    transfer.body.append(chunk);
  }
  transfer.body_delivered = true;
  return chunk.size();
}

// A code that names its cause outright decides first. For the rest the flags decide, and their
// order counts: a body stopped at its cap comes after complete headers, so testing
// headers_complete earlier would report it as BodyCut. A write error with body_too_large set gives
// Other, while a receive error after the headers gives BodyCut.
FailureClass classify(CURLcode code, const Transfer& transfer) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return FailureClass::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FailureClass::Resolve;
    case CURLE_COULDNT_CONNECT:
      return FailureClass::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return FailureClass::Tls;
    default:
      break;
  }
  if (transfer.sink_aborted) return FailureClass::SinkAborted;
  if (transfer.body_too_large || transfer.headers_too_large) return FailureClass::Other;
  if (transfer.headers_complete) return FailureClass::BodyCut;
  return FailureClass::Other;
}

// curl's description with the operating system's cause, the URL's query (which may carry
// secrets) cut out wherever it appears.
std::string describe(CURLcode code, const char* error_buffer, long os_errno, std::string_view url) {
  std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  if (os_errno != 0) {
    char buffer[256] = {};
    text += fmt::format(" (os error {}: {})", os_errno, strerror_r(static_cast<int>(os_errno), buffer, sizeof buffer));
  }
  // A URL that ends at its "?" is left out because an empty query would match at every position.
  // For a query `token=x`, the text `/a?token=x` becomes `/a?...`.
  if (const auto question = url.find('?'); question != std::string_view::npos && question + 1 < url.size()) {
    const std::string query(url.substr(question + 1));
    for (auto at = text.find(query); at != std::string::npos; at = text.find(query, at)) {
      text.replace(at, query.size(), "...");
    }
  }
  return text;
}

TransportError refused_request(std::string text) { return TransportError{FailureClass::Other, std::move(text), 0, false, {}}; }

}  // namespace

// Certificates read from a PEM file, added to the store of every TLS context that curl makes, on
// top of the anchors curl loaded itself.
class TrustAnchors {
 public:
  [[nodiscard]] static std::expected<std::shared_ptr<const TrustAnchors>, std::string> read(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
    if (!file) return std::unexpected(fmt::format("cannot open {}", path));
    auto anchors = std::make_shared<TrustAnchors>();
    while (X509* cert = PEM_read_X509(file.get(), nullptr, nullptr, nullptr)) anchors->certs_.emplace_back(cert);
    if (anchors->certs_.empty()) return std::unexpected(fmt::format("no certificate in {}", path));
    return anchors;
  }

  // curl calls this for a new TLS context before the handshake. The store belongs to the context
  // and takes its own reference to each certificate, so the same anchors serve many contexts and
  // stay owned by certs_. A failed add ends the transfer with a code that classify maps to Tls.
  static CURLcode add_to_context(CURL*, void* ssl_context, void* anchors) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
    for (const auto& cert : static_cast<const TrustAnchors*>(anchors)->certs_) {
      if (X509_STORE_add_cert(store, cert.get()) != 1) return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
  }

 private:
  struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
  };
  std::vector<std::unique_ptr<X509, CertDeleter>> certs_;
};

std::shared_ptr<HttpClient> make_program_http_client(CurlOptions options) {
  const std::string_view extra_ca_file = build_settings::kExtraCaFile;
  // An empty setting has to become nullopt: passed on as a path, it would fail to open, and the
  // client would then refuse every request.
  return std::make_shared<CurlHttpClient>(
      std::move(options), extra_ca_file.empty() ? std::nullopt : std::optional<std::string>(extra_ca_file));
}

void http_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The returned view points into `headers`, so it must not be used after they change or are
// destroyed.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (ascii::equals_ignoring_case(header.name, name)) return header.value;
  }
  return std::nullopt;
}

std::string_view failure_class_name(FailureClass failure_class) {
  switch (failure_class) {
    case FailureClass::Timeout: return "timeout";
    case FailureClass::Resolve: return "resolve";
    case FailureClass::Connect: return "connect";
    case FailureClass::Tls: return "tls";
    case FailureClass::BodyCut: return "body cut";
    case FailureClass::SinkAborted: return "sink aborted";
    case FailureClass::Other: return "other";
  }
  return "other";
}

CurlHttpClient::CurlHttpClient(CurlOptions options, std::optional<std::string> extra_ca_file)
    : options_(std::move(options)) {
  http_global_init();
  if (extra_ca_file) {
    auto anchors = TrustAnchors::read(*extra_ca_file);
    if (anchors) {
      extra_anchors_ = std::move(*anchors);
    } else {
      // The constructor does not throw for an unusable file. It keeps the reason, and perform
      // returns it for every request before taking a handle.
      extra_anchors_error_ = "extra trust anchors unusable: " + anchors.error();
    }
  }
}

CurlHttpClient::~CurlHttpClient() {
  for (void* handle : idle_handles_) curl_easy_cleanup(static_cast<CURL*>(handle));
}

// Takes the handle given back last, whose connections have idled for the shortest time and are the
// likeliest to be still open. A new handle is made outside the lock.
void* CurlHttpClient::take_handle() {
  {
    const std::lock_guard lock(idle_mutex_);
    if (!idle_handles_.empty()) {
      void* handle = idle_handles_.back();
      idle_handles_.pop_back();
      return handle;
    }
  }
  return curl_easy_init();
}

// The reset also drops the handle's pointers to the finished request's Transfer, error buffer and
// header list. These lived on perform's stack, so a pooled handle must not keep them.
void CurlHttpClient::give_back(void* handle) {
  // Every option goes back to its default; the connection cache stays.
  curl_easy_reset(static_cast<CURL*>(handle));
  // Enough for every transfer of a run at once (a photo in flight has its body and two metadata
  // documents on the way), so that none of them has to open a new connection.
  constexpr std::size_t kMaxIdleHandles = 32;
  {
    const std::lock_guard lock(idle_mutex_);
    if (idle_handles_.size() < kMaxIdleHandles) {
      idle_handles_.push_back(handle);
      return;
    }
  }
  // Runs outside the lock, because closing connections can take time and other threads need only
  // the list.
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

HttpResult CurlHttpClient::send(const Request& request) { return perform(request, nullptr); }

HttpResult CurlHttpClient::send_streaming(const Request& request, const BodySink& sink) {
  return perform(request, &sink);
}

HttpResult CurlHttpClient::perform(const Request& request, const BodySink* sink) {
  if (extra_anchors_error_) return std::unexpected(refused_request(*extra_anchors_error_));
  CURL* const handle = static_cast<CURL*>(take_handle());
  if (handle == nullptr) return std::unexpected(refused_request("failed to create a transfer handle"));
  // Declared before everything the transfer points at, so it is given back after those are gone.
  struct Lease {
    CurlHttpClient& client;
    CURL* handle;
    ~Lease() { client.give_back(handle); }
  } lease{*this, handle};

  Slist header_list;
  const auto append = [&header_list](const std::string& line) {
    // On failure the old list is untouched and stays with header_list. On success curl returns the
    // same head unless the list was empty, so a reset without the release would free the very list
    // it is about to hold.
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (grown == nullptr) return false;
    header_list.release();  // its nodes are the grown list's
    header_list.reset(grown);
    return true;
  };
  bool has_expect = false;
  for (const auto& header : request.headers) {
    // A colon or semicolon in a name would change how curl reads the line: it takes "Name:" as an
    // order to leave that header out and "Name;" as an empty one. Such a request fails before
    // anything is sent.
    if (header.name.empty() || holds_line_break(header.name) || holds_line_break(header.value) ||
        header.name.find_first_of(":; ") != std::string::npos) {
      return std::unexpected(refused_request("a request header has an invalid name or value"));
    }
    has_expect = has_expect || ascii::equals_ignoring_case(header.name, "Expect");
    // "Name;" is curl's form for a header sent with an empty value: curl drops a "Name:" line whose
    // value is empty or only blanks. Blanks around a value are not part of it, so a blank value is
    // an empty one.
    const bool blank = header.value.find_first_not_of(" \t") == std::string::npos;
    // A header X-A with the value "1" becomes "X-A: 1"; with an empty value or only blanks it
    // becomes "X-A;".
    if (!append(blank ? header.name + ";" : header.name + ": " + header.value)) {
      return std::unexpected(refused_request("out of memory"));
    }
  }
  // No "Expect: 100-continue" round trip before a body.
  if (!has_expect && !append("Expect:")) return std::unexpected(refused_request("out of memory"));

  Transfer transfer;
  transfer.handle = handle;
  transfer.sink = sink;
  // A request can lower the client's cap but not raise it: with 8 MiB in the options, a request
  // for 1 MiB gets 1 MiB and one for 16 MiB gets 8 MiB.
  transfer.max_body_bytes = std::min(options_.max_body_bytes, request.max_body_bytes.value_or(options_.max_body_bytes));
  transfer.max_header_bytes = options_.max_header_bytes;
  transfer.abort = request.abort;
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  // curl keeps the pointer and does not copy the list, so header_list must live until the transfer
  // ends. The same holds for the error buffer.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Options set only in some cases, here and below, rely on the reset in give_back: without it a
  // reused handle would carry an earlier request's time-out, redirects or method into this one.
  if (options_.ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, options_.ca_file->c_str());
  if (extra_anchors_) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &TrustAnchors::add_to_context);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, const_cast<TrustAnchors*>(extra_anchors_.get()));
  }
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // A time of 0 would switch curl's stall check off, hence the lower bound: a stall_timeout of 0
  // becomes 1 second, and 60 stays 60. An expired limit is reported as Timeout.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(options_.stall_timeout.count())));
  if (request.total_timeout) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout->count()));
  if (request.path_as_is) curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  if (request.abort != nullptr) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }
  if (request.follow_redirects) {
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    // Never from HTTPS down to plain HTTP.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, request.url.starts_with("https:") ? "https" : "http,https");
  }

  const auto attach_body = [&] {
    // The size is given because a body may hold NUL bytes, where curl would otherwise stop
    // counting. Setting POSTFIELDS also makes the request a POST, and curl reads the bytes from
    // request.body without copying them.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
  };
  switch (request.method) {
    case Method::Get:
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Head:
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
      break;
    case Method::Post:
      attach_body();
      break;
    case Method::Put:
      // attach_body selects a POST, and CUSTOMREQUEST then replaces only the method word, so the
      // body is still sent.
      attach_body();
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
      break;
    case Method::Delete:
      // Attaching an empty body would still announce a length of 0, so a DELETE without a body
      // skips it.
      if (!request.body.empty()) attach_body();
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }

  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Only a transfer failure counts as an error here. A 404 or 500 that arrives whole is CURLE_OK
  // and returns as a Response.
  if (code != CURLE_OK) {
    long os_errno = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
    // The caps come first because curl's own text for them would only say that a callback failed.
    std::string text =
        transfer.body_too_large      ? fmt::format("the answer's body is larger than {} bytes", transfer.max_body_bytes)
        : transfer.headers_too_large ? fmt::format("the answer's headers are larger than {} bytes", transfer.max_header_bytes)
                                     : describe(code, error_buffer, os_errno, request.url);
    return std::unexpected(TransportError{classify(code, transfer), std::move(text),
                                          transfer.headers_complete ? static_cast<int>(status) : 0,
                                          transfer.body_delivered,
                                          transfer.headers_complete ? std::move(transfer.headers) : Headers{},
                                          transfer.body_too_large});
  }
  return Response{static_cast<int>(status), std::move(transfer.headers), std::move(transfer.body)};
}

std::string status_text(int status) {
  static constexpr std::pair<int, std::string_view> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"},
      {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // The projection compares the status with each pair's first member, so the table's order does
  // not matter.
  const auto* found = std::ranges::find(kReasons, status, &std::pair<int, std::string_view>::first);
  return fmt::format("{} {}", status, found != std::end(kReasons) ? found->second : "<unknown status code>");
}

}  // namespace tarvo::http
