#include "usecase/repository/s3_storage_repository.hpp"

#include <cstdlib>
#include <future>

#include "config/build_settings.hpp"
#include "usecase/repository/image_metadata.hpp"
#include "usecase/repository/object_file_name.hpp"
#include "util/aws/error_classification.hpp"
#include "util/posix_io.hpp"
#include "util/task_pool.hpp"
#include "util/utf8.hpp"

namespace tarvo {
namespace {

using namespace std::chrono;

constexpr std::string_view kImagesPrefix = "images/original/";
// Metadata documents are a few hundred bytes; a body far beyond that is not one.
constexpr std::size_t kMaxMetadataBytes = 1024 * 1024;
constexpr int kMetadataAttemptsPerKey = 3;
constexpr int kFileNameHeadAttempts = 3;

AppError storage_error(const s3::S3Failure& failure) { return aws::map_sdk_error(failure.describe(), false); }

// The service's answer about this one object: it is gone (404 NoSuchKey) or refused (403
// AccessDenied). A refused signature or an expired token is a 403 too, but with its own code,
// and concerns every request.
bool concerns_object_only(const s3::S3Failure& failure) {
  if (failure.stage != s3::S3Failure::Stage::ErrorAnswer || !failure.answer) return false;
  const auto details = s3::parse_error_xml(failure.answer->body);
  if (!details) return false;
  return (failure.answer->status == 404 && details->code == "NoSuchKey") ||
         (failure.answer->status == 403 && details->code == "AccessDenied");
}

NaiveDateTime last_modified_of(const SecondsAndNanos& instant) {
  // An instant outside the record's range is kept as the epoch rather than losing the image.
  const auto exact = to_nanosecond_time(instant);
  return exact ? NaiveDateTime{exact->time_since_epoch()} : NaiveDateTime{};
}

std::string after_last_slash(const std::string& key) {
  const auto slash = key.rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

}  // namespace

S3StorageSettings S3StorageSettings::from_build() {
  return {.service_web_site = build_settings::kServiceWebSite,
          .s3_endpoint_pattern = build_settings::kS3EndpointPattern,
          .metadata_retry_pause = seconds(30)};
}

S3StorageRepository::S3StorageRepository(std::shared_ptr<StsCredentialsProvider> credentials_provider,
                                         s3::AwsTransport transport, S3StorageSettings settings)
    : credentials_provider_(std::move(credentials_provider)),
      transport_(std::move(transport)),
      settings_(std::move(settings)),
      clients_([this](const AwsCredentials& credentials) {
        return std::make_shared<const s3::S3Client>(
            s3::S3ClientSettings{.region = credentials.region(),
                                 .credentials = {credentials.access_key_id(), credentials.secret_access_key(),
                                                 credentials.session_token()},
                                 .endpoint_pattern = settings_.s3_endpoint_pattern},
            transport_);
      }) {}

AppResult<std::shared_ptr<const s3::S3Client>> S3StorageRepository::build_s3_client(const StopToken* stop) {
  auto credentials = credentials_provider_->get_credentials(stop);
  if (!credentials) return std::unexpected(credentials.error());
  return clients_.client_for(*credentials);
}

AppResult<GlobalSetting> S3StorageRepository::get_global_setting() {
  http::Request request;
  request.url = settings_.service_web_site + "/conf/settings.json";
  // The request carries nothing private, so it may follow the site's redirects.
  request.follow_redirects = true;
  const http::HttpResult answer = transport_.http->send(request);
  // Once the answer's headers are in, its status decides, whatever became of the body.
  const int status = answer ? answer->status : answer.error().status;
  if (status == 404) return fail(ErrorKind::WarningHttpNotFound);
  if (status != 0 && (status < 200 || status > 299)) return fail(ErrorKind::ErrServer);
  if (!answer) return fail(ErrorKind::ErrCommunication);
  auto setting = GlobalSetting::from_json(utf8::encode(utf8::decode_lossy(answer->body)));
  if (!setting) return fail_unexpected(setting.error());
  return std::move(*setting);
}

AppResult<void> S3StorageRepository::set_id_token(const std::string& id_token, const StopToken* stop) {
  credentials_provider_->set_id_token(id_token);
  auto client = build_s3_client(stop);
  if (!client) return std::unexpected(client.error());
  return {};
}

AppResult<void> S3StorageRepository::list_all_pages(const s3::S3Client& client, s3::ListObjectsV2Params params,
                                                    const std::function<void(s3::ListObjectsPage&)>& take_page,
                                                    const StopToken* stop) {
  for (;;) {
    auto page = client.list_objects_v2(params, stop);
    if (!page) return std::unexpected(storage_error(page.error()));
    take_page(*page);
    if (page->is_truncated != true || !page->next_continuation_token) return {};
    // A service that hands back the token it was given would keep the listing going forever.
    if (page->next_continuation_token == params.continuation_token) return fail(ErrorKind::ErrServer);
    params.continuation_token = std::move(page->next_continuation_token);
    params.start_after.reset();
  }
}

AppResult<std::vector<std::string>> S3StorageRepository::list_devices(const std::string& bucket,
                                                                      const std::string& user_id,
                                                                      const StopToken* stop) {
  const std::string prefix = std::string(kImagesPrefix) + user_id + "/";
  auto client = build_s3_client(stop);
  if (!client) return std::unexpected(client.error());

  std::vector<std::string> devices;
  auto listed =
      list_all_pages(**client, {.bucket = bucket, .prefix = prefix, .delimiter = "/"}, [&](s3::ListObjectsPage& page) {
        for (const auto& common_prefix : page.common_prefixes) {
          if (!common_prefix || !common_prefix->starts_with(prefix) || common_prefix->size() <= prefix.size() ||
              !common_prefix->ends_with('/')) {
            continue;
          }
          std::string device = common_prefix->substr(prefix.size(), common_prefix->size() - prefix.size() - 1);
          if (!device.empty()) devices.push_back(std::move(device));
        }
      }, stop);
  if (!listed) return std::unexpected(listed.error());
  return devices;
}

AppResult<std::vector<ImageObject>> S3StorageRepository::list_images(
    const std::string& bucket, const std::string& user_id, const std::string& device_id,
    const std::string& start_after_suffix, const std::unordered_set<std::string>& excluded_keys,
    const StopToken* stop) {
  const std::string prefix = std::string(kImagesPrefix) + user_id + "/" + device_id + "/";
  auto client = build_s3_client(stop);
  if (!client) return std::unexpected(client.error());

  std::vector<ImageObject> images;
  auto listed =
      list_all_pages(**client, {.bucket = bucket, .prefix = prefix, .start_after = prefix + start_after_suffix},
                     [&](s3::ListObjectsPage& page) {
                       for (auto& object : page.contents) {
                         if (!object.key || !object.last_modified || !object.size) continue;
                         if (excluded_keys.contains(*object.key) || *object.size == 0) continue;
                         ImageObject image;
                         image.file_name = after_last_slash(*object.key);
                         image.key = std::move(*object.key);
                         image.bucket = bucket;
                         image.size = static_cast<std::uint64_t>(*object.size);
                         image.last_modified = last_modified_of(*object.last_modified);
                         images.push_back(std::move(image));
                       }
                     },
                     stop);
  if (!listed) return std::unexpected(listed.error());
  return images;
}

AppResult<std::optional<std::int64_t>> S3StorageRepository::head_object(const std::string& bucket,
                                                                        const std::string& key,
                                                                        const StopToken* stop) {
  auto client = build_s3_client(stop);
  if (!client) return std::unexpected(client.error());
  auto head = (*client)->head_object(bucket, key, stop);
  if (head) return head->content_length;
  const AppError error = storage_error(head.error());
  if (error == ErrorKind::WarningHttpNotFound) return std::optional<std::int64_t>{};
  return std::unexpected(error);
}

S3StorageRepository::MetadataRead S3StorageRepository::read_metadata_once(const s3::S3Client& client,
                                                                         const std::string& bucket,
                                                                         const std::string& key,
                                                                         const StopToken* stop) {
  MetadataRead read;
  read.answer = client.get_object(
      bucket, key,
      [&](std::string_view chunk) {
        if (read.body.size() + chunk.size() > kMaxMetadataBytes) return false;
        read.body.append(chunk);
        return true;
      },
      stop);
  return read;
}

AppResult<std::optional<std::string>> S3StorageRepository::get_metadata_text(
    const s3::S3Client& client, const std::string& bucket, const std::string& first_key, const std::string& second_key,
    const ImageObject& image, const StopToken* stop, TaskPool* side_readers) {
  // The service writes the document shortly after the upload: while the image is recent, a
  // missing document may yet come, and a key is asked again after a pause.
  const bool recent = is_recent_image(image.key, transport_.clock->now());
  // An older image's document is under one key, the other or neither for good, so the second key
  // is asked at once beside the first, on one of the side readers: most images have no document
  // under the first, and the second's answer is then in without another round trip.
  // Without a side reader the second key is asked after the first.
  std::future<MetadataRead> early_second_read;
  if (!recent && side_readers) {
    early_second_read = side_readers->submit([&] { return read_metadata_once(client, bucket, second_key, stop); });
  }
  // The side read uses this call's arguments: it ends before the call does, whichever way.
  struct AwaitSideRead {
    std::future<MetadataRead>& read;
    ~AwaitSideRead() {
      if (read.valid()) read.wait();
    }
  } await_side_read{early_second_read};
  const auto read = [&](const std::string* key, int attempt) {
    if (key != &second_key || attempt != 1 || !early_second_read.valid()) {
      return read_metadata_once(client, bucket, *key, stop);
    }
    return early_second_read.get();
  };
  for (const std::string* key : {&first_key, &second_key}) {
    for (int attempt = 1; attempt <= kMetadataAttemptsPerKey; ++attempt) {
      MetadataRead fetched = read(key, attempt);
      // A stop aborts the request: the image is not taken without its metadata.
      if (!fetched.answer && stop && stop->stop_requested()) return fail(ErrorKind::ErrRetry);
      if (fetched.answer) {
        if (!utf8::is_valid(fetched.body)) return std::optional<std::string>{};
        return std::optional<std::string>{std::move(fetched.body)};
      }
      // The object was there but its body could not be read: the document is not taken, and the
      // other key is not tried either.
      if (fetched.answer.error().failed_in_body()) return std::optional<std::string>{};

      const std::string diagnostic = fetched.answer.error().describe().diagnostic;
      const bool missing =
          diagnostic.find("NoSuchKey") != std::string::npos || diagnostic.find("NotFound") != std::string::npos;
      if (!missing || !recent) break;
      if (!transport_.sleeper->sleep_for(settings_.metadata_retry_pause, stop)) return fail(ErrorKind::ErrRetry);
    }
  }
  return std::optional<std::string>{};
}

AppResult<ImageObject> S3StorageRepository::retrieve_exif_metadata(const std::string& bucket, const ImageObject& image,
                                                                   BucketInfo bucket_info, const StopToken* stop,
                                                                   TaskPool* side_readers) {
  const MetadataKeys keys = metadata_keys_for_image(image, bucket_info);
  auto client = build_s3_client(stop);
  if (!client) return std::unexpected(client.error());
  auto text = get_metadata_text(**client, bucket, keys.first, keys.second, image, stop, side_readers);
  if (!text) return std::unexpected(text.error());
  return apply_metadata_document(image, *text);
}

std::optional<std::string> S3StorageRepository::file_name_from_head(const s3::S3Client& client,
                                                                    const std::string& bucket, const std::string& key,
                                                                    const StopToken* stop) {
  for (int attempt = 1; attempt <= kFileNameHeadAttempts; ++attempt) {
    const auto head = client.head_object(bucket, key, stop);
    if (!head) continue;  // a failed request only uses up an attempt
    if (auto name = decode_file_name_metadata(head->metadata)) return name;
  }
  return std::nullopt;
}

ObjectFetchResult S3StorageRepository::download_object(const std::string& bucket, const ImageObject& image,
                                                       const ChunkWriter& write, const StopToken* stop) {
  const auto failed = [](AppError error, bool object_only = false) {
    return std::unexpected(ObjectFetchFailure{std::move(error), object_only});
  };
  auto client = build_s3_client(stop);
  if (!client) return failed(client.error());

  std::error_code write_error;
  auto fetched = (*client)->get_object(
      bucket, image.key,
      [&](std::string_view chunk) {
        write_error = write(chunk);
        return !write_error;
      },
      stop);
  if (!fetched) {
    if (write_error) return failed(posix_io::is_disk_full(write_error) ? ErrorKind::ErrDiskFull : ErrorKind::ErrDownload);
    if (fetched.error().failed_in_body()) return failed(ErrorKind::ErrCommunication);
    return failed(storage_error(fetched.error()), concerns_object_only(fetched.error()));
  }

  std::optional<std::string> metadata_name = decode_file_name_metadata(fetched->metadata);
  if (!metadata_name) metadata_name = file_name_from_head(**client, bucket, image.key, stop);
  return FetchedObject{std::move(metadata_name)};
}

}  // namespace tarvo
