// A whole download run against an in-process loopback S3 (no network, no signature checks), beside
// the durable floor that any run which keeps its promise must pay: fetch each object over one
// kept-alive connection, write and fsync it, then rewrite and fsync a file of the history's size.
// Also the peak memory of a pass that lists 100,000 new objects. Run by hand:
//   build/bench/tarvo_bench --benchmark_filter='Run|Floor|Fetch|Listing'
// and on a network with the peers beside (scripts/install-bench-deps.sh installs them):
//   build/bench/tarvo_bench --benchmark_filter='Network'
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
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
}

// Every fsync of the process passes here, so a run's syncs can be counted.
extern "C" int fsync(int fd) {
  ++g_fsyncs;
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd) {
  ++g_fsyncs;
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr std::string_view kOriginals = "originals";
constexpr std::string_view kUser = "u";
constexpr std::string_view kDevice = "cam";

std::string object_key(std::size_t i) {
  return fmt::format("images/original/{}/{}/20240501/10/img-{:07}.jpg", kUser, kDevice, i);
}

// S3 (path style), the service and CloudWatch Logs in one loopback server. Every object has `size`
// bytes, or with `varied` between `size` and twice that; metadata documents and variants do not exist.
class LoopbackCloud {
 public:
  LoopbackCloud(std::size_t count, std::size_t size, bool varied = false) : body_(varied ? 2 * size : size, 'x') {
    for (std::size_t i = 0; i < count; ++i) {
      keys_.push_back(object_key(i));
      sizes_.push_back(varied ? size + (i * 7919 * 4099) % size : size);
    }
    const auto handle = [this](const httplib::Request& request, httplib::Response& response) { answer(request, response); };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    // As a real server answers: a response's pieces go out at once, not after the client's ACK.
    server_.set_tcp_nodelay(true);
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
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    const std::string& path = request.path;
    if (path == "/conf/settings.json") {
      response.set_content(R"({"applicationAliasIds":[],"voLatestVersion":"2.2.0","voLatestVersionWin":"2.2.0",)"
                           R"("voLatestVersionMac":"1.0","voRequiredVersionWin":"2.0.0","voRequiredVersionMac":"1.0",)"
                           R"("excludedExtensions":[]})",
                           "application/json");
    } else if (request.method == "POST") {  // the completion notice and the usage record
      response.set_content("{}", "application/json");
    } else if (request.has_param("list-type")) {
      list(request, response);
    } else if (const auto index = object_index(path); index && request.method != "POST") {
      response.set_header("x-amz-meta-file-name", base64::encode_url_no_pad(fs::path(path).filename().string()));
      response.set_content(body_.substr(0, sizes_[*index]), "image/jpeg");
    } else {
      response.status = 404;
      response.set_content("<Error><Code>NoSuchKey</Code><Message>none</Message></Error>", "application/xml");
    }
  }

  std::optional<std::size_t> object_index(const std::string& path) const {
    const std::string bucket_path = "/" + std::string(kOriginals) + "/";
    if (!path.starts_with(bucket_path)) return std::nullopt;
    const auto at = std::lower_bound(keys_.begin(), keys_.end(), path.substr(bucket_path.size()));
    if (at == keys_.end() || *at != path.substr(bucket_path.size())) return std::nullopt;
    return static_cast<std::size_t>(at - keys_.begin());
  }

  void list(const httplib::Request& request, httplib::Response& response) {
    const std::string prefix = request.get_param_value("prefix");
    std::string xml = "<ListBucketResult>";
    if (!request.get_param_value("delimiter").empty()) {
      xml += "<IsTruncated>false</IsTruncated>";
      if (prefix == fmt::format("images/original/{}/", kUser)) {
        xml += fmt::format("<CommonPrefixes><Prefix>{}{}/</Prefix></CommonPrefixes>", prefix, kDevice);
      }
    } else {
      const std::string after = request.has_param("continuation-token") ? request.get_param_value("continuation-token")
                                                                        : request.get_param_value("start-after");
      auto at = std::upper_bound(keys_.begin(), keys_.end(), after);
      std::string entries;
      std::size_t listed = 0;
      for (; at != keys_.end() && at->starts_with(prefix) && listed < 1000; ++at, ++listed) {
        entries += fmt::format(
            "<Contents><Key>{}</Key><LastModified>2024-05-01T10:00:00.000Z</LastModified><Size>{}</Size></Contents>",
            *at, sizes_[static_cast<std::size_t>(at - keys_.begin())]);
      }
      const bool more = at != keys_.end() && at->starts_with(prefix);
      xml += fmt::format("<IsTruncated>{}</IsTruncated>", more ? "true" : "false");
      if (more) xml += fmt::format("<NextContinuationToken>{}</NextContinuationToken>", *(at - 1));
      xml += entries;
    }
    response.set_content(xml + "</ListBucketResult>", "application/xml");
  }

  std::string body_;
  std::vector<std::string> keys_;
  std::vector<std::size_t> sizes_;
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

// A signed-in user with saved settings and storage location, in a private data root.
class BenchHome {
 public:
  BenchHome() : root_(fs::temp_directory_path() / fmt::format("tarvo_bench_{}", ::getpid())) {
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
    for (auto* detail : {&info.middle, &info.extra_large, &info.original, &info.exif, &info.expand_original,
                         &info.expand_exif}) {
      *detail = {std::string(kOriginals), "images/original/"};
    }
    info.exif = {"exifs", "images/exif/"};
    info.expand_original = {"expanded", "images/expand_original/"};
    info.expand_exif = {"expanded-exifs", "images/expand_exif/"};
    (void)store.save_bucket_settings(info);
  }
  ~BenchHome() { fs::remove_all(root_); }

  app_paths::AppPaths paths() const { return app_paths::AppPaths(root_ / "data"); }
  CredentialsFile credentials_file() const { return CredentialsFile(credentials_file_path(paths()), cipher_); }
  fs::path import_folder() const { return root_ / "import"; }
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
    const platform::EnvLookup env = [tmp](const std::string& name) -> std::optional<std::string> {
      if (name == "TMPDIR") return tmp;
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

void write_and_sync(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
}

// The history file of the last run grows by about the same bytes per image.
std::size_t g_history_bytes_per_image = 0;

// Args: objects, bytes each, photos in flight.
void BM_Run(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  LoopbackCloud cloud(count, size);
  BenchHome home;
  for (auto _ : state) {
    state.PauseTiming();
    home.forget_downloads();
    auto runtime = std::make_shared<QuietRuntime>();
    auto use = home.usecase(cloud.origin(), runtime, static_cast<std::size_t>(state.range(2)));
    const long syncs_before = g_fsyncs;
    state.ResumeTiming();
    (void)use->run_download(true);
    state.PauseTiming();
    state.counters["fsyncs_per_image"] = static_cast<double>(g_fsyncs - syncs_before) / static_cast<double>(count);
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home.import_folder())) files += entry.is_regular_file();
    if (files != count || !runtime->last_message || runtime->last_message->code != MessageCode::DownloadComplete) {
      state.SkipWithError("the run did not store every object");
    }
    g_history_bytes_per_image = fs::file_size(home.history_file()) / count;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * size));
  state.counters["photos_per_s"] = benchmark::Counter(static_cast<double>(count * state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

// ---- on a network: 2-4 MB photos behind a proxy adding 10 ms each way

constexpr std::size_t kNetworkPhotoBytes = 2 << 20;
constexpr milliseconds kOneWayDelay{10};

std::size_t files_below(const fs::path& folder) {
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) files += entry.is_regular_file();
  return files;
}

// Args: photos, photos in flight.
void BM_NetworkRun(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  LoopbackCloud cloud(count, kNetworkPhotoBytes, true);
  bench::LatencyProxy proxy(cloud.port(), kOneWayDelay);
  BenchHome home;
  for (auto _ : state) {
    state.PauseTiming();
    home.forget_downloads();
    auto runtime = std::make_shared<QuietRuntime>();
    auto use = home.usecase(proxy.origin(), runtime, static_cast<std::size_t>(state.range(1)));
    state.ResumeTiming();
    (void)use->run_download(true);
    state.PauseTiming();
    if (files_below(home.import_folder()) != count) {
      const std::string shown = runtime->last_message ? runtime->last_message->text : "nothing";
      state.SkipWithError(("the run did not store every object: " + shown).c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.counters["photos_per_s"] = benchmark::Counter(static_cast<double>(count * state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

// A peer on the same objects through the same proxy: `command` runs with the proxy's origin in
// PEER_ENDPOINT, the target folder in PEER_TARGET and fixed credentials in the environment.
void peer_copy(benchmark::State& state, const std::string& command) {
  const auto count = static_cast<std::size_t>(state.range(0));
  LoopbackCloud cloud(count, kNetworkPhotoBytes, true);
  bench::LatencyProxy proxy(cloud.port(), kOneWayDelay);
  BenchHome home;
  const fs::path target = home.floor_folder();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    const std::string line = fmt::format(
        "PEER_ENDPOINT={} PEER_TARGET={} AWS_ACCESS_KEY_ID=bench AWS_SECRET_ACCESS_KEY=bench "
        "AWS_DEFAULT_REGION=ap-northeast-1 sh -c '{}' >/tmp/tarvo_bench_peer.log 2>&1",
        proxy.origin(), target.string(), command);
    state.ResumeTiming();
    const int status = std::system(line.c_str());
    state.PauseTiming();
    if (status != 0 || files_below(target) != count) {
      state.SkipWithError(status != 0 ? "the peer failed (is it installed? see scripts/install-bench-deps.sh)"
                                      : "the peer did not copy every object");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["photos_per_s"] = benchmark::Counter(static_cast<double>(count * state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

void BM_NetworkAwsS3Sync(benchmark::State& state) {
  peer_copy(state, fmt::format("aws s3 sync --only-show-errors --endpoint-url \"$PEER_ENDPOINT\" "
                               "s3://{}/images/original/{}/{}/ \"$PEER_TARGET\"",
                               kOriginals, kUser, kDevice));
}

void BM_NetworkRcloneCopy(benchmark::State& state) {
  // rclone cannot load an AWS_CA_BUNDLE into its own transport; the proxy speaks plain HTTP anyway.
  peer_copy(state, fmt::format("unset AWS_CA_BUNDLE; RCLONE_CONFIG_BENCH_TYPE=s3 RCLONE_CONFIG_BENCH_PROVIDER=Other "
                               "RCLONE_CONFIG_BENCH_ENV_AUTH=true RCLONE_CONFIG_BENCH_ENDPOINT=\"$PEER_ENDPOINT\" "
                               "RCLONE_CONFIG_BENCH_FORCE_PATH_STYLE=true RCLONE_CONFIG_BENCH_LIST_VERSION=2 "
                               "rclone copy --transfers 4 --fast-list --ignore-checksum bench:{}/images/original/{}/{} "
                               "\"$PEER_TARGET\"",
                               kOriginals, kUser, kDevice));
}

// `with_history`: after each object, rewrite and fsync a file of the history's size at that point.
void fetch_and_sync(benchmark::State& state, bool with_history) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  LoopbackCloud cloud(count, size);
  BenchHome home;
  // Measure the history first, when the run benchmark has not: one run of the same objects.
  if (with_history && g_history_bytes_per_image == 0) {
    (void)home.usecase(cloud.origin(), std::make_shared<QuietRuntime>())->run_download(true);
    g_history_bytes_per_image = fs::file_size(home.history_file()) / count;
  }
  const std::string history(g_history_bytes_per_image * count, 'h');
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(home.floor_folder());
    fs::create_directories(home.floor_folder());
    httplib::Client client("127.0.0.1", cloud.port());
    client.set_keep_alive(true);
    const long syncs_before = g_fsyncs;
    state.ResumeTiming();
    for (std::size_t i = 0; i < count; ++i) {
      const auto answer = client.Get(("/" + std::string(kOriginals) + "/" + cloud.keys()[i]).c_str());
      if (!answer || answer->status != 200) {
        state.SkipWithError("fetch failed");
        break;
      }
      write_and_sync(home.floor_folder() / fmt::format("{}.jpg", i), answer->body);
      if (with_history) {
        write_and_sync(home.floor_folder() / "history", std::string_view(history).substr(0, g_history_bytes_per_image * (i + 1)));
      }
    }
    state.PauseTiming();
    state.counters["fsyncs_per_image"] = static_cast<double>(g_fsyncs - syncs_before) / static_cast<double>(count);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * size));
  state.counters["photos_per_s"] = benchmark::Counter(static_cast<double>(count * state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

void BM_DurableFloor(benchmark::State& state) { fetch_and_sync(state, true); }
void BM_FetchFsync(benchmark::State& state) { fetch_and_sync(state, false); }

// Peak memory of one pass's listing and selection of 100,000 new objects, in a child process of its
// own: its peak resident size less what it held when it started.
void BM_ListingPeakMemory(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  LoopbackCloud cloud(count, 1);
  BenchHome home;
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
    ->Args({1000, 1 << 20, 1})
    ->Args({1000, 1 << 20, 4})
    ->Args({1000, 1 << 20, 8})
    ->Args({10000, 64 << 10, 1})
    ->Args({10000, 64 << 10, 4})
    ->Args({10000, 64 << 10, 8})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_NetworkRun)
    ->Args({1000, 1})
    ->Args({1000, 2})
    ->Args({1000, 4})
    ->Args({1000, 8})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_NetworkAwsS3Sync)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_NetworkRcloneCopy)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DurableFloor)->Args({1000, 1 << 20})->Args({10000, 64 << 10})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FetchFsync)->Args({1000, 1 << 20})->Args({10000, 64 << 10})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ListingPeakMemory)->Arg(100'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tarvo
