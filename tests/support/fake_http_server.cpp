/*
 * Runs real servers on loopback ports with background threads, so HTTP clients are exercised over
 * actual sockets. FakeHttpServer passes requests to dispatch, which records them and picks a
 * handler under one mutex; RawTcpServer gives each accepted connection a thread whose behaviour
 * reads and writes the bytes by hand. The port is bound before either serving thread starts, so
 * base_url is valid once a constructor returns. Set-up failures throw through check, while code on
 * a live connection just gives up.
 */
#include "support/fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tarvo::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("fake server set-up failed: ") + what);
}

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-tls-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer; `pattern`
  // then holds the folder's real name.
  check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  return pattern;
}

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is both issuer and subject here because it signs itself.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr && X509_add_ext(cert, extension, -1) == 1, "certificate extension");
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

void write_pem(const std::filesystem::path& path, const std::function<int(FILE*)>& write) {
  FILE* file = std::fopen(path.c_str(), "w");
  check(file != nullptr, "open PEM file");
  const int ok = write(file);
  // Closed before the check, so a throw does not leak the handle.
  std::fclose(file);
  check(ok == 1, "write PEM file");
}

// Waits in slices of 50 ms so that a set `stopping` is noticed soon. True can also mean a hang-up
// or socket error, which the caller's next recv or accept reports.
bool wait_readable(int fd, const std::atomic<bool>& stopping) {
  while (!stopping) {
    pollfd poll_fd{fd, POLLIN, 0};
    const int ready = ::poll(&poll_fd, 1, 50);
    if (ready > 0) return true;
    if (ready < 0) return false;
  }
  return false;
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // May take only part of the data, hence the loop. MSG_NOSIGNAL makes a hung-up peer an error
    // return instead of a SIGPIPE that would kill the test process.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void hold_until_stopping(const std::atomic<bool>& stopping) {
  while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

TlsIdentity::TlsIdentity() : dir_(make_temp_dir()) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key generation");
  X509* cert = X509_new();
  check(cert != nullptr, "X509_new");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago, so a small clock difference does not make it "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24L * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // CA:TRUE and keyCertSign let a client accept this one certificate as its own trust anchor.
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(cert, NID_ext_key_usage, "serverAuth");
  // Clients check the host they dialled against these names; base_url uses the IP entry.
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // Signed last, because the signature covers every field and extension set above.
  check(X509_sign(cert, key, EVP_sha256()) > 0, "certificate signature");

  cert_file_ = (dir_ / "cert.pem").string();
  key_file_ = (dir_ / "key.pem").string();
  write_pem(cert_file_, [cert](FILE* file) { return PEM_write_X509(file, cert); });
  write_pem(key_file_, [key](FILE* file) {
    return PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
  X509_free(cert);
  EVP_PKEY_free(key);
}

TlsIdentity::~TlsIdentity() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string RecordedRequest::header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

FakeHttpServer::FakeHttpServer() : server_(std::make_unique<httplib::Server>()) { start(); }

FakeHttpServer::FakeHttpServer(const TlsIdentity& identity)
    : server_(std::make_unique<httplib::SSLServer>(identity.cert_file().c_str(), identity.key_file().c_str())),
      tls_(true) {
  check(server_->is_valid(), "TLS server");
  start();
}

void FakeHttpServer::start() {
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);
  server_->Options(".*", handler);
  // One request per connection, so an idle kept-alive client does not hold a server thread.
  server_->set_keep_alive_max_count(1);
  // A response's pieces go out at once, as a real server sends them, not after the client's ACK.
  server_->set_tcp_nodelay(true);
  port_ = server_->bind_to_any_port("127.0.0.1");
  check(port_ > 0, "bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() must not race the start of the accept loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeHttpServer::~FakeHttpServer() {
  // Makes listen_after_bind return, without which the join would never end.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeHttpServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{method, path}] = std::move(handler);
}

void FakeHttpServer::route_others(Handler handler) {
  std::lock_guard lock(mutex_);
  others_ = std::move(handler);
}

std::string FakeHttpServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return recorded_.size();
}

void FakeHttpServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    recorded_.push_back({request.method, request.path, request.body, request.headers, request.params});
    // A HEAD request is answered like a GET without its body.
    const auto found = routes_.find({request.method == "HEAD" ? "GET" : request.method, request.path});
    // Copied under the lock but called after it is released, so a handler may itself call route()
    // or requests() without deadlock.
    handler = found != routes_.end() ? found->second : others_;
  }
  if (handler) {
    handler(request, response);
  } else {
    response.status = 404;
  }
}

