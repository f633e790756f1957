#pragma once
// In-process servers on 127.0.0.1 for the tests of every HTTP client: a cpp-httplib server with
// per-path handlers that records what it received (plain or HTTPS with a certificate made at test
// time), and a raw TCP server for what a well-behaved server never does (accept and never answer,
// stall or hang up in the middle of a body, or show the exact bytes of a request).
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace tarvo::testing {

// A self-signed certificate for 127.0.0.1 and localhost with its key, as PEM files in a temporary
// folder of its own that lives as long as the object.
class TlsIdentity {
 public:
  TlsIdentity();
  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  const std::string& cert_file() const { return cert_file_; }  // also the trust anchor for clients
  const std::string& key_file() const { return key_file_; }

 private:
  std::filesystem::path dir_;
  std::string cert_file_;
  std::string key_file_;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;  // names compared without regard to case
  httplib::Params params;    // the decoded query

  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  // The first value of the header, or "" when it is absent.
  std::string header(const std::string& name) const;
};

class FakeHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Plain HTTP.
  FakeHttpServer();
  // HTTPS with the given identity (which must outlive the server).
  explicit FakeHttpServer(const TlsIdentity& identity);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // Answers `method` on the exact `path`; replaces an earlier handler for the pair. Requests
  // without a handler get 404.
  void route(const std::string& method, const std::string& path, Handler handler);
  // Answers every request that no route matches (in place of 404).
  void route_others(Handler handler);

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string base_url() const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;

 private:
  void start();
  void dispatch(const httplib::Request& request, httplib::Response& response);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  Handler others_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<RecordedRequest> recorded_;
};

// A TCP listener on 127.0.0.1 that hands each accepted connection to a behaviour on a thread of
// its own. Behaviours should return once `stopping` is set; the destructor sets it, closes the
// connections and joins.
class RawTcpServer {
 public:
  using Behaviour = std::function<void(int fd, const std::atomic<bool>& stopping)>;

  explicit RawTcpServer(Behaviour behaviour);
  ~RawTcpServer();
  RawTcpServer(const RawTcpServer&) = delete;
  RawTcpServer& operator=(const RawTcpServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // Accepts and never answers.
  static Behaviour never_answer();
  // Reads the request, sends the headers of a 200 answer announcing `announced` body bytes,
  // then the first `sent` bytes; then hangs up, or stays silent when `stall` is set.
  static Behaviour partial_body(std::size_t announced, std::size_t sent, bool stall);
  // Reads one request (headers and a Content-Length body), hands its exact bytes to `capture`
  // and answers `response` (a whole raw answer).
  static Behaviour capture_request(std::function<void(std::string)> capture, std::string response);

 private:
  void accept_loop();

  Behaviour behaviour_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
};

// Reads one HTTP request (headers and a Content-Length body) from a connection; empty when the
// peer hung up first.
std::string read_raw_request(int fd, const std::atomic<bool>& stopping);

// A loopback port on which nothing listens (bound once, then released).
int closed_port();

// A host name that cannot be resolved and that the system's resolver refuses at once, without
// asking a name server (one label is longer than DNS allows): a resolve failure that neither a slow
// nor a lost answer of the machine's name server can turn into a timeout.
inline constexpr const char* kUnresolvableHost =
    "no-such-host-with-a-label-longer-than-any-name-server-would-ever-accept-or-answer.invalid";

}  // namespace tarvo::testing
