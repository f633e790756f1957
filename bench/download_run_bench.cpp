// Whole download runs, each beside the durable floor of the same work, the peers `aws s3 sync` and
// `rclone copy` on the same photos, and the peak memory of a pass that lists 100,000 new objects.
// Run by hand, from the build folder (scripts/install-bench-deps.sh installs the peers and names the
// folder of `aws` to put on PATH):
//   bench/tarvo_bench --benchmark_filter='BM_Run|Listing'   against the loopback S3, no latency
//   bench/tarvo_bench --benchmark_filter='Network'          on a network, disk and tmpfs side by side
//
// The cloud is an in-process loopback S3 (path style, no signature checks) with the service and
// CloudWatch Logs beside it. Photos come 50 to an hour folder. One in four has a metadata document
// under the first key the engine asks (expand_exif) and an older one under the second (exif), one in
// four only under the second, the rest none; one in fifty lacks the file-name metadata, so the
// engine asks HEAD for it and names the photo after its date. Listings (ListObjectsV2 and V1, with
// or without a delimiter), HEAD, ETag (the MD5 of the body) and Last-Modified are as S3 gives them,
// so that each peer runs with its defaults. Every case checks that every photo arrived (a count of
// files and a few compared byte for byte) and, for ours, that the run ended with DownloadComplete.
//
// BM_Run/objects/bytes/in_flight: a run against the loopback S3 itself.
// BM_NetworkRun/in_flight/tmpfs: a run of 2-4 MB photos behind bench/latency_proxy.hpp, 10 ms each
//   way, where a new connection costs one round trip more (its handshake). tmpfs:1 puts the whole
//   bench home (import folder, history) on /dev/shm, so that the disk is out of the race; tmpfs:0
//   puts it in the system temporary folder (set TMPDIR to a disk where /tmp is a tmpfs; the label
//   says which it was).
// BM_NetworkAwsS3Sync/tmpfs, BM_NetworkRcloneCopy/tmpfs: the peers with their defaults on the same
//   photos through the same proxy, into a folder of the same file system.
//
// The time of a case is what it is charged. Ours is timed around run_download alone, with no
// process start. A peer is a process of its own that starts, reads its configuration and lists
// before it copies, so each peer case first runs the same command on an empty prefix through the
// proxy three times: fixed_s is their mean, raw_s the copy's own time, and the time and photos_per_s
// are raw_s less fixed_s.
//
// Counters:
//   photos_per_s   photos over the charged time
//   floor_s        the durable floor, measured in the same case after the run: as many threads as
//                  photos in flight (for a peer its default: aws 10, rclone 4) writing and fsyncing
//                  files of the same count and sizes into the file system of the import folder
//   x_floor        floor_s over the charged time: the case's speed as a share of the floor's (1 = as
//                  fast as the disk can make the same files durable)
//   fsyncs_per_image  fsync and fdatasync calls of the run (ours), per photo
//   reference_ms, ms_per_photo, x_reference  (network, one photo in flight) one photo's request on
//                  a kept-alive connection through the proxy, its transfer and one write and fsync,
//                  the mean over 20 photos; the run's time per photo; the one over the other
//
// Environment:
//   TARVO_BENCH_NETWORK_PHOTOS=n  photos of the network cases and peers (1000 by default); a few
//                                 dozen make a quick check
//   TARVO_BENCH_NO_FSYNC=1        fsync and fdatasync of this process (ours and the floors, never
//                                 the peers) return 0 at once, still counted: for diagnosis only
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <linux/magic.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <thread>

#include "bench_support.hpp"
#include "latency_proxy.hpp"
#include "platform/file_system.hpp"
#include "platform/folder_checks.hpp"
#include "platform/user_identity.hpp"
#include "usecase/app_paths.hpp"
#include "usecase/download_usecase.hpp"
#include "usecase/model/credentials_info.hpp"
#include "usecase/model/folder_setting.hpp"
#include "usecase/repository/cloud_report_repository.hpp"
#include "usecase/repository/cloud_watch_report_repository.hpp"
#include "usecase/repository/credentials_file.hpp"
#include "usecase/repository/file_download_history_repository.hpp"
#include "usecase/repository/local_file_repository.hpp"
#include "usecase/repository/s3_storage_repository.hpp"
#include "usecase/repository/service_credential_repository.hpp"
#include "usecase/repository/service_internal_api_repository.hpp"
#include "usecase/repository/translation_repository.hpp"
#include "usecase/translated_messages.hpp"
#include "util/base64.hpp"
#include "util/crypto.hpp"

