#pragma once
// A whole download run with everything real but the service itself: the real DownloadUsecase over
// the real stores in a private data root, the real S3, STS and CloudWatch Logs clients against
// moto, the real runtime adapter over a recording shell, and an in-process fake of the service
// (token refresh with rotating token codes, storage location, completion notice, global settings).
// Waits take no time: the sleeper moves the run's clock on instead.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapters/download_runtime_adapter.hpp"
#include "platform/file_system.hpp"
#include "platform/linux/linux_file_system.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_shell.hpp"
#include "support/fake_time.hpp"
#include "support/moto_server.hpp"
#include "usecase/app_paths.hpp"
#include "usecase/download_usecase.hpp"
#include "usecase/model/bucket_info.hpp"

namespace tarvo::testing {

// The service's web API and web site. Each refresh answers with a new identity token (expiring
// `token_lifetime` after the clock's time) and a new token code; a refresh that sends a code that
// is no longer the current one is refused, as the real service refuses it.
class FakeService {
 public:
  FakeService(std::shared_ptr<FakeClock> clock, std::string user_id, BucketInfo bucket_info,
              std::chrono::seconds token_lifetime);

  std::string base_url() const { return server_.base_url(); }
  // The identity token and token code the service currently accepts.
  std::string id_token() const;
  std::string token_code() const;
  int refreshes() const { return refreshes_; }
  int refused_refreshes() const { return refused_refreshes_; }
  // The identity tokens sent with each completion notice.
  std::vector<std::string> notices() const;
  // Makes the service answer every call of `path` with `status` from now on (0: normal again;
  // kStall: send nothing until the service ends).
  void fail_with(const std::string& path, int status);
  static constexpr int kStall = -1;
  ~FakeService();

 private:
  std::string issue_token();
  bool failing(const std::string& path, httplib::Response& response) const;

  std::shared_ptr<FakeClock> clock_;
  std::string user_id_;
  BucketInfo bucket_info_;
  std::chrono::seconds token_lifetime_;
  mutable std::mutex mutex_;
  std::string id_token_;
  std::string token_code_ = "code-1";
  int token_number_ = 1;
  std::vector<std::string> notices_;
  std::map<std::string, int> failures_;
  std::atomic<int> refreshes_{0};
  std::atomic<int> refused_refreshes_{0};
  std::atomic<bool> ending_{false};
  FakeHttpServer server_;
};

struct StoredImage {
  std::string device = "cam-1";
  std::string date = "20240501";  // the key's date and hour levels
  std::string hour = "10";
  std::string name = "IMG_0001.JPG";  // the key's last segment
  std::string body = {};
  std::optional<std::string> file_name = {};  // the object's "file-name" metadata, before encoding
  std::optional<std::string> metadata = {};   // the metadata document (JSON), stored under the exif key base
  std::optional<std::string> variant = {};    // the body of the variant with additional information
};

// What a drill changes of a world: decorators of the HTTP layer, the file system and the history,
// the system calls under the file system, the HTTP limits, and where S3 requests go.
struct WorldSeams {
  std::function<std::shared_ptr<http::HttpClient>(std::shared_ptr<http::HttpClient>)> http;
  std::function<std::shared_ptr<platform::FileSystem>(std::shared_ptr<platform::FileSystem>)> file_system;
  // The system calls under the file system (none: the system's own).
  std::shared_ptr<const platform::FileNamingCalls> naming_calls;
  std::function<std::shared_ptr<DownloadHistoryRepository>(std::shared_ptr<DownloadHistoryRepository>)> history;
  http::CurlOptions curl{std::chrono::seconds(5), std::chrono::seconds(5), std::nullopt};
  std::optional<std::string> s3_endpoint;  // none: moto
  std::size_t photos_in_flight = DownloadUsecase::build_photos_in_flight();
};

class CloudWorld {
 public:
  // `root`: an empty folder for the data root, the pictures and the temporary files.
  CloudWorld(const MotoServer& moto, std::filesystem::path root,
                std::chrono::seconds token_lifetime = std::chrono::seconds(630));
  ~CloudWorld();

  // Stores the image (and its metadata document and variant) in the user's storage; returns its key.
  std::string put(const StoredImage& image) const;
  // Rebuilds the use case over the same stores and folders, as a new start of the program does.
  void restart(const WorldSeams& seams = {});

  TextResult<void> run(bool user_initiated = true);

  const std::string& user_id() const { return user_id_; }
  const BucketInfo& bucket_info() const { return bucket_info_; }
  std::filesystem::path import_folder() const { return root_ / "Pictures" / "Transferred"; }
  std::filesystem::path temp_root() const { return root_ / "tmp"; }
  std::set<std::string> history_keys() const;
  // The usage records of this user in CloudWatch Logs: the DownloadSuccess count of each.
  std::vector<std::uint64_t> usage_counts() const;
  // Every regular file below the import folder, relative to it, with its bytes.
  std::map<std::string, std::string> imported_files() const;

  // The program's folders (under <root>/data) and the cipher of its files.
  app_paths::AppPaths paths() const { return app_paths::AppPaths(root_ / "data"); }
  const std::shared_ptr<const crypto::Cipher>& cipher() const { return cipher_; }

  FakeService& service() { return *service_; }
  FakeShell& shell() { return *shell_; }
  const std::shared_ptr<FakeClock>& clock() const { return clock_; }
  DownloadUsecase& usecase() { return *usecase_; }

 private:
  const MotoServer& moto_;
  std::filesystem::path root_;
  std::shared_ptr<const crypto::Cipher> cipher_;
  std::string user_id_;
  BucketInfo bucket_info_;
  std::shared_ptr<FakeClock> clock_;
  std::unique_ptr<FakeService> service_;
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
  std::shared_ptr<DownloadUsecase> usecase_;
};

// A test with a world of its own in a fresh temporary folder.
class WorldTest : public MotoTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The last message the run showed.
  MessageObject last_message() const;
  // Everything that is not below the data root, the temporary folder or the import folder.
  std::vector<std::string> stray_entries() const;

  std::filesystem::path root_;
  std::unique_ptr<CloudWorld> world_;
};

// A front for moto that passes S3 requests through, or fails object downloads after the first
// `healthy_downloads` of them: with a 5xx storm, bodies cut off halfway, or bodies that stall
// halfway. Listings and heads pass unless `fail_listings`.
class FaultyS3Front {
 public:
  enum class Fault { None, Storm, Truncate, Stall };
  FaultyS3Front(const MotoServer& moto, Fault fault, int healthy_downloads, bool fail_listings = false);
  ~FaultyS3Front();

  std::string endpoint() const { return server_.base_url(); }
  // From now on every GET of the object `key` is answered with `status` and an S3 error document of
  // `code` (such as 403 AccessDenied or 404 NoSuchKey), whatever the fault.
  void refuse_object(const std::string& key, int status, std::string code);

 private:
  void forward(const httplib::Request& request, httplib::Response& response);

  struct Refusal {
    std::string key;
    int status = 0;
    std::string code;
  };
  std::mutex refusal_mutex_;
  std::optional<Refusal> refusal_;
  int moto_port_;
  Fault fault_;
  int healthy_downloads_;
  bool fail_listings_;
  std::atomic<int> downloads_{0};
  std::atomic<bool> ending_{false};
  FakeHttpServer server_;
};

}  // namespace tarvo::testing
