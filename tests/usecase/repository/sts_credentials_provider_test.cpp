/*
 * Exercises the web identity credentials provider against a scripted STS, on a clock that moves
 * only when a test moves it. Most tests run real curl requests against a local HTTP server whose
 * route answers with numbered credentials, so AKID1 or AKID2 tells which request a result came
 * from. The single-flight tests swap curl for a client that holds each call at a gate, which lets
 * them fix the order in which concurrent callers and stops meet. In both setups a token and a
 * bucket location must be set before credentials can be fetched.
 */
#include "usecase/repository/sts_credentials_provider.hpp"

#include <latch>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_time.hpp"
#include "support/fake_http_server.hpp"
#include "support/thread_gate.hpp"
#include "usecase/model/bucket_info.hpp"
#include "usecase/repository/web_identity_sts_credentials_provider.hpp"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeHttpServer;
using testing::FakeSleeper;

constexpr const char* kRoleArn = "arn:aws:iam::123456789012:role/zelk-prd-download";

// The time is cut to whole seconds first, because formatting a finer time point with %S would also
// print the fraction. One hour after the fixture's start gives 2030-03-01T01:00:00Z.
std::string rfc3339(std::chrono::system_clock::time_point time) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", std::chrono::floor<std::chrono::seconds>(time));
}

// Builds a success answer by pasting the arguments in unescaped, so they must hold no XML markup
// characters. The template takes the session token before the expiration, the reverse of the
// parameter order. Passing an empty or odd value is how the tests make an answer that is well
// formed but unusable.
std::string credentials_answer(const std::string& key_id, const std::string& expiration,
                               const std::string& session_token = "session-token") {
  return fmt::format(R"(<AssumeRoleWithWebIdentityResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
  <AssumeRoleWithWebIdentityResult>
    <SubjectFromWebIdentityToken>user</SubjectFromWebIdentityToken>
    <Credentials>
      <AccessKeyId>{}</AccessKeyId>
      <SecretAccessKey>secret/key+1</SecretAccessKey>
      <SessionToken>{}</SessionToken>
      <Expiration>{}</Expiration>
    </Credentials>
  </AssumeRoleWithWebIdentityResult>
  <ResponseMetadata><RequestId>c6104cbe-af31-11e0-8154-cbc7ccf896c7</RequestId></ResponseMetadata>
</AssumeRoleWithWebIdentityResponse>)",
                     key_id, session_token, expiration);
}

// The storage requests' policy (three attempts), with pauses that do not wait.
s3::AwsTransport transport(std::shared_ptr<http::HttpClient> http, std::shared_ptr<FakeClock> clock) {
  // The clock is shared with the test, so moving it also moves the provider's idea of expiry. The
  // sleeper is a fake one, so repeated attempts cost no real time.
  return {.http = std::move(http),
          .retry_policy = std::make_shared<s3::JitteredBackoff>(),
          .sleeper = std::make_shared<FakeSleeper>(),
          .clock = std::move(clock)};
}

BucketInfo bucket_in(std::string region) {
  BucketInfo info;
  info.region = std::move(region);
  return info;
}

// Runs the provider with real curl against a local server. The default route is installed in the
// constructor, and tests that need other answers call route again for the same method and path.
// The clock is shared by the provider and the answers, so expiry follows the test's time and not
// the machine's.
class StsCredentialsProviderTest : public ::testing::Test {
 protected:
  StsCredentialsProviderTest() {
    server_.route("POST", "/", [this](const httplib::Request&, httplib::Response& response) { answer(response); });
  }

  // Answers with credentials that expire an hour after the clock's time, numbered by request.
  void answer(httplib::Response& response) {
    // Counting before use makes the first answer AKID1. The number belongs to the fixture, so it
    // goes on rising when a test makes several providers.
    const int number = ++answered_;
    response.set_content(credentials_answer("AKID" + std::to_string(number), rfc3339(clock_->now() + 1h)),
                         "text/xml");
  }

