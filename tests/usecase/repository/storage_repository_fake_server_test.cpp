// What moto never does, from a fake S3 on 127.0.0.1 spoken to over the real HTTP layer: failing
// pages, throttling, refusals, malformed answers, bodies cut short or stalled. Each ends as the
// error kind of the storage error tables, with nothing half-done left behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/app_result.hpp"
#include "support/body_collector.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_time.hpp"
#include "support/local_store_fixture.hpp"
#include "support/static_credentials_provider.hpp"
#include "usecase/repository/s3_storage_repository.hpp"
#include "usecase/repository/storage_repository.hpp"

namespace tarvo {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::RawTcpServer;

// The start of a listing without its closing tag: page() completes it, and one test sends it
// broken off.
constexpr std::string_view kListing = R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>bucket</Name>)";

// A token marks the page as truncated and tells the client what to send for the next one; without
// a token the page is the last.
std::string page(const std::string& key, std::optional<std::string> next_token) {
  std::string xml(kListing);
  xml += next_token
             ? "<IsTruncated>true</IsTruncated><NextContinuationToken>" + *next_token + "</NextContinuationToken>"
             : "<IsTruncated>false</IsTruncated>";
  xml +=
      "<Contents><Key>" + key + "</Key><LastModified>2024-05-01T10:00:00.000Z</LastModified><Size>3</Size></Contents>";
  return xml + "</ListBucketResult>";
}

// Sets the HTTP status and the S3 error code separately, as the client can draw on both.
void answer_error(httplib::Response& response, int status, const std::string& code) {
  response.status = status;
  response.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code +
                           "</Code><Message>fake</Message><RequestId>4442587FB7D0A2F9</RequestId></Error>",
                       "application/xml");
}

// Repositories built by one test share its sleeper, which records the waits between attempts
// instead of spending them, so the tests can count them.
class StorageFakeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::unique_temp_dir("tarvo_s3_fake");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  S3StorageRepository repository(const std::string& endpoint) {
    http::CurlOptions options;
    // These timeouts run on real time, unlike the retry waits. They bound how long a silent server
    // can hold a test.
    options.connect_timeout = 2s;
    options.stall_timeout = 1s;
    // The credentials last until 2100, so no test meets an expiry. The backoff's random source is
    // fixed at 0.0, which makes the waits repeatable. The endpoint serves for both the service
    // site and S3, so requests go to the local server.
    return S3StorageRepository(
        std::make_shared<testing::StaticCredentialsProvider>(
            *AwsCredentials::create("AKID", "secret", "session", "ap-northeast-1", sys_days{2100y / 1 / 1})),
        s3::AwsTransport{
            .http = std::make_shared<http::CurlHttpClient>(options),
            .retry_policy = std::make_shared<s3::JitteredBackoff>(s3::BackoffSettings{}, [] { return 0.0; }),
            .sleeper = sleeper_,
            .clock = system_clock()},
        S3StorageSettings{.service_web_site = endpoint, .s3_endpoint_pattern = endpoint, .metadata_retry_pause = 30s});
  }

  // The key matches the object route that answers 403 below; with ".missing" added it matches no
  // route and gets a 404.
  static ImageObject image() {
    ImageObject object;
    object.key = "images/original/u/cam/20240501/10/a.jpg";
    object.bucket = "bucket";
    object.size = 100;
    return object;
  }

  std::vector<std::filesystem::path> files_left() const {
    return {std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()};
  }

  std::shared_ptr<testing::FakeSleeper> sleeper_ = std::make_shared<testing::FakeSleeper>();
  std::filesystem::path dir_;
};

TEST_F(StorageFakeServerTest, AServerErrorOnTheSecondPageDiscardsTheFirst) {
  FakeHttpServer server;
  server.route("GET", "/bucket", [](const httplib::Request& request, httplib::Response& response) {
    // The first request carries no token and gets a page; the follow-up, which carries one, fails
    // each time.
    if (!request.has_param("continuation-token")) {
      response.set_content(page("images/original/u/cam/20240501/10/a.jpg", "page-2"), "application/xml");
    } else {
      answer_error(response, 500, "InternalError");
    }
  });
  const auto images = repository(server.base_url()).list_images("bucket", "u", "cam", "", {}, nullptr);
  // The image from the first page must not come back as a partial list: a caller could take it for
  // the whole.
  ASSERT_FALSE(images);
  EXPECT_EQ(testing::error_of(images), ErrorKind::ErrRetry);
  EXPECT_EQ(server.request_count(), 4u);  // the first page, then three attempts at the second
  const auto requests = server.requests();
  // requests[1] is the first attempt at the second page. The start position passed to list_images
  // is empty, so no start-after is sent, and the follow-up page is signed like the first.
  EXPECT_EQ(requests[1].params.count("start-after"), 0u);
  EXPECT_TRUE(requests[1].has_header("Authorization"));
  EXPECT_TRUE(requests[1].has_header("x-amz-content-sha256"));
}

