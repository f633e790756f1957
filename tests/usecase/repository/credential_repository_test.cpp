/*
 * Drives ServiceCredentialRepository end to end: requests go to a local HTTP server, and tokens go
 * to an encrypted credentials file in a test folder. A typical test stores a record, sets the
 * fixture's status, answer and headers, calls a freshly built repository, then compares the
 * result, the record on disk and the number of requests. The two routes read those fixture fields
 * when a request arrives, so they must be set before the call. Raw TCP servers take over where the
 * exact bytes, silence or a broken body matter. The clock stands still, which makes the expiry
 * limits exact. The last two tests check token decoding and value validation without a server.
 */
#include "usecase/repository/credential_repository.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <limits>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/fake_http_server.hpp"
#include "support/local_store_fixture.hpp"
#include "usecase/repository/credentials_file.hpp"
#include "usecase/repository/login_url.hpp"
#include "usecase/repository/service_credential_repository.hpp"
#include "util/base64.hpp"

namespace tarvo {
namespace {

// The clients are given this system version; the service must see it in the user agent.
constexpr std::string_view kExpectedUserAgent = "Zarorarodozevuv.tarvo/2.2.0/Windows/10.0.22631";

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::RawTcpServer;

// Expiry times in the tests are offsets from this second, so a limit such as 599 against 600
// seconds does not depend on how long a test runs.
constexpr std::int64_t kNow = 1'700'000'000;

class FakeClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(kNow));
  }
};

// Only the payload varies; the first and last parts are constant. The signature therefore does not
// match the payload, and these tokens work only with code that reads claims without verifying it.
std::string make_jwt(std::string_view payload_json) {
  return "eyJhbGciOiJSUzI1NiJ9." + base64::encode_url_no_pad(payload_json) + ".c2lnbmF0dXJl";
}

// The number is written as plain decimal digits, so even the smallest and largest 64-bit values
// reach the decoder exactly.
std::string jwt_expiring_at(std::int64_t exp) {
  return make_jwt(R"({"sub":"user-1","exp":)" + std::to_string(exp) + "}");
}

// A token service that checks what the real one checks and answers as the test says.
class CredentialRepositoryTest : public testing::LocalStoreTest {
 protected:
  void SetUp() override {
    LocalStoreTest::SetUp();
    server_.route("POST", "/getTokenCode", [this](const httplib::Request& request, httplib::Response& response) {
      // A request with a wrong header gets 400 and leaves the seen_ fields untouched. In a test
      // that expects success this shows up as an HTTP error instead of a code.
      if (request.get_header_value("zelkclient") != "pc_2.2" ||
          request.get_header_value("User-Agent") != std::string(kExpectedUserAgent) ||
          request.get_header_value("Content-Type") != "application/json") {
        response.status = 400;
        return;
      }
      seen_userid_ = request.get_header_value("userid");
      seen_body_ = request.body;
      response.status = status_;
      response.set_content(answer_, "application/json");
    });
    server_.route("POST", "/refreshToken", [this](const httplib::Request& request, httplib::Response& response) {
      // The content type differs from the one for /getTokenCode, so the two requests cannot share
      // one header set. A mismatch answers 400, which refresh_token reports as ErrLinkInvalid.
      if (request.get_header_value("User-Agent") != std::string(kExpectedUserAgent) ||
          request.get_header_value("Content-Type") != "application/x-amz-json-1.1") {
        response.status = 400;
        return;
      }
      seen_body_ = request.body;
      // The body is {"idToken":..,"nonce":"<36 characters>","tokenCode":..}; answer with its nonce.
      const auto at = request.body.find(R"("nonce":")");
      // The 9 skips the text "nonce":" itself: seven characters for the quoted name, one colon and
      // one opening quote. The next 36 characters are the nonce; a body without one gives an empty
      // string.
      const std::string nonce = at == std::string::npos ? "" : request.body.substr(at + 9, 36);
      // The hook runs after the request has arrived and before the answer is built, so a test can
      // change the stored tokens or start another caller while the client is still waiting.
      if (during_refresh_) during_refresh_();
      response.status = status_;
      for (const auto& [name, value] : answer_headers_) response.set_header(name, value);
      std::string answer = answer_;
      // The client makes a new nonce for a refresh, so a test cannot write it down beforehand. An
      // answer without the mark goes out as it is, which is how a test sends a wrong nonce.
      if (const auto mark = answer.find("NONCE"); mark != std::string::npos) answer.replace(mark, 5, nonce);
      response.set_content(answer, "application/json");
    });
  }

  // Reads the file and not a repository, because a repository may answer from what it read
  // earlier. A failed load marks the test as failed and goes on with an empty record.
  CredentialsInfo stored() const {
    auto info = credentials_file().load();
    EXPECT_TRUE(info.has_value()) << info.error();
    return info.value_or(CredentialsInfo{});
  }

  // ASSERT_TRUE leaves only this helper when the save fails: the test is marked as failed, but the
  // calling test body continues.
  void store(const CredentialsInfo& info) const { ASSERT_TRUE(credentials_file().save(info)); }