  // Each provider starts with no token, no location and an empty cache, so looped cases do not see
  // each other's credentials, although they share the server and the clock.
  std::shared_ptr<WebIdentityStsCredentialsProvider> make_provider() {
    return std::make_shared<WebIdentityStsCredentialsProvider>(
        transport(std::make_shared<http::CurlHttpClient>(http::CurlOptions{2s, 2s, std::nullopt}), clock_),
        endpoint_pattern(), kRoleArn);
  }

  // The region goes into the host name, as on AWS; curl resolves every *.localhost to loopback.
  std::string endpoint_pattern() const { return "http://{region}.localhost:" + std::to_string(server_.port()); }

  FakeHttpServer server_;
  // Midnight UTC on 1 March 2030. It stands still unless a test calls set or advance, which makes
  // exact expiry comparisons possible.
  std::shared_ptr<FakeClock> clock_ =
      std::make_shared<FakeClock>(std::chrono::sys_days{std::chrono::year{2030} / std::chrono::March / 1});
  // Atomic because the handler increments it on a server thread, while the test thread is blocked
  // in its request or running on.
  std::atomic<int> answered_{0};
};

TEST_F(StsCredentialsProviderTest, AssumesTheRoleWithAnUnsignedFormPost) {
  auto provider = make_provider();
  // The plus, slash and equals signs must be percent-encoded in the form body. A bare plus would
  // be decoded as a space, and the comparison of the fields below would fail.
  provider->set_id_token("header.pay+load.sig/=");
  provider->set_bucket_info(bucket_in("ap-northeast-1"));

  const auto credentials = provider->get_credentials(nullptr);
  ASSERT_TRUE(credentials) << credentials.error().debug();
  EXPECT_EQ(credentials->access_key_id(), "AKID1");
  EXPECT_EQ(credentials->secret_access_key(), "secret/key+1");
  EXPECT_EQ(credentials->session_token(), "session-token");
  EXPECT_EQ(credentials->region(), "ap-northeast-1");
  // The answer carries whole seconds only, so the expected time is floored in the same way.
  EXPECT_EQ(credentials->expires_at(), std::chrono::floor<std::chrono::seconds>(clock_->now() + 1h));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Host"), "ap-northeast-1.localhost:" + std::to_string(server_.port()));
  EXPECT_TRUE(request.header("Content-Type").starts_with("application/x-www-form-urlencoded"));
  // The call comes before there are any credentials to sign with; the token in the body is what
  // identifies the caller.
  EXPECT_FALSE(request.has_header("Authorization"));
  EXPECT_FALSE(request.has_header("X-Amz-Security-Token"));
  // Multimaps are compared as a whole, so a missing, additional or doubled form field fails the
  // test, whatever order the fields were sent in.
  const std::multimap<std::string, std::string> expected{{"Action", "AssumeRoleWithWebIdentity"},
                                                         {"Version", "2011-06-15"},
                                                         {"RoleArn", kRoleArn},
                                                         {"RoleSessionName", "zarorarodozevuv"},
                                                         {"WebIdentityToken", "header.pay+load.sig/="}};
  const std::multimap<std::string, std::string> sent(request.params.begin(), request.params.end());
  EXPECT_EQ(sent, expected);
}

TEST_F(StsCredentialsProviderTest, KeepsCredentialsUntilTheyAreWithinFiveMinutesOfExpiry) {
  auto provider = make_provider();
  provider->set_id_token("token");
  provider->set_bucket_info(bucket_in("ap-northeast-1"));
  const auto start = clock_->now();
  ASSERT_EQ(provider->get_credentials(nullptr)->access_key_id(), "AKID1");

  // The credentials have 301 seconds left here, one more than the margin, so the cache still
  // serves AKID1.
  clock_->set(start + 1h - 301s);
  EXPECT_EQ(provider->get_credentials(nullptr)->access_key_id(), "AKID1");
  provider->set_id_token("token");  // the same token keeps them
  EXPECT_EQ(provider->get_credentials(nullptr)->access_key_id(), "AKID1");
  EXPECT_EQ(server_.request_count(), 1u);

  // With exactly 300 seconds left the margin is reached, so the limit itself already counts as due
  // for renewal and a second request is made.
  clock_->set(start + 1h - 300s);
  EXPECT_EQ(provider->get_credentials(nullptr)->access_key_id(), "AKID2");
  EXPECT_EQ(server_.request_count(), 2u);
}

