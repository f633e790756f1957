#pragma once
// The storage on S3, on the temporary credentials of StsCredentialsProvider, and the service's
// global settings file over the same HTTP layer.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "usecase/repository/aws_client_cache.hpp"
#include "usecase/repository/storage_repository.hpp"
#include "usecase/repository/sts_credentials_provider.hpp"
#include "util/s3/s3_client.hpp"

namespace tarvo {

struct S3StorageSettings {
  // Origin of the service's web site, which serves "/conf/settings.json".
  std::string service_web_site;
  // Empty: AWS in virtual-host style. Otherwise an S3 endpoint ("{region}" may stand for the
  // region) addressed in path style.
  std::string s3_endpoint_pattern;
  // Pause between two requests for the metadata document of a recent image.
  std::chrono::milliseconds metadata_retry_pause{std::chrono::seconds(30)};

  // The build's settings.
  static S3StorageSettings from_build();
};

class S3StorageRepository final : public StorageRepository {
 public:
  // `transport` carries the HTTP layer (also used for the global settings file), the retry policy
  // of the S3 requests, the sleeper of every wait and the clock.
  S3StorageRepository(std::shared_ptr<StsCredentialsProvider> credentials_provider, s3::AwsTransport transport,
                      S3StorageSettings settings);

  [[nodiscard]] AppResult<GlobalSetting> get_global_setting() override;
  [[nodiscard]] AppResult<void> set_id_token(const std::string& id_token, const StopToken* stop) override;
  [[nodiscard]] AppResult<std::vector<std::string>> list_devices(const std::string& bucket, const std::string& user_id,
                                                                 const StopToken* stop) override;
  [[nodiscard]] AppResult<std::vector<ImageObject>> list_images(
      const std::string& bucket, const std::string& user_id, const std::string& device_id,
      const std::string& start_after_suffix, const std::unordered_set<std::string>& excluded_keys,
      const StopToken* stop) override;
  [[nodiscard]] ObjectFetchResult download_object(const std::string& bucket, const ImageObject& image,
                                                  const ChunkWriter& write, const StopToken* stop) override;
  [[nodiscard]] AppResult<std::optional<std::int64_t>> head_object(const std::string& bucket, const std::string& key,
                                                                   const StopToken* stop) override;
  [[nodiscard]] AppResult<ImageObject> retrieve_exif_metadata(const std::string& bucket, const ImageObject& image,
                                                              BucketInfo bucket_info, const StopToken* stop,
                                                              TaskPool* side_readers) override;

  // The S3 client on the provider's current credentials: the cached one while they are
  // unchanged. Every S3 operation starts here; the provider's error is returned unchanged.
  [[nodiscard]] AppResult<std::shared_ptr<const s3::S3Client>> build_s3_client(const StopToken* stop);

 private:
  // Follows the continuation tokens of a listing; `take_page` keeps what it wants of each page.
  [[nodiscard]] AppResult<void> list_all_pages(const s3::S3Client& client, s3::ListObjectsV2Params params,
                                               const std::function<void(s3::ListObjectsPage&)>& take_page,
                                               const StopToken* stop);
  // One request for a metadata document, its body capped; `stop` (may be null) aborts it.
  struct MetadataRead {
    s3::S3Result<s3::ObjectHead> answer;
    std::string body;
  };
  [[nodiscard]] static MetadataRead read_metadata_once(const s3::S3Client& client, const std::string& bucket,
                                                       const std::string& key, const StopToken* stop);
  // The body of the first metadata document that can be fetched; none when neither can. Fails
  // only when `stop` cut a wait or a request short.
  [[nodiscard]] AppResult<std::optional<std::string>> get_metadata_text(
      const s3::S3Client& client, const std::string& bucket, const std::string& first_key,
      const std::string& second_key, const ImageObject& image, const StopToken* stop, TaskPool* side_readers);
  std::optional<std::string> file_name_from_head(const s3::S3Client& client, const std::string& bucket,
                                                 const std::string& key, const StopToken* stop);

  std::shared_ptr<StsCredentialsProvider> credentials_provider_;
  s3::AwsTransport transport_;
  S3StorageSettings settings_;
  AwsClientCache<s3::S3Client> clients_;
};

}  // namespace tarvo
