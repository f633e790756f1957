// The local stand-in for the cloud (tests/standin/run_standin.py: moto seeded with sample photos
// and tarvo-standin), driven by the program's real clients exactly as a program built against it
// would be: the sign-in through the sign-in page and the deep link, token refreshes, the storage
// location, STS and S3 over the seeded devices and images, the usage record, the completion notice,
// the web site's files and sign-out.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "adapters/deeplink.hpp"
#include "support/fake_download_control.hpp"
#include "support/body_collector.hpp"
#include "support/local_store_fixture.hpp"
#include "usecase/app_paths.hpp"
#include "usecase/auth_usecase.hpp"
#include "usecase/repository/cloud_report_repository.hpp"
#include "usecase/repository/cloud_watch_report_repository.hpp"
#include "usecase/repository/credential_repository.hpp"
#include "usecase/repository/internal_api_repository.hpp"
#include "usecase/repository/s3_storage_repository.hpp"
#include "usecase/repository/service_credential_repository.hpp"
#include "usecase/repository/service_internal_api_repository.hpp"
#include "usecase/repository/settings_repository.hpp"
#include "usecase/repository/object_file_name.hpp"
#include "usecase/repository/storage_repository.hpp"
#include "usecase/repository/sts_credentials_provider.hpp"
#include "usecase/repository/web_identity_sts_credentials_provider.hpp"
#include "util/aws/sigv4.hpp"
#include "util/digest.hpp"
#include "util/http_client.hpp"
#include "util/s3/retry_policy.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Passed as a function to both service clients, so they report the same system version on whatever
// machine the tests run.
std::string os_version() { return "6.1.0"; }

