/*
 * Trades the stored identity token for temporary AWS credentials at STS and caches them. Callers
 * of get_credentials share one mutex that is released for the network call; one of them sends the
 * request while the others wait on a shared Refresh record and take its outcome. The token
 * generation, raised when the token changes or is cleared, keeps an answer for an earlier token
 * out of the cache. A token and a region must both be set before a request can go out.
 */
#include "usecase/repository/web_identity_sts_credentials_provider.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "usecase/model/bucket_info.hpp"
#include "util/aws/error_classification.hpp"
#include "util/aws/request_failure.hpp"
#include "util/aws/sigv4.hpp"
#include "util/rfc3339.hpp"
#include "util/s3/s3_xml.hpp"
#include "util/s3/signed_transport.hpp"

namespace tarvo {
namespace {

// The values are escaped one by one, since a bare & or = inside one of them would be read as a
// field boundary.
std::string form_body(const std::string& role_arn, std::string_view session_name, const std::string& id_token) {
  return fmt::format("Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleArn={}&RoleSessionName={}"
                     "&WebIdentityToken={}",
                     aws::encode_query_component(role_arn), aws::encode_query_component(session_name),
                     aws::encode_query_component(id_token));
}

// STS error codes count besides the status and the transport's words.
std::unexpected<AppError> classified(const aws::RequestFailure& failure) {
  return std::unexpected(aws::map_sdk_error(failure, /*sts_codes=*/true));
}

}  // namespace

WebIdentityStsCredentialsProvider::WebIdentityStsCredentialsProvider(s3::AwsTransport transport,
                                                                     std::string endpoint_pattern,
                                                                     std::string role_arn,
                                                                     std::chrono::milliseconds request_timeout)
    : transport_(std::move(transport)),
      endpoint_pattern_(std::move(endpoint_pattern)),
      role_arn_(std::move(role_arn)),
      request_timeout_(request_timeout) {}

void WebIdentityStsCredentialsProvider::set_id_token(const std::string& id_token) {
  std::lock_guard lock(mutex_);
  // Setting the same token again keeps the cache and the generation, so a running refresh can
  // still be joined.
  if (id_token_ == id_token) return;
  id_token_ = id_token;
  credentials_.reset();
  // With a refresh of generation 4 in flight, the step to 5 stops later callers from joining it
  // and its result from being cached.
  ++token_generation_;
}

void WebIdentityStsCredentialsProvider::set_bucket_info(const BucketInfo& bucket_info) {
  std::lock_guard lock(mutex_);
  region_ = bucket_info.region;
}

void WebIdentityStsCredentialsProvider::clear() {
  std::lock_guard lock(mutex_);
  id_token_.reset();
  credentials_.reset();
  region_.reset();
  ++token_generation_;
}

AppResult<AwsCredentials> WebIdentityStsCredentialsProvider::get_credentials(const StopToken* stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (credentials_ && !credentials_->is_expired(transport_.clock->now())) return *credentials_;
    if (!id_token_ || !region_) return fail(ErrorKind::ErrUnlink);
    // A refresh with an earlier token is no answer for this caller: it asks on its own.
    if (refresh_ && refresh_->token_generation == token_generation_) {
      // An empty result means the asking caller was stopped before it got credentials, so the loop
      // looks at the state afresh and this caller may become the one that asks.
      if (auto outcome = wait_for(refresh_, stop, lock)) return *std::move(outcome);
      continue;
    }
    break;
  }
  auto refresh = std::make_shared<Refresh>();
  refresh->token_generation = token_generation_;
  refresh_ = refresh;
  // Copied under the lock, because set_id_token or clear may change the members while the request
  // runs unlocked.
  const std::string id_token = *id_token_;
  const std::string region = *region_;
  lock.unlock();

  auto credentials = assume_role(id_token, region, stop);

  lock.lock();
  // Credentials of a token that has since been replaced or cleared serve this caller only.
  if (credentials && refresh->token_generation == token_generation_) credentials_ = *credentials;
  // Only a failure under the asker's own stop is withheld from the waiters; other failures are
  // theirs too.
  refresh->abandoned = !credentials && stop != nullptr && stop->stop_requested();
  refresh->outcome = credentials;
  refresh->done = true;
  // Each waiter removes its entry under the mutex before it returns, so the pointers woken here
  // are still alive.
  for (const StopToken* waiter : refresh->waiters) waiter->wake();
  // A caller with a newer token may have put its own refresh here meanwhile, and that one must
  // stay.
  if (refresh_ == refresh) refresh_.reset();
  return credentials;
}

std::optional<AppResult<AwsCredentials>> WebIdentityStsCredentialsProvider::wait_for(
    std::shared_ptr<Refresh> refresh, const StopToken* stop, std::unique_lock<std::mutex>& lock) {
  // A caller without a stop of its own waits on one that is never set.
  const StopToken never_stopped;
  const StopToken* const waiter = stop != nullptr ? stop : &never_stopped;
  refresh->waiters.push_back(waiter);
  lock.unlock();
  const bool done = waiter->wait_until([&refresh] { return refresh->done.load(); });
  lock.lock();
  // One entry only: the workers of a run share its stop.
  refresh->waiters.erase(std::ranges::find(refresh->waiters, waiter));
  if (!done) return fail(ErrorKind::ErrRetry);
  if (refresh->abandoned) return std::nullopt;
  return refresh->outcome;
}

AppResult<AwsCredentials> WebIdentityStsCredentialsProvider::assume_role(const std::string& id_token,
                                                                        const std::string& region,
                                                                        const StopToken* stop) const {
  // The region comes from the service and becomes part of the host name: only a plain region name
  // passes, so the identity token can never be sent to another host.
  const auto endpoint = s3::resolve_endpoint(endpoint_pattern_, region);
  if (!endpoint) return classified(aws::construction_failure(endpoint.error()));

  http::Request request;
  request.method = http::Method::Post;
  request.url = endpoint->origin() + "/";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  request.body = form_body(role_arn_, kRoleSessionName, id_token);
  request.total_timeout = request_timeout_;
  request.abort = stop;

  const auto answer = s3::send_with_retries(transport_, [&] { return request; });
  if (!answer || !answer->is_success()) return classified(aws::describe_failed_request(answer));

  const auto parsed = s3::parse_assume_role_with_web_identity(answer->body);
  if (!parsed) return classified(aws::unreadable_response(answer->status, parsed.error()));
  // A body that parses without yielding a reply is reported as an invalid link, not as an
  // unreadable answer.
  if (!*parsed) return fail(ErrorKind::ErrLinkInvalid);
  const auto& reply = **parsed;

  const auto expiration = reply.expiration ? parse_rfc3339(*reply.expiration) : std::nullopt;
  const auto expires_at = expiration ? to_nanosecond_time(*expiration) : std::nullopt;
  // A missing, malformed or unrepresentable expiry ends here alike: without it the cache could not
  // tell when to renew.
  if (!expires_at) return fail_unexpected("sts expiration conversion failed");

  auto credentials =
      AwsCredentials::create(reply.access_key_id, reply.secret_access_key, reply.session_token, region, *expires_at);
  if (!credentials) return fail_unexpected(credentials.error());
  return *std::move(credentials);
}

}  // namespace tarvo