namespace {

std::atomic<long> g_fsyncs{0};

bool fsync_skipped() {
  static const bool skipped = [] {
    const char* value = std::getenv("TARVO_BENCH_NO_FSYNC");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return skipped;
}

}  // namespace

// Every fsync of the process passes here, so a run's syncs can be counted (and skipped).
extern "C" int fsync(int fd) {
  ++g_fsyncs;
  return fsync_skipped() ? 0 : static_cast<int>(::syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd) {
  ++g_fsyncs;
  return fsync_skipped() ? 0 : static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr std::string_view kOriginals = "originals";
// Both keys of a metadata document are read in the bucket of BucketInfo::exif.
constexpr std::string_view kExifs = "exifs";
constexpr std::string_view kOriginalBase = "images/original/";
constexpr std::string_view kExifBase = "images/exif/";
constexpr std::string_view kExpandExifBase = "images/expand_exif/";
constexpr std::string_view kUser = "u";
constexpr std::string_view kDevice = "cam";
constexpr std::size_t kPhotosPerHour = 50;

std::string utc_text(sys_seconds time, const char* pattern) {
  const std::time_t seconds_since_epoch = system_clock::to_time_t(time);
  std::tm parts{};
  ::gmtime_r(&seconds_since_epoch, &parts);
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, pattern, &parts));
}

// Photos were uploaded 50 an hour, from 8:00 to 19:59 UTC each day from 1 May 2024 on.
sys_seconds upload_hour(std::size_t photo) {
  const auto hour = static_cast<int>(photo / kPhotosPerHour);
  return sys_days{2024y / May / 1} + days{hour / 12} + hours{8 + hour % 12};
}

// What a photo's keys hold after their key base, without the extension.
std::string key_stem(std::size_t photo) {
  return fmt::format("{}/{}/{}/img-{:07}", kUser, kDevice, utc_text(upload_hour(photo), "%Y%m%d/%H"), photo);
}

std::string device_prefix() { return fmt::format("{}{}/{}", kOriginalBase, kUser, kDevice); }

// A metadata document as the service writes it: the newer form under the first key, the older one
// (the capture time only under "shooting_info", without a zone) under the second.
std::string metadata_document(std::size_t photo, bool newer) {
  const auto offset = static_cast<int>(photo % 3000);
  const std::string local_capture =
      utc_text(upload_hour(photo) - minutes{30} - seconds{offset} + hours{9}, "%Y-%m-%dT%H:%M:%S");
  if (!newer) return fmt::format(R"({{"shooting_info":{{"model":"Bench Cam","captureTime":"{}"}}}})", local_capture);
  return fmt::format(
      R"({{"captureTime":"{0}+09:00","shooting_info":{{"model":"Bench Cam","captureTime":"{0}"}},)"
      R"("sortation":{{"matchedRules":["Family"]}}}})",
      local_capture);
}

bool has_first_document(std::size_t photo) { return photo % 4 == 0; }
bool has_second_document(std::size_t photo) { return photo % 4 <= 1; }
bool has_file_name(std::size_t photo) { return photo % 50 != 25; }

std::string random_bytes(std::size_t length) {
  std::string bytes(length, '\0');
  std::mt19937_64 random(20240501);
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// A photo's body ends with its number (as many of its bytes as fit), so that no two photos are
// alike: the engine takes a file of the same name and bytes for the photo itself.
std::string photo_stamp(std::size_t photo, std::size_t size) {
  std::string stamp(std::min(sizeof photo, size), '\0');
  for (std::size_t i = 0; i < stamp.size(); ++i) stamp[i] = static_cast<char>(photo >> (8 * i));
  return stamp;
}

// A body: the first bytes of a run that many bodies share, then bytes of its own.
struct Body {
  std::string_view head;
  std::string tail;

  std::size_t size() const { return head.size() + tail.size(); }
  std::string bytes() const { return std::string(head) + tail; }
  bool matches(std::string_view bytes) const {
    return bytes.size() == size() && bytes.starts_with(head) && bytes.ends_with(tail);
  }
};

// The ETag S3 gives each of `bodies` stored in one part: its MD5 in hex, quoted. The heads must all
// begin `shared`, which is read once, however many bodies there are.
std::vector<std::string> etags_of(std::string_view shared, const std::vector<const Body*>& bodies) {
  std::vector<std::size_t> by_head(bodies.size());
  std::iota(by_head.begin(), by_head.end(), std::size_t{0});
  std::ranges::sort(by_head, {}, [&](std::size_t body) { return bodies[body]->head.size(); });
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> running(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> finishing(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(running.get(), EVP_md5(), nullptr);
  std::vector<std::string> etags(bodies.size());
  std::size_t hashed = 0;
  for (const std::size_t body : by_head) {
    const std::size_t head = bodies[body]->head.size();
    EVP_DigestUpdate(running.get(), shared.data() + hashed, head - hashed);
    hashed = head;
    EVP_MD_CTX_copy_ex(finishing.get(), running.get());
    EVP_DigestUpdate(finishing.get(), bodies[body]->tail.data(), bodies[body]->tail.size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    EVP_DigestFinal_ex(finishing.get(), digest, &digest_size);
    std::string etag = "\"";
    for (unsigned int i = 0; i < digest_size; ++i) etag += fmt::format("{:02x}", digest[i]);
    etags[body] = etag + "\"";
  }
  return etags;
}

// S3 (path style), the service and CloudWatch Logs in one loopback server. Every photo has `size`
// bytes, or with `varied` between `size` and twice that; the metadata documents are as the header
// says, and nothing else exists (variants included).
class LoopbackCloud {
 public:
  LoopbackCloud(std::size_t count, std::size_t size, bool varied = false)
      : bytes_(random_bytes(varied ? 2 * size : size)) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t photo_size = varied ? size + (i * 7919 * 4099) % size : size;
      std::string stamp = photo_stamp(i, photo_size);
      photo_bodies_.push_back({std::string_view(bytes_).substr(0, photo_size - stamp.size()), std::move(stamp)});
    }
    std::vector<const Body*> bodies;
    for (const Body& body : photo_bodies_) bodies.push_back(&body);
    const std::vector<std::string> photo_etags = etags_of(bytes_, bodies);
    Objects& originals = buckets_[std::string(kOriginals)];
    Objects& exifs = buckets_[std::string(kExifs)];
    for (std::size_t i = 0; i < count; ++i) {
      const std::string stem = key_stem(i);
      const sys_seconds uploaded = upload_hour(i) + minutes{static_cast<int>(i % kPhotosPerHour)};
      keys_.push_back(fmt::format("{}{}.jpg", kOriginalBase, stem));
      std::optional<std::string> file_name;
      if (has_file_name(i)) file_name = fs::path(keys_.back()).filename().string();
      originals.emplace(keys_.back(), StoredObject{.body = photo_bodies_[i],
                                                   .etag = photo_etags[i],
                                                   .last_modified = uploaded,
                                                   .content_type = "image/jpeg",
                                                   .file_name = std::move(file_name)});
      if (has_first_document(i)) {
        store_document(exifs, fmt::format("{}{}.json", kExpandExifBase, stem), metadata_document(i, true), uploaded);
      }
      if (has_second_document(i)) {
        store_document(exifs, fmt::format("{}{}.json", kExifBase, stem), metadata_document(i, false), uploaded);
      }
    }
    const auto handle = [this](const httplib::Request& request, httplib::Response& response) { answer(request, response); };
    // The library answers HEAD from the GET handler: the same headers, no body.
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    // As a real server answers: a response's pieces go out at once, not after the client's ACK.
    server_.set_tcp_nodelay(true);
    // S3 keeps a connection for many requests; the library would close it after five.
    server_.set_keep_alive_max_count(100'000);
    // A kept-alive connection holds one of the server's threads: enough of them that no client
    // (ours or a peer) waits for another's connection to close.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(milliseconds(1));
  }
  ~LoopbackCloud() {
    server_.stop();
    thread_.join();
  }
  LoopbackCloud(const LoopbackCloud&) = delete;
  LoopbackCloud& operator=(const LoopbackCloud&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::size_t photos() const { return keys_.size(); }
  const std::string& key(std::size_t photo) const { return keys_[photo]; }
  const Body& photo_body(std::size_t photo) const { return photo_bodies_[photo]; }

 private:
  struct StoredObject {
    Body body;
    std::string etag;
    sys_seconds last_modified;
    std::string_view content_type;
    std::optional<std::string> file_name;  // the x-amz-meta-file-name the uploader gave
  };
  // Keys need no escaping in XML or URLs: they hold letters, digits and "/-_.".
  using Objects = std::map<std::string, StoredObject, std::less<>>;

  void store_document(Objects& bucket, std::string key, std::string text, sys_seconds written) {
    const Body body{documents_.emplace_back(std::move(text)), {}};
    bucket.emplace(std::move(key), StoredObject{.body = body,
                                                .etag = etags_of(body.head, {&body})[0],
                                                .last_modified = written,
                                                .content_type = "application/json",
                                                .file_name = std::nullopt});
  }

  void answer(const httplib::Request& request, httplib::Response& response) const {
    if (request.path == "/conf/settings.json") {
      response.set_content(R"({"applicationAliasIds":[],"voLatestVersion":"2.2.0","voLatestVersionWin":"2.2.0",)"
                           R"("voLatestVersionMac":"1.0","voRequiredVersionWin":"2.0.0","voRequiredVersionMac":"1.0",)"
                           R"("excludedExtensions":[]})",
                           "application/json");
      return;
    }
    if (request.method == "POST") {  // the completion notice and the usage record
      response.set_content("{}", "application/json");
      return;
    }
    // Path style: /bucket, /bucket/ or /bucket/key.
    const std::size_t slash = request.path.find('/', 1);
    const std::string bucket = request.path.substr(1, slash == std::string::npos ? slash : slash - 1);
    const std::string key = slash == std::string::npos ? "" : request.path.substr(slash + 1);
    const auto objects = buckets_.find(bucket);
    if (objects == buckets_.end()) return refuse(response, "NoSuchBucket");
    if (key.empty()) return list(bucket, objects->second, request, response);
    const auto object = objects->second.find(key);
    if (object == objects->second.end()) return refuse(response, "NoSuchKey");
    const StoredObject& stored = object->second;
    response.set_header("ETag", stored.etag);
    response.set_header("Last-Modified", utc_text(stored.last_modified, "%a, %d %b %Y %H:%M:%S GMT"));
    if (stored.file_name) response.set_header("x-amz-meta-file-name", base64::encode_url_no_pad(*stored.file_name));
    response.set_content(stored.body.bytes(), std::string(stored.content_type));
  }

  static void refuse(httplib::Response& response, std::string_view code) {
    response.status = 404;
    response.set_content(fmt::format("<Error><Code>{}</Code><Message>none</Message></Error>", code),
                         "application/xml");
  }

  // ListObjectsV2 (list-type=2) or ListObjects: with a delimiter, the keys below `prefix` that hold
  // it further on are rolled up into one common prefix each, as S3 does.
  static void list(const std::string& bucket, const Objects& objects, const httplib::Request& request,
                   httplib::Response& response) {
    const bool v2 = request.get_param_value("list-type") == "2";
    const std::string prefix = request.get_param_value("prefix");
    const std::string delimiter = request.get_param_value("delimiter");
    std::size_t max_keys = 1000;
    if (request.has_param("max-keys")) {
      const std::string asked = request.get_param_value("max-keys");
      std::size_t value = max_keys;
      std::from_chars(asked.data(), asked.data() + asked.size(), value);
      max_keys = std::min(max_keys, value);
    }
    // Where the previous page ended: a key, or a common prefix that stood for all its keys.
    const std::string after = !v2                                    ? request.get_param_value("marker")
                              : request.has_param("continuation-token") ? request.get_param_value("continuation-token")
                                                                        : request.get_param_value("start-after");
    std::string contents;
    std::string common_prefixes;
    std::string last;
    std::size_t listed = 0;
    bool truncated = false;
    for (auto at = after < prefix ? objects.lower_bound(prefix) : objects.upper_bound(after);
         at != objects.end() && at->first.starts_with(prefix); ++at) {
      const std::string& key = at->first;
      const std::size_t cut = delimiter.empty() ? std::string::npos : key.find(delimiter, prefix.size());
      const std::string_view group =
          cut == std::string::npos ? std::string_view() : std::string_view(key).substr(0, cut + delimiter.size());
      if (!group.empty() && (group == last || group == after)) continue;
      if (listed == max_keys) {
        truncated = true;
        break;
      }
      if (group.empty()) {
        contents += fmt::format(
            "<Contents><Key>{}</Key><LastModified>{}</LastModified><ETag>{}</ETag><Size>{}</Size>"
            "<StorageClass>STANDARD</StorageClass></Contents>",
            key, utc_text(at->second.last_modified, "%Y-%m-%dT%H:%M:%S.000Z"), at->second.etag,
            at->second.body.size());
        last = key;
      } else {
        common_prefixes += fmt::format("<CommonPrefixes><Prefix>{}</Prefix></CommonPrefixes>", group);
        last = group;
      }
      ++listed;
    }
    std::string xml = fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)"
        "<Name>{}</Name><Prefix>{}</Prefix><MaxKeys>{}</MaxKeys><IsTruncated>{}</IsTruncated>",
        bucket, prefix, max_keys, truncated);
    if (!delimiter.empty()) xml += fmt::format("<Delimiter>{}</Delimiter>", delimiter);
    if (request.get_param_value("encoding-type") == "url") xml += "<EncodingType>url</EncodingType>";
    if (v2) {
      xml += fmt::format("<KeyCount>{}</KeyCount>", listed);
      if (truncated) xml += fmt::format("<NextContinuationToken>{}</NextContinuationToken>", last);
    } else {
      xml += fmt::format("<Marker>{}</Marker>", after);
      if (truncated) xml += fmt::format("<NextMarker>{}</NextMarker>", last);
    }
    response.set_content(xml + contents + common_prefixes + "</ListBucketResult>", "application/xml");
  }

  std::string bytes_;
  std::vector<Body> photo_bodies_;
  std::vector<std::string> keys_;
  std::deque<std::string> documents_;
  std::map<std::string, Objects, std::less<>> buckets_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class InstantSleeper final : public Sleeper {
 public:
  bool sleep_for(milliseconds, const StopToken* stop) override { return !(stop && stop->stop_requested()); }
};

class QuietRuntime final : public DownloadRuntime {
 public:
  TextResult<bool> check_mandatory_update_before_download() override { return false; }
  TextResult<void> schedule_restart() override { return {}; }
  void on_download_started() override {}
  void on_download_finished() override {}
  void start_tray_animation() override {}
  void stop_tray_animation() override {}
  void update_tooltip_for_status(const std::optional<MessageObject>&) override {}
  TextResult<void> show_message(const MessageObject& message) override {
    last_message = message;
    return {};
  }
  std::optional<MessageObject> last_message;
};

// A signed-in user with saved settings and storage location, in a private home below `base`,
// which also holds the import folder and the folders that the peers and the floors write into.
class BenchHome {
 public:
  explicit BenchHome(const fs::path& base) : root_(base / fmt::format("tarvo_bench_{}", ::getpid())) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "tmp");
    fs::create_directories(import_folder());
    const std::string token = base64::encode_url_no_pad(R"({"alg":"RS256"})") + "." +
                              base64::encode_url_no_pad(R"({"sub":"u","exp":4102444800})") + ".sig";
    (void)credentials_file().save({token, "code", "4102444800", "verifier"});
    FolderSetting settings;
    settings.import_folder = import_folder().string();
    settings.initial_login_settings_saved = true;
    FileSettingsRepository store(paths());
    (void)store.save_folder_settings(settings);
    BucketInfo info;
    info.region = "ap-northeast-1";
    for (auto* detail : {&info.middle, &info.extra_large, &info.original}) {
      *detail = {std::string(kOriginals), std::string(kOriginalBase)};
    }
    info.exif = {std::string(kExifs), std::string(kExifBase)};
    info.expand_original = {"expanded", "images/expand_original/"};
    info.expand_exif = {"expanded-exifs", std::string(kExpandExifBase)};
    (void)store.save_bucket_settings(info);
  }
  ~BenchHome() { fs::remove_all(root_); }
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;

  app_paths::AppPaths paths() const { return app_paths::AppPaths(root_ / "data"); }
  CredentialsFile credentials_file() const { return CredentialsFile(credentials_file_path(paths()), cipher_); }
  fs::path import_folder() const { return root_ / "import"; }
  fs::path peer_folder() const { return root_ / "peer"; }
  fs::path floor_folder() const { return root_ / "floor"; }
  fs::path history_file() const {
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "data")) {
      if (entry.path().filename() == "RecentDownloadData") return entry.path();
    }
    return {};
  }
  void forget_downloads() const {
    fs::remove_all(import_folder());
    fs::create_directories(import_folder());
    if (fs::path history = history_file(); !history.empty()) {
      fs::remove(history);
      fs::remove(history += ".journal");
    }
  }