  // Each call builds a new repository that has read nothing yet, like a program start. Tests that
  // depend on remembered state must keep one object. An empty endpoint selects the fixture's
  // server.
  ServiceCredentialRepository repository(std::string endpoint = {}) {
    return ServiceCredentialRepository(
        credentials_file(), std::make_shared<http::CurlHttpClient>(http::CurlOptions{2s, 1s, std::nullopt}),
        {endpoint.empty() ? server_.base_url() : endpoint, "https://web.example", "web.example"},
        std::make_shared<FakeClock>(), [] { return std::string("10.0.22631"); }, 500ms);
  }

  // The default token expires in 100 seconds and is thus due for a refresh. The third value,
  // "1234", lies long before kNow, yet a token with exp at kNow + 600 is not refreshed: the exp
  // claim decides, not this field.
  void store_signed_in(std::string id_token = jwt_expiring_at(kNow + 100)) {
    store({std::move(id_token), "old-code", "1234", "verifier"});
  }

  FakeHttpServer server_;
  // Both routes use this status and answer. They stay set until the test changes them, so a loop
  // over cases must assign each one that differs.
  int status_ = 200;
  std::string answer_;
  httplib::Headers answer_headers_;
  // Left empty, it does nothing. It is called for each refresh request with the right headers, so
  // a hook that must act once has to guard itself.
  std::function<void()> during_refresh_;
  std::string seen_userid_;
  std::string seen_body_;
};

// The exchange sends the token the sign-in delivered and stores nothing: the sign-in stores the
// whole token set once it is complete.
TEST_F(CredentialRepositoryTest, TokenCodeExchangeSendsTheGivenTokenAndStoresNothing) {
  // The stored token differs from the one passed in, so the recorded userid shows which of the two
  // was sent.
  store({"stored-id", std::nullopt, std::nullopt, "verifier"});
  answer_ = R"({"tokenCode":"code-1","other":1})";
  // The quotes inside the verifier must arrive escaped. Pasting the text into the body unescaped
  // would produce broken JSON.
  const auto code = repository().get_token_code("verifier-\"x\"", "id-1");
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, "code-1");
  EXPECT_EQ(seen_userid_, "id-1");
  EXPECT_EQ(seen_body_, R"({"codeVerifier":"verifier-\"x\""})");
  // The new code reached the caller but not the file, where the token code is still absent.
  EXPECT_EQ(stored(), (CredentialsInfo{"stored-id", std::nullopt, std::nullopt, "verifier"}));
}

