/*
 * Drives the two calls of ServiceInternalApiRepository through its curl client against local test
 * servers. The fixture's FakeHttpServer first checks the request's headers or body and then
 * answers with status_ and body_, which a test sets before it calls. Tests that need the exact
 * bytes of a request, a broken-off answer or no answer start a RawTcpServer and pass its address
 * to repository(). Failures come back in the result as ErrorKind values, which are what the tests
 * compare.
 */
#include "usecase/repository/internal_api_repository.hpp"

#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "usecase/repository/service_internal_api_repository.hpp"
#include "usecase/repository/service_request.hpp"

namespace tarvo {
namespace {

// The clients are given this system version; the service must see it in the user agent.
constexpr std::string_view kExpectedUserAgent = "Zarorarodozevuv.tarvo/2.2.0/Windows/10.0.22631";

using namespace std::chrono_literals;
using testing::FakeHttpServer;

// Every entry has its own bucket and key base, so a field filled from the wrong entry would be
// noticed.
constexpr const char* kBucketJson =
    R"({"region":"us-east-1","middle":{"bucket":"b-mid","keybase":"k/mid"},)"
    R"("extra_large":{"bucket":"b-xl","keybase":"k/xl"},"original":{"bucket":"b-org","keybase":"k/org"},)"
    R"("exif":{"bucket":"b-exif","keybase":"k/exif"},"expand_original":{"bucket":"b-eo","keybase":"k/eo"},)"
    R"("expand_exif":{"bucket":"b-ee","keybase":"k/ee"}})";

// The region is the part that the notice tests vary, since its header is derived from it.
BucketInfo sample_bucket_info(std::string region) {
  BucketInfo info;
  info.region = std::move(region);
  info.original = {"b-org", "k/org"};
  return info;
}

// Gives each test its own server and a ready answer. The routes read status_ and body_ when a
// request arrives, not when they are set up, so a test can change the answer between calls.
class InternalApiRepositoryTest : public ::testing::Test {
 protected:
  InternalApiRepositoryTest() {
    // What the real service checks of both calls.
    server_.route("GET", "/getBucketInfo", [this](const httplib::Request& request, httplib::Response& response) {
      // A wrong header is answered with 400 or 401 whatever status_ says, so tests that expect
      // success also prove that the headers were right.
      if (request.get_header_value("User-Agent") != std::string(kExpectedUserAgent) ||
          request.get_header_value("Content-Type") != "application/json") {
        response.status = 400;
        return;
      }
      if (request.get_header_value("userid") != "token-1") {
        response.status = 401;
        return;
      }
      response.status = status_;
      response.set_content(body_, "application/json");
    });
    server_.route("POST", "/vo/downloadCompletionNotice",
                  [this](const httplib::Request& request, httplib::Response& response) {
                    // The notice carries the token in its JSON body, compared character by
                    // character, whereas the other call sends it in the userid header.
                    if (request.get_header_value("User-Agent") != std::string(kExpectedUserAgent) ||
                        request.body != R"({"idToken":"token-1"})") {
                      response.status = 400;
                      return;
                    }
                    response.status = status_;
                    response.set_content(body_, "text/plain");
                  });
  }

  // An empty endpoint stands for the fixture's own server. The times of a few seconds keep the
  // test with a silent server short, and the function passed last supplies the system version that
  // ends the expected user agent.
  ServiceInternalApiRepository repository(std::string endpoint = {}) {
    return ServiceInternalApiRepository(
        std::make_shared<http::CurlHttpClient>(http::CurlOptions{2s, 1s, std::nullopt}),
        endpoint.empty() ? server_.base_url() : endpoint, [] { return std::string("10.0.22631"); });
  }