  // `origin`: where the cloud answers (the loopback server, or a proxy before it).
  std::shared_ptr<DownloadUsecase> usecase(const std::string& origin, std::shared_ptr<QuietRuntime> runtime,
                                           std::size_t photos_in_flight = DownloadUsecase::build_photos_in_flight()) const {
    const std::string tmp = (root_ / "tmp").string();
    const std::string home = root_.string();
    // The bench home is the user's home, so that an import folder below it is never taken for a
    // system folder (as /dev/shm would be).
    const platform::EnvLookup env = [tmp, home](const std::string& name) -> std::optional<std::string> {
      if (name == "TMPDIR") return tmp;
      if (name == "HOME") return home;
      return std::nullopt;
    };
    auto http = std::make_shared<http::CurlHttpClient>();
    const s3::AwsTransport transport{.http = http,
                                     .retry_policy = std::make_shared<s3::JitteredBackoff>(),
                                     .sleeper = std::make_shared<InstantSleeper>(),
                                     .clock = system_clock()};
    auto sts = std::make_shared<bench::FixedCredentials>();
    const auto os = [] { return std::string("10.0.22631"); };
    const AppStores stores{
        .sts_credentials_provider = sts,
        .storage_repository = std::make_shared<S3StorageRepository>(
            sts, transport,
            S3StorageSettings{
                .service_web_site = origin, .s3_endpoint_pattern = origin, .metadata_retry_pause = seconds(30)}),
        .file_repository =
            std::make_shared<LocalFileRepository>(platform::make_file_system(env), platform::system_folder_checks(env)),
        .download_history_repository = std::make_shared<FileDownloadHistoryRepository>(paths(), cipher_),
        .settings_repository = std::make_shared<FileSettingsRepository>(paths()),
        .credential_repository = std::make_shared<ServiceCredentialRepository>(
            credentials_file(), http, ServiceEndpoints{origin, origin, "x"}, system_clock(), os),
        .cloud_report_repository =
            std::make_shared<CloudWatchReportRepository>(sts, transport, CloudWatchReportSettings{origin}),
        .internal_api_repository = std::make_shared<ServiceInternalApiRepository>(http, origin, os)};
    const auto english = std::make_shared<MapTranslationRepository>(load_translations("en-GB", std::nullopt));
    auto use = std::make_shared<DownloadUsecase>(
        stores, std::make_shared<TranslatedMessageFactory>(Translator(english)), std::move(runtime), system_clock(),
        std::make_shared<InstantSleeper>(), photos_in_flight);
    use->set_user_id(std::string(kUser));
    return use;
  }