TEST_F(CredentialRepositoryTest, TokenCodeExchangeWithAnEmptyTokenSendsAnEmptyUserId) {
  std::string raw;
  // A header lookup in the fake server returns an empty string both for an empty header and for an
  // absent one, so only the raw bytes tell them apart. The announced length of 20 is that of
  // {"tokenCode":"code"}; a wrong count would cut the body or keep the client waiting.
  RawTcpServer capture(RawTcpServer::capture_request(
      [&raw](std::string request) { raw = std::move(request); },
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 20\r\n\r\n{\"tokenCode\":\"code\"}"));
  const auto code = repository(capture.base_url()).get_token_code("v", "");
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_NE(raw.find("POST /getTokenCode HTTP/1.1\r\n"), std::string::npos) << raw;
  // One search text spans four neighbouring headers, so it matches only if userid is present with
  // no value and the others follow directly in this order.
  EXPECT_NE(raw.find("\r\nuserid:\r\nzelkclient: pc_2.2\r\nUser-Agent: " + std::string(kExpectedUserAgent) +
                     "\r\nContent-Type: application/json\r\n"),
            std::string::npos)
      << raw;
  EXPECT_FALSE(std::filesystem::exists(credentials_file().path()));
}

TEST_F(CredentialRepositoryTest, RefreshSendsItsHeadersInOrderOnTheWire) {
  store_signed_in();
  std::string raw;
  // The request is what matters here. A 401 with no body ends the call quickly, and the expected
  // error also means that no new tokens need to be made up.
  RawTcpServer capture(RawTcpServer::capture_request([&raw](std::string request) { raw = std::move(request); },
                                                     "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_FALSE(repository(capture.base_url()).refresh_token().has_value());
  EXPECT_NE(raw.find("POST /refreshToken HTTP/1.1\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("\r\nUser-Agent: " + std::string(kExpectedUserAgent) +
                     "\r\nContent-Type: application/x-amz-json-1.1\r\n"),
            std::string::npos)
      << raw;
}

TEST_F(CredentialRepositoryTest, TokenCodeExchangeFailuresAreTexts) {
  struct Case {
    int status;
    std::string answer;
    std::string error_start;
  };
  // Only the start of each text is compared, since the JSON parser adds its own details. Valid
  // JSON does not suffice: a number in place of the code, or an array around the object, counts as
  // a missing tokenCode.
  const Case cases[] = {
      {404, "{}", "HTTP error: 404 Not Found"},
      {200, "not json", "json parse error: "},
      {200, R"({"tokenCode":5})", "tokenCode does not exist in response"},
      {200, R"([{"tokenCode":"x"}])", "tokenCode does not exist in response"},
  };
  for (const auto& c : cases) {
    status_ = c.status;
    answer_ = c.answer;
    const auto code = repository().get_token_code("v", "id");
    ASSERT_FALSE(code.has_value()) << c.answer;
    EXPECT_TRUE(code.error().starts_with(c.error_start)) << code.error();
  }
  // Nothing listens on this port, so the call fails before there is a status. The text then starts
  // with "HTTP request error" and not with "HTTP error", which is kept for statuses such as 404.
  const auto refused = repository("http://127.0.0.1:" + std::to_string(testing::closed_port())).get_token_code("v", "id");
  EXPECT_TRUE(refused.error().starts_with("HTTP request error: ")) << refused.error();
  EXPECT_FALSE(std::filesystem::exists(credentials_file().path()));
}

TEST_F(CredentialRepositoryTest, RefreshWithoutTokensIsUnlinkedWithoutARequest) {
  // A refresh needs both a token and a code. The three states tried are no file at all, an empty
  // code and an absent token; each must give ErrUnlink.
  EXPECT_EQ(repository().refresh_token().error(), ErrorKind::ErrUnlink);
  store({"id", "", std::nullopt, std::nullopt});
  EXPECT_EQ(repository().refresh_token().error(), ErrorKind::ErrUnlink);
  store({std::nullopt, "code", std::nullopt, std::nullopt});
  EXPECT_EQ(repository().refresh_token().error(), ErrorKind::ErrUnlink);
  // The count proves that the stored record is checked before the network is used.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(CredentialRepositoryTest, RefreshStoresBothNewTokens) {
  store_signed_in("id-old");
  answer_ = R"({"idToken":"id-new","tokenCode":"code-new","nonce":"NONCE"})";
  ASSERT_TRUE(repository().refresh_token().has_value());
  // A refresh replaces the token and the code only. The expiry text and the verifier must survive,
  // so the new values are merged into the stored record.
  EXPECT_EQ(stored(), (CredentialsInfo{"id-new", "code-new", "1234", "verifier"}));
  // The nonce between the two tokens changes from run to run, so the body is checked from both
  // ends.
  EXPECT_TRUE(seen_body_.starts_with(R"({"idToken":"id-old","nonce":")")) << seen_body_;
  EXPECT_TRUE(seen_body_.ends_with(R"(","tokenCode":"old-code"})")) << seen_body_;
}

TEST_F(CredentialRepositoryTest, RefreshAnswersKeepWhatWasStoredBeforeAFault) {
  struct Case {
    std::string answer;
    std::optional<ErrorKind> error;
    CredentialsInfo after;
  };
  // Each new token is judged by itself. Without tokenCode the call succeeds and the old code
  // stays; without idToken it fails, although the new code is stored. A value of the wrong type,
  // such as 7 or null, counts as absent, so the last case changes nothing on disk.
  const Case cases[] = {
      {R"({"idToken":"id-new","tokenCode":"code-new","nonce":"other"})", ErrorKind::ErrLinkInvalid,
       {"id-new", "code-new", "1234", "verifier"}},
      {R"({"idToken":"id-new","nonce":"NONCE"})", std::nullopt, {"id-new", "old-code", "1234", "verifier"}},
      {R"({"tokenCode":"code-new","nonce":"NONCE"})", ErrorKind::ErrLinkInvalid,
       {"id-old", "code-new", "1234", "verifier"}},
      {R"({"idToken":7,"tokenCode":null,"nonce":"NONCE"})", ErrorKind::ErrLinkInvalid,
       {"id-old", "old-code", "1234", "verifier"}},
  };
  for (const auto& c : cases) {
    // The case before may have replaced the tokens, so each one starts from id-old and old-code
    // again.
    store_signed_in("id-old");
    answer_ = c.answer;
    const auto result = repository().refresh_token();
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.answer;
      EXPECT_EQ(result.error(), *c.error) << c.answer;
    } else {
      EXPECT_TRUE(result.has_value()) << c.answer;
    }
    EXPECT_EQ(stored(), c.after) << c.answer;
  }
  store_signed_in("id-old");
  answer_ = "not json";
  const auto unparsable = repository().refresh_token();
  ASSERT_FALSE(unparsable.has_value());
  // A body that is not JSON gives a free text and not one of the fixed kinds, so the parser's
  // message reaches the caller.
  EXPECT_TRUE(unparsable.error().text().starts_with("json parse error: ")) << unparsable.error().text();
}

TEST_F(CredentialRepositoryTest, RefreshStatusesMapToKinds) {
  struct Case {
    int status;
    httplib::Headers headers;
    ErrorKind kind;
  };
  // For a 503 the presence of the maintenance header decides: "false" and an empty value count
  // too, and the case of its name does not matter. On a 502 the same header is ignored. The other
  // 5xx statuses tried ask for a retry, while 404, 429 and 302 are communication faults.
  const Case cases[] = {
      {400, {}, ErrorKind::ErrLinkInvalid},
      {401, {}, ErrorKind::ErrUnlink},
      {403, {}, ErrorKind::ErrUnlink},
      {503, {{"X-Maintenance-Mode", "false"}}, ErrorKind::ErrMaintenanceMode},
      {503, {{"x-maintenance-mode", ""}}, ErrorKind::ErrMaintenanceMode},
      {503, {}, ErrorKind::ErrRetry},
      {502, {{"X-Maintenance-Mode", "true"}}, ErrorKind::ErrRetry},
      {500, {}, ErrorKind::ErrRetry},
      {404, {}, ErrorKind::ErrCommunication},
      {429, {}, ErrorKind::ErrCommunication},
      {302, {}, ErrorKind::ErrCommunication},
  };
  // Storing once is enough, since none of these statuses may change the tokens. If one removed
  // them, the next case would stop at ErrUnlink without a request.
  store_signed_in();
  for (const auto& c : cases) {
    status_ = c.status;
    // The whole header set is replaced, so the maintenance header of one case does not reach the
    // next.
    answer_headers_ = c.headers;
    const auto result = repository().refresh_token();
    ASSERT_FALSE(result.has_value()) << c.status;
    EXPECT_EQ(result.error(), c.kind) << c.status;
  }
}

TEST_F(CredentialRepositoryTest, ForcedUpdateIsReportedAndTheLinkNeverFollowed) {
  // The host must equal the allowed one as a whole, ignoring case. A longer name that merely
  // begins with it fails, and so does a link where it stands before the @, because the real host
  // comes after. The text with a NUL is built with its length of 63, since a plain C string would
  // end at the NUL. With no usable link the message names the status alone.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"forceUpdateLink":"https://WEB.example/download"})", "Force update required: https://WEB.example/download"},
      {R"({"forceUpdateLink":"https://web.example.evil.test/x"})",
       "Force update link is invalid: https://web.example.evil.test/x"},
      {R"({"forceUpdateLink":"https://web.example@evil.test/x"})",
       "Force update link is invalid: https://web.example@evil.test/x"},
      {R"({"forceUpdateLink":"not a link"})", "Force update link parse error: not a link"},
      // The URL parser would stop at the NUL and see the trusted host.
      {R"({"forceUpdateLink":"https://web.example\u0000.evil.test/x"})",
       std::string("Force update link parse error: https://web.example\0.evil.test/x", 63)},
      {R"({})", "Force update required (HTTP 453)"},
      {R"({"forceUpdateLink":1})", "Force update required (HTTP 453)"},
  };
  store_signed_in();
  status_ = 453;
  for (const auto& [answer, text] : cases) {
    answer_ = answer;
    const auto result = repository().refresh_token();
    ASSERT_FALSE(result.has_value()) << answer;
    EXPECT_EQ(result.error(), AppError::unexpected(text)) << result.error().debug();
  }
  // A 453 whose body is not JSON is reported as a parse error, not as an update without a link.
  answer_ = "<html>";
  EXPECT_TRUE(repository().refresh_token().error().text().starts_with("json parse error: "));
  // One request for each call, the unparsable one included: a demanded update causes no retry.
  EXPECT_EQ(server_.request_count(), std::size(cases) + 1);
}

TEST_F(CredentialRepositoryTest, RefreshWithoutAnAnswerIsOfflineOrACommunicationFault) {
  store_signed_in();
  // A refused connection means offline. Below, the connection succeeds but no answer comes, which
  // counts as a communication fault, so callers can tell the two apart. The code exchange has only
  // a text, with the same start for both.
  EXPECT_EQ(repository("http://127.0.0.1:" + std::to_string(testing::closed_port())).refresh_token().error(),
            ErrorKind::ErrOffline);
  RawTcpServer silent(RawTcpServer::never_answer());
  EXPECT_EQ(repository(silent.base_url()).refresh_token().error(), ErrorKind::ErrCommunication);
  const auto code = repository(silent.base_url()).get_token_code("v", "id");
  ASSERT_FALSE(code.has_value());
  EXPECT_TRUE(code.error().starts_with("HTTP request error: ")) << code.error();
}

// An error answer is judged by its status and headers even when its body then breaks off; a
// success whose body breaks off brings no tokens.
TEST_F(CredentialRepositoryTest, RefreshAnswerWhoseBodyBreaksOffIsJudgedByItsHead) {
  const std::pair<std::string, ErrorKind> cases[] = {
      {"HTTP/1.1 503 Service Unavailable\r\nX-Maintenance-Mode: on", ErrorKind::ErrMaintenanceMode},
      {"HTTP/1.1 503 Service Unavailable", ErrorKind::ErrRetry},
      {"HTTP/1.1 401 Unauthorized", ErrorKind::ErrUnlink},
      {"HTTP/1.1 200 OK", ErrorKind::ErrCommunication},
  };
  for (const auto& [head, kind] : cases) {
    store_signed_in("id-old");
    // The head promises 100 bytes, but only one follows. The header line of the first case is part
    // of head, so the length line lands after it and the block stays valid.
    RawTcpServer cut(RawTcpServer::capture_request([](std::string) {}, head + "\r\nContent-Length: 100\r\n\r\n{"));
    const auto result = repository(cut.base_url()).refresh_token();
    ASSERT_FALSE(result.has_value()) << head;
    EXPECT_EQ(result.error(), kind) << head;
    // Holds for the 200 as well: an incomplete success must not touch the stored tokens.
    EXPECT_EQ(stored().id_token, "id-old") << head;
  }
}

TEST_F(CredentialRepositoryTest, RefreshAnswerIsDroppedWhenASignInReplacedTheTokens) {
  store_signed_in("id-old");
  answer_ = R"({"idToken":"id-refreshed","tokenCode":"code-refreshed","nonce":"NONCE"})";
  // The save has to get through while the refresh is still waiting for its answer. If it waited
  // for the refresh to end, the two would hold each other up until a time limit.
  during_refresh_ = [this] { ASSERT_TRUE(repository().save_id_token("id-from-sign-in")); };
  EXPECT_TRUE(repository().refresh_token().has_value());
  // The answer belongs to id-old, which is no longer the stored token, so both of its values are
  // dropped and the call still succeeds. Storing them would undo the newer sign-in. The code stays
  // old-code because save_id_token changes one field.
  EXPECT_EQ(stored(), (CredentialsInfo{"id-from-sign-in", "old-code", "1234", "verifier"}));
}

TEST_F(CredentialRepositoryTest, RefreshIfNeededRefreshesWithin599Seconds) {
  answer_ = R"({"idToken":"id-new","tokenCode":"code-new","nonce":"NONCE"})";
  constexpr auto kLongest = std::numeric_limits<std::int64_t>::max();
  constexpr auto kEarliest = std::numeric_limits<std::int64_t>::min();
  // The limit is inclusive: 599 seconds left means a refresh, 600 does not. The extreme values
  // guard the arithmetic, as subtracting kNow from the smallest 64-bit number would overflow; it
  // must simply count as long expired.
  const std::pair<std::int64_t, bool> cases[] = {
      {kNow + 600, false}, {kNow + 599, true}, {kNow, true}, {kNow - 5000, true}, {kLongest, false}, {kEarliest, true}};
  for (const auto& [exp, refreshes] : cases) {
    store_signed_in(jwt_expiring_at(exp));
    // The server's counter runs on over all cases, so each one looks at the difference.
    const std::size_t before = server_.request_count();
    const auto result = repository().refresh_token_if_needed(nullptr);
    ASSERT_TRUE(result.has_value()) << exp;
    EXPECT_EQ(server_.request_count() - before, refreshes ? 1u : 0u) << exp;
    // An empty optional means that the stored token is still good; after a refresh the new token
    // is returned.
    EXPECT_EQ(*result, refreshes ? std::optional<std::string>("id-new") : std::nullopt) << exp;
  }
}

TEST_F(CredentialRepositoryTest, ASecondRefreshWaitsForTheOneInFlightAndFindsTheTokenFresh) {
  store_signed_in(jwt_expiring_at(kNow));
  // The new token lasts an hour. Once the second caller has had its turn, it finds more than 599
  // seconds left and needs no request of its own.
  answer_ = R"({"idToken":")" + jwt_expiring_at(kNow + 3600) + R"(","tokenCode":"code-new","nonce":"NONCE"})";
  std::thread second;
  AppResult<std::optional<std::string>> second_result = std::nullopt;
  std::atomic<bool> started{false};
  during_refresh_ = [&] {
    // Should the second caller reach the service after all, the hook would run again. Assigning to
    // a thread that has not been joined ends the program, so the guard lets the test fail on its
    // request count instead.
    if (started.exchange(true)) return;
    // The second caller uses another repository object, so whatever holds it back must be shared
    // between repositories and not be a member of one.
    second = std::thread([&] { second_result = repository().refresh_token_if_needed(nullptr); });
    // Room for the second caller to reach the service, were it not held back.
    std::this_thread::sleep_for(200ms);
  };
  const auto first = repository().refresh_token_if_needed(nullptr);
  // The join must come before second_result is read, because the other thread writes it.
  second.join();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, jwt_expiring_at(kNow + 3600));
  EXPECT_EQ(second_result, std::nullopt);
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(CredentialRepositoryTest, RefreshIfNeededWithoutAUsableToken) {
  // No stored token is not an error here, unlike in refresh_token: there is just nothing to
  // refresh. A token that is present but cannot be decoded, even an empty one, is ErrLinkInvalid.
  EXPECT_EQ(repository().refresh_token_if_needed(nullptr), std::nullopt);
  store_signed_in("not-a-jwt");
  EXPECT_EQ(repository().refresh_token_if_needed(nullptr).error(), ErrorKind::ErrLinkInvalid);
  store_signed_in("");
  EXPECT_EQ(repository().refresh_token_if_needed(nullptr).error(), ErrorKind::ErrLinkInvalid);
  store_signed_in(jwt_expiring_at(kNow));
  status_ = 401;
  EXPECT_EQ(repository().refresh_token_if_needed(nullptr).error(), ErrorKind::ErrUnlink);
  // Only the last call reached the service; the unreadable tokens were refused beforehand.
  EXPECT_EQ(server_.request_count(), 1u);
}

// Each store below reads the file as a program start would: the store keeps what it read.
TEST_F(CredentialRepositoryTest, SignedInMeansANonEmptyStoredToken) {
  EXPECT_FALSE(repository().is_logged_in());
  store({std::nullopt, "code", std::nullopt, std::nullopt});
  EXPECT_FALSE(repository().is_logged_in());
  store({"", "code", std::nullopt, std::nullopt});
  EXPECT_FALSE(repository().is_logged_in());
  // Any non-empty text counts as signed in. The token is not decoded here, so an expired or
  // malformed one shows up only at the refresh.
  store({"not a jwt", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_TRUE(repository().is_logged_in());
  // A file that cannot be read as a record looks signed out to is_logged_in, while
  // load_credential_info reports the error.
  testing::write_file(credentials_file().path(), "bm49QHGcA1yinMAeFYVieUA=");
  EXPECT_FALSE(repository().is_logged_in());
  EXPECT_FALSE(repository().load_credential_info().has_value());
}

TEST_F(CredentialRepositoryTest, UserIdIsTheSubClaim) {
  EXPECT_EQ(repository().user_id_from_id_token().error(), "id_token not found");
  store({make_jwt(R"({"sub":"user-9","exp":1})"), std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(repository().user_id_from_id_token(), "user-9");
  // A missing claim, a claim that is not a string and a payload that is not an object all give the
  // same message, so callers need not tell them apart.
  for (const char* payload : {R"({"exp":1})", R"({"sub":42})", R"(["sub"])"}) {
    store({make_jwt(payload), std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(repository().user_id_from_id_token().error(), "sub field not found in id_token") << payload;
  }
  store({"a.b", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(repository().user_id_from_id_token().error(), "failed to decode id_token payload: invalid JWT format");
  testing::write_file(credentials_file().path(), "garbage");
  EXPECT_TRUE(repository().user_id_from_id_token().error().starts_with("load_credential_info error: "));
}

// A download run asks for the sign-in for every photo; the file is read only when the token is
// near its expiry or after a change that this store made.
TEST_F(CredentialRepositoryTest, TheFileIsReadAgainOnlyNearExpiryOrAfterAChange) {
  const std::string fresh = jwt_expiring_at(kNow + 3600);
  store_signed_in(fresh);
  // One object is kept for the whole test, since what it remembers between calls is the subject.
  auto client = repository();
  ASSERT_TRUE(client.is_logged_in());
  store_signed_in(jwt_expiring_at(kNow + 7200));  // behind the store's back: not read
  EXPECT_EQ(client.refresh_token_if_needed(nullptr).value(), std::nullopt);
  EXPECT_TRUE(client.is_logged_in());
  EXPECT_EQ(client.load_credential_info()->id_token, fresh);

  const std::string due = jwt_expiring_at(kNow);
  // The inner results are dereferenced unchecked, which is fine for these fixed non-blank texts; a
  // blank one would hold an error and no value.
  const auto set = new_token_set(*new_token_code("code"), *new_id_token(due), "1", *new_code_verifier("v"));
  ASSERT_TRUE(client.save_token_set(*set));
  // The client's own save also renews what it remembers. Otherwise it would still return the token
  // that lasts an hour.
  EXPECT_EQ(client.load_credential_info()->id_token, due);
  answer_ = R"({"idToken":"id-new","tokenCode":"code-new","nonce":"NONCE"})";
  store_signed_in(jwt_expiring_at(kNow + 10));  // a change the store did not make is seen near expiry
  EXPECT_EQ(client.refresh_token_if_needed(nullptr).value(), std::optional<std::string>("id-new"));
  // The client remembered a token expiring at kNow, but the request carries the one expiring at
  // kNow + 10. The file is thus read again before the refresh, so a token replaced elsewhere is
  // not sent in its old form.
  EXPECT_TRUE(seen_body_.starts_with(R"({"idToken":")" + jwt_expiring_at(kNow + 10))) << seen_body_;
  EXPECT_EQ(client.load_credential_info()->token_code, "code-new");
  // Deleting must also clear the remembered record, or the client would stay signed in without a
  // file.
  ASSERT_TRUE(client.delete_credentials_file());
  EXPECT_FALSE(client.is_logged_in());
}

// A kill between two writes would leave a refreshed token with the old code, or half a sign-in.
TEST_F(CredentialRepositoryTest, ARefreshAndASignInEachStoreTheirTokensInOneWrite) {
  store_signed_in("id-old");
  // Created after the first store, so that write is not counted. Without IN_NONBLOCK the last read
  // in the loop below would wait for ever; with it, read returns -1 once the queue is empty.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The folder is watched and not the file: a rename puts a new file under the name, and a watch
  // on the old one would not see it arrive.
  ASSERT_GE(inotify_add_watch(watch, credentials_file().path().parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  // Each call empties the queue, so it counts only the writes since the previous call.
  const auto writes = [watch] {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // A save becomes visible when its temporary file is renamed to the final name, so one such
        // event is one store. Events for other names, such as the pending sign-in, are passed
        // over.
        if ((event->mask & IN_MOVED_TO) != 0 && std::string_view(event->name) == "credentials_info.json") ++count;
        // Events have different lengths: a fixed head and then len bytes of name with padding.
        // Stepping by the head alone would land inside the name.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return count;
  };
  answer_ = R"({"idToken":"id-new","tokenCode":"code-new","nonce":"NONCE"})";
  ASSERT_TRUE(repository().refresh_token());
  EXPECT_EQ(writes(), 1);
  EXPECT_EQ(stored(), (CredentialsInfo{"id-new", "code-new", "1234", "verifier"}));

  const auto set = new_token_set(*new_token_code("c"), *new_id_token("i"), "1700000000", *new_code_verifier("v"));
  ASSERT_TRUE(repository().save_token_set(*set));
  EXPECT_EQ(writes(), 1);
  close(watch);
}

TEST_F(CredentialRepositoryTest, TokenSetIsStoredWhole) {
  // The old verifier must give way to the one in the set, so the result holds nothing from before.
  store({std::nullopt, std::nullopt, std::nullopt, "v-old"});
  const auto set = new_token_set(*new_token_code("code"), *new_id_token("id"), "1700000000", *new_code_verifier("v"));
  ASSERT_TRUE(set.has_value());
  ASSERT_TRUE(repository().save_token_set(*set));
  EXPECT_EQ(stored(), (CredentialsInfo{"id", "code", "1700000000", "v"}));
  // In contrast to a whole set, this call changes the token and keeps the other three values.
  ASSERT_TRUE(repository().save_id_token("id-2"));
  EXPECT_EQ(stored(), (CredentialsInfo{"id-2", "code", "1700000000", "v"}));
}

TEST_F(CredentialRepositoryTest, DeletingTheFileIsIdempotent) {
  auto client = repository();
  EXPECT_TRUE(client.delete_credentials_file());
  store_signed_in();
  const auto temporary = std::filesystem::path(credentials_file().path()).replace_extension("tmp");
  // This is the name that a save uses for its temporary file. Deleting leaves it alone and still
  // succeeds.
  testing::write_file(temporary, "left over");
  EXPECT_TRUE(client.delete_credentials_file());
  EXPECT_TRUE(client.delete_credentials_file());
  EXPECT_FALSE(std::filesystem::exists(credentials_file().path()));
  EXPECT_TRUE(std::filesystem::exists(temporary));
  EXPECT_FALSE(client.is_logged_in());
}

TEST_F(CredentialRepositoryTest, SignInAddressStoresItsVerifier) {
  auto client = repository();
  const std::string nonce = client.generate_nonce();
  const auto first = client.build_login_url(nonce);
  // The nonce is the same, yet the addresses differ, because each call makes a new verifier and
  // stores it over the last one. From then on the stored verifier fits only the newest address.
  const auto second = client.build_login_url(nonce);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(*first, *second);
  const auto verifier = stored().code_verifier;
  ASSERT_TRUE(verifier.has_value());
  EXPECT_EQ(verifier->size(), kCodeVerifierLength);
  // The challenge is worked out again from the verifier on disk, which proves that the address and
  // the stored value belong together.
  EXPECT_NE(second->find("&nonce=" + nonce + "&codeChallenge=" + code_challenge(*verifier) + "&"), std::string::npos)
      << *second;
  EXPECT_TRUE(second->starts_with(server_.base_url() + "/getLogin?appRedirectUrl=https%3A%2F%2Fweb.example%2F"));
  EXPECT_EQ(second->find("codeChallengeMethod"), std::string::npos);
  EXPECT_EQ(client.build_logout_url(),
            server_.base_url() + "/logout?appRedirectUrl=https%3A%2F%2Fweb.example%2Fst%2Fdownloader-logout.html");
}

// A sign-in start is pending, in a file of its own, until a complete sign-in or a sign-out.
TEST_F(CredentialRepositoryTest, ASignInStartIsPendingUntilTheSignInOrTheSignOut) {
  auto client = repository();
  EXPECT_EQ(client.load_pending_sign_in().value(), std::nullopt);
  ASSERT_TRUE(client.build_login_url("nonce-a"));
  ASSERT_TRUE(client.build_login_url("nonce-b"));
  // The second start replaced the first, so nonce-a is no longer pending. The start time comes
  // from the injected clock and is therefore exactly kNow.
  EXPECT_EQ(client.load_pending_sign_in().value(), (PendingSignIn{"nonce-b", kNow}));
  EXPECT_EQ(repository().load_pending_sign_in().value(), (PendingSignIn{"nonce-b", kNow})) << "it outlives a restart";
  // The exact comparison allows reading and writing for the owner and nothing for group or others.
  EXPECT_EQ(
      std::filesystem::status(credentials_file().pending_sign_in_path()).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto set = new_token_set(*new_token_code("c"), *new_id_token("i"), "1700000000", *new_code_verifier("v"));
  // Completing the sign-in ends the pending one, so its nonce cannot be matched a second time.
  ASSERT_TRUE(client.save_token_set(*set));
  EXPECT_EQ(client.load_pending_sign_in().value(), std::nullopt);

  ASSERT_TRUE(client.build_login_url("nonce-c"));
  ASSERT_TRUE(client.delete_credentials_file());
  EXPECT_EQ(client.load_pending_sign_in().value(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(credentials_file().pending_sign_in_path()));

  // Unreadable content, an empty file included, is an error and not "nothing pending", which only
  // a missing file means.
  for (const std::string content : {"garbage", ""}) {
    testing::write_file(credentials_file().pending_sign_in_path(), content);
    EXPECT_FALSE(client.load_pending_sign_in()) << "an unreadable pending sign-in lets no link in: " << content;
  }
}

TEST_F(CredentialRepositoryTest, SignInAddressIsBuiltEvenWhenTheVerifierCannotBeStored) {
  // A file where the credentials folder should be: nothing can be written there.
  testing::write_file(shared_storage_dir(), "in the way");
  // The failed write is not passed on to the caller, who still gets a complete address with its
  // challenge.
  const auto address = repository().build_login_url("nonce");
  ASSERT_TRUE(address.has_value()) << address.error();
  EXPECT_NE(address->find("&codeChallenge="), std::string::npos);
}

TEST(JwtClaims, DecodesOnlyThePayload) {
  const std::string payload = base64::encode_url_no_pad(R"({"exp":1700000000,"sub":"u"})");
  // The first and third parts may be empty or not even base64, as only the middle one is decoded.
  EXPECT_EQ(decode_jwt_claims("." + payload + "."), 1700000000);
  EXPECT_EQ(decode_jwt_claims("!!." + payload + ".%%"), 1700000000);
  EXPECT_EQ(decode_jwt_claims(make_jwt(R"({"exp":-5})")), -5);

  // There must be exactly three parts. "a..c" has three, so it passes that check and fails on its
  // empty payload instead.
  const std::pair<std::string, std::string> failures[] = {
      {"", "invalid JWT format"},
      {"a.b", "invalid JWT format"},
      {"a.b.c.d", "invalid JWT format"},
      {"a..c", "id_token payload is empty"},
  };
  for (const auto& [token, error] : failures) EXPECT_EQ(decode_jwt_claims(token).error(), error) << token;

  // The nine bytes of the payload encode to exactly 12 characters. The added = makes the text
  // invalid for the unpadded form, so it is refused and not trimmed.
  EXPECT_FALSE(decode_jwt_claims("a." + base64::encode_url_no_pad(R"({"exp":1})") + "=.c").has_value());
  const auto no_exp = decode_jwt_claims(make_jwt(R"({"sub":"u"})"));
  ASSERT_FALSE(no_exp.has_value());
  EXPECT_TRUE(no_exp.error().starts_with("missing field `exp`")) << no_exp.error();
  // A number in quotes is not converted; exp must be a JSON number.
  EXPECT_FALSE(decode_jwt_claims(make_jwt(R"({"exp":"1"})")).has_value());
}

TEST(TokenSet, ValidatedValuesRefuseBlankTexts) {
  // Blanks are only looked at, not removed: a text with any other character is kept exactly as
  // given.
  EXPECT_EQ(new_code_verifier("  v \t")->value(), "  v \t");
  EXPECT_EQ(new_id_token("   ").error(), "id_token must not be empty");
  // The ideographic space counts as blank as well, so the check covers more than ASCII white
  // space.
  EXPECT_EQ(new_token_code("\u3000\n").error(), "token_code must not be empty");
  EXPECT_EQ(new_code_verifier("").error(), "code_verifier must not be empty");
  EXPECT_EQ(new_token_set(*new_token_code("c"), *new_id_token("i"), " ", *new_code_verifier("v")).error(),
            "expires_token must not be empty");
  // The expiry text only has to be non-blank. It is not parsed as a number, so "-1" is accepted
  // and returned unchanged.
  const auto set = new_token_set(*new_token_code("c"), *new_id_token("i"), "-1", *new_code_verifier("v"));
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->token_code(), "c");
  EXPECT_EQ(set->id_token(), "i");
  EXPECT_EQ(set->expires_token(), "-1");
  EXPECT_EQ(set->code_verifier(), "v");
}

}  // namespace
}  // namespace tarvo