// The clock stays put, so the first credentials still have their full hour. Only the change of
// token can explain the second request, and the body of that request must carry the new token.
TEST_F(StsCredentialsProviderTest, ANewTokenDropsTheCachedCredentials) {
  auto provider = make_provider();
  provider->set_id_token("first");
  provider->set_bucket_info(bucket_in("ap-northeast-1"));
  ASSERT_EQ(provider->get_credentials(nullptr)->access_key_id(), "AKID1");
  provider->set_id_token("second");
  EXPECT_EQ(provider->get_credentials(nullptr)->access_key_id(), "AKID2");
  EXPECT_EQ(server_.requests().back().params.find("WebIdentityToken")->second, "second");
}

// Changing the location is unlike changing the token: cached credentials stay valid and keep
// reporting the region they were fetched for. The new region is used from the next fetch on, both
// for the host name and in the result.
TEST_F(StsCredentialsProviderTest, ANewRegionKeepsTheCacheAndServesTheNextFetch) {
  auto provider = make_provider();
  provider->set_id_token("token");
  provider->set_bucket_info(bucket_in("ap-northeast-1"));
  ASSERT_TRUE(provider->get_credentials(nullptr));
  provider->set_bucket_info(bucket_in("eu-west-1"));
  EXPECT_EQ(provider->get_credentials(nullptr)->region(), "ap-northeast-1");

  // The first credentials expire exactly one hour after the start, so this step puts them at their
  // expiry and forces a renewal.
  clock_->advance(1h);
  const auto renewed = provider->get_credentials(nullptr);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->region(), "eu-west-1");
  EXPECT_EQ(server_.requests().back().header("Host"), "eu-west-1.localhost:" + std::to_string(server_.port()));
}

// Walks through the states in order: nothing set, token only, both set, cleared, token only again.
// Just the state with both set may reach the server, so the count ends at one.
TEST_F(StsCredentialsProviderTest, WithoutTokenOrStorageLocationIsUnlinkedWithoutARequest) {
  auto provider = make_provider();
  EXPECT_EQ(provider->get_credentials(nullptr).error(), ErrorKind::ErrUnlink);
  provider->set_id_token("token");
  EXPECT_EQ(provider->get_credentials(nullptr).error(), ErrorKind::ErrUnlink);
  provider->set_bucket_info(bucket_in("ap-northeast-1"));
  ASSERT_TRUE(provider->get_credentials(nullptr));
  // Clearing must drop the cached credentials as well; they still have their full hour, and a
  // cache that survived would answer the next call.
  provider->clear();
  EXPECT_EQ(provider->get_credentials(nullptr).error(), ErrorKind::ErrUnlink);
  provider->set_id_token("token");
  EXPECT_EQ(provider->get_credentials(nullptr).error(), ErrorKind::ErrUnlink);  // the location went too
  EXPECT_EQ(server_.request_count(), 1u);
}

