/*
 * Builds a whole download environment for one test: the program's own repositories and use case,
 * run against moto for S3, STS and logs, a fake HTTP service in the same process, and folders
 * under a temporary root. CloudWorld first creates buckets, service, credentials and settings,
 * then restart() wires the program from what is on disk and can be called again to imitate a new
 * process. Tests put objects straight into moto, run the use case, and read the results back from
 * disk and the log store. The service and the program share one fake clock, so tokens age with the
 * program's waits.
 */
#include "integration/download_world.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/linux/linux_folder_checks.hpp"
#include "support/download_fakes.hpp"
#include "support/local_store_fixture.hpp"
#include "support/sign_in_fakes.hpp"
#include "usecase/app_paths.hpp"
#include "usecase/model/folder_setting.hpp"
#include "usecase/model/image_object.hpp"
#include "usecase/repository/cloud_report_repository.hpp"
#include "usecase/repository/cloud_watch_report_repository.hpp"
#include "usecase/repository/credentials_file.hpp"
#include "usecase/repository/download_history_repository.hpp"
#include "usecase/repository/file_download_history_repository.hpp"
#include "usecase/repository/file_repository.hpp"
#include "usecase/repository/local_file_repository.hpp"
#include "usecase/repository/s3_storage_repository.hpp"
#include "usecase/repository/service_credential_repository.hpp"
#include "usecase/repository/service_internal_api_repository.hpp"
#include "usecase/repository/settings_repository.hpp"
#include "usecase/repository/storage_repository.hpp"
#include "usecase/repository/sts_credentials_provider.hpp"
#include "usecase/repository/web_identity_sts_credentials_provider.hpp"
#include "usecase/translated_messages.hpp"
#include "util/base64.hpp"
#include "util/digest.hpp"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the fake service serves as /conf/settings.json. The whole-run tests depend on two entries:
// the alias id, whose images are passed over, and mov, for which no variant is taken.
constexpr const char* kGlobalSettings =
    R"({"applicationAliasIds":["alias-app"],"voLatestVersion":"2.2.0","voLatestVersionWin":"2.2.0",)"
    R"("voLatestVersionMac":"1.0","voRequiredVersionWin":"2.0.0","voRequiredVersionMac":"1.0",)"
    R"("excludedExtensions":["mov"]})";

std::string os_version() { return "10.0.22631"; }

// Holds an answer back until its server ends, in steps short enough for the shutdown.
void stall_until(const std::atomic<bool>& ending) {
  // The limit lets a handler return after a minute even if nobody sets the flag. Otherwise the
  // flag is seen within about 20 ms, so a stalled request does not hold up the end of its server.
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!ending && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(20ms);
}

// CloudWatch Logs takes every action as a POST to the same path and tells them apart by the
// x-amz-target header, so GetLogEvents is sent as Logs_20140328.GetLogEvents.
http::HttpResult logs_call(const MotoServer& moto, std::string_view action, const nlohmann::json& body) {
  return moto.send_signed({.method = "POST",
                           .path = "/",
                           .headers = {{"content-type", "application/x-amz-json-1.1"},
                                       {"x-amz-target", fmt::format("Logs_20140328.{}", action)}},
                           .payload = body.dump()},
                          "logs");
}

}  // namespace

// ---- FakeService

