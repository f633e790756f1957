/*
 * Drives the S3 client against a scripted HTTP client, so that the exact requests sent and the
 * handling of each answer can be checked without a network. Tests queue answers or failures, make
 * a call, then inspect the recorded requests, the pauses taken and the result. Retries run on a
 * fake clock and sleeper with a fixed jitter factor, which makes pauses and signing times
 * predictable. A separate test covers how an endpoint pattern and a region become an origin.
 */
#include "util/s3/s3_client.hpp"

#include <gtest/gtest.h>

#include "support/fake_time.hpp"
#include "support/scripted_http_client.hpp"

namespace tarvo::s3 {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeSleeper;
using testing::ScriptedHttpClient;

// Holds the fakes that outlive the clients built in a test. Since they are shared, recorded
// requests and pauses add up over all calls in one test, and the counts asserted later include the
// earlier ones.
class S3ClientTest : public ::testing::Test {
 protected:
  // Builds a fresh client on each call, all wired to the same fakes. An empty pattern selects the
  // AWS endpoints. The jitter factor is fixed at 0.5, so each pause is half its ceiling.
  S3Client client(std::string endpoint_pattern = "", std::string region = "ap-northeast-1") {
    return S3Client(
        S3ClientSettings{.region = std::move(region),
                         .credentials = {"AKIDEXAMPLE", "secret", "session"},
                         .endpoint_pattern = std::move(endpoint_pattern)},
        AwsTransport{.http = http_,
                     .retry_policy = std::make_shared<JitteredBackoff>(BackoffSettings{}, [] { return 0.5; }),
                     .sleeper = sleeper_,
                     .clock = clock_});
  }

  static bool discard(std::string_view) { return true; }

  std::shared_ptr<ScriptedHttpClient> http_ = std::make_shared<ScriptedHttpClient>();
  std::shared_ptr<FakeClock> clock_ =
      std::make_shared<FakeClock>(std::chrono::sys_days{std::chrono::year{2024} / 5 / 1});
  // Must be declared after the clock: members are initialized in declaration order, and the
  // sleeper is given the clock here.
  std::shared_ptr<FakeSleeper> sleeper_ = std::make_shared<FakeSleeper>(clock_);
};

TEST_F(S3ClientTest, AddressesAwsInVirtualHostStyleAndOtherEndpointsInPathStyle) {
  struct Case {
    std::string pattern;
    std::string bucket;
    std::string expected_url;
    std::string expected_host;
  };
  // A bucket name with dots goes in the path even on AWS, because a wildcard TLS certificate
  // covers a single label and would not match `my.dotted.bucket.s3...`. In the key, the slash
  // stays while `+`, the space and the UTF-8 bytes are percent-encoded. A port that is not the
  // scheme's default is part of the expected Host value.
  const Case cases[] = {
      {"", "my-bucket", "https://my-bucket.s3.ap-northeast-1.amazonaws.com/images/a%2Bb%20%E5%86%99.jpg",
       "my-bucket.s3.ap-northeast-1.amazonaws.com"},
      {"", "my.dotted.bucket", "https://s3.ap-northeast-1.amazonaws.com/my.dotted.bucket/images/a%2Bb%20%E5%86%99.jpg",
       "s3.ap-northeast-1.amazonaws.com"},
      {"http://127.0.0.1:9000", "my-bucket", "http://127.0.0.1:9000/my-bucket/images/a%2Bb%20%E5%86%99.jpg",
       "127.0.0.1:9000"},
      {"https://s3.{region}.example.net", "my-bucket",
       "https://s3.ap-northeast-1.example.net/my-bucket/images/a%2Bb%20%E5%86%99.jpg", "s3.ap-northeast-1.example.net"},
  };
  for (const auto& c : cases) {
    http_->then_answer(200, "", {{"Content-Length", "5"}});
    ASSERT_TRUE(client(c.pattern).head_object(c.bucket, "images/a+b 写.jpg")) << c.bucket;
    const http::Request sent = http_->requests().back();
    EXPECT_EQ(sent.url, c.expected_url);
    EXPECT_EQ(sent.method, http::Method::Head);
    EXPECT_EQ(http::find_header(sent.headers, "host"), c.expected_host);
    EXPECT_TRUE(http::find_header(sent.headers, "authorization"));
    EXPECT_EQ(http::find_header(sent.headers, "x-amz-security-token"), "session");
  }
}

TEST_F(S3ClientTest, ListingSendsItsParametersInCanonicalOrder) {
  http_->then_answer(200, "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>");
  // The signature covers the query string sorted by parameter name, so `continuation-token` comes
  // first although the prefix is set before it here. Slashes are encoded in query values, unlike
  // in the key, and an unset `start_after` leaves no parameter behind.
  const auto page = client().list_objects_v2({.bucket = "my-bucket",
                                              .prefix = "images/original/u/",
                                              .delimiter = "/",
                                              .start_after = std::nullopt,
                                              .continuation_token = "a+b/c="});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->is_truncated, false);
  EXPECT_EQ(http_->requests().back().url,
            "https://my-bucket.s3.ap-northeast-1.amazonaws.com/"
            "?continuation-token=a%2Bb%2Fc%3D&delimiter=%2F&list-type=2&prefix=images%2Foriginal%2Fu%2F");