// The region is pasted into the host part of the endpoint, and the request carries the ID token. A
// value that is not a plain region name must therefore be refused before anything is sent.
TEST_F(StsCredentialsProviderTest, ARegionThatIsNotARegionNameSendsNothing) {
  auto provider = make_provider();
  provider->set_id_token("token");
  // Put into the pattern, the first value would make evil.example the host and push the rest into
  // the path and query. The second would turn the region into a user name before the at sign, with
  // evil.localhost as the host. Dots and capital letters are refused too.
  for (const char* region : {"evil.example/x?", "ap-northeast-1@evil", "a.b", "", "AP-NORTHEAST-1"}) {
    provider->set_bucket_info(bucket_in(region));
    const auto credentials = provider->get_credentials(nullptr);
    ASSERT_FALSE(credentials) << region;
    // The kind differs from the unlinked case: a location has been set, but it cannot be used.
    EXPECT_EQ(credentials.error().kind(), ErrorKind::ErrUnexpected) << region;
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

// These answers all come with status 200, so the failure lies in what the body holds. Each one
// must give its own error and leave the cache empty.
TEST_F(StsCredentialsProviderTest, UnusableAnswersFailAndCacheNothing) {
  struct Case {
    std::string body;
    AppError error;
  };
  const std::string expiry = rfc3339(clock_->now() + 1h);
  // An answer without credentials counts as an invalid link, while an empty field is named in an
  // unexpected error. The year 2300 is a well-formed date, but a 64-bit count of nanoseconds since
  // 1970 ends in 2262; it is reported like the unreadable "tomorrow". The 1970 date converts to
  // zero and is turned down by a separate check of expires_at.
  const Case cases[] = {
      {"<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult/></AssumeRoleWithWebIdentityResponse>",
       ErrorKind::ErrLinkInvalid},
      {credentials_answer("AKID", expiry, ""), AppError::unexpected("session_token is empty")},
      {credentials_answer("", expiry), AppError::unexpected("access_key_id is empty")},
      {credentials_answer("AKID", "tomorrow"), AppError::unexpected("sts expiration conversion failed")},
      {credentials_answer("AKID", "2300-01-01T00:00:00Z"), AppError::unexpected("sts expiration conversion failed")},
      {credentials_answer("AKID", "1970-01-01T00:00:00Z"), AppError::unexpected("expires_at is invalid")},
  };
  for (const auto& c : cases) {
    server_.route("POST", "/", [&c](const httplib::Request&, httplib::Response& response) {
      response.set_content(c.body, "text/xml");
    });
    auto provider = make_provider();
    provider->set_id_token("token");
    provider->set_bucket_info(bucket_in("ap-northeast-1"));
    const auto before = server_.request_count();
    EXPECT_EQ(provider->get_credentials(nullptr).error(), c.error) << c.body;
    // The second call repeats the first on purpose. Two calls giving exactly two requests shows
    // both that the failure was not cached and that an unusable answer is not retried within one
    // call.
    EXPECT_EQ(provider->get_credentials(nullptr).error(), c.error) << c.body;
    EXPECT_EQ(server_.request_count(), before + 2) << "a failed fetch must not be cached";
  }
}

// A fetch that a new token or a sign-out overtakes must not leave its credentials behind.
TEST_F(StsCredentialsProviderTest, CredentialsOfAnOvertakenTokenAreNotCached) {
  // Both ways of being overtaken are tried: first by a new token, then by clearing everything.
  for (const bool sign_out : {false, true}) {
    // The two latches fix the order: the request with the old token reaches the server, then the
    // provider's state changes, and only then is the answer given.
    std::latch request_arrived(1);
    std::latch overtaken(1);
    server_.route("POST", "/", [&](const httplib::Request&, httplib::Response& response) {
      request_arrived.count_down();
      overtaken.wait();
      answer(response);
    });
    auto provider = make_provider();
    provider->set_id_token("old");
    provider->set_bucket_info(bucket_in("ap-northeast-1"));
    // The overtaken fetch still succeeds for its own caller; it is only the cache that must not
    // receive the result.
    std::thread fetch([&] { EXPECT_TRUE(provider->get_credentials(nullptr)); });
    // Without this wait the token could change before the fetch had read it, and the request would
    // not be an overtaken one.
    request_arrived.wait();
    if (sign_out) {
      provider->clear();
    } else {
      provider->set_id_token("new");
    }
    // Must come before the join, because the handler holds back the answer until this latch opens.
    overtaken.count_down();
    fetch.join();

    // The earlier handler refers to latches local to this iteration, and request_arrived is
    // already at zero, where a further count down is undefined. The next request therefore needs a
    // plain handler.
    server_.route("POST", "/", [this](const httplib::Request&, httplib::Response& response) {
      answer(response);
    });
    const auto before = server_.request_count();
    const auto next = provider->get_credentials(nullptr);
    if (sign_out) {
      EXPECT_EQ(next.error(), ErrorKind::ErrUnlink);
    } else {
      ASSERT_TRUE(next);
      // One more request shows that the old token's credentials, though received and unexpired,
      // were not taken from a cache.
      EXPECT_EQ(server_.request_count(), before + 1);
      EXPECT_EQ(server_.requests().back().params.find("WebIdentityToken")->second, "new");
    }
  }
}

// Both arguments go into the XML unescaped, so codes and messages must avoid angle brackets and
// ampersands.
std::string error_answer(const std::string& code, const std::string& message) {
  return fmt::format(R"(<ErrorResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
  <Error><Type>Sender</Type><Code>{}</Code><Message>{}</Message></Error>
  <RequestId>9f2b4c1e-0d6a-4b1e-8e57-3a7d2f1c0b99</RequestId>
</ErrorResponse>)",
                     code, message);
}

// The STS error codes count before the status; without a known code the status decides.
TEST_F(StsCredentialsProviderTest, ErrorAnswersMapByCodeThenStatus) {
  struct Case {
    int status;
    std::string body;
    ErrorKind kind;
  };
  // The three Throttling rows show the fallback: that code has no mapping of its own, so 400 and
  // 401 give an invalid link and 403 a server error. RegionDisabledException and
  // ExpiredTokenException both arrive with 403 and still differ, because their codes are known.
  // The last two rows have status 200 but a body that is broken or carries a document type
  // declaration; both count as server errors.
  const Case cases[] = {
      {400, error_answer("InvalidIdentityToken", "Couldn't retrieve verification key"), ErrorKind::ErrLinkInvalid},
      {403, error_answer("ExpiredTokenException", "Token expired: current date/time is later"),
       ErrorKind::ErrLinkInvalid},
      {400, error_answer("PackedPolicyTooLarge", "Packed policy consumes 120% of allotted space"),
       ErrorKind::ErrValidation},
      {400, error_answer("MalformedPolicyDocument", "Syntax errors in policy"), ErrorKind::ErrValidation},
      {403, error_answer("RegionDisabledException", "STS is not activated in this region"), ErrorKind::ErrServer},
      {400, error_answer("IDPCommunicationError", "The provider could not be reached"), ErrorKind::ErrServer},
      {403, error_answer("IDPRejectedClaim", "The claim was rejected"), ErrorKind::ErrServer},
      {503, error_answer("ServiceUnavailable", "Please try again"), ErrorKind::ErrRetry},
      {400, error_answer("Throttling", "Rate exceeded"), ErrorKind::ErrLinkInvalid},
      {401, error_answer("Throttling", "Rate exceeded"), ErrorKind::ErrLinkInvalid},
      {403, error_answer("Throttling", "Rate exceeded"), ErrorKind::ErrServer},
      {502, "<html>Bad Gateway</html>", ErrorKind::ErrServer},
      {503, "", ErrorKind::ErrRetry},
      {200, "<AssumeRoleWithWebIdentityResponse><unclosed>", ErrorKind::ErrServer},
      {200, R"(<!DOCTYPE r [<!ENTITY e "AKID">]><AssumeRoleWithWebIdentityResponse/>)", ErrorKind::ErrServer},
  };
  const std::string token = "secret-web-identity-token";
  for (const auto& c : cases) {
    // The same answer is given to every attempt, so a status that is retried, such as 503, still
    // ends in its error.
    server_.route("POST", "/", [&c](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      response.set_content(c.body, "text/xml");
    });
    auto provider = make_provider();
    provider->set_id_token(token);
    provider->set_bucket_info(bucket_in("ap-northeast-1"));
    const auto credentials = provider->get_credentials(nullptr);
    ASSERT_FALSE(credentials) << c.body;
    EXPECT_EQ(credentials.error().kind(), c.kind) << c.status << " " << c.body << " -> " << credentials.error().debug();
  }
}

// One overloaded moment of STS must not fail a sign-in (a failed sign-in deletes the credentials):
// transient failures are repeated as the storage requests are, others are not.
TEST_F(StsCredentialsProviderTest, RepeatsTransientFailuresAsTheStorageRequestsDo) {
  struct Case {
    std::string name;
    std::vector<int> statuses;  // answered in turn; 200 gives credentials
    // An empty value means that the fetch must succeed in the end.
    std::optional<ErrorKind> kind;
    // Counts the first attempt as well as the repeats, for a single call to the provider.
    std::size_t requests;
  };
  // In the third row the three 503 answers use up the three attempts, so the 200 waiting behind
  // them is not requested and the call fails with a retryable error. In the last row the 400 ends
  // the call at once, although a success would have followed.
  const Case cases[] = {
      {"one 503, then credentials", {503, 200}, std::nullopt, 2},
      {"500 and 504, then credentials", {500, 504, 200}, std::nullopt, 3},
      {"503 on every attempt", {503, 503, 503, 200}, ErrorKind::ErrRetry, 3},
      {"an invalid token is not repeated", {400, 200}, ErrorKind::ErrLinkInvalid, 1},
  };
  for (const auto& c : cases) {
    std::atomic<std::size_t> next{0};
    server_.route("POST", "/", [&](const httplib::Request&, httplib::Response& response) {
      // Takes the next status of the script for each request. The at call throws if more requests
      // arrive than the script has entries.
      const int status = c.statuses.at(next++);
      if (status == 200) return answer(response);
      response.status = status;
      response.set_content(status == 400 ? error_answer("InvalidIdentityToken", "bad") : "", "text/xml");
    });
    auto provider = make_provider();
    provider->set_id_token("token");
    provider->set_bucket_info(bucket_in("ap-northeast-1"));
    const auto before = server_.request_count();
    const auto credentials = provider->get_credentials(nullptr);
    EXPECT_EQ(server_.request_count() - before, c.requests) << c.name;
    if (c.kind) {
      ASSERT_FALSE(credentials) << c.name;
      EXPECT_EQ(credentials.error().kind(), *c.kind) << c.name;
    } else {
      EXPECT_TRUE(credentials) << c.name << ": " << credentials.error().debug();
    }
  }
}

// STS that counts its calls and holds each of them at a gate until the test opens it. A call
// whose abort was set by then fails as an aborted transfer does.
class GatedSts final : public http::HttpClient {
 public:
  explicit GatedSts(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)) {}

  http::HttpResult send(const http::Request& request) override {
    // The number is taken before the gate, so it reflects the order in which calls arrived, not
    // the order in which they were let through.
    const int number = ++calls;
    gate->pass();
    // Checked after the gate, so a stop requested while the call was held is seen. Checking before
    // it would miss exactly the case the tests set up.
    if (request.abort != nullptr && request.abort->stop_requested()) {
      return std::unexpected(http::TransportError{.failure_class = http::FailureClass::SinkAborted,
                                                  .text = "aborted",
                                                  .status = 0,
                                                  .body_delivered = false,
                                                  .headers = {},
                                                  .body_too_large = false});
    }
    http::Response response;
    response.status = 200;
    response.body = credentials_answer("AKID" + std::to_string(number), rfc3339(clock_->now() + 1h));
    return response;
  }
  // Returns the whole body in the result and leaves the sink untouched.
  http::HttpResult send_streaming(const http::Request& request, const http::BodySink&) override {
    return send(request);
  }

  // Replaced only while no call is under way.
  std::unique_ptr<testing::ThreadGate> gate = std::make_unique<testing::ThreadGate>();
  // Counts calls on arrival, including those that end as aborted. Atomic because calls come from
  // several threads while the test reads it.
  std::atomic<int> calls{0};

 private:
  std::shared_ptr<FakeClock> clock_;
};

