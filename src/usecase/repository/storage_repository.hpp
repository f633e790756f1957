#pragma once
// The user's cloud storage (S3, on the temporary credentials of StsCredentialsProvider) and the
// service's global settings file. Every operation is a plain blocking call on the caller's thread;
// none may be called with a lock held that another storage call could need.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "util/app_error.hpp"

namespace tarvo {

struct BucketInfo;
struct GlobalSetting;
struct ImageObject;
class StopToken;

class StorageRepository {
 public:
  virtual ~StorageRepository() = default;

  // The service's global settings file, fetched anew on every call (no credentials involved).
  virtual AppResult<GlobalSetting> get_global_setting() = 0;

  // Hands the current identity token to the credentials provider and builds the S3 client on the
  // credentials it then hands out (fetching new ones when the token changed).
  virtual AppResult<void> set_id_token(const std::string& id_token) = 0;
  // The same as set_id_token.
  virtual AppResult<void> refresh_client(const std::string& id_token) = 0;

  // The device ids under "images/original/<user id>/" in `bucket`.
  virtual AppResult<std::vector<std::string>> list_devices(const std::string& bucket, const std::string& user_id) = 0;

  // The images of one device whose keys sort after "images/original/<user>/<device>/" followed by
  // `start_after_suffix` (a history's "yyyyMMdd/HH" lists that hour and every later one), in key
  // order, without the excluded keys and without objects of size 0.
  virtual AppResult<std::vector<ImageObject>> list_images(const std::string& bucket, const std::string& user_id,
                                                          const std::string& device_id,
                                                          const std::string& start_after_suffix,
                                                          const std::unordered_set<std::string>& excluded_keys) = 0;

  // Writes the object's body to `file_path` and returns the image named after the object's
  // "file-name" metadata (made safe as a file name), or after its date when there is none. On
  // failure no file is left at `file_path`.
  virtual AppResult<ImageObject> download_object(const std::string& bucket, const ImageObject& image,
                                                 const std::filesystem::path& file_path) = 0;

  // The object's size; none when the object or its bucket does not exist.
  virtual AppResult<std::optional<std::int64_t>> head_object(const std::string& bucket, const std::string& key) = 0;

  // The image completed with the capture time and matched rules of its metadata document in
  // `bucket`. While the metadata of a recent image is still missing the call waits and asks
  // again; a stop request on `stop` (may be null) ends such a wait at once, and the call then
  // fails with ErrRetry so that the image is not taken without its metadata.
  virtual AppResult<ImageObject> retrieve_exif_metadata(const std::string& bucket, const ImageObject& image,
                                                        BucketInfo bucket_info, const StopToken* stop) = 0;
};

}  // namespace tarvo
