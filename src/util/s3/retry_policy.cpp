/*
 * Decides whether a failed attempt deserves another and how long to wait before it. The two halves
 * are independent: is_transient_failure judges one outcome, while JitteredBackoff sees only the
 * number of failures, so a caller must ask the first before relying on the second.
 */
#include "util/s3/retry_policy.hpp"

#include <algorithm>
#include <memory>

#include "util/s3/s3_xml.hpp"

namespace tarvo::s3 {
namespace {

std::function<double()> default_unit_random() {
  struct Source {
    std::mutex mutex;
    std::mt19937_64 engine{std::random_device{}()};
    std::uniform_real_distribution<double> unit{0.0, 1.0};
  };
  // std::function needs a copyable target and a mutex cannot be copied, so copies of the lambda
  // share one source, and the lock serialises their draws.
  auto source = std::make_shared<Source>();
  return [source] {
    const std::lock_guard lock(source->mutex);
    return source->unit(source->engine);
  };
}

}  // namespace

bool is_transient_failure(const http::HttpResult& outcome, BodyDelivery delivery) {
  if (!outcome) {
    const http::TransportError& error = outcome.error();
    if (delivery == BodyDelivery::Streamed && error.body_delivered) return false;
    switch (error.failure_class) {
      case http::FailureClass::Timeout:
      case http::FailureClass::Connect:
      case http::FailureClass::BodyCut:
      case http::FailureClass::Other:
        return true;
      case http::FailureClass::Resolve:
      case http::FailureClass::Tls:
      case http::FailureClass::SinkAborted:
        return false;
    }
    return false;
  }
  const int status = outcome->status;
  if (status == 500 || status == 502 || status == 503 || status == 504) return true;
  if (outcome->is_success()) return false;
  // An answer without readable error XML, such as the bodiless answer to a HEAD request, counts as
  // final here.
  const auto details = parse_error_xml(outcome->body);
  return details && details->code == "SlowDown";
}

JitteredBackoff::JitteredBackoff(BackoffSettings settings, std::function<double()> unit_random)
    : settings_(settings), unit_random_(unit_random ? std::move(unit_random) : default_unit_random()) {}

std::optional<std::chrono::milliseconds> JitteredBackoff::pause_before_next(int failed_attempts) {
  if (failed_attempts >= settings_.max_attempts) return std::nullopt;
  // With the defaults, one failure gives a ceiling of 1000 ms, two give 2000 ms, and a third ends
  // the attempts above. The clamp keeps the shift valid for any count.
  const int doublings = std::clamp(failed_attempts - 1, 0, 30);
  const auto ceiling = std::min(settings_.max_pause, settings_.base_pause * (std::int64_t{1} << doublings));
  const double fraction = std::clamp(unit_random_(), 0.0, 1.0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(ceiling.count()) * fraction));
}

}  // namespace tarvo::s3