// Gives the concurrency tests a provider that already has its token and location, so a call goes
// straight to the gated client. The gate starts closed: a test that wants an answer has to open it
// first or use another thread.
class SingleFlightTest : public ::testing::Test {
 protected:
  SingleFlightTest() {
    provider_.set_id_token("token");
    provider_.set_bucket_info(bucket_in("ap-northeast-1"));
  }

  std::shared_ptr<FakeClock> clock_ =
      std::make_shared<FakeClock>(std::chrono::sys_days{std::chrono::year{2030} / std::chrono::March / 1});
  std::shared_ptr<GatedSts> sts_ = std::make_shared<GatedSts>(clock_);
  // The members are initialised in the order of their declaration, and this one uses the clock and
  // the client above it. Nothing connects to the port in the address, since the gated client makes
  // its answers itself.
  WebIdentityStsCredentialsProvider provider_{transport(sts_, clock_), "http://{region}.localhost:9", kRoleArn};
};

// When the credentials expire, every worker and each of its metadata readers asks at once: one
// call to STS serves them all.
TEST_F(SingleFlightTest, ExpiredCredentialsAreRenewedOnceForEveryoneAskingMeanwhile) {
  // Opens the gate so that this first call can fill the cache on the test's own thread.
  sts_->gate->open();
  ASSERT_EQ(provider_.get_credentials(nullptr)->access_key_id(), "AKID1");
  clock_->advance(1h);
  // A fresh gate is closed again, so the renewal will be held while the other callers gather.
  sts_->gate = std::make_unique<testing::ThreadGate>();

  constexpr int kCallers = 24;  // eight workers, each with its metadata readers
  std::latch asking(kCallers);
  // Sized before the threads start, so each thread writes to its own element and no lock or
  // reallocation is involved.
  std::vector<std::optional<AppResult<AwsCredentials>>> results(kCallers);
  std::vector<std::thread> callers;
  for (int index = 0; index < kCallers; ++index) {
    // The index is captured by value because the loop variable changes while the threads run.
    callers.emplace_back([&, index] {
      asking.count_down();
      results[index] = provider_.get_credentials(nullptr);
    });
  }
  // Makes sure that the renewal has begun and is held before the gate opens.
  ASSERT_TRUE(sts_->gate->wait_for_arrivals(1));
  // Each thread counts down just before it asks, so a late one may enter only after the gate
  // opens. It then finds AKID2 in the cache, and the number of calls stays the same.
  asking.wait();
  sts_->gate->open();
  for (auto& caller : callers) caller.join();

  // One call filled the cache and one renewed it; 24 separate renewals would have given 25.
  EXPECT_EQ(sts_->calls, 2);
  for (const auto& result : results) {
    ASSERT_TRUE(*result) << result->error().debug();
    EXPECT_EQ((*result)->access_key_id(), "AKID2");
  }
}

