/*
 * Checks the two decisions behind repeating a request: whether a failed outcome is worth another
 * try, and how long to wait before it. The first rests on the status, the error code, the kind of
 * transport failure and whether body bytes were already delivered; the second on the attempt
 * number and a random factor. Injecting that factor lets the pauses be worked out exactly.
 */
#include "util/s3/retry_policy.hpp"

#include <gtest/gtest.h>

namespace tarvo::s3 {
namespace {

using namespace std::chrono_literals;

// The response becomes the success side of the result, so even a 500 counts as an answer received
// and not as a transport error.
http::HttpResult answer(int status, std::string body = "") {
  http::Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

http::HttpResult transport(http::FailureClass failure_class, bool body_delivered = false) {
  http::TransportError error;
  error.failure_class = failure_class;
  error.body_delivered = body_delivered;
  return std::unexpected(error);
}

TEST(RetryPolicyTest, RepeatsOnlyFailuresThatTheSameRequestMayNotMeetAgain) {
  using FC = http::FailureClass;
  // SlowDown is expected to be transient under 400 as well as 503, while a 403 with AccessDenied
  // is final.
  struct Case {
    const char* name;
    http::HttpResult outcome;
    bool transient;
  };
  // Whichever way the body goes.
  const Case cases[] = {
      {"200", answer(200), false},
      {"500", answer(500), true},
      {"502", answer(502), true},
      {"503", answer(503), true},
      {"504", answer(504), true},
      {"501", answer(501), false},
      {"403", answer(403, "<Error><Code>AccessDenied</Code></Error>"), false},
      {"404", answer(404), false},
      {"SlowDown 503", answer(503, "<Error><Code>SlowDown</Code></Error>"), true},
      {"SlowDown 400", answer(400, "<Error><Code>SlowDown</Code><Message>Reduce</Message></Error>"), true},
      {"timeout", transport(FC::Timeout), true},
      {"connect", transport(FC::Connect), true},
      {"cut body, nothing delivered", transport(FC::BodyCut), true},
      {"other I/O", transport(FC::Other), true},
      {"resolve", transport(FC::Resolve), false},
      {"tls", transport(FC::Tls), false},
      {"sink aborted", transport(FC::SinkAborted), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_transient_failure(c.outcome, BodyDelivery::InMemory), c.transient) << c.name;
    EXPECT_EQ(is_transient_failure(c.outcome, BodyDelivery::Streamed), c.transient) << c.name;
  }
  // Once body bytes have arrived, only a body kept in memory may be fetched again: a sink has
  // already handed them on.
  for (const FC failure_class : {FC::BodyCut, FC::Timeout, FC::Other}) {
    // The same three classes are transient in the table above, where no bytes were delivered, so
    // this flag alone turns the streamed case to false.
    const auto after_bytes = transport(failure_class, true);
    EXPECT_TRUE(is_transient_failure(after_bytes, BodyDelivery::InMemory)) << failure_class_name(failure_class);
    EXPECT_FALSE(is_transient_failure(after_bytes, BodyDelivery::Streamed)) << failure_class_name(failure_class);
  }
}

TEST(RetryPolicyTest, JitteredBackoffDoublesItsCeilingUpToTheLimitAndStopsAfterTheLastAttempt) {
  double next = 0.5;
  // The lambda reads `next` by reference, so assigning it later changes the factor for the calls
  // that follow. The ceilings run 1000, 2000 and then 3000 ms in place of 4000; half of each gives
  // 500, 1000 and 1500.
  JitteredBackoff backoff({.max_attempts = 5, .base_pause = 1000ms, .max_pause = 3000ms}, [&] { return next; });
  EXPECT_EQ(backoff.pause_before_next(1), 500ms);
  EXPECT_EQ(backoff.pause_before_next(2), 1000ms);
  EXPECT_EQ(backoff.pause_before_next(3), 1500ms);  // capped at 3000 ms
  next = 0.999;
  EXPECT_EQ(backoff.pause_before_next(4), 2997ms);
  // The argument is the number of the attempt that just failed; after the fifth of five there is
  // no next one to wait for.
  EXPECT_EQ(backoff.pause_before_next(5), std::nullopt);
}

TEST(RetryPolicyTest, DefaultBackoffAllowsThreeAttemptsWithPausesWithinTheirCeilings) {
  // Without an injected factor the pauses are not known beforehand, so 50 rounds check only their
  // bounds.
  JitteredBackoff backoff;
  for (int i = 0; i < 50; ++i) {
    const auto first = backoff.pause_before_next(1);
    const auto second = backoff.pause_before_next(2);
    ASSERT_TRUE(first && second);
    EXPECT_LE(*first, 1000ms);
    EXPECT_LE(*second, 2000ms);
    EXPECT_GE(*first, 0ms);
  }
  EXPECT_EQ(backoff.pause_before_next(3), std::nullopt);
}

}  // namespace
}  // namespace tarvo::s3