  // The root element is never closed. The HTTP exchange itself succeeded, so the failure carries
  // the 200 answer along with the stage that tells it from an error status.
  http_->then_answer(200, "<ListBucketResult>");
  const auto unreadable = client("http://127.0.0.1:9000").list_objects_v2({.bucket = "b", .prefix = "p"});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().stage, S3Failure::Stage::UnreadableAnswer);
  EXPECT_EQ(unreadable.error().answer->status, 200);
  EXPECT_EQ(http_->requests().back().url, "http://127.0.0.1:9000/b?list-type=2&prefix=p");
}

TEST_F(S3ClientTest, RequestsThatCannotBeFormedAreNeverSent) {
  // Each row spoils one part of the address. A region with `/` and `#` would end the host name
  // early, a slash in the bucket would shift part of it into the key, and an empty key would
  // address the bucket instead of an object. Only the first row names its type; the others are
  // built to match it.
  for (const auto& [region, bucket, key] : {std::tuple{"evil.example/x#", "bucket", "k"},
                                            {"", "bucket", "k"},
                                            {"ap-northeast-1", "", "k"},
                                            {"ap-northeast-1", "a/b", "k"},
                                            {"ap-northeast-1", "bucket", ""}}) {
    const auto head = client("", region).head_object(bucket, key);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().stage, S3Failure::Stage::Construction) << region << " " << bucket << " " << key;
  }
  // No answers were queued for this test, and the empty record shows that the refusal came before
  // any transport call.
  EXPECT_TRUE(http_->requests().empty());
}

TEST_F(S3ClientTest, RepeatsTransientFailuresUpToThreeAttemptsWithJitteredPauses) {
  // Queued outcomes are used up in order, one per attempt: a throttled answer, a timeout, then
  // success.
  http_->then_answer(503, "<Error><Code>SlowDown</Code></Error>");
  http_->then_fail(http::FailureClass::Timeout);
  http_->then_answer(200, "", {{"content-length", "7"}, {"X-Amz-Meta-File-Name", "cGhvdG8uanBn"}});
  const auto head = client().head_object("my-bucket", "k");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->content_length, 7);
  // The `x-amz-meta-` prefix is matched without regard to case and removed, and the rest of the
  // name is lowercased. The value is passed on as received, without decoding.
  EXPECT_EQ(head->metadata, (UserMetadata{{"file-name", "cGhvdG8uanBn"}}));
  EXPECT_EQ(http_->requests().size(), 3u);
  // Half of the 1000 and 2000 ms ceilings. Together they move the time by 1.5 s, enough to change
  // a stamp that counts whole seconds; the first 500 ms alone would not, which is why the first
  // and third requests are compared below.
  EXPECT_EQ(sleeper_->sleeps(), (std::vector{500ms, 1000ms}));
  // Each attempt is signed anew, as of its own time.
  EXPECT_NE(http::find_header(http_->requests()[0].headers, "x-amz-date"),
            http::find_header(http_->requests()[2].headers, "x-amz-date"));

  // Exactly three failures are queued, one for each attempt allowed. The last answer is what the
  // caller gets back, and the total rises from 3 to 6.
  for (int i = 0; i < 3; ++i) http_->then_answer(500, "<Error><Code>InternalError</Code></Error>");
  const auto failed = client().head_object("my-bucket", "k");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().stage, S3Failure::Stage::ErrorAnswer);
  EXPECT_EQ(failed.error().answer->status, 500);
  EXPECT_EQ(http_->requests().size(), 6u);
}