FakeService::FakeService(std::shared_ptr<FakeClock> clock, std::string user_id, BucketInfo bucket_info,
                         std::chrono::seconds token_lifetime)
    : clock_(std::move(clock)),
      user_id_(std::move(user_id)),
      bucket_info_(std::move(bucket_info)),
      token_lifetime_(token_lifetime) {
  id_token_ = issue_token();
  server_.route("POST", "/refreshToken", [this](const httplib::Request& request, httplib::Response& response) {
    // Checked before the lock is taken, because failing() locks the same mutex and may stall for
    // up to a minute.
    if (failing("/refreshToken", response)) return;
    // With exceptions turned off, bad JSON yields a discarded value. That is tested first below,
    // since value() throws on anything but an object.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    std::lock_guard lock(mutex_);
    // Token and code must both be the current ones. A client that repeats a code already used up
    // is refused and counted, which is how tests notice a lost rotation.
    if (body.is_discarded() || body.value("idToken", "") != id_token_ || body.value("tokenCode", "") != token_code_) {
      ++refused_refreshes_;
      response.status = 401;
      return;
    }
    ++refreshes_;
    // Token and code change under one lock, so another request sees either the old pair or the new
    // one and not a mixture.
    id_token_ = issue_token();
    token_code_ = "code-" + std::to_string(++token_number_);
    response.set_content(
        nlohmann::json{{"idToken", id_token_}, {"nonce", body.value("nonce", "")}, {"tokenCode", token_code_}}.dump(),
        "application/json");
  });
  server_.route("GET", "/getBucketInfo", [this](const httplib::Request& request, httplib::Response& response) {
    if (failing("/getBucketInfo", response)) return;
    // The identity token is expected in the userid header. id_token() takes the lock itself, so it
    // must not be held here.
    if (request.get_header_value("userid") != id_token()) {
      response.status = 401;
      return;
    }
    response.set_content(bucket_info_to_pretty_json(bucket_info_), "application/json");
  });
  server_.route("POST", "/vo/downloadCompletionNotice",
                [this](const httplib::Request& request, httplib::Response& response) {
                  if (failing("/vo/downloadCompletionNotice", response)) return;
                  const auto body = nlohmann::json::parse(request.body, nullptr, false);
                  std::lock_guard lock(mutex_);
                  // A body that is not JSON is kept as an empty string, so the number of notices
                  // still equals the number of requests that got this far.
                  notices_.push_back(body.is_discarded() ? std::string() : body.value("idToken", ""));
                  response.set_content("ok", "text/plain");
                });
  server_.route("GET", "/conf/settings.json", [this](const httplib::Request&, httplib::Response& response) {
    if (failing("/conf/settings.json", response)) return;
    response.set_content(kGlobalSettings, "application/json");
  });
}

// Takes no lock of its own: the refresh handler calls it with the mutex held, and the constructor
// calls it before the routes exist.
std::string FakeService::issue_token() {
  // The expiry is reckoned on the fake clock and cut to whole seconds. At second 1000 with a
  // lifetime of 3600 s, exp is 4600, and the token falls due as the fake clock moves, not as real
  // time passes.
  const auto expires = std::chrono::floor<std::chrono::seconds>(clock_->now() + token_lifetime_);
  return make_jwt(fmt::format(R"({{"sub":"{}","exp":{},"n":{}}})", user_id_, expires.time_since_epoch().count(),
                              token_number_));
}

// Returns true when it has already filled in the answer, in which case the handler must return at
// once.
bool FakeService::failing(const std::string& path, httplib::Response& response) const {
  int status = 0;
  {
    // The status is copied out so the lock is gone before a stall; other handlers and fail_with()
    // can go on meanwhile.
    std::lock_guard lock(mutex_);
    const auto found = failures_.find(path);
    if (found != failures_.end()) status = found->second;
  }
  if (status == 0) return false;
  // A stalled request gets its 500 only after the service ends or the minute is over; a client
  // with a shorter timeout gives up before that.
  if (status == kStall) {
    stall_until(ending_);
    response.status = 500;
  } else {
    response.status = status;
  }
  return true;
}

// The body of a destructor runs before the members are destroyed, so stalled handlers are released
// before the server goes down.
FakeService::~FakeService() { ending_ = true; }

void FakeService::fail_with(const std::string& path, int status) {
  std::lock_guard lock(mutex_);
  // The setting holds for every later request to the path until it is changed. A status of 0 makes
  // the path answer normally again.
  failures_[path] = status;
}

std::string FakeService::id_token() const {
  // Server threads replace the token during a refresh, so the caller gets a copy made under the
  // lock. The two getters below do the same.
  std::lock_guard lock(mutex_);
  return id_token_;
}

std::string FakeService::token_code() const {
  std::lock_guard lock(mutex_);
  return token_code_;
}

std::vector<std::string> FakeService::notices() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

// ---- CloudWorld

