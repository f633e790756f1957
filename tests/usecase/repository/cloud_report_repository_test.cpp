/*
 * Checks the usage report sent after a download, from its JSON text to the signed HTTP request.
 * The repository takes the user id from the `sub` of the id token, gets credentials for that
 * token, builds the record and posts it once to the logs endpoint of the credentials' region.
 * Clock, sleeper, credentials and HTTP client are fakes, so the body can be compared byte for
 * byte.
 */
#include "usecase/repository/cloud_report_repository.hpp"

#include <gtest/gtest.h>

#include "support/app_result.hpp"
#include "support/fake_time.hpp"
#include "support/scripted_http_client.hpp"
#include "support/static_credentials_provider.hpp"
#include "usecase/repository/cloud_watch_report_repository.hpp"
#include "util/base64.hpp"

namespace tarvo {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeSleeper;
using testing::ScriptedHttpClient;
using testing::StaticCredentialsProvider;

// Builds a three-part token around the given payload. The last part is a plain word, which is
// enough where only the payload is decoded.
std::string token_with_payload(std::string_view payload) {
  return base64::encode_url_no_pad(R"({"alg":"RS256"})") + "." + base64::encode_url_no_pad(payload) + ".signature";
}

TEST(UsageRecordTest, WritesTheRecordAndItsMessageDocumentCompactlyInByteOrder) {
  // The metadata flag chooses the Information text: false gives "original" and true gives
  // "expand". Quotes and control characters are escaped, while other non-ASCII text stays as it
  // is.
  const std::string record = usage_record_json({.download_success = 0,
                                                .end_date_ms = 1714557600123,
                                                .download_with_metadata = false,
                                                .start_date_ms = 1714557000000,
                                                .uuid = "user \"1\" 写真\x01"});
  EXPECT_EQ(record, R"({"DownloadSuccess":0,"EndDate":1714557600123,"Information":"original","OS":"Windows",)"
                    R"("StartDate":1714557000000,"UUID":"user \"1\" 写真\u0001","Version":"2.2.0"})");
  EXPECT_EQ(
      usage_record_json(
          {.download_success = 12, .end_date_ms = 2, .download_with_metadata = true, .start_date_ms = 1, .uuid = "u"}),
      R"({"DownloadSuccess":12,"EndDate":2,"Information":"expand","OS":"Windows","StartDate":1,"UUID":"u","Version":"2.2.0"})");

  // The record travels as a string inside the message, not as a nested object, so its quotes are
  // escaped once more.
  EXPECT_EQ(usage_message_document(R"({"A":"b"})", 1714557600123),
            R"({"logEvents":[{"message":"{\"A\":\"b\"}","timestamp":1714557600123}],)"
            R"("logGroupName":"zelk-prd-Vo-LogGroup","logStreamName":"zelk-prd-Vo-S3AccessLog"})");
}

class CloudReportTest : public ::testing::Test {
 protected:
  CloudWatchReportRepository repository() {
    return CloudWatchReportRepository(
        provider_,
        s3::AwsTransport{.http = http_,
                         .retry_policy = std::make_shared<s3::JitteredBackoff>(s3::BackoffSettings{.max_attempts = 1}),
                         .sleeper = std::make_shared<FakeSleeper>(),
                         .clock = clock_},
        CloudWatchReportSettings{.logs_endpoint_pattern = "https://logs.{region}.example.net"});
  }

  // Gives 1714557600123 ms as the end date, since the 456789 ns beyond the millisecond are
  // dropped.
  const sys_time<nanoseconds> now_ = sys_days{2024y / 5 / 1} + 10h + 123456789ns;
  std::shared_ptr<StaticCredentialsProvider> provider_ = std::make_shared<StaticCredentialsProvider>(
      *AwsCredentials::create("AKID", "secret", "session", "eu-west-3", sys_days{2024y / 5 / 2}));
  std::shared_ptr<ScriptedHttpClient> http_ = std::make_shared<ScriptedHttpClient>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(time_point_cast<system_clock::duration>(now_));
};

