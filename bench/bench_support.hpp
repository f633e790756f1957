#pragma once
// What the benchmarks share: credentials that never expire, so no benchmark measures STS, and the
// plain durable write that the program's own writes are measured against.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "usecase/model/aws_credentials.hpp"
#include "usecase/repository/sts_credentials_provider.hpp"

namespace tarvo::bench {

class FixedCredentials final : public StsCredentialsProvider {
 public:
  void set_id_token(const std::string&) override {}
  void set_bucket_info(const BucketInfo&) override {}
  void clear() override {}
  AppResult<AwsCredentials> get_credentials(const StopToken*) override {
    using namespace std::chrono;
    return *AwsCredentials::create("AKID", "secret", "session", "ap-northeast-1", sys_days{2100y / 1 / 1});
  }
};

// Creates or empties `path`, writes `pieces` one after the other and fsyncs it; false when any step
// fails.
inline bool write_and_sync(const std::filesystem::path& path, std::initializer_list<std::string_view> pieces) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = true;
  for (const std::string_view piece : pieces) {
    for (std::size_t done = 0; written && done < piece.size();) {
      const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
      written = n > 0;
      if (written) done += static_cast<std::size_t>(n);
    }
  }
  const bool synced = written && ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

}  // namespace tarvo::bench
