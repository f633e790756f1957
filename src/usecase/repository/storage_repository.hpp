#pragma once
// The user's cloud storage (S3, on the temporary credentials of StsCredentialsProvider) and the
// service's global settings file. Every operation is a plain blocking call on the caller's thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "usecase/model/bucket_info.hpp"
#include "usecase/model/global_setting.hpp"
#include "usecase/model/image_object.hpp"
#include "util/app_error.hpp"
#include "util/clock.hpp"

namespace tarvo {

class TaskPool;

// Why one object could not be fetched, and whether the failure concerns that object alone (the
// service refuses it or no longer has it), so that a run can go on with the others.
struct ObjectFetchFailure {
  AppError error;
  bool object_only = false;
};
// What a transfer learnt besides the body: the object's decoded "file-name" metadata, unchecked.
// The image's local name is chosen from it (choose_file_name) once the image's metadata document
// is in too, since a name made from the capture date stands in for a missing or unusable one.
struct FetchedObject {
  std::optional<std::string> metadata_file_name;
};
using ObjectFetchResult = std::expected<FetchedObject, ObjectFetchFailure>;

// Takes the next bytes of an object's body; an error ends the transfer.
using ChunkWriter = std::function<std::error_code(std::string_view chunk)>;

class StorageRepository {
 public:
  virtual ~StorageRepository() = default;

  // The service's global settings file, fetched anew on every call (no credentials involved).
  [[nodiscard]] virtual AppResult<GlobalSetting> get_global_setting() = 0;

  // Setting `stop` (may be null) ends the calls below that take one at once, with an error: their
  // requests, their pauses before a repetition and a wait for the storage credentials.

  // Hands the current identity token to the credentials provider and builds the S3 client on the
  // credentials it then hands out (fetching new ones when the token changed).
  [[nodiscard]] virtual AppResult<void> set_id_token(const std::string& id_token, const StopToken* stop) = 0;

  // The device ids under "images/original/<user id>/" in `bucket`.
  [[nodiscard]] virtual AppResult<std::vector<std::string>> list_devices(const std::string& bucket,
                                                                         const std::string& user_id,
                                                                         const StopToken* stop) = 0;

  // The images of one device whose keys sort after "images/original/<user>/<device>/" followed by
  // `start_after_suffix` (a history's "yyyyMMdd/HH" lists that hour and every later one), in key
  // order, without the excluded keys and without objects of size 0.
  [[nodiscard]] virtual AppResult<std::vector<ImageObject>> list_images(
      const std::string& bucket, const std::string& user_id, const std::string& device_id,
      const std::string& start_after_suffix, const std::unordered_set<std::string>& excluded_keys,
      const StopToken* stop) = 0;

  // Hands the object's body to `write` as it arrives and returns its "file-name" metadata, asking
  // the object's head when the answer carried none. A failed call may have written part of the
  // body. A failure of `write` is ErrDiskFull when the disk is full, else ErrDownload.
  [[nodiscard]] virtual ObjectFetchResult download_object(const std::string& bucket, const ImageObject& image,
                                                          const ChunkWriter& write, const StopToken* stop) = 0;

  // The object's size; none when the object or its bucket does not exist.
  [[nodiscard]] virtual AppResult<std::optional<std::int64_t>> head_object(const std::string& bucket,
                                                                           const std::string& key,
                                                                           const StopToken* stop) = 0;

  // The image completed with the capture time and matched rules of its metadata document in
  // `bucket`. While the metadata of a recent image is still missing the call waits and asks
  // again; a stop request on `stop` (may be null) ends such a wait or a request at once, and the
  // call then fails with ErrRetry so that the image is not taken without its metadata.
  // `side_readers` (may be null) runs a request beside the call's own, so that the places where
  // an older image's document may be are asked at once; without, one after the other. Its tasks
  // end before the call returns.
  [[nodiscard]] virtual AppResult<ImageObject> retrieve_exif_metadata(const std::string& bucket,
                                                                      const ImageObject& image, BucketInfo bucket_info,
                                                                      const StopToken* stop,
                                                                      TaskPool* side_readers) = 0;
};

}  // namespace tarvo
