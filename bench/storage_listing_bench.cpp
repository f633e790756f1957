// Listing one page of 1,000 images against download histories of growing size: the exclusion of
// already-downloaded keys must cost the same per image whatever the history holds.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_support.hpp"
#include "usecase/repository/s3_storage_repository.hpp"
#include "usecase/repository/storage_repository.hpp"

namespace tarvo {
namespace {

using namespace std::chrono;

constexpr int kPageSize = 1000;

std::string image_key(int i) { return fmt::format("images/original/u/cam/20240501/10/img-{:07}.jpg", i); }

// Answers every request with the same listing page.
class OnePageHttp final : public http::HttpClient {
 public:
  OnePageHttp() {
    page_.status = 200;
    page_.body = "<ListBucketResult><IsTruncated>false</IsTruncated>";
    for (int i = 0; i < kPageSize; ++i) {
      page_.body += "<Contents><Key>" + image_key(i * 2) +
                    "</Key><LastModified>2024-05-01T10:00:00.000Z</LastModified><Size>1000</Size></Contents>";
    }
    page_.body += "</ListBucketResult>";
  }
  http::HttpResult send(const http::Request&) override { return page_; }
  http::HttpResult send_streaming(const http::Request&, const http::BodySink&) override { return page_; }

 private:
  http::Response page_;
};

void BM_ListImagesAgainstHistory(benchmark::State& state) {
  S3StorageRepository repository(std::make_shared<bench::FixedCredentials>(),
                                 s3::AwsTransport{.http = std::make_shared<OnePageHttp>(),
                                                  .retry_policy = std::make_shared<s3::JitteredBackoff>(),
                                                  .sleeper = system_sleeper(),
                                                  .clock = system_clock()},
                                 {.service_web_site = "http://127.0.0.1:9",
                                  .s3_endpoint_pattern = "http://127.0.0.1:9",
                                  .metadata_retry_pause = seconds(30)});
  // Every other listed image is already downloaded, among as many other keys as the state asks.
  std::unordered_set<std::string> downloaded;
  for (int i = 0; i < state.range(0); ++i)
    downloaded.insert(i < kPageSize / 2 ? image_key(i * 4) : image_key(i * 2 + 1));
  for (auto _ : state) {
    auto images = repository.list_images("bucket", "u", "cam", "20240501/10", downloaded, nullptr);
    benchmark::DoNotOptimize(images);
  }
  state.SetItemsProcessed(state.iterations() * kPageSize);
}
BENCHMARK(BM_ListImagesAgainstHistory)->Arg(0)->Arg(10'000)->Arg(100'000);

}  // namespace
}  // namespace tarvo
