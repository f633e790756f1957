#pragma once
// moto's AWS server for the tests of the S3, STS and CloudWatch Logs clients, started from
// tests/support/moto_launcher.py on a free 127.0.0.1 port with request signatures checked. One
// server serves every test of a test process; each test uses bucket and log names of its own.
//
// A test that needs the server derives its fixture from MotoTest: when moto cannot be started
// (the tests' Python environment or moto missing) the test FAILS with the reason; it is never skipped.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "usecase/model/aws_credentials.hpp"
#include "util/app_error.hpp"
#include "util/aws/sigv4.hpp"
#include "util/http_client.hpp"

namespace tarvo::testing {

class MotoServer {
 public:
  // The region that the tests sign for and create their buckets in.
  static constexpr std::string_view kRegion = "ap-northeast-1";
  // A role that may do everything; AssumeRoleWithWebIdentity on it (unsigned, any token) answers
  // with credentials that the server accepts.
  static constexpr std::string_view kRoleArn = "arn:aws:iam::123456789012:role/storage-tests";

  // Starts the launcher with the tests' python (TARVO_TEST_PYTHON) and waits until the server answers; fails with
  // a text saying why it could not.
  static TextResult<std::unique_ptr<MotoServer>> start();
  ~MotoServer();  // stops the server and every process it started
  MotoServer(const MotoServer&) = delete;
  MotoServer& operator=(const MotoServer&) = delete;

  int port() const { return port_; }
  std::string endpoint() const;  // "http://127.0.0.1:<port>"
  std::string host() const;      // "127.0.0.1:<port>", the Host header of a request to it

  // An assumed-role session of kRoleArn that the server knows from the start (no STS call needed).
  static aws::SigningCredentials session_credentials();
  static AwsCredentials aws_credentials(AwsCredentials::TimePoint expires_at);

  // Signs the request with the session's credentials for kRegion and `service` and sends it to
  // the server. `request.host` is filled in. For seeding and reading back test data.
  http::HttpResult send_signed(aws::RequestToSign request, std::string_view service) const;

  // Seeding helpers; each fails the calling test when the server refuses.
  void create_bucket(std::string_view bucket) const;
  void put_object(std::string_view bucket, std::string_view key, std::string_view body,
                  const http::Headers& headers = {}) const;

 private:
  MotoServer(pid_t pid, int port) : pid_(pid), port_(port) {}

  pid_t pid_;
  int port_;
};

// The server of this test process, started on first use; the failure text when it could not be
// started (the start is not tried again).
const TextResult<std::unique_ptr<MotoServer>>& shared_moto_server();

class MotoTest : public ::testing::Test {
 protected:
  void SetUp() override;

  const MotoServer& moto() const { return *server_; }
  // A valid bucket name that no other test of this process uses, made from `hint`.
  static std::string unique_bucket_name(std::string_view hint);

 private:
  const MotoServer* server_ = nullptr;
};

}  // namespace tarvo::testing