TEST_F(CloudReportTest, SendsTheMessageDocumentAsOneLogEvent) {
  http_->then_answer(200, "{}");
  const auto token = token_with_payload(R"({"sub":"user-1","exp":1})");
  // The 999999 ns just short of a millisecond must be cut off, not rounded up: the expected start
  // is 1714554000000. The cast is needed because system_clock may be coarser than nanoseconds.
  const auto start = time_point_cast<system_clock::duration>(sys_days{2024y / 5 / 1} + 9h + 999999ns);
  ASSERT_TRUE(repository().report_download_completion(token, start, 3, true));

  EXPECT_EQ(provider_->id_tokens(), std::vector<std::string>{token});
  const auto requests = http_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const http::Request& sent = requests[0];
  EXPECT_EQ(sent.method, http::Method::Post);
  // The region in the credentials fills the {region} place of the endpoint pattern and appears
  // again in the signature's scope.
  EXPECT_EQ(sent.url, "https://logs.eu-west-3.example.net/");
  EXPECT_EQ(http::find_header(sent.headers, "x-amz-target"), "Logs_20140328.PutLogEvents");
  EXPECT_EQ(http::find_header(sent.headers, "content-type"), "application/x-amz-json-1.1");
  EXPECT_NE(http::find_header(sent.headers, "authorization")->find("/eu-west-3/logs/aws4_request"), std::string::npos);

  const std::string record = R"({"DownloadSuccess":3,"EndDate":1714557600123,"Information":"expand","OS":"Windows",)"
                             R"("StartDate":1714554000000,"UUID":"user-1","Version":"2.2.0"})";
  // The document is wrapped twice: the one log event carries a complete message document as its
  // text, and that in turn carries the record. Both layers use the end date as timestamp.
  EXPECT_EQ(sent.body, usage_message_document(usage_message_document(record, 1714557600123), 1714557600123));
}

TEST_F(CloudReportTest, ATokenWithoutAStringSubjectSendsNothing) {
  for (const std::string& token :
       {token_with_payload(R"({"sub":42})"), token_with_payload(R"({"exp":1})"), std::string("not-a-token")}) {
    EXPECT_EQ(testing::error_of(repository().report_download_completion(token, system_clock::time_point{}, 1, false)),
              ErrorKind::ErrLinkInvalid)
        << token;
  }
  // The subject is read first, so a faulty token reaches neither the credentials provider nor the
  // network.
  EXPECT_TRUE(provider_->id_tokens().empty());
  EXPECT_TRUE(http_->requests().empty());
}

TEST_F(CloudReportTest, EveryFailedRequestIsAServerError) {
  const auto token = token_with_payload(R"({"sub":"user-1"})");
  // Answers are used in the order given, one for each pass of the loop: two HTTP error statuses,
  // then two failures without a response. All four must give the same error kind.
  http_->then_answer(400,
                     R"({"__type":"ResourceNotFoundException","message":"The specified log group does not exist."})");
  http_->then_answer(503);
  http_->then_fail(http::FailureClass::Timeout);
  http_->then_fail(http::FailureClass::Connect);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(testing::error_of(repository().report_download_completion(token, system_clock::time_point{}, 1, false)),
              ErrorKind::ErrServer);
  }

  // A failure to get credentials keeps its own kind instead of becoming a server error, and it
  // comes before any request, so the count stays at 4.
  provider_->hand_out(std::unexpected(AppError(ErrorKind::ErrUnlink)));
  EXPECT_EQ(testing::error_of(repository().report_download_completion(token, system_clock::time_point{}, 1, false)),
            ErrorKind::ErrUnlink);
  EXPECT_EQ(http_->requests().size(), 4u);
}

}  // namespace
}  // namespace tarvo
