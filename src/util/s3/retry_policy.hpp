#pragma once
// When the AWS clients repeat a failed request. A request is repeated only when the failure is
// one that the same request may well not meet again (a time-out, a broken connection, an
// overloaded or failing server), and never once a byte of a streamed body has been handed on.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>

#include "util/http_client.hpp"

namespace tarvo::s3 {

// Where the body of a 2xx answer goes: into memory, where a failed attempt's part is simply
// dropped, or to a sink as it arrives, which cannot take it back.
enum class BodyDelivery : std::uint8_t { InMemory, Streamed };

// Whether the outcome of one attempt is a failure worth another attempt: a transport time-out or
// I/O failure (for a streamed body, only before any body byte was handed on), the statuses 500,
// 502, 503 and 504, and the error code SlowDown (read from the answer's error XML, whatever its
// status). Name resolution and TLS failures are not: repeating cannot mend them.
bool is_transient_failure(const http::HttpResult& outcome, BodyDelivery delivery);

class RetryPolicy {
 public:
  virtual ~RetryPolicy() = default;
  // After `failed_attempts` attempts that all failed transiently: the pause before the next one,
  // or none when no attempt is left.
  virtual std::optional<std::chrono::milliseconds> pause_before_next(int failed_attempts) = 0;
};

struct BackoffSettings {
  int max_attempts = 3;
  std::chrono::milliseconds base_pause{1000};
  std::chrono::milliseconds max_pause{20000};
};

// At most `max_attempts` attempts; before attempt n+1 a pause drawn evenly from
// [0, min(max_pause, base_pause * 2^(n-1))] ("full jitter", so that many clients that failed
// together do not come back together).
class JitteredBackoff final : public RetryPolicy {
 public:
  // `unit_random` returns a number in [0, 1); by default a seeded Mersenne twister.
  explicit JitteredBackoff(BackoffSettings settings = {}, std::function<double()> unit_random = {});

  std::optional<std::chrono::milliseconds> pause_before_next(int failed_attempts) override;

 private:
  BackoffSettings settings_;
  std::function<double()> unit_random_;
};

}  // namespace tarvo::s3
