#pragma once
// One AWS client per set of temporary credentials: the cached client serves while the credentials
// provider hands out the same credentials (all five fields, the expiry to the nanosecond) and is
// replaced, once, when it hands out different ones. A client handed out stays valid for as long
// as its holder keeps it, whatever the cache does meanwhile.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "usecase/model/aws_credentials.hpp"

namespace tarvo {

template <typename Client>
class AwsClientCache {
 public:
  using Builder = std::function<std::shared_ptr<const Client>(const AwsCredentials&)>;

  explicit AwsClientCache(Builder build) : build_(std::move(build)) {}

  std::shared_ptr<const Client> client_for(const AwsCredentials& credentials) {
    // Building a client does no I/O, so it happens under the lock: concurrent callers with new
    // credentials get one client, not one each.
    const std::lock_guard lock(mutex_);
    if (!client_ || credentials_ != credentials) {
      client_ = build_(credentials);
      credentials_ = credentials;
    }
    return client_;
  }

 private:
  Builder build_;
  std::mutex mutex_;
  std::optional<AwsCredentials> credentials_;
  std::shared_ptr<const Client> client_;
};

}  // namespace tarvo
