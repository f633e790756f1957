#include "support/moto_server.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/fake_http_server.hpp"

namespace tarvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAccessKeyId = "ASIAMOTOSTORAGETESTS";
constexpr std::string_view kSecretAccessKey = "moto/storage+tests/secret/access/key0001";
constexpr std::string_view kSessionToken = "FwoGZXIvYXdzEMOTO//storage+tests/session=token==";
constexpr auto kStartDeadline = 60s;
// Another process may take the free port before the launcher binds it: then it is tried again.
constexpr int kStartAttempts = 3;
constexpr int kUnusableMotoStatus = 3;  // the launcher's exit status when moto is missing

TextResult<pid_t> spawn_launcher(const std::string& python, int port) {
  const std::string launcher = std::string(TARVO_SOURCE_DIR) + "/tests/support/moto_launcher.py";
  const std::vector<std::string> args = {python,
                                         launcher,
                                         "--port",
                                         std::to_string(port),
                                         "--role-name",
                                         std::string(MotoServer::kRoleArn.substr(MotoServer::kRoleArn.rfind('/') + 1)),
                                         "--session",
                                         std::string(kAccessKeyId),
                                         std::string(kSecretAccessKey),
                                         std::string(kSessionToken)};
  return spawn_process_group(args);
}

http::Method method_of(std::string_view name) {
  using enum http::Method;
  static const std::map<std::string_view, http::Method> kMethods = {
      {"GET", Get}, {"HEAD", Head}, {"POST", Post}, {"PUT", Put}, {"DELETE", Delete}};
  const auto found = kMethods.find(name);
  if (found != kMethods.end()) return found->second;
  ADD_FAILURE() << "unknown method " << name;
  return Get;
}

std::string describe(const http::HttpResult& result) {
  if (!result) return fmt::format("transport failure: {}", result.error().text);
  return fmt::format("status {}: {}", result->status, result->body);
}

}  // namespace

TextResult<std::unique_ptr<MotoServer>> MotoServer::start() {
  const std::string python = TARVO_TEST_PYTHON;
  if (::access(python.c_str(), X_OK) != 0)
    return std::unexpected(fmt::format("{} does not exist; the storage tests need the Python environment that "
                                       "scripts/python-env.sh makes (moto and botocore of requirements.lock)",
                                       python));
  std::string last_failure;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // Free a moment ago; the launcher binds it soon after.
    const int port = closed_port();
    const auto pid = spawn_launcher(python, port);
    if (!pid) return std::unexpected(pid.error());
    std::unique_ptr<MotoServer> server(new MotoServer(*pid, port));

    httplib::Client probe("127.0.0.1", port);
    probe.set_connection_timeout(1s);
    const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(*pid, &status, WNOHANG) == *pid) {
        server->pid_ = -1;  // already reaped
        last_failure = fmt::format(
            "the moto launcher ({} {}/tests/support/moto_launcher.py) exited with status {} before it answered; "
            "its message is above. The storage tests need the packages of requirements.lock in that python",
            python, TARVO_SOURCE_DIR, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        if (WIFEXITED(status) && WEXITSTATUS(status) == kUnusableMotoStatus) return std::unexpected(last_failure);
        break;
      }
      // moto's own API answers once the server is up (and proves it is moto on that port).
      if (const auto answer = probe.Get("/moto-api/data.json"); answer && answer->status == 200) return server;
      std::this_thread::sleep_for(50ms);
    }
    if (server->pid_ > 0) last_failure = "the moto server did not answer within 60 s";
  }
  return std::unexpected(last_failure);
}

MotoServer::~MotoServer() {
  if (pid_ > 0) stop_process_group(pid_);
}

std::string MotoServer::endpoint() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::string MotoServer::host() const { return fmt::format("127.0.0.1:{}", port_); }

aws::SigningCredentials MotoServer::session_credentials() {
  return {std::string(kAccessKeyId), std::string(kSecretAccessKey), std::string(kSessionToken)};
}

AwsCredentials MotoServer::aws_credentials(AwsCredentials::TimePoint expires_at) {
  return AwsCredentials::create(std::string(kAccessKeyId), std::string(kSecretAccessKey), std::string(kSessionToken),
                                std::string(kRegion), expires_at)
      .value();
}

http::HttpResult MotoServer::send_signed(aws::RequestToSign request, std::string_view service) const {
  request.host = host();
  const auto signed_request = aws::sign_request(
      request, session_credentials(), {std::string(kRegion), std::string(service)}, std::chrono::system_clock::now());
  http::Headers headers;
  for (const auto& [name, value] : request.headers) headers.push_back({name, value});
  for (const auto& [name, value] : signed_request.headers) headers.push_back({name, value});
  http::Request to_send(method_of(request.method), endpoint() + signed_request.target, std::move(headers),
                        std::string(request.payload));
  to_send.path_as_is = true;
  return http::CurlHttpClient().send(to_send);
}

void MotoServer::create_bucket(std::string_view bucket) const {
  const std::string body = fmt::format(
      "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<LocationConstraint>{}</LocationConstraint></CreateBucketConfiguration>",
      kRegion);
  // An explicit type: curl would call the body a form, and moto would read it as one.
  const auto result = send_signed({.method = "PUT",
                                   .path = fmt::format("/{}", bucket),
                                   .headers = {{"content-type", "application/xml"}},
                                   .payload = body},
                                  "s3");
  EXPECT_TRUE(result && result->is_success()) << "create bucket " << bucket << ": " << describe(result);
}

void MotoServer::put_object(std::string_view bucket, std::string_view key, std::string_view body,
                            const http::Headers& headers) const {
  aws::RequestToSign request{.method = "PUT", .path = fmt::format("/{}/{}", bucket, key), .payload = body};
  for (const auto& header : headers) request.headers.emplace_back(header.name, header.value);
  if (!http::find_header(headers, "content-type"))
    request.headers.emplace_back("content-type", "application/octet-stream");
  const auto result = send_signed(std::move(request), "s3");
  EXPECT_TRUE(result && result->is_success()) << "put " << key << ": " << describe(result);
}

const TextResult<std::unique_ptr<MotoServer>>& shared_moto_server() {
  static std::mutex mutex;
  static std::optional<TextResult<std::unique_ptr<MotoServer>>> server;
  const std::lock_guard lock(mutex);
  if (!server) server = MotoServer::start();
  return *server;
}

void MotoTest::SetUp() {
  const auto& server = shared_moto_server();
  ASSERT_TRUE(server.has_value()) << "moto is required by this test and could not be started: " << server.error();
  server_ = server->get();
}

std::string MotoTest::unique_bucket_name(std::string_view hint) {
  static std::atomic<int> counter{0};
  std::string name;
  for (const char c : hint) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u))
      name.push_back(static_cast<char>(std::tolower(u)));
    else if (!name.empty() && name.back() != '-')
      name.push_back('-');
  }
  name = name.substr(0, 50);
  while (!name.empty() && name.back() == '-') name.pop_back();
  return fmt::format("t{}-{}", ++counter, name.empty() ? "bucket" : name);
}

}  // namespace tarvo::testing