TEST_F(SingleFlightTest, AWaiterStillEndsOnItsOwnStop) {
  std::thread first([&] { EXPECT_EQ(provider_.get_credentials(nullptr)->access_key_id(), "AKID1"); });
  // Until the first call is at the gate, the waiter could become the one that calls STS, and the
  // test would check something else.
  ASSERT_TRUE(sts_->gate->wait_for_arrivals(1));

  StopToken stop;
  std::optional<AppResult<AwsCredentials>> waited;
  std::thread waiter([&] { waited = provider_.get_credentials(&stop); });
  // The stop may land before or after the waiter begins to wait; both must end in the same error.
  stop.request_stop();
  waiter.join();  // while the call it would wait for is still held
  EXPECT_EQ(waited->error(), ErrorKind::ErrRetry);

  // Opened only after the waiter has returned, so its result cannot have come from the held call.
  sts_->gate->open();
  first.join();
  // The waiter's stop did not disturb the shared call: its answer was cached, and no second call
  // was needed.
  EXPECT_EQ(provider_.get_credentials(nullptr)->access_key_id(), "AKID1");
  EXPECT_EQ(sts_->calls, 1);
}

// A call that its own caller's stop cut short has no answer for the others: they ask again.
TEST_F(SingleFlightTest, ACallCutShortByItsCallersStopLeavesTheOthersToAsk) {
  StopToken first_stop;
  std::optional<AppResult<AwsCredentials>> first_result;
  std::thread first([&] { first_result = provider_.get_credentials(&first_stop); });
  ASSERT_TRUE(sts_->gate->wait_for_arrivals(1));
  std::optional<AppResult<AwsCredentials>> second_result;
  std::thread second([&] { second_result = provider_.get_credentials(nullptr); });
  // Set while the first call is held, so the client sees it once the gate opens and reports an
  // aborted transfer.
  first_stop.request_stop();
  sts_->gate->open();
  first.join();
  second.join();

  EXPECT_FALSE(*first_result);
  ASSERT_TRUE(*second_result) << second_result->error().debug();
  // The aborted call took number 1, so the second caller's own request is number 2. This holds
  // whether the second caller was already waiting for the first call or asked after it had failed.
  EXPECT_EQ((*second_result)->access_key_id(), "AKID2");
  EXPECT_EQ(sts_->calls, 2);
}