RawTcpServer::RawTcpServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(listen_fd_ >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one; getsockname reads it back below.
  address.sin_port = 0;
  check(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
  check(::listen(listen_fd_, 16) == 0, "listen");
  socklen_t length = sizeof address;
  check(::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawTcpServer::~RawTcpServer() {
  stopping_ = true;
  // The acceptor goes first, so no worker is added after the swap. Descriptors are closed only
  // once the workers are done, so none can be reused while a behaviour still holds it.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  for (const int fd : connections_) ::close(fd);
  ::close(listen_fd_);
}

std::string RawTcpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RawTcpServer::accept_loop() {
  while (wait_readable(listen_fd_, stopping_)) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // Kept open until the destructor; a behaviour may shut its connection down but must not close
    // it.
    connections_.push_back(fd);
    workers_.emplace_back([this, fd] { behaviour_(fd, stopping_); });
  }
}

RawTcpServer::Behaviour RawTcpServer::never_answer() {
  return [](int, const std::atomic<bool>& stopping) { hold_until_stopping(stopping); };
}

// With announced 100, sent 10 and no stall, the client sees the stream end 90 bytes short of the
// promised body.
RawTcpServer::Behaviour RawTcpServer::partial_body(std::size_t announced, std::size_t sent, bool stall) {
  return [announced, sent, stall](int fd, const std::atomic<bool>& stopping) {
    if (read_raw_request(fd, stopping).empty()) return;
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(announced) + "\r\n\r\n" + std::string(sent, 'x'));
    if (stall) {
      hold_until_stopping(stopping);
    } else {
      ::shutdown(fd, SHUT_RDWR);
    }
  };
}

RawTcpServer::Behaviour RawTcpServer::capture_request(std::function<void(std::string)> capture, std::string response) {
  return [capture = std::move(capture), response = std::move(response)](int fd, const std::atomic<bool>& stopping) {
    std::string request = read_raw_request(fd, stopping);
    if (request.empty()) return;
    // Runs on the connection's thread before the answer goes out, so a client that has its
    // response knows the capture is done.
    capture(std::move(request));
    send_all(fd, response);
    ::shutdown(fd, SHUT_WR);
  };
}

// `wanted` stays npos until the blank line arrives, then becomes the full request size. For "POST
// / HTTP/1.1", "Content-Length: 5" and body "hello", `end` is 34 and `wanted` 34 + 4 + 5 = 43.
std::string read_raw_request(int fd, const std::atomic<bool>& stopping) {
  std::string data;
  std::size_t wanted = std::string::npos;
  while (data.size() < wanted && wait_readable(fd, stopping)) {
    char buffer[4096];
    const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
    if (received <= 0) return {};
    data.append(buffer, static_cast<std::size_t>(received));
    if (wanted == std::string::npos) {
      const auto end = data.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      std::size_t length = 0;
      // Each `at` is the line break before a header, so the request line is skipped and the walk
      // stops at the blank line.
      for (std::size_t at = data.find("\r\n"); at < end; at = data.find("\r\n", at + 2)) {
        const std::string line = data.substr(at + 2, data.find("\r\n", at + 2) - at - 2);
        // The name with its colon is 15 characters; a longer line leaves something for stoul,
        // which skips the leading space.
        if (line.size() > 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0) {
          length = std::stoul(line.substr(15));
        }
      }
      wanted = end + 4 + length;
    }
  }
  // Still npos if the headers never completed, so a wait cut short by `stopping` yields an empty
  // string, not a partial request.
  return data.size() >= wanted ? data : std::string();
}

int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(fd >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bound but never put into listening, so connections to the port are refused.
  check(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
  socklen_t length = sizeof address;
  check(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace tarvo::testing