  FakeHttpServer server_;
  // With these two defaults the service gives a complete, successful answer; a test changes only
  // what it is about.
  int status_ = 200;
  std::string body_ = kBucketJson;
};

TEST_F(InternalApiRepositoryTest, FetchesTheStorageLocation) {
  const auto info = repository().get_bucket_info("token-1");
  ASSERT_TRUE(info.has_value()) << info.error().debug();
  EXPECT_EQ(info->region, "us-east-1");
  EXPECT_EQ(info->original, (BucketDetail{"b-org", "k/org"}));
  EXPECT_EQ(info->expand_exif, (BucketDetail{"b-ee", "k/ee"}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The token travels in a header, so neither a body nor a query parameter may appear.
  EXPECT_TRUE(requests[0].body.empty());
  EXPECT_TRUE(requests[0].params.empty());
}

TEST_F(InternalApiRepositoryTest, AnswersThatAreNoStorageLocationAreServerFaults) {
  // All three arrive with status 200: JSON that lacks the other entries, text that is no JSON, and
  // nothing at all. The fault is thus found in the body alone.
  for (const char* body : {R"({"region":"us-east-1"})", "not json", ""}) {
    body_ = body;
    const auto info = repository().get_bucket_info("token-1");
    ASSERT_FALSE(info.has_value()) << body;
    EXPECT_EQ(info.error(), ErrorKind::ErrServer) << body;
  }
}

TEST_F(InternalApiRepositoryTest, StatusesMapToKindsForBothCalls) {
  // 401 and 403 share a kind, and 400 and 404 have their own. The 5xx range ends at 599: 600 is a
  // communication error, as are 302, 402 and 405.
  const std::pair<int, ErrorKind> table[] = {
      {400, ErrorKind::ErrValidation}, {401, ErrorKind::ErrUnlink},        {402, ErrorKind::ErrCommunication},
      {403, ErrorKind::ErrUnlink},     {404, ErrorKind::WarningHttpNotFound}, {405, ErrorKind::ErrCommunication},
      {500, ErrorKind::ErrServer},     {503, ErrorKind::ErrServer},        {599, ErrorKind::ErrServer},
      {302, ErrorKind::ErrCommunication}, {600, ErrorKind::ErrCommunication},
  };
  auto client = repository();
  for (const auto& [status, kind] : table) {
    // Both calls below see this status, so they are held to the same mapping.
    status_ = status;
    const auto info = client.get_bucket_info("token-1");
    ASSERT_FALSE(info.has_value()) << status;
    EXPECT_EQ(info.error(), kind) << status;
    const auto notice = client.send_download_completion_notice(sample_bucket_info("us-east-1"), "token-1");
    ASSERT_FALSE(notice.has_value()) << status;
    EXPECT_EQ(notice.error(), kind) << status;
  }
}

TEST_F(InternalApiRepositoryTest, EmptyTokenIsRefusedWithoutARequest) {
  auto client = repository();
  EXPECT_EQ(client.get_bucket_info("").error(), ErrorKind::ErrValidation);
  EXPECT_EQ(client.send_download_completion_notice(sample_bucket_info("us-east-1"), "").error(),
            ErrorKind::ErrValidation);
  // The count proves that the refusal happens before anything is sent; the error kind alone could
  // also come from a 400 answer.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(InternalApiRepositoryTest, CompletionNoticeSendsTheRegionCode) {
  // The notice succeeds although this is no JSON, because only the status counts for it.
  body_ = "anything at all";
  auto client = repository();
  // The first four regions are sent as the codes 0 to 3. The comparison heeds case, so "US-EAST-1"
  // is passed on as written, like the unlisted "us-west-2", and an empty region stays empty.
  for (const char* region : {"eu-west-1", "ap-northeast-1", "us-east-1", "ap-southeast-1", "US-EAST-1", "us-west-2", ""}) {
    EXPECT_TRUE(client.send_download_completion_notice(sample_bucket_info(region), "token-1").has_value()) << region;
  }
  std::vector<std::string> sent;
  // The requests are kept in order of arrival, so each header lines up with its region in the loop
  // above.
  for (const auto& request : server_.requests()) sent.push_back(request.header("X-Zelk-User-Region"));
  EXPECT_EQ(sent, (std::vector<std::string>{"0", "1", "2", "3", "US-EAST-1", "us-west-2", ""}));
}

TEST_F(InternalApiRepositoryTest, BothCallsSendTheirHeadersInOrderOnTheWire) {
  const std::string user_agent = "User-Agent: " + std::string(kExpectedUserAgent);
  // Each pair holds the request line and a run of header lines. Searching for the run as one piece
  // proves their order and that nothing stands between them, which looking headers up by name
  // could not show.
  const std::pair<std::string, std::string> expected[] = {
      {"GET /getBucketInfo HTTP/1.1\r\n",
       "\r\nContent-Type: application/json\r\n" + user_agent + "\r\nuserid: token-1\r\n"},
      {"POST /vo/downloadCompletionNotice HTTP/1.1\r\n",
       "\r\nContent-Type: application/json\r\n" + user_agent + "\r\nX-Zelk-User-Region: 1\r\n"},
  };
  std::vector<std::string> raw;
  for (int call = 0; call < 2; ++call) {
    // Each call gets a server of its own that stores the raw request. The 404 only ends the call;
    // that is why both calls are expected to fail. The vector is declared outside the loop because
    // the handler writes to it by reference.
    testing::RawTcpServer capture(testing::RawTcpServer::capture_request(
        [&raw](std::string request) { raw.push_back(std::move(request)); },
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
    auto client = repository(capture.base_url());
    if (call == 0) {
      EXPECT_FALSE(client.get_bucket_info("token-1").has_value());
    } else {
      EXPECT_FALSE(client.send_download_completion_notice(sample_bucket_info("ap-northeast-1"), "token-1"));
    }
  }
  // Stops the test here unless both requests were captured, since the loop pairs them with the
  // expected texts by index.
  ASSERT_EQ(raw.size(), 2u);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    EXPECT_NE(raw[i].find(expected[i].first), std::string::npos) << raw[i];
    EXPECT_NE(raw[i].find(expected[i].second), std::string::npos) << raw[i];
  }
}

TEST_F(InternalApiRepositoryTest, TokenWithALineBreakIsSentAsAnEmptyHeader) {
  std::string raw;
  testing::RawTcpServer capture(testing::RawTcpServer::capture_request(
      [&raw](std::string request) { raw = std::move(request); },
      "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"));
  // A line break would end the header early and turn the rest of the token into a header of its
  // own. Unlike an empty token, this one does not stop the request: it goes out with no value at
  // all, and the 401 answer decides the result.
  const auto info = repository(capture.base_url()).get_bucket_info("token\nX-Injected: 1");
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error(), ErrorKind::ErrUnlink);
  EXPECT_NE(raw.find("GET /getBucketInfo HTTP/1.1\r\n"), std::string::npos) << raw;
  // The line ends right after the colon, so the whole value is dropped and not merely cut at the
  // break.
  EXPECT_NE(raw.find("\r\nuserid:\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("X-Injected"), std::string::npos) << raw;
}

// Once the answer's headers are in, its status decides; a 2xx body that breaks off is a server fault
// for the storage location, whose body is read, and no fault for the notice, whose body is not.
TEST_F(InternalApiRepositoryTest, AnAnswerWhoseBodyBreaksOffIsJudgedByItsStatus) {
  struct Case {
    std::string status_line;
    // Set in every case, which the unconditional dereference below relies on. For the notice, an
    // empty value means that the call succeeds.
    std::optional<ErrorKind> bucket_info;
    std::optional<ErrorKind> notice;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", ErrorKind::ErrServer, std::nullopt},
      {"HTTP/1.1 503 Service Unavailable", ErrorKind::ErrServer, ErrorKind::ErrServer},
      {"HTTP/1.1 404 Not Found", ErrorKind::WarningHttpNotFound, ErrorKind::WarningHttpNotFound},
  };
  for (const auto& c : cases) {
    testing::LogCapture log("usecase::repository::internal_api_repository");
    // The answer announces 100 bytes but holds only the 10 of {"region":, so reading the body
    // cannot complete.
    testing::RawTcpServer cut(testing::RawTcpServer::capture_request(
        [](std::string) {}, c.status_line + "\r\nContent-Length: 100\r\n\r\n{\"region\":"));
    const auto info = repository(cut.base_url()).get_bucket_info("token-1");
    ASSERT_FALSE(info.has_value()) << c.status_line;
    EXPECT_EQ(info.error(), *c.bucket_info) << c.status_line;
    const auto notice =
        repository(cut.base_url()).send_download_completion_notice(sample_bucket_info("us-east-1"), "token-1");
    // Only the 200 case has no error for the notice. It is also the one where the storage location
    // fails while its body is being read, so the log line is checked there.
    if (c.notice) {
      ASSERT_FALSE(notice.has_value()) << c.status_line;
      EXPECT_EQ(notice.error(), *c.notice) << c.status_line;
    } else {
      EXPECT_TRUE(notice.has_value()) << c.status_line;
      EXPECT_TRUE(log.text().starts_with("error get_bucket_info response read failed: ")) << log.text();
    }
  }
}

TEST_F(InternalApiRepositoryTest, RequestsWithoutAnAnswerMapAsOfflineOrCommunication) {
  // A refused connection and a host name that cannot be resolved both count as offline, because no
  // server was reached.
  const auto refused = repository("http://127.0.0.1:" + std::to_string(testing::closed_port())).get_bucket_info("t");
  EXPECT_EQ(refused.error(), ErrorKind::ErrOffline);
  const auto unresolved = repository(std::string("http://") + testing::kUnresolvableHost).send_download_completion_notice(
      sample_bucket_info("us-east-1"), "t");
  EXPECT_EQ(unresolved.error(), ErrorKind::ErrOffline);
  // This server is reached but stays silent until the client gives up, which is a communication
  // error and not offline. The named variable keeps it alive during the call.
  testing::RawTcpServer silent(testing::RawTcpServer::never_answer());
  EXPECT_EQ(repository(silent.base_url()).get_bucket_info("t").error(), ErrorKind::ErrCommunication);
}

}  // namespace
}  // namespace tarvo