TEST_F(S3ClientTest, FailuresThatRepeatingCannotMendAreReturnedAtOnce) {
  http_->then_answer(403, "<Error><Code>AccessDenied</Code></Error>");
  http_->then_fail(http::FailureClass::Resolve);
  http_->then_answer(404);
  // A failure carries either the answer or the transport error, depending on where it arose, so
  // each line reads the member that fits its queued outcome.
  EXPECT_EQ(client().head_object("my-bucket", "k").error().answer->status, 403);
  EXPECT_EQ(client().head_object("my-bucket", "k").error().transport->failure_class, http::FailureClass::Resolve);
  EXPECT_EQ(client().head_object("my-bucket", "k").error().answer->status, 404);
  // Three calls and three requests: none of them was repeated.
  EXPECT_EQ(http_->requests().size(), 3u);
  EXPECT_TRUE(sleeper_->sleeps().empty());
}

TEST_F(S3ClientTest, ABodyCutShortIsFetchedAgainUnlessASinkHasHadAByte) {
  // Describes a response that began well and broke off after some of its body had been passed on.
  // The delivered flag decides the outcome here, as a cut body without it may be repeated.
  http::TransportError cut;
  cut.failure_class = http::FailureClass::BodyCut;
  cut.status = 200;
  cut.body_delivered = true;
  http_->then(std::unexpected(cut));
  std::string received;
  // The comma expression appends the chunk and then yields true, which tells the client to go on.
  const auto object =
      client().get_object("my-bucket", "k", [&](std::string_view chunk) { return received.append(chunk), true; });
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().stage, S3Failure::Stage::Transport);
  EXPECT_EQ(http_->requests().size(), 1u);

  // A failed connection has delivered nothing, so the streamed download may start over. The sink
  // then holds exactly one copy of the body.
  http_->then_fail(http::FailureClass::Connect);
  http_->then_answer(200, "body", {{"x-amz-meta-a", "1"}});
  const auto retried =
      client().get_object("my-bucket", "k", [&](std::string_view chunk) { return received.append(chunk), true; });
  ASSERT_TRUE(retried);
  EXPECT_EQ(received, "body");
  EXPECT_EQ(retried->metadata, (UserMetadata{{"a", "1"}}));

  // A body kept in memory is simply dropped and asked for again.
  http_->then(std::unexpected(cut));
  http_->then_answer(200, "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>");
  const auto page = client().list_objects_v2({.bucket = "my-bucket", .prefix = "p"});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->is_truncated, false);
  // One request for the refused repeat, two for the retried download and two for the listing.
  EXPECT_EQ(http_->requests().size(), 5u);
}

TEST(S3EndpointTest, ResolvesOnlyPlainOriginsAndRegionNames) {
  // The trailing slash is dropped, and port 4566 stays in both the origin and the Host value
  // because it is not the default for http.
  const auto local = resolve_endpoint("http://127.0.0.1:4566/", "us-east-1");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->origin(), "http://127.0.0.1:4566");
  EXPECT_EQ(local->host_header(), "127.0.0.1:4566");

  // The region fills the placeholder, and 443 disappears because https implies it.
  const auto aws = resolve_endpoint("https://logs.{region}.amazonaws.com:443", "eu-west-3");
  ASSERT_TRUE(aws);
  EXPECT_EQ(aws->origin(), "https://logs.eu-west-3.amazonaws.com");

  // Ports must lie within 1 to 65535, and nothing but an optional slash may follow the host. The
  // last three rows keep the pattern valid and spoil only the region: a dot, a capital letter or
  // nothing at all.
  for (const auto& [pattern, region] : {std::pair{"ftp://host", "r"},
                                        {"https://", "r"},
                                        {"https://h/path", "r"},
                                        {"https://user@h", "r"},
                                        {"https://h:0", "r"},
                                        {"https://h:70000", "r"},
                                        {"https://h:x", "r"},
                                        {"https://{region}.x", "a.b"},
                                        {"https://{region}.x", "A"},
                                        {"https://{region}.x", ""}}) {
    EXPECT_FALSE(resolve_endpoint(pattern, region)) << pattern << " " << region;
  }
}

}  // namespace
}  // namespace tarvo::s3