CloudWorld::CloudWorld(const MotoServer& moto, fs::path root, std::chrono::seconds token_lifetime)
    : moto_(moto), root_(std::move(root)), cipher_(test_cipher()) {
  // Eight characters of a random UUID keep worlds apart on the one moto server. With the tag
  // 1a2b3c4d the user is user-1a2b3c4d and the first bucket w1a2b3c4d-original.
  const std::string tag = digest::uuid_v4().substr(0, 8);
  user_id_ = "user-" + tag;
  bucket_info_.region = std::string(MotoServer::kRegion);
  bucket_info_.original = {"w" + tag + "-original", "images/original/"};
  bucket_info_.exif = {"w" + tag + "-exif", "images/exif/"};
  bucket_info_.expand_original = {"w" + tag + "-expand", "images/expand_original/"};
  bucket_info_.expand_exif = {"w" + tag + "-expand-exif", "images/expand_exif/"};
  // These two sizes share the original's bucket, so they are left out of the loop below, which
  // would otherwise create that bucket again.
  bucket_info_.middle = bucket_info_.original;
  bucket_info_.extra_large = bucket_info_.original;
  for (const auto* detail : {&bucket_info_.original, &bucket_info_.exif, &bucket_info_.expand_original,
                             &bucket_info_.expand_exif}) {
    moto_.create_bucket(detail->bucket);
  }
  // Both may exist already from another world of this process.
  (void)logs_call(moto_, "CreateLogGroup", {{"logGroupName", kUsageLogGroup}});
  (void)logs_call(moto_, "CreateLogStream", {{"logGroupName", kUsageLogGroup}, {"logStreamName", kUsageLogStream}});

  clock_ = std::make_shared<FakeClock>(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  // The service takes its own copies of the user id and bucket info, so both must be complete by
  // now; later changes to the members would not reach it.
  service_ = std::make_unique<FakeService>(clock_, user_id_, bucket_info_, token_lifetime);

  fs::create_directories(root_ / "data");
  fs::create_directories(temp_root());
  fs::create_directories(import_folder());
  // Stores the very token and code the service holds now, so the program starts signed in and its
  // first refresh is accepted.
  EXPECT_TRUE(CredentialsFile(credentials_file_path(paths()), cipher_)
                  .save({service_->id_token(), service_->token_code(), "0", "verifier"}));
  FolderSetting settings;
  settings.import_folder = import_folder().string();
  // Together with the rule folders this gives paths such as Family/2024/05/20240501/IMG_0001.JPG.
  // Tests that expect other paths must save other settings and restart.
  settings.subfolder_type = SubfolderType::YYYY_MM_YYYYMMDD;
  settings.create_rule_subfolders = true;
  settings.download_with_metadata = true;
  settings.initial_login_settings_saved = true;
  EXPECT_TRUE(FileSettingsRepository(paths()).save_folder_settings(settings));
  // Comes last because it reads back the credentials saved above and needs the service's address.
  restart();
}

CloudWorld::~CloudWorld() = default;

// Replaces the use case and all its repositories but keeps the service, the clock, the shell's
// messages and the files on disk. The seams apply to this start alone: a later call without them
// goes back to the plain parts.
void CloudWorld::restart(const WorldSeams& seams) {
  const std::string tmp = temp_root().string();
  std::shared_ptr<platform::FileSystem> file_system =
      platform::make_file_system([tmp](const std::string& name) -> std::optional<std::string> {
        // Answers for TMPDIR alone and reports every other variable as unset, so the environment
        // of the person running the tests has no influence on the file system layer.
        if (name == "TMPDIR") return tmp;
        return std::nullopt;
      }, seams.naming_calls ? seams.naming_calls : std::make_shared<const platform::FileNamingCalls>());
  // A seam receives the real part and returns what is used in its place, so it can wrap it. This
  // has to happen before the repositories below take their pointers.
  if (seams.file_system) file_system = seams.file_system(file_system);
  std::shared_ptr<http::HttpClient> http = std::make_shared<http::CurlHttpClient>(seams.curl);
  // The replaced client serves the AWS calls and the service calls alike, so a seam here sees both
  // kinds of traffic.
  if (seams.http) http = seams.http(http);
  std::shared_ptr<DownloadHistoryRepository> history =
      std::make_shared<FileDownloadHistoryRepository>(paths(), cipher_);
  if (seams.history) history = seams.history(history);
  // Signatures carry the real time; the retry pauses take none.
  const s3::AwsTransport transport{.http = http,
                                   .retry_policy = std::make_shared<s3::JitteredBackoff>(),
                                   .sleeper = std::make_shared<FakeSleeper>(),
                                   .clock = system_clock()};
  // One provider is shared by storage and usage reports, so the identity token set at the end of
  // this function reaches both.
  auto sts = std::make_shared<WebIdentityStsCredentialsProvider>(transport, moto_.endpoint(),
                                                                 std::string(MotoServer::kRoleArn));
  // Only the S3 endpoint can be redirected. STS and log calls still go to moto directly, so a
  // faulty front disturbs object traffic alone.
  auto storage = std::make_shared<S3StorageRepository>(
      sts, transport,
      S3StorageSettings{.service_web_site = service_->base_url(),
                        .s3_endpoint_pattern = seams.s3_endpoint.value_or(moto_.endpoint()),
                        .metadata_retry_pause = 30s});
  // The test's root stands in for the home folder and there are no trash folders, so the folder
  // checks do not depend on the real user's home.
  auto files = std::make_shared<LocalFileRepository>(
      file_system, std::make_shared<platform::LinuxFolderChecks>(platform::LinuxFolderCheckSources{.home = root_, .trash_folders = {}}));
  // This repository judges token expiry by the fake clock, the same one the service issues tokens
  // on. The AWS transport above uses the system clock instead.
  auto credentials = std::make_shared<ServiceCredentialRepository>(
      CredentialsFile(credentials_file_path(paths()), cipher_), http,
      ServiceEndpoints{service_->base_url(), service_->base_url(), "127.0.0.1"}, clock_, os_version);
  auto runtime = std::make_shared<DownloadRuntimeAdapter>(
      shell_, credentials, [] { return TextResult<bool>(false); }, english_translator());
  const AppStores stores{.sts_credentials_provider = sts,
                         .storage_repository = storage,
                         .file_repository = files,
                         .download_history_repository = history,
                         .settings_repository = std::make_shared<FileSettingsRepository>(paths()),
                         .credential_repository = credentials,
                         .cloud_report_repository = std::make_shared<CloudWatchReportRepository>(
                             sts, transport, CloudWatchReportSettings{moto_.endpoint()}),
                         .internal_api_repository =
                             std::make_shared<ServiceInternalApiRepository>(http, service_->base_url(), os_version)};
  // Unlike the transport's sleeper, this one is tied to the fake clock. The use case's waits
  // therefore take no real time but do bring the identity token nearer to its expiry.
  usecase_ = std::make_shared<DownloadUsecase>(stores, std::make_shared<TranslatedMessageFactory>(english_translator()),
                                               runtime, clock_, std::make_shared<FakeSleeper>(clock_),
                                               seams.photos_in_flight);
  // What the start-up step does: the temporary downloads of an earlier process go, and a signed-in
  // user's id and token are restored.
  files->clear_temp_dir();
  usecase_->set_user_id(user_id_);
  // Read from disk and not from the service, so a token refreshed before the restart is found only
  // if the program saved it. Without a stored token the provider is left without one.
  if (const auto stored = credentials->load_credential_info(); stored && stored->id_token) {
    sts->set_id_token(*stored->id_token);
  }
}

// Stores an image and, where given, its metadata and variant, under keys that belong together. The
// key base ends in a slash, so a key reads
// images/original/user-1a2b3c4d/cam-1/20240501/10/IMG_0001.JPG.
std::string CloudWorld::put(const StoredImage& image) const {
  const std::string key = fmt::format("{}{}/{}/{}/{}/{}", bucket_info_.original.keybase, user_id_, image.device,
                                      image.date, image.hour, image.name);
  http::Headers headers;
  // Header values cannot carry arbitrary bytes, and the tests use Japanese names and a NUL, hence
  // the encoding. An empty name still sends the header; an absent one sends none.
  if (image.file_name) headers.push_back({"x-amz-meta-file-name", base64::encode_url_no_pad(*image.file_name)});
  moto_.put_object(bucket_info_.original.bucket, key, image.body, headers);
  if (image.metadata) {
    moto_.put_object(bucket_info_.exif.bucket,
                     metadata_key_for(key, bucket_info_.original.keybase, bucket_info_.exif.keybase), *image.metadata);
  }
  if (image.variant) {
    std::string variant_key = key;
    // Swaps just the leading base, so images/original/... becomes images/expand_original/... and
    // the rest of the key stays equal. The program can find the variant from the listed key that
    // way.
    variant_key.replace(0, bucket_info_.original.keybase.size(), bucket_info_.expand_original.keybase);
    moto_.put_object(bucket_info_.expand_original.bucket, variant_key, *image.variant, headers);
  }
  // The original's key, also when there is a variant: this is the one the history must contain.
  return key;
}

TextResult<void> CloudWorld::run(bool user_initiated) { return usecase_->run_download(user_initiated); }

std::set<std::string> CloudWorld::history_keys() const {
  // A new repository reads the file afresh, so the test sees what was really saved and not what
  // the use case holds in memory.
  const auto keys = FileDownloadHistoryRepository(paths(), cipher_).get_downloaded_content_ids(user_id_);
  EXPECT_TRUE(keys) << (keys ? "" : keys.error());
  // There are two layers: a read error, already reported above, and a user without a history. Both
  // give an empty set.
  return keys && *keys ? **keys : std::set<std::string>{};
}

std::vector<std::uint64_t> CloudWorld::usage_counts() const {
  // Worlds of one process write to the same group and stream, so the answer can hold records of
  // other tests.
  const auto events =
      logs_call(moto_, "GetLogEvents", {{"logGroupName", kUsageLogGroup}, {"logStreamName", kUsageLogStream}});
  EXPECT_TRUE(events && events->is_success());
  std::vector<std::uint64_t> counts;
  if (!events || !events->is_success()) return counts;
  const auto answer = nlohmann::json::parse(events->body);
  for (const auto& event : answer.at("events")) {
    // JSON is nested as text here: the event's message is a document, and the message of its first
    // log event is a JSON string again. Each level needs its own parse.
    const auto document = nlohmann::json::parse(event.at("message").get<std::string>());
    const auto record = nlohmann::json::parse(document.at("logEvents").at(0).at("message").get<std::string>());
    // Keeps just this world's records. They stay in the order of the events, so tests can compare
    // {4, 2} with the runs one by one.
    if (record.at("UUID") == user_id_) counts.push_back(record.at("DownloadSuccess").get<std::uint64_t>());
  }
  return counts;
}

std::map<std::string, std::string> CloudWorld::imported_files() const {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(import_folder())) {
    // Hidden temporaries are regular files and would be listed too, so comparing the whole map
    // also catches leftovers. Empty folders do not show up here.
    if (entry.is_regular_file()) files[fs::relative(entry.path(), import_folder()).string()] = read_file(entry.path());
  }
  return files;
}