 private:
  fs::path root_;
  std::shared_ptr<const crypto::Cipher> cipher_ =
      std::make_shared<const crypto::Cipher>(platform::make_user_identity());
};

constexpr const char* kTmpfs = "/dev/shm";

bool is_tmpfs(const fs::path& folder) {
  struct statfs info {};
  return ::statfs(folder.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

// The folder that a case's bench home goes in: the system temporary folder, or with `on_tmpfs` the
// tmpfs; none when that is not a tmpfs. The case's label names it.
std::optional<fs::path> home_base(benchmark::State& state, bool on_tmpfs) {
  const fs::path base = on_tmpfs ? fs::path(kTmpfs) : fs::temp_directory_path();
  if (on_tmpfs && !is_tmpfs(base)) {
    state.SkipWithError(fmt::format("{} is not a tmpfs", kTmpfs).c_str());
    return std::nullopt;
  }
  state.SetLabel(base.string() + (is_tmpfs(base) ? " (tmpfs)" : ""));
  return base;
}

std::size_t files_below(const fs::path& folder) {
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) files += entry.is_regular_file();
  return files;
}

bool holds_exactly(const fs::path& file, const Body& body) {
  std::ifstream in(file, std::ios::binary);
  const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !in.bad() && body.matches(held);
}

// The first, middle and last photo: those compared byte for byte.
std::vector<std::size_t> sampled_photos(std::size_t count) { return {0, count / 2, count - 1}; }

// What is wrong with the copy in `folder` of all of `cloud`'s photos, each at the path that
// `path_of` gives (none: not to be compared); empty when nothing is.
std::string copy_fault(const fs::path& folder, const LoopbackCloud& cloud,
                       const std::function<std::optional<fs::path>(std::size_t)>& path_of) {
  if (const std::size_t files = files_below(folder); files != cloud.photos()) {
    return fmt::format("{} files for {} photos", files, cloud.photos());
  }
  for (const std::size_t photo : sampled_photos(cloud.photos())) {
    const auto path = path_of(photo);
    if (path && !holds_exactly(folder / *path, cloud.photo_body(photo))) {
      return fmt::format("{} does not hold its photo's bytes", path->string());
    }
  }
  return {};
}

// Why the run in `home` did not store every photo of `cloud` as it should; empty when it did.
// Photos with a file name keep it; those without one are named after their date, so they are only
// counted.
std::string run_fault(const BenchHome& home, const LoopbackCloud& cloud, const QuietRuntime& runtime) {
  if (!runtime.last_message || runtime.last_message->code != MessageCode::DownloadComplete) {
    return "the run ended with " + (runtime.last_message ? runtime.last_message->text : std::string("no message"));
  }
  return copy_fault(home.import_folder(), cloud, [&](std::size_t photo) -> std::optional<fs::path> {
    if (!has_file_name(photo)) return std::nullopt;
    return fs::path(cloud.key(photo)).filename();
  });
}

double seconds_of(const auto& work) {
  const auto start = steady_clock::now();
  work();
  return duration<double>(steady_clock::now() - start).count();
}

// The durable floor of storing `cloud`'s photos with `threads` at once: each thread writes and
// fsyncs one file per photo it takes into `folder` (made for it and removed after). Seconds; none
// when a write fails.
std::optional<double> durable_floor_s(const fs::path& folder, const LoopbackCloud& cloud, std::size_t threads) {
  fs::create_directories(folder);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const double elapsed = seconds_of([&] {
    std::vector<std::jthread> writers;
    for (std::size_t t = 0; t < threads; ++t) {
      writers.emplace_back([&] {
        for (std::size_t photo = next++; photo < cloud.photos(); photo = next++) {
          const Body& body = cloud.photo_body(photo);
          if (!bench::write_and_sync(folder / fmt::format("{}.jpg", photo), {body.head, body.tail})) failed = true;
        }
      });
    }
  });
  fs::remove_all(folder);
  if (failed) return std::nullopt;
  return elapsed;
}

// What a case reports of its runs beside their floors, from the totals of its iterations.
void report_against_floor(benchmark::State& state, std::size_t photos, double charged_s, double floor_s) {
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["photos"] = static_cast<double>(photos);
  state.counters["photos_per_s"] = static_cast<double>(photos) * iterations / charged_s;
  state.counters["floor_s"] = floor_s / iterations;
  state.counters["x_floor"] = floor_s / charged_s;
}

// Runs a download of all of `cloud` from `origin` into `home`, timed around run_download alone, and
// its floor; charges the case the run's time. False when the case was stopped with an error.
bool run_and_floor(benchmark::State& state, const BenchHome& home, const LoopbackCloud& cloud,
                   const std::string& origin, std::size_t in_flight, double& run_s, double& floor_s) {
  home.forget_downloads();
  auto runtime = std::make_shared<QuietRuntime>();
  auto use = home.usecase(origin, runtime, in_flight);
  const long syncs_before = g_fsyncs;
  const double elapsed = seconds_of([&] { (void)use->run_download(true); });
  state.counters["fsyncs_per_image"] =
      static_cast<double>(g_fsyncs - syncs_before) / static_cast<double>(cloud.photos());
  if (const std::string fault = run_fault(home, cloud, *runtime); !fault.empty()) {
    state.SkipWithError(("the run did not store every photo: " + fault).c_str());
    return false;
  }
  const auto floor = durable_floor_s(home.floor_folder(), cloud, in_flight);
  if (!floor) {
    state.SkipWithError("the floor's writes failed");
    return false;
  }
  state.SetIterationTime(elapsed);
  run_s += elapsed;
  floor_s += *floor;
  return true;
}

// Args: objects, bytes each, photos in flight.
void BM_Run(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto in_flight = static_cast<std::size_t>(state.range(2));
  const auto base = home_base(state, false);
  if (!base) return;
  LoopbackCloud cloud(count, static_cast<std::size_t>(state.range(1)));
  BenchHome home(*base);
  double run_s = 0;
  double floor_s = 0;
  for (auto _ : state) {
    if (!run_and_floor(state, home, cloud, cloud.origin(), in_flight, run_s, floor_s)) return;
  }
  report_against_floor(state, count, run_s, floor_s);
}

// ---- on a network: 2-4 MB photos behind a proxy adding 10 ms each way

constexpr std::size_t kNetworkPhotoBytes = 2 << 20;
constexpr milliseconds kOneWayDelay{10};
constexpr std::size_t kReferencePhotos = 20;

std::size_t network_photos() {
  static const std::size_t photos = [] {
    const char* value = std::getenv("TARVO_BENCH_NETWORK_PHOTOS");
    std::size_t asked = 0;
    if (value != nullptr) std::from_chars(value, value + std::strlen(value), asked);
    return asked > 0 ? asked : 1000;
  }();
  return photos;
}

// The least one photo costs on its own: a GET by the program's HTTP client on a connection already
// open through the proxy (one round trip and the transfer), then a write and fsync into `folder`;
// the mean over the first photos after the one that opens the connection. Milliseconds; none when a
// request fails.
std::optional<double> reference_ms(const bench::LatencyProxy& proxy, const LoopbackCloud& cloud,
                                   const fs::path& folder) {
  http::CurlHttpClient client;
  const auto fetch_and_store = [&](std::size_t photo) {
    const auto answer = client.send(
        http::Request(http::Method::Get, fmt::format("{}/{}/{}", proxy.origin(), kOriginals, cloud.key(photo))));
    return answer && answer->status == 200 && bench::write_and_sync(folder / "reference.jpg", {answer->body}) &&
           cloud.photo_body(photo).matches(answer->body);
  };
  const std::size_t photos = std::min(kReferencePhotos, cloud.photos() - 1);
  fs::create_directories(folder);
  bool stored = photos > 0 && fetch_and_store(0);
  double total_s = 0;
  for (std::size_t photo = 1; stored && photo <= photos; ++photo) {
    total_s += seconds_of([&] { stored = fetch_and_store(photo); });
  }
  fs::remove_all(folder);
  if (!stored) return std::nullopt;
  return total_s * 1000 / static_cast<double>(photos);
}

// Args: photos in flight, on tmpfs (1) or in the system temporary folder (0).
void BM_NetworkRun(benchmark::State& state) {
  const std::size_t count = network_photos();
  const auto in_flight = static_cast<std::size_t>(state.range(0));
  const auto base = home_base(state, state.range(1) != 0);
  if (!base) return;
  LoopbackCloud cloud(count, kNetworkPhotoBytes, true);
  bench::LatencyProxy proxy(cloud.port(), kOneWayDelay);
  BenchHome home(*base);
  double run_s = 0;
  double floor_s = 0;
  for (auto _ : state) {
    if (!run_and_floor(state, home, cloud, proxy.origin(), in_flight, run_s, floor_s)) return;
  }
  report_against_floor(state, count, run_s, floor_s);
  if (in_flight != 1) return;
  const auto reference = reference_ms(proxy, cloud, home.floor_folder());
  if (!reference) {
    state.SkipWithError("the reference photo could not be fetched");
    return;
  }
  const double ms_per_photo = run_s * 1000 / static_cast<double>(count * static_cast<std::size_t>(state.iterations()));
  state.counters["reference_ms"] = *reference;
  state.counters["ms_per_photo"] = ms_per_photo;
  state.counters["x_reference"] = ms_per_photo / *reference;
}

// A peer: a shell command that copies the photos below s3://originals/$PEER_PREFIX into $PEER_TARGET
// from the S3 at $PEER_ENDPOINT, and how many objects it fetches at once by default.
struct Peer {
  std::string command;
  std::size_t in_flight;
};

// Seconds the peer took to copy `prefix` into `target` (emptied first) through `proxy`; none when
// it failed (its output is in /tmp/tarvo_bench_peer.log).
std::optional<double> run_peer(const Peer& peer, const bench::LatencyProxy& proxy, const std::string& prefix,
                               const fs::path& target) {
  fs::remove_all(target);
  fs::create_directories(target);
  const std::string line = fmt::format(
      "PEER_ENDPOINT={} PEER_PREFIX={} PEER_TARGET={} AWS_ACCESS_KEY_ID=bench AWS_SECRET_ACCESS_KEY=bench "
      "AWS_DEFAULT_REGION=ap-northeast-1 sh -c '{}' >/tmp/tarvo_bench_peer.log 2>&1",
      proxy.origin(), prefix, target.string(), peer.command);
  int status = 0;
  const double elapsed = seconds_of([&] { status = std::system(line.c_str()); });
  if (status != 0) return std::nullopt;
  return elapsed;
}

// Arg: on tmpfs (1) or in the system temporary folder (0).
void peer_copy(benchmark::State& state, const Peer& peer) {
  constexpr int kFixedCostRuns = 3;
  const std::size_t count = network_photos();
  const auto base = home_base(state, state.range(0) != 0);
  if (!base) return;
  LoopbackCloud cloud(count, kNetworkPhotoBytes, true);
  bench::LatencyProxy proxy(cloud.port(), kOneWayDelay);
  BenchHome home(*base);
  const std::string failed = "the peer failed (is it installed? see scripts/install-bench-deps.sh and "
                             "/tmp/tarvo_bench_peer.log)";
  double fixed_s = 0;
  for (int run = 0; run < kFixedCostRuns; ++run) {
    const auto empty_copy = run_peer(peer, proxy, fmt::format("{}{}/empty", kOriginalBase, kUser), home.peer_folder());
    if (!empty_copy) {
      state.SkipWithError(failed.c_str());
      return;
    }
    fixed_s += *empty_copy / kFixedCostRuns;
  }
  const std::size_t prefix_length = device_prefix().size() + 1;
  double raw_s = 0;
  double floor_s = 0;
  for (auto _ : state) {
    const auto copy = run_peer(peer, proxy, device_prefix(), home.peer_folder());
    if (!copy) {
      state.SkipWithError(failed.c_str());
      return;
    }
    const std::string fault = copy_fault(home.peer_folder(), cloud, [&](std::size_t photo) -> std::optional<fs::path> {
      return cloud.key(photo).substr(prefix_length);
    });
    if (!fault.empty()) {
      state.SkipWithError(("the peer did not copy every photo: " + fault).c_str());
      return;
    }
    const auto floor = durable_floor_s(home.floor_folder(), cloud, peer.in_flight);
    if (!floor) {
      state.SkipWithError("the floor's writes failed");
      return;
    }
    state.SetIterationTime(std::max(*copy - fixed_s, 1e-9));
    raw_s += *copy;
    floor_s += *floor;
  }
  const auto iterations = static_cast<double>(state.iterations());
  report_against_floor(state, count, raw_s - fixed_s * iterations, floor_s);
  state.counters["raw_s"] = raw_s / iterations;
  state.counters["fixed_s"] = fixed_s;
  state.counters["in_flight"] = static_cast<double>(peer.in_flight);
}

// Its default of 10 requests at once (max_concurrent_requests).
void BM_NetworkAwsS3Sync(benchmark::State& state) {
  peer_copy(state, {fmt::format("aws s3 sync --only-show-errors --endpoint-url \"$PEER_ENDPOINT\" "
                                "\"s3://{}/$PEER_PREFIX/\" \"$PEER_TARGET\"",
                                kOriginals),
                    10});
}

// Its defaults: 4 transfers, 8 checkers, a listing per folder, the MD5 of each body checked against
// its ETag.
void BM_NetworkRcloneCopy(benchmark::State& state) {
  // rclone cannot load an AWS_CA_BUNDLE into its own transport; the proxy speaks plain HTTP anyway.
  peer_copy(state, {fmt::format("unset AWS_CA_BUNDLE; RCLONE_CONFIG_BENCH_TYPE=s3 RCLONE_CONFIG_BENCH_PROVIDER=Other "
                                "RCLONE_CONFIG_BENCH_ENV_AUTH=true RCLONE_CONFIG_BENCH_ENDPOINT=\"$PEER_ENDPOINT\" "
                                "rclone copy \"bench:{}/$PEER_PREFIX\" \"$PEER_TARGET\"",
                                kOriginals),
                    4});
}

// Peak memory of one pass's listing and selection of 100,000 new objects, in a child process of its
// own: its peak resident size less what it held when it started.
void BM_ListingPeakMemory(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  LoopbackCloud cloud(count, 1);
  BenchHome home(fs::temp_directory_path());
  for (auto _ : state) {
    int report[2];
    if (::pipe(report) != 0) state.SkipWithError("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
      rusage before{};
      ::getrusage(RUSAGE_SELF, &before);
      auto use = home.usecase(cloud.origin(), std::make_shared<QuietRuntime>());
      const StopToken never_stopped;
      const auto devices = use->filter_devices(GlobalSetting{}, never_stopped);
      const auto images = devices ? use->filter_images(*devices, never_stopped) : std::unexpected(devices.error());
      rusage after{};
      ::getrusage(RUSAGE_SELF, &after);
      const long values[3] = {before.ru_maxrss, after.ru_maxrss, images ? static_cast<long>(images->size()) : -1};
      (void)!::write(report[1], values, sizeof values);
      ::_exit(0);
    }
    long values[3] = {0, 0, 0};
    (void)!::read(report[0], values, sizeof values);
    ::close(report[0]);
    ::close(report[1]);
    ::waitpid(child, nullptr, 0);
    if (values[2] != static_cast<long>(count)) state.SkipWithError("the pass did not list every object");
    state.counters["peak_rss_MB"] = static_cast<double>(values[1]) / 1024.0;
    state.counters["pass_growth_MB"] = static_cast<double>(values[1] - values[0]) / 1024.0;
  }
}

BENCHMARK(BM_Run)
    ->ArgNames({"objects", "bytes", "in_flight"})
    ->Args({1000, 1 << 20, 1})
    ->Args({1000, 1 << 20, 4})
    ->Args({1000, 1 << 20, 8})
    ->Args({10000, 64 << 10, 1})
    ->Args({10000, 64 << 10, 4})
    ->Args({10000, 64 << 10, 8})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();
BENCHMARK(BM_NetworkRun)
    ->ArgNames({"in_flight", "tmpfs"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();
BENCHMARK(BM_NetworkAwsS3Sync)->ArgName("tmpfs")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_NetworkRcloneCopy)->ArgName("tmpfs")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_ListingPeakMemory)->Arg(100'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tarvo