// A file that can't be opened gives an empty string, not an error; json::parse then throws on it.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// run_standin.py with free ports in a folder of its own, stopped with the test program.
class StandinProcess {
 public:
  StandinProcess() {
    std::string pattern = (fs::temp_directory_path() / "tarvo-standin-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    pid_ = ::fork();
    // The child never leaves this block: execl replaces it, or _exit ends it. Without the _exit a
    // failed execl would leave a second copy of the test program running. That failure reaches
    // wait_ready as status 127.
    if (pid_ == 0) {
      // The stand-in ends with the test program, however that ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const std::string script = std::string(TARVO_SOURCE_DIR) + "/tests/standin/run_standin.py";
      const std::string state = (dir_ / "state").string();
      ::execl(TARVO_TEST_PYTHON, TARVO_TEST_PYTHON, script.c_str(), "--standin", TARVO_STANDIN_PROGRAM, "--state-dir", state.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // The child is ended and reaped before its folder is deleted, since its state lives there. The
  // test on pid_ matters: wait_ready sets it to -1 once the child is gone, and kill(-1) would
  // signal every process the user may signal.
  ~StandinProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The endpoints file once the stand-in answers; the reason when it ended first.
  std::expected<json, std::string> wait_ready() {
    // Must stay in step with the --state-dir argument that the constructor passes.
    const fs::path endpoints = dir_ / "state" / "endpoints.json";
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // With WNOHANG the call gives 0 while the child runs and its pid once it has ended, so an
      // early exit is reported within about 100 ms instead of after the full 120 s.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped here, so its pid may be reused; the destructor must not signal it.
        pid_ = -1;
        return std::unexpected("run_standin.py ended with status " + std::to_string(WEXITSTATUS(status)) +
                               " (its message is above)");
      }
      // The file's existence is the sign of readiness; no request is sent to check.
      if (fs::exists(endpoints)) return json::parse(read_text(endpoints));
      std::this_thread::sleep_for(100ms);
    }
    return std::unexpected("the stand-in did not start within 120 s");
  }

  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

// A browser that signs in: it loads the page the program opens and follows the page's link.
class SigningInBrowser final : public platform::BrowserOpener {
 public:
  explicit SigningInBrowser(std::shared_ptr<http::HttpClient> http) : http_(std::move(http)) {}

  // Just a failed transfer is an error. A page with an error status is still recorded and the call
  // succeeds, so the tests check `status` themselves. A page without the link, as the sign-out
  // page may be, leaves deep_link as it was.
  TextResult<void> open_url(const std::string& url) override {
    const auto page = http_->send({http::Method::Get, url});
    if (!page) return std::unexpected(page.error().text);
    opened.push_back({url, page->status});
    static const std::regex kLink(R"re(id="deep-link" href="([^"]+)")re");
    std::smatch match;
    // The link is read from an HTML attribute, where & is written &amp;. Undoing that turns
    // "a=1&amp;b=2" into "a=1&b=2"; otherwise the second parameter would be named "amp;b".
    if (std::regex_search(page->body, match, kLink))
      deep_link = std::regex_replace(match[1].str(), std::regex("&amp;"), "&");
    return {};
  }

  struct Visit {
    std::string url;
    int status;
  };
  // In order of opening: in a test that signs in and out, entry 0 is the sign-in page and entry 1
  // the sign-out page.
  std::vector<Visit> opened;
  std::string deep_link;

 private:
  std::shared_ptr<http::HttpClient> http_;
};

class StandinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    process_ = new StandinProcess();
    auto ready = process_->wait_ready();
    if (ready) {
      endpoints_ = new json(std::move(*ready));
    } else {
      start_failure_ = new std::string(ready.error());
    }
  }
  static void TearDownTestSuite() {
    delete process_;
    delete endpoints_;
    delete start_failure_;
  }

  void SetUp() override {
    // The message after << is evaluated just when the assertion fails, so the null start_failure_
    // of a good start is not dereferenced.
    ASSERT_EQ(start_failure_, nullptr) << "the stand-in could not be started: " << *start_failure_;
    const json& e = *endpoints_;
    data_root_ = process_->dir() / ("app-data-" + std::to_string(++test_serial_));
    fs::create_directories(data_root_);

    // The program's own construction: the system's anchors plus the stand-in's CA, as a build with
    // TARVO_EXTRA_CA_FILE makes it.
    http_ = std::make_shared<http::CurlHttpClient>(http::CurlOptions{10s, 10s, std::nullopt},
                                                   e["ca_file"].get<std::string>());
    const std::string service = e["service"];
    const std::string moto = e["moto"];
    const json& cache = e["cmake_cache"];
    const s3::AwsTransport transport{.http = http_,
                                     .retry_policy = std::make_shared<s3::JitteredBackoff>(),
                                     .sleeper = system_sleeper(),
                                     .clock = system_clock()};
    const app_paths::AppPaths paths(data_root_);
    credentials_ = std::make_shared<ServiceCredentialRepository>(
        CredentialsFile(credentials_file_path(paths), testing::test_cipher()), http_,
        ServiceEndpoints{service, service, cache["TARVO_FORCE_UPDATE_HOST"].get<std::string>()}, system_clock(),
        os_version);
    internal_api_ = std::make_shared<ServiceInternalApiRepository>(http_, service, os_version);
    // Built before storage_, report_ and auth_, which all take this same provider, so they work
    // with one source of STS credentials.
    sts_ = std::make_shared<WebIdentityStsCredentialsProvider>(transport, moto,
                                                               cache["TARVO_STS_ROLE_ARN"].get<std::string>());
    storage_ = std::make_shared<S3StorageRepository>(
        sts_, transport,
        S3StorageSettings{.service_web_site = service, .s3_endpoint_pattern = moto, .metadata_retry_pause = 1s});
    report_ = std::make_shared<CloudWatchReportRepository>(sts_, transport, CloudWatchReportSettings{moto});
    browser_ = std::make_shared<SigningInBrowser>(http_);
    // The one fake among the parts given to AuthUsecase: nothing is downloaded by it, and its
    // events show what signing in asks of the downloads.
    download_ = std::make_shared<testing::FakeDownloadControl>();
    auth_ = std::make_shared<AuthUsecase>(credentials_, std::make_shared<FileSettingsRepository>(paths), storage_,
                                          download_, internal_api_, sts_, browser_, system_clock());
  }

  // The tray's sign-in, the browser, and the deep link that the page hands back.
  void sign_in() {
    // Meant for a fresh fixture: the count of one opened page below fails if a page was opened
    // earlier in the same test.
    ASSERT_TRUE(auth_->start_login());
    ASSERT_EQ(browser_->opened.size(), 1U);
    EXPECT_EQ(browser_->opened[0].status, 200);
    // The result has two layers, the outer for reading the link and the inner for a token being in
    // it, hence the double check and the double dereference.
    const auto id_token = deep_link_id_token(browser_->deep_link);
    ASSERT_TRUE(id_token && *id_token) << "no identity token in the page's link " << browser_->deep_link;
    const auto signed_in = auth_->login_usecase(**id_token, false);
    ASSERT_TRUE(signed_in) << signed_in.error().debug();
  }

  http::HttpResult get(const std::string& path) const {
    return http_->send({http::Method::Get, (*endpoints_)["service"].get<std::string>() + path});
  }

  // A CloudWatch Logs call to moto, signed with the seeding session.
  json logs_call(std::string_view action, const json& body) const {
    // Reads the log on moto directly, with the seeding session's keys instead of sts_, so the
    // check doesn't depend on the clients under test.
    const json& e = *endpoints_;
    const std::string moto = e["moto"];
    const std::string host = moto.substr(moto.find("//") + 2);
    // Serialised once, because the signature covers a hash of the body: the bytes signed and the
    // bytes sent must be the same.
    const std::string payload = body.dump();
    // The action travels in a header, not in the path: "GetLogEvents" is sent as
    // "Logs_20140328.GetLogEvents".
    const aws::RequestToSign request{.method = "POST",
                                     .host = host,
                                     .path = "/",
                                     .headers = {{"content-type", "application/x-amz-json-1.1"},
                                                 {"x-amz-target", "Logs_20140328." + std::string(action)}},
                                     .payload = payload};
    const json& session = e["moto_credentials"];
    const auto signed_request =
        aws::sign_request(request,
                          {session["access_key_id"].get<std::string>(), session["secret_access_key"].get<std::string>(),
                           session["session_token"].get<std::string>()},
                          {e["region"].get<std::string>(), "logs"}, std::chrono::system_clock::now());
    // Both sets are needed: the headers that were signed and those that the signing produced.
    http::Headers headers;
    for (const auto& [name, value] : request.headers) headers.push_back({name, value});
    for (const auto& [name, value] : signed_request.headers) headers.push_back({name, value});
    const auto answer = http_->send({http::Method::Post, moto + signed_request.target, headers, payload});
    // EXPECT, because an ASSERT can't be used in a function that returns a value. On failure the
    // caller gets a null json.
    EXPECT_TRUE(answer && answer->is_success()) << (answer ? answer->body : answer.error().text);
    return answer && answer->is_success() ? json::parse(answer->body) : json();
  }

  static inline StandinProcess* process_ = nullptr;
  static inline json* endpoints_ = nullptr;
  static inline std::string* start_failure_ = nullptr;
  static inline int test_serial_ = 0;

  fs::path data_root_;
  std::shared_ptr<http::HttpClient> http_;
  std::shared_ptr<ServiceCredentialRepository> credentials_;
  std::shared_ptr<ServiceInternalApiRepository> internal_api_;
  std::shared_ptr<WebIdentityStsCredentialsProvider> sts_;
  std::shared_ptr<S3StorageRepository> storage_;
  std::shared_ptr<CloudWatchReportRepository> report_;
  std::shared_ptr<SigningInBrowser> browser_;
  std::shared_ptr<testing::FakeDownloadControl> download_;
  std::shared_ptr<AuthUsecase> auth_;
};

TEST_F(StandinTest, SignsInRefreshesWithRotatingCodesAndSignsOut) {
  sign_in();
  const json& e = *endpoints_;
  EXPECT_EQ(credentials_->user_id_from_id_token(), e["user_id"].get<std::string>());
  // The user must be the first thing the download control is told.
  EXPECT_EQ(download_->events().front(), "set_user_id " + e["user_id"].get<std::string>());

  // Taken as a value before the refresh, since the old token code is replayed below.
  const auto before = credentials_->load_credential_info().value();
  ASSERT_TRUE(credentials_->refresh_token());
  const auto after = credentials_->load_credential_info().value();
  EXPECT_NE(after.token_code, before.token_code);
  EXPECT_NE(after.id_token, before.id_token);
  EXPECT_EQ(jwt_subject(*after.id_token), e["user_id"].get<std::string>());

  // A token code works once: the one the refresh used is refused afterwards.
  const auto replay =
      http_->send({http::Method::Post,
                   e["service"].get<std::string>() + "/refreshToken",
                   {{"Content-Type", "application/json"}},
                   json{{"idToken", *before.id_token}, {"nonce", "n"}, {"tokenCode", *before.token_code}}.dump()});
  // A refusal is still a completed transfer: `replay` holds a value and the 401 is in its status.
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->status, 401);
  // The refused replay must not have used up the current code, so the client can still refresh.
  ASSERT_TRUE(credentials_->refresh_token());

  ASSERT_TRUE(auth_->logout_usecase());
  ASSERT_EQ(browser_->opened.size(), 2U);
  EXPECT_EQ(browser_->opened[1].status, 200);
  EXPECT_FALSE(credentials_->is_logged_in());
  // is_logged_in looks at the client's side; this checks the service's, which must refuse a token
  // issued before the sign-out.
  EXPECT_EQ(internal_api_->get_bucket_info(*after.id_token).error(), ErrorKind::ErrUnlink);
}

TEST_F(StandinTest, RefusesATokenExchangeWithAnotherVerifier) {
  ASSERT_TRUE(auth_->start_login());
  const auto id_token = deep_link_id_token(browser_->deep_link);
  // Shows that the sign-in itself worked, so the refusal below comes from the verifier.
  ASSERT_TRUE(id_token && *id_token);
  // login_usecase takes no verifier, so the exchange is called directly, with one that differs
  // from what start_login prepared.
  const auto exchanged = credentials_->get_token_code(std::string(86, 'A'), **id_token);
  ASSERT_FALSE(exchanged);
  EXPECT_EQ(exchanged.error(), "HTTP error: 400 Bad Request");
}

TEST_F(StandinTest, ServesTheSeededPhotosThroughStsAndS3) {
  sign_in();
  const json& e = *endpoints_;
  const std::string user_id = e["user_id"];
  const std::string id_token = *credentials_->load_credential_info()->id_token;
  const auto bucket_info = internal_api_->get_bucket_info(id_token);
  ASSERT_TRUE(bucket_info) << bucket_info.error().debug();
  EXPECT_EQ(bucket_info->region, e["region"].get<std::string>());
  // Compares the client's whole parsed answer with the seeded one, not just the region.
  EXPECT_EQ(bucket_info_from_json(e["bucket_info"].dump()).value(), *bucket_info);

  const auto devices = storage_->list_devices(bucket_info->original.bucket, user_id, nullptr);
  ASSERT_TRUE(devices) << devices.error().debug();
  // Vectors compare in order, so the devices must also come back in this order.
  EXPECT_EQ(*devices, (std::vector<std::string>{"camera-01", "phone-02"}));

  std::map<std::string, json> seeded;
  for (const json& photo : e["seeded"]) seeded[photo["key"]] = photo;
  std::set<std::string> listed;
  for (const std::string& device : *devices) {
    const auto images = storage_->list_images(bucket_info->original.bucket, user_id, device, "", {}, nullptr);
    ASSERT_TRUE(images) << images.error().debug();
    for (const ImageObject& image : *images) {
      SCOPED_TRACE(image.key);
      listed.insert(image.key);
      // Checked before the lookup, because operator[] on the map would insert an empty entry for
      // an unknown key and so spoil the size comparison at the end.
      ASSERT_TRUE(seeded.contains(image.key));
      const json& photo = seeded[image.key];
      EXPECT_EQ(image.size, photo["size"].get<std::uint64_t>());

      const auto completed =
          storage_->retrieve_exif_metadata(bucket_info->exif.bucket, image, *bucket_info, nullptr, nullptr);
      ASSERT_TRUE(completed) << completed.error().debug();
      // A photo seeded without metadata is a valid case: the call succeeds and leaves the capture
      // time unset.
      EXPECT_EQ(completed->capture_time.has_value(), !photo["metadata"].is_null());
      if (!photo["metadata"].is_null()) {
        EXPECT_EQ(completed->matched_rules,
                  photo["metadata"]["sortation"]["matchedRules"].get<std::vector<std::string>>());
      }

      testing::BodyCollector body;
      const auto downloaded = storage_->download_object(image.bucket, *completed, body.writer(), nullptr);
      ASSERT_TRUE(downloaded) << downloaded.error().error.debug();
      // The hash is over the collected bytes, so a lost, repeated or reordered chunk fails here.
      EXPECT_EQ(digest::sha256_hex(body.bytes), photo["sha256"].get<std::string>());
      if (!photo["file_name"].is_null()) {
        EXPECT_EQ(choose_file_name(downloaded->metadata_file_name, *completed), photo["file_name"].get<std::string>());
      }

      if (photo.contains("variant")) {
        const auto head = storage_->head_object(photo["variant"]["bucket"], photo["variant"]["key"], nullptr);
        ASSERT_TRUE(head) << head.error().debug();
        EXPECT_EQ(*head, photo["variant"]["size"].get<std::int64_t>());
      }
    }
  }
  // Each listed key was found in `seeded` and a set holds no duplicates, so equal sizes mean that
  // both hold exactly the same keys.
  EXPECT_EQ(listed.size(), seeded.size());
  // A key outside ASCII must survive the listing and, in the loop above, the signed download
  // request byte for byte.
  EXPECT_TRUE(listed.contains("images/original/" + user_id + "/phone-02/20240612/18/京都の夕焼け.jpg"));
}

TEST_F(StandinTest, TakesTheUsageRecordAndRecordsTheCompletionNotice) {
  sign_in();
  const json& e = *endpoints_;
  const std::string id_token = *credentials_->load_credential_info()->id_token;
  const auto bucket_info = internal_api_->get_bucket_info(id_token).value();

  ASSERT_TRUE(report_->report_download_completion(id_token, std::chrono::system_clock::now() - 1min, 3, true));
  const json events = logs_call(
      "GetLogEvents", {{"logGroupName", e["usage_log"]["group"]}, {"logStreamName", e["usage_log"]["stream"]}});
  ASSERT_FALSE(events["events"].empty());
  // JSON text is nested in JSON text: the event's message is parsed to reach logEvents, and the
  // message of its first entry is parsed again to reach the record.
  const json record = json::parse(
      json::parse(events["events"].back()["message"].get<std::string>())["logEvents"][0]["message"].get<std::string>());
  // These are the 3 and the `true` given to report_download_completion above.
  EXPECT_EQ(record["DownloadSuccess"], 3);
  EXPECT_EQ(record["Information"], "expand");

  ASSERT_TRUE(internal_api_->send_download_completion_notice(bucket_info, id_token));
  const auto notices = get("/standin/notices");
  ASSERT_TRUE(notices && notices->status == 200);
  const json received = json::parse(notices->body);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back()["user_id"], e["user_id"]);
  EXPECT_EQ(received.back()["region_code"], "1");
  // The notices file and the web answer must hold the same list.
  EXPECT_EQ(json::parse(read_text(e["notices_file"].get<std::string>())), received);
}

TEST_F(StandinTest, ServesTheSiteFilesAndOffersAnUpdateWhenTold) {
  // No sign-in comes first: the site's files are served without one.
  const auto setting = storage_->get_global_setting();
  ASSERT_TRUE(setting) << setting.error().debug();
  EXPECT_EQ(setting->excluded_extensions, std::vector<std::string>{"mov"});

  const json& e = *endpoints_;
  const auto no_update = get("/conf/latest.json");
  ASSERT_TRUE(no_update);
  // As long as no manifest file exists, the answer is 204, meaning no update.
  EXPECT_EQ(no_update->status, 204);

  const fs::path manifest = e["update_manifest"].get<std::string>();
  const std::string offered = R"({"version":"9.0.0","platforms":{}})";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // request below.
  std::ofstream(manifest) << offered;
  std::ofstream(fs::path(e["releases_dir"].get<std::string>()) / "package.tar") << "package bytes";
  const auto update = get("/conf/latest.json");
  const auto package = get("/releases/package.tar");
  fs::remove(manifest);
  ASSERT_TRUE(update && package);
  EXPECT_EQ(update->body, offered);
  EXPECT_EQ(package->body, "package bytes");
}

}  // namespace
}  // namespace tarvo