// ---- WorldTest

void WorldTest::SetUp() {
  MotoTest::SetUp();
  root_ = unique_temp_dir("tarvo_world");
  // Clears what an aborted earlier test may have left under the same path, so that old history or
  // images cannot affect this one.
  fs::remove_all(root_);
  fs::create_directories(root_);
  world_ = std::make_unique<CloudWorld>(moto(), root_);
}

void WorldTest::TearDown() {
  // The world goes first, so that the program and its servers are gone before their folders are
  // removed.
  world_.reset();
  fs::remove_all(root_);
}

MessageObject WorldTest::last_message() const {
  const auto messages = world_->shell().messages();
  EXPECT_FALSE(messages.empty());
  // On an empty list the expectation has already failed; a default message is returned because
  // back() would be undefined.
  return messages.empty() ? MessageObject{} : messages.back();
}

std::vector<std::string> WorldTest::stray_entries() const {
  std::vector<std::string> stray;
  const fs::path import_folder = world_->import_folder();
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    const fs::path relative = fs::relative(entry.path(), root_);
    const std::string top = relative.begin()->string();
    // Looks at the first path component alone, so everything below data and tmp is passed over,
    // however deep.
    if (top == "data" || top == "tmp") continue;
    // The folder that holds the import folder is allowed, but other entries in it are not. A rule
    // "../x" would create such a neighbour and be reported.
    if (entry.path() == import_folder.parent_path() || entry.path() == import_folder) continue;
    // The added slash matters: without it a neighbour whose name merely begins with that of the
    // import folder would count as inside it.
    if (entry.path().string().starts_with(import_folder.string() + "/")) continue;
    // Folders are reported as well as files, so a folder created outside and left empty is noticed
    // too.
    stray.push_back(relative.string());
  }
  return stray;
}