TEST_F(StorageFakeServerTest, ThrottlingIsWaitedOutAndOnlyThenReported) {
  FakeHttpServer server;
  int answered = 0;
  server.route("GET", "/bucket", [&](const httplib::Request&, httplib::Response& response) {
    // Refuses twice and lets the third attempt through, which is the last one the client makes.
    if (++answered <= 2) return answer_error(response, 503, "SlowDown");
    response.set_content(page("images/original/u/cam/20240501/10/a.jpg", std::nullopt), "application/xml");
  });
  const auto images = repository(server.base_url()).list_images("bucket", "u", "cam", "", {}, nullptr);
  ASSERT_TRUE(images) << images.error().debug();
  EXPECT_EQ(images->size(), 1u);
  // One wait after each of the two refusals and none after the success.
  EXPECT_EQ(sleeper_->sleeps().size(), 2u);

  // Routing the same path again replaces the handler, so from here on the server just throttles.
  server.route("GET", "/bucket",
               [](const httplib::Request&, httplib::Response& response) { answer_error(response, 503, "SlowDown"); });
  EXPECT_EQ(testing::error_of(repository(server.base_url()).list_devices("bucket", "u", nullptr)), ErrorKind::ErrRetry);
  // Three attempts for the first call and three for the second.
  EXPECT_EQ(server.request_count(), 6u);
}

TEST_F(StorageFakeServerTest, RefusalsAndUnreadableAnswersAreNotRepeated) {
  FakeHttpServer server;
  server.route("GET", "/bucket", [](const httplib::Request&, httplib::Response& response) {
    answer_error(response, 403, "AccessDenied");
  });
  server.route("GET", "/broken", [](const httplib::Request&, httplib::Response& response) {
    // The answer has status 200 and breaks off inside an entry, so it is the parsing that fails,
    // not the request.
    response.set_content(std::string(kListing) + "<Contents><Key>a</Key>", "application/xml");
  });
  // The server answers HEAD with its GET handler, less the body.
  server.route("GET", "/bucket/images/original/u/cam/20240501/10/a.jpg",
               [](const httplib::Request&, httplib::Response& response) { response.status = 403; });
  auto storage = repository(server.base_url());
  // The same status 403 maps differently by operation: a refused listing means an invalid link, a
  // refused object a server error.
  EXPECT_EQ(testing::error_of(storage.list_devices("bucket", "u", nullptr)), ErrorKind::ErrLinkInvalid);
  EXPECT_EQ(testing::error_of(storage.list_devices("broken", "u", nullptr)), ErrorKind::ErrServer);
  EXPECT_EQ(testing::error_of(storage.head_object("bucket", image().key, nullptr)), ErrorKind::ErrServer);
  EXPECT_EQ(testing::error_of(storage.download_object("bucket", image(), testing::BodyCollector().writer(), nullptr)), ErrorKind::ErrServer);
  ImageObject missing = image();
  missing.key += ".missing";
  EXPECT_EQ(testing::error_of(storage.download_object("bucket", missing, testing::BodyCollector().writer(), nullptr)),
            ErrorKind::WarningHttpNotFound);
  // Five calls made five requests, and no wait was recorded, so none of them was tried again.
  EXPECT_EQ(server.request_count(), 5u);
  EXPECT_TRUE(sleeper_->sleeps().empty());
  EXPECT_TRUE(files_left().empty());
}

// A stop reaches a metadata request that the server never answers: the call fails rather than
// take the image without its metadata once the request gives up.
TEST_F(StorageFakeServerTest, AStopAbortsAMetadataRequestAndFailsTheCall) {
  RawTcpServer server(RawTcpServer::never_answer());
  StopToken stop;
  // Requested before the call starts, which tests the stop without a second thread or any timing.
  stop.request_stop();
  BucketInfo info;
  info.original = {"bucket", "images/original/"};
  info.exif = {"bucket", "images/exif/"};
  info.expand_exif = {"bucket", "images/expand_exif/"};
  EXPECT_EQ(testing::error_of(
                repository(server.base_url()).retrieve_exif_metadata("bucket", image(), info, &stop, nullptr)),
            ErrorKind::ErrRetry);
}

TEST_F(StorageFakeServerTest, ABodyCutShortOrStalledLeavesNoFile) {
  // With false the connection ends before the body is complete; with true it stays open but
  // silent, and the client's one-second stall timeout has to end the request.
  for (const bool stall : {false, true}) {
    RawTcpServer server(RawTcpServer::partial_body(100, 10, stall));
    const auto started = steady_clock::now();
    const auto downloaded = repository(server.base_url()).download_object("bucket", image(), testing::BodyCollector().writer(), nullptr);
    ASSERT_FALSE(downloaded) << stall;
    EXPECT_EQ(testing::error_of(downloaded), ErrorKind::ErrCommunication) << stall;
    // Leaves ample room for repeated one-second stalls, yet still fails if the client waits
    // without a limit.
    EXPECT_LT(steady_clock::now() - started, 30s) << stall;
    EXPECT_TRUE(files_left().empty()) << stall;
  }
}

TEST_F(StorageFakeServerTest, AnUnreachableServerIsOffline) {
  // Nothing listens on the port, so the failure comes from connecting and not from an HTTP answer.
  const auto devices =
      repository("http://127.0.0.1:" + std::to_string(testing::closed_port())).list_devices("bucket", "u", nullptr);
  EXPECT_EQ(testing::error_of(devices), ErrorKind::ErrOffline);
}

}  // namespace
}  // namespace tarvo