// Covers failures in which no HTTP answer arrives, so there is neither an STS code nor a status to
// go by and the kind of transport failure decides.
TEST(StsCredentialsProviderTransport, FailuresWithoutAnAnswerMapByTheirKind) {
  testing::TlsIdentity identity;
  FakeHttpServer tls_server(identity);
  // Accepts and never answers: the request's total limit (shortened here) ends the wait.
  testing::RawTcpServer silent_server(testing::RawTcpServer::never_answer());
  // Only the silent server gets the short limit: a TLS handshake on a loaded machine (or under the
  // sanitizers) can take longer than that, and must end in a certificate error, not a timeout.
  struct Case {
    std::string endpoint;
    ErrorKind kind;
    std::chrono::milliseconds total_limit;
  };
  // A refused connection and a host name that does not resolve both mean offline. Silence until
  // the limit is retryable, and a failed certificate check has a kind of its own, so it is not
  // mistaken for a network problem.
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(testing::closed_port()), ErrorKind::ErrOffline, 10s},
      {std::string("http://{region}.") + testing::kUnresolvableHost, ErrorKind::ErrOffline, 10s},
      {silent_server.base_url(), ErrorKind::ErrRetry, 300ms},
      {tls_server.base_url(), ErrorKind::ErrCertificate, 10s},
  };
  for (const auto& c : cases) {
    // The time limit is handed to the provider for each case, while the curl client is set up the
    // same way for all of them.
    WebIdentityStsCredentialsProvider provider(
        transport(std::make_shared<http::CurlHttpClient>(http::CurlOptions{10s, 10s, std::nullopt}),
                  std::make_shared<FakeClock>()),
        c.endpoint, kRoleArn, c.total_limit);
    provider.set_id_token("secret-web-identity-token");
    provider.set_bucket_info(bucket_in("ap-northeast-1"));
    const auto credentials = provider.get_credentials(nullptr);
    ASSERT_FALSE(credentials) << c.endpoint;
    EXPECT_EQ(credentials.error().kind(), c.kind) << c.endpoint << " -> " << credentials.error().debug();
  }
}

}  // namespace
}  // namespace tarvo