// ---- FaultyS3Front

FaultyS3Front::FaultyS3Front(const MotoServer& moto, Fault fault, int healthy_downloads, bool fail_listings)
    : moto_port_(moto.port()), fault_(fault), healthy_downloads_(healthy_downloads), fail_listings_(fail_listings) {
  server_.route_others([this](const httplib::Request& request, httplib::Response& response) {
    forward(request, response);
  });
}

FaultyS3Front::~FaultyS3Front() { ending_ = true; }

void FaultyS3Front::refuse_object(const std::string& key, int status, std::string code) {
  const std::lock_guard lock(refusal_mutex_);
  // Holds one refusal at a time; a second call replaces the first. The lock is needed because
  // server threads read it during requests.
  refusal_ = Refusal{key, status, std::move(code)};
}

// Decides in a fixed order: a refused object, a failed listing, then the counted fault, and
// otherwise moto's answer. Refused GETs return before the counter and so do not use up healthy
// downloads.
void FaultyS3Front::forward(const httplib::Request& request, httplib::Response& response) {
  // Requests with a query string are treated as listings, and object downloads are GETs without
  // one.
  const bool listing = request.target.find('?') != std::string::npos;
  const bool download = request.method == "GET" && !listing;
  if (download) {
    const std::lock_guard lock(refusal_mutex_);
    // The path is /bucket/key. The slash in front makes the key match from a component boundary,
    // so a longer name that ends in the same text is not refused.
    if (refusal_ && request.path.ends_with("/" + refusal_->key)) {
      response.status = refusal_->status;
      response.set_content("<Error><Code>" + refusal_->code + "</Code><Message>refused</Message></Error>",
                           "application/xml");
      return;
    }
  }
  if (listing && fail_listings_) {
    response.status = 503;
    return;
  }
  // The counter moves just for downloads and just when a fault is chosen. With two healthy
  // downloads, GETs 1 and 2 pass and every GET from the third on is faulty.
  const bool faulty = download && fault_ != Fault::None && ++downloads_ > healthy_downloads_;
  if (faulty && fault_ == Fault::Storm) {
    response.status = 503;
    response.set_content("<Error><Code>ServiceUnavailable</Code><Message>storm</Message></Error>", "application/xml");
    return;
  }

  // The request goes on as signed: the same target, the same Host.
  httplib::Client moto("127.0.0.1", moto_port_);
  // The target is already encoded and is part of the signature; encoding it again would make moto
  // see a different request.
  moto.set_url_encode(false);
  // Keeps the body as the bytes moto sent, so it still fits the headers copied below.
  moto.set_decompress(false);
  httplib::Headers headers;
  for (const auto& [name, value] : request.headers) {
    // The HTTP library sets these two for its own connection. Host is passed on with the rest
    // because it is signed.
    if (name != "Content-Length" && name != "Connection") headers.emplace(name, value);
  }
  const auto answer =
      request.method == "HEAD" ? moto.Head(request.target.c_str(), headers) : moto.Get(request.target.c_str(), headers);
  // No answer at all from moto is passed on as a gateway error, since there is nothing to copy.
  if (!answer) {
    response.status = 502;
    return;
  }
  response.status = answer->status;
  for (const auto& [name, value] : answer->headers) {
    // The first three belong to the connection with moto and are set anew for this one. The
    // content type is given along with the body, and adding it here too would send it twice.
    if (name != "Content-Length" && name != "Transfer-Encoding" && name != "Connection" && name != "Content-Type") {
      response.set_header(name, value);
    }
  }
  const std::string content_type = answer->get_header_value("Content-Type");
  if (!faulty) {
    if (request.method == "HEAD") {
      // A head answer's length is the object's, with no body behind it.
      response.set_header("Content-Length", answer->get_header_value("Content-Length"));
    } else {
      response.set_content(answer->body, content_type.c_str());
    }
    return;
  }
  // Half the body, then the connection breaks off or goes silent.
  auto body = std::make_shared<std::string>(answer->body);
  // Announces the full length but delivers half: for 1000 bytes the client gets 500 and then no
  // more. The body is held by a shared pointer because the provider runs after this function has
  // returned.
  response.set_content_provider(body->size(), content_type.c_str(),
                                [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  if (offset == 0) sink.write(body->data(), body->size() / 2);
                                  // The stall comes after the first half is written, so the client
                                  // sees a download that started well and then went quiet.
                                  if (fault_ == Fault::Stall) stall_until(ending_);
                                  // False tells the library to give up on the answer, which closes
                                  // the connection before the announced length is reached.
                                  return false;
                                });
}

}  // namespace tarvo::testing
