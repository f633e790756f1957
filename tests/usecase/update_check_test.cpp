/*
 * Runs the start-up update check and the check before a download against local servers, with real
 * signatures and a temporary installed copy of the program. A test sets the manifest and package
 * answers, makes a builder for an installed home and passes it with the manifest address to one or
 * both checks. It then compares the outcome, the log text, the requests the servers saw and the
 * program the installed command points at. Two further groups cover telling offline errors apart
 * and starting the installed version, and the last test builds an updater from the program's own
 * build settings.
 */
#include "usecase/update_check.hpp"

#include <gtest/gtest.h>

#include "config/build_settings.hpp"
#include "support/fake_http_server.hpp"
#include "support/installed_home.hpp"
#include "support/log_capture.hpp"
#include "support/release_signing.hpp"
#include "support/scripted_http_client.hpp"
#include "util/base64.hpp"

namespace tarvo::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::InstalledHome;
using testing::LogCapture;
using testing::ReleaseKey;
using testing::SignOptions;
using testing::TlsIdentity;

// The two checks log under different module names, so each can be captured apart from the other.
constexpr const char* kStartupLog = "app";
constexpr const char* kPreDownloadLog = "adapters::download_runtime_adapter";

// Values are pasted into the JSON without escaping, so they must not hold quotes or backslashes.
// The windows entry has its own address and signature, so picking the wrong platform could not
// lead to the test package.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
  return R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2026-12-01T00:00:00Z","platforms":{)" +
         R"("windows-x86_64":{"url":"https://example.invalid/setup.exe","signature":"c2ln"},)" +
         R"("linux-x86_64":{"url":")" + url + R"(","signature":")" + signature + R"("}}})";
}

// Both checks against the same manifest, each on its own installed copy of version 2.2.0.
class UpdateCheckTest : public ::testing::Test {
 protected:
  // The package limit is 256 * 1024 = 262144 bytes, the number the oversized case expects in its
  // error. A test may change the limits, but has to do so before it calls builder(), which reads
  // them.
  UpdateCheckTest() {
    limits_.manifest_total = 10s;
    limits_.package_total = 10s;
    limits_.package_max_bytes = 256 * 1024;
  }

  // Without a client of its own a test gets a real curl client that is given the test server's
  // certificate, so HTTPS to server_ works. The version passed as the running one is 2.2.0, which
  // decides what counts as newer in the manifests.
  UpdaterBuilder builder(const InstalledHome& installed, std::shared_ptr<http::HttpClient> http = nullptr) const {
    if (!http) http = std::make_shared<http::CurlHttpClient>(http::CurlOptions{10s, 10s, identity_.cert_file()});
    return UpdaterBuilder(UpdaterConfig{key_.public_key_base64(), "2.2.0", limits_, installed.home(), installed.executable_dir()},
                          std::move(http));
  }

  // This path and the one in package_url() must match the routes registered below, or the server
  // has no answer for them.
  std::string manifest_url() const { return server_.base_url() + "/conf/latest.json"; }
  std::string package_url() const { return server_.base_url() + "/releases/2.3.0.tar"; }

  // Tests call this again for each case in a loop and rely on the latest answer being the one
  // served. An empty body is left unset, so a 204 or a bare error status goes out without content.
  void answer_manifest(std::string body, int status = 200) {
    server_.route("GET", "/conf/latest.json", [body = std::move(body), status](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      if (!body.empty()) response.set_content(body, "application/json");
    });
  }
  // The bytes are served as given, so a test can serve something other than what it signed.
  void serve_package(std::string bytes) {
    server_.route("GET", "/releases/2.3.0.tar", [bytes = std::move(bytes)](const httplib::Request&, httplib::Response& response) {
      response.set_content(bytes, "application/x-tar");
    });
  }
  // sign() gives the signature as text, including the trusted comment, and the manifest carries
  // that whole text as Base64.
  std::string signature_of(const std::string& bytes, const SignOptions& options = {}) const {
    return base64::encode(key_.sign(bytes, options));
  }
  // Offers version 2.3.0 as `package`, signed as it comes.
  void offer_signed_package(const SignOptions& options = {}) {
    // The signature is made over the same package_ that is served next, so with default options
    // the offer verifies.
    answer_manifest(manifest("2.3.0", package_url(), signature_of(package_, options)));
    serve_package(package_);
  }

  // Manifest requests are recorded too, so the path is compared to count just the package
  // downloads.
  std::size_t package_requests() const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == "/releases/2.3.0.tar" ? 1 : 0;
    return count;
  }

  // server_ is built from identity_, so identity_ must stay declared before it.
  TlsIdentity identity_;
  FakeHttpServer server_{identity_};
  ReleaseKey key_;
  UpdateLimits limits_;
  std::string package_ = testing::make_package("#!/bin/sh\necho 2.3.0\n");
};

// An update needs both a higher version and a package for this platform. By semantic versioning
// 2.2.0-rc.1 comes before 2.2.0 and the +7 in 2.2.0+7 does not affect precedence, so neither is
// newer. The 9.0.0 manifest is newer but lists windows alone.
TEST_F(UpdateCheckTest, NothingNewerMeansUpToDateWithoutARecord) {
  struct Case {
    std::string name;
    int status;
    std::string body;
  };
  const std::string signature = signature_of(package_);
  const std::vector<Case> cases = {
      {"no content", 204, ""},
      {"same version", 200, manifest("2.2.0", package_url(), signature)},
      {"older version", 200, manifest("2.1.9", package_url(), signature)},
      {"pre-release of the running version", 200, manifest("2.2.0-rc.1", package_url(), signature)},
      {"build metadata only", 200, manifest("2.2.0+7", package_url(), signature)},
      {"no package for this platform", 200,
       R"({"version":"9.0.0","platforms":{"windows-x86_64":{"url":"https://example.invalid/a","signature":"c2ln"}}})"},
  };
  for (const auto& each : cases) {
    answer_manifest(each.body, each.status);
    const InstalledHome installed;
    const LogCapture startup_log(kStartupLog);
    const LogCapture download_log(kPreDownloadLog);
    auto startup = startup_update_check(builder(installed), manifest_url());
    ASSERT_TRUE(startup.has_value()) << each.name << ": " << startup.error();
    EXPECT_EQ(*startup, StartupUpdateOutcome::UpToDate) << each.name;
    auto before_download = update_before_download(builder(installed), manifest_url());
    ASSERT_TRUE(before_download.has_value()) << each.name << ": " << before_download.error();
    EXPECT_FALSE(*before_download) << each.name;
    // Being up to date is the normal case and must leave no record in either log.
    EXPECT_EQ(startup_log.text() + download_log.text(), "") << each.name;
    EXPECT_EQ(installed.command_target(), installed.executable_dir() / "zarorarodozevuv-tarvo") << each.name;
  }
  // Checked after the loop, so it covers both checks of every case: the decision is made from the
  // manifest alone.
  EXPECT_EQ(package_requests(), 0u);
}

// The parameter chooses the signature form: true signs the package prehashed, false signs it
// directly.
class UpdateInstallTest : public UpdateCheckTest, public ::testing::WithParamInterface<bool> {};

// Each check gets its own installed home, because the first installation already moves the command
// to the new program and would hide whether the second check did anything.
TEST_P(UpdateInstallTest, ANewerSignedVersionIsInstalledAndRunInstead) {
  SignOptions options;
  options.prehashed = GetParam();
  offer_signed_package(options);
  // Relative to the versions directory, where each version has a directory of its own. Installing
  // therefore adds a directory and repoints the command instead of overwriting the running
  // program.
  const fs::path new_program = fs::path("2.3.0") / "zarorarodozevuv-tarvo";

  const InstalledHome at_startup;
  const LogCapture startup_log(kStartupLog);
  auto startup = startup_update_check(builder(at_startup), manifest_url());
  ASSERT_TRUE(startup.has_value()) << startup.error();
  EXPECT_EQ(*startup, StartupUpdateOutcome::Installed);
  EXPECT_EQ(startup_log.text(), "info Update found: 2.3.0\ninfo Update installed on startup.\n");
  EXPECT_EQ(at_startup.command_target(), at_startup.versions_root() / new_program);
  EXPECT_TRUE(fs::exists(at_startup.executable_dir() / "zarorarodozevuv-tarvo"));  // the previous version stays

  const InstalledHome before_run;
  const LogCapture download_log(kPreDownloadLog);
  auto before_download = update_before_download(builder(before_run), manifest_url());
  ASSERT_TRUE(before_download.has_value()) << before_download.error();
  // True tells the caller that a new version was installed, whereas the up-to-date cases give
  // false without an error.
  EXPECT_TRUE(*before_download);
  EXPECT_EQ(download_log.text(), "info Update found before download start: 2.3.0\ninfo Update installed before download start.\n");
  EXPECT_EQ(before_run.command_target(), before_run.versions_root() / new_program);
}

INSTANTIATE_TEST_SUITE_P(SignatureForms, UpdateInstallTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Prehashed" : "Pure"; });

// Each case spoils one step between the manifest and the finished installation and leaves the
// others intact, so the expected text shows which check refused it. Whatever the step, the command
// must still point at the old program afterwards.
TEST_F(UpdateCheckTest, APackageThatDoesNotVerifyOrCannotBeFetchedSafelyIsNeverInstalled) {
  const ReleaseKey other_key;
  const std::string good_signature = signature_of(package_);
  // Changes the version inside the trusted comment after signing. "version:2.3.0" is 13 characters
  // long and is replaced by a text of equal length, so the package signature still fits and just
  // the signature over the comment fails.
  std::string altered_comment = key_.sign(package_);
  altered_comment.replace(altered_comment.find("version:2.3.0"), 13, "version:2.3.1");
  // A genuine signature by the right key, but its comment names 2.2.5 while the manifest offers
  // 2.3.0. This stops an old signed package from being passed off as the new version.
  SignOptions older_release;
  older_release.trusted_comment = "timestamp:1600000000\tfile:package.tar\tversion:2.2.5";
  // Built without a TLS identity, so its address is plain http. It would serve the correct
  // package, which means only the refusal of http keeps the download from succeeding.
  FakeHttpServer plain_server;
  plain_server.route("GET", "/releases/2.3.0.tar", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(package_, "application/x-tar");
  });
  // The first address is https and passes the address check, so this case reaches the handling of
  // the redirect itself.
  server_.route("GET", "/releases/moved.tar", [&plain_server](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(plain_server.base_url() + "/releases/2.3.0.tar");
  });
  // The script alone is 300 * 1024 = 307200 bytes, over the 262144 allowed. It is signed
  // correctly, so size is the one reason to refuse it.
  const std::string oversized = testing::make_package(std::string(300 * 1024, '#'));
  // Also signed correctly, but it exits with 1 and prints no version, so it fails when the new
  // program is tried out before the command is switched.
  const std::string broken = testing::make_package("#!/bin/sh\nexit 1\n");

  struct Case {
    std::string name;
    std::string url;
    std::string signature;
    std::string served;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"bad signature", package_url(), good_signature, package_ + "x", "the signature does not match the package"},
      {"wrong key id", package_url(), base64::encode(other_key.sign(package_)), package_, "the signature was made with key"},
      {"altered trusted comment", package_url(), base64::encode(altered_comment), package_,
       "the trusted comment does not match its signature"},
      {"truncated Base64", package_url(), good_signature.substr(0, good_signature.size() - 6), package_,
       "the package signature is not valid Base64"},
      {"older release replayed", package_url(), signature_of(package_, older_release), package_,
       "the package is not signed as version 2.3.0"},
      {"http package address", plain_server.base_url() + "/releases/2.3.0.tar", good_signature, package_,
       "the package address is not https"},
      {"redirect to http", server_.base_url() + "/releases/moved.tar", good_signature, package_, "the package request failed"},
      {"missing package", server_.base_url() + "/releases/none.tar", good_signature, package_,
       "the package request was answered 404 Not Found"},
      {"oversized package", package_url(), signature_of(oversized), oversized, "the package is larger than 262144 bytes"},
      {"signed program that does not start", package_url(), signature_of(broken), broken,
       "the package cannot be installed: the new program does not report version 2.3.0"},
  };
  for (const auto& each : cases) {
    // Manifest and served bytes are set separately, since some cases keep a good signature and
    // serve a changed package.
    answer_manifest(manifest("2.3.0", each.url, each.signature));
    serve_package(each.served);
    const InstalledHome installed;
    const LogCapture startup_log(kStartupLog);
    auto startup = startup_update_check(builder(installed), manifest_url());
    ASSERT_FALSE(startup.has_value()) << each.name;
    EXPECT_TRUE(startup.error().starts_with("download and install failed: ")) << each.name << ": " << startup.error();
    EXPECT_NE(startup.error().find(each.expected), std::string::npos) << each.name << ": " << startup.error();
    // The offer is logged before the download begins, and no installed record may follow it.
    EXPECT_EQ(startup_log.text(), "info Update found: 2.3.0\n") << each.name;

    auto before_download = update_before_download(builder(installed), manifest_url());
    ASSERT_FALSE(before_download.has_value()) << each.name;
    EXPECT_TRUE(before_download.error().starts_with("download and install failed before download: ")) << before_download.error();

    EXPECT_EQ(installed.command_target(), installed.executable_dir() / "zarorarodozevuv-tarvo") << each.name;
    // One entry is left, so a refused package leaves no partial version directory or temporary
    // file behind in the versions directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(installed.versions_root()), fs::directory_iterator()), 1) << each.name;
  }
  EXPECT_EQ(plain_server.request_count(), 0u);  // neither the http address nor the redirect was followed
}

// An answer that arrives but cannot be used is an error for both checks, unlike a missing network,
// which the start-up check tolerates.
TEST_F(UpdateCheckTest, AManifestThatCannotBeReadStopsStartUpAndTheRun) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string expected;
  };
  // Both large bodies are 70 * 1024 = 71680 bytes, over the limit of 65536. The first is blanks
  // before an otherwise harmless {}, so its size is what fails. With the 404 the size is reported
  // instead of the status. The bytes C0 AF are an overlong form that UTF-8 forbids. The version
  // "dns" makes sure that words in the manifest are not taken for a network failure.
  const std::vector<Case> cases = {
      {"not found", 404, "", "the manifest request was answered 404 Not Found"},
      {"server error", 500, "", "the manifest request was answered 500 Internal Server Error"},
      {"bad JSON", 200, R"({"version":"2.3.0",)", "the manifest cannot be read: "},
      {"no version", 200, R"({"platforms":{}})", "the manifest cannot be read: missing field `version`"},
      {"bad version", 200, R"({"version":"2.3","platforms":{}})", "the manifest cannot be read: invalid version \"2.3\""},
      {"version that reads as offline", 200, R"({"version":"dns","platforms":{}})",
       "the manifest cannot be read: invalid version \"dns\""},
      {"invalid UTF-8 in a string", 200, "{\"version\":\"2.3.0\",\"notes\":\"\xC0\xAF\",\"platforms\":{}}",
       "the manifest cannot be read: invalid unicode code point"},
      {"platform given twice", 200,
       R"({"version":"2.3.0","platforms":{"linux-x86_64":{"url":"https://a","signature":"b"},"linux-x86_64":{"url":"https://c","signature":"d"}}})",
       "the manifest cannot be read: duplicate field `linux-x86_64`"},
      {"no signature", 200, R"({"version":"2.3.0","platforms":{"linux-x86_64":{"url":"https://a"}}})",
       "the manifest cannot be read: missing field `signature`"},
      {"oversized manifest", 200, std::string(70 * 1024, ' ') + "{}", "the manifest is larger than 65536 bytes"},
      {"error answer with an oversized body", 404, std::string(70 * 1024, 'x'),
       "the manifest request failed: the answer's body is larger than 65536 bytes"},
  };
  for (const auto& each : cases) {
    answer_manifest(each.body, each.status);
    const InstalledHome installed;
    const LogCapture startup_log(kStartupLog);
    auto startup = startup_update_check(builder(installed), manifest_url());
    ASSERT_FALSE(startup.has_value()) << each.name;
    // Compared as a prefix, since for the bad JSON case the parser's own detail follows the
    // expected text.
    EXPECT_TRUE(startup.error().starts_with("check update failed: " + each.expected)) << each.name << ": " << startup.error();
    // Nothing is logged because no offer was ever read; the failure is carried by the returned
    // error.
    EXPECT_EQ(startup_log.text(), "") << each.name;
    auto before_download = update_before_download(builder(installed), manifest_url());
    ASSERT_FALSE(before_download.has_value()) << each.name;
    EXPECT_TRUE(before_download.error().starts_with("check update failed before download: " + each.expected))
        << each.name << ": " << before_download.error();
  }
}

// The same failures are judged differently: at start-up the program can go on with the version it
// has, so the check is skipped with a warning, but before a download it ends in an error.
TEST_F(UpdateCheckTest, NoNetworkSkipsTheStartUpCheckButStopsTheRun) {
  testing::RawTcpServer silent(testing::RawTcpServer::never_answer());
  // Has to come before the builder() calls in the loop; with the fixture's 10 s both checks would
  // sit that long on the silent server.
  limits_.manifest_total = 300ms;  // the silent server is given up on quickly
  struct Case {
    std::string name;
    std::string address;
    std::shared_ptr<http::HttpClient> http;
  };
  auto unresolvable = std::make_shared<testing::ScriptedHttpClient>();
  // One scripted failure for each of the two checks, which share this client.
  unresolvable->then_fail(http::FailureClass::Resolve, "Could not resolve host: updates.example");
  unresolvable->then_fail(http::FailureClass::Resolve, "Could not resolve host: updates.example");
  // The three cases reach the three kinds of offline failure: a refused connection, a timeout and
  // a failed name lookup. A null client makes builder() use the real curl client.
  const std::vector<Case> cases = {
      {"closed port", "https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/conf/latest.json", nullptr},
      {"silent server", "https://127.0.0.1:" + std::to_string(silent.port()) + "/conf/latest.json", nullptr},
      {"name not resolved", "https://updates.example/conf/latest.json", unresolvable},
  };
  for (const auto& each : cases) {
    const InstalledHome installed;
    const LogCapture startup_log(kStartupLog);
    auto startup = startup_update_check(builder(installed, each.http), each.address);
    ASSERT_TRUE(startup.has_value()) << each.name << ": " << startup.error();
    EXPECT_EQ(*startup, StartupUpdateOutcome::SkippedOffline) << each.name;
    EXPECT_TRUE(startup_log.text().starts_with("warning startup update check skipped due to offline/network error: the manifest request failed: "))
        << each.name << ": " << startup_log.text();
    auto before_download = update_before_download(builder(installed, each.http), each.address);
    ASSERT_FALSE(before_download.has_value()) << each.name;
    EXPECT_TRUE(before_download.error().starts_with("check update failed before download: the manifest request failed: "))
        << each.name << ": " << before_download.error();
  }
}

// Covers faults found while the updater is being set up, before anything goes over the network.
// The second half does the same for a public key that cannot be used.
TEST_F(UpdateCheckTest, AnUpdateAddressThatIsNotHttpsIsRefusedBeforeAnyRequest) {
  const InstalledHome installed;
  FakeHttpServer plain_server;
  struct Case {
    std::string address;
    std::string startup_error;
    std::string download_error;
  };
  // The first address is relative and fails to parse as an absolute one. The second parses but is
  // http, so it gets as far as being set as the endpoint, and the message prefix differs
  // accordingly.
  const std::vector<Case> cases = {
      {"conf/latest.json", "invalid update endpoint: ", "invalid update endpoint before download: "},
      {plain_server.base_url() + "/conf/latest.json", "set updater endpoint failed: the endpoint http://127.0.0.1:",
       "set updater endpoint failed before download: the endpoint http://127.0.0.1:"},
  };
  for (const auto& each : cases) {
    // installed is shared by the cases, which is fine here because no check gets far enough to
    // change it.
    auto startup = startup_update_check(builder(installed), each.address);
    ASSERT_FALSE(startup.has_value()) << each.address;
    EXPECT_TRUE(startup.error().starts_with(each.startup_error)) << startup.error();
    auto before_download = update_before_download(builder(installed), each.address);
    ASSERT_FALSE(before_download.has_value()) << each.address;
    EXPECT_TRUE(before_download.error().starts_with(each.download_error)) << before_download.error();
  }
  EXPECT_EQ(plain_server.request_count(), 0u);

  // The endpoint is a good https address this time, so the key is what stops the build, and the
  // request count of server_ shows that the manifest was not asked for.
  const UpdaterBuilder broken_key(UpdaterConfig{"bm90IGEga2V5", "2.2.0", limits_, installed.home(), installed.executable_dir()},
                                  std::make_shared<http::CurlHttpClient>());
  auto startup = startup_update_check(broken_key, manifest_url());
  ASSERT_FALSE(startup.has_value());
  EXPECT_EQ(startup.error(), "build updater failed: the public key is not a minisign public-key file");
  EXPECT_EQ(server_.request_count(), 0u);
}

// A program that runs from outside the installed layout has nothing the updater could switch over.
// It still reads the manifest and logs the offer, but returns the same results as when nothing is
// newer, so the caller carries on.
TEST_F(UpdateCheckTest, ACopyThatCannotUpdateItselfReportsTheOfferAndGoesOn) {
  offer_signed_package();
  const InstalledHome installed;
  // A directory that exists, but not the one the installed command points into.
  const fs::path elsewhere = installed.home() / "opt" / "tarvo";
  fs::create_directories(elsewhere);
  // Built by hand instead of through builder(), which would pass the installed program's
  // directory. The certificate is still needed because the manifest really is fetched.
  const UpdaterBuilder not_installed(UpdaterConfig{key_.public_key_base64(), "2.2.0", limits_, installed.home(), elsewhere},
                                     std::make_shared<http::CurlHttpClient>(http::CurlOptions{10s, 10s, identity_.cert_file()}));
  const LogCapture startup_log(kStartupLog);
  auto startup = startup_update_check(not_installed, manifest_url());
  ASSERT_TRUE(startup.has_value()) << startup.error();
  EXPECT_EQ(*startup, StartupUpdateOutcome::UpToDate);
  EXPECT_TRUE(startup_log.text().starts_with(
      "info Update found: 2.3.0\nwarning Update 2.3.0 is offered, but this copy of the program cannot install it: "))
      << startup_log.text();
  auto before_download = update_before_download(not_installed, manifest_url());
  ASSERT_TRUE(before_download.has_value()) << before_download.error();
  EXPECT_FALSE(*before_download);
  // Whether the copy can be updated is settled before the download, so no package is fetched in
  // vain.
  EXPECT_EQ(package_requests(), 0u);
}

// Only the resolve, connect and timeout classes count as offline. The text is ignored: "DNS lookup
// failed" with class Other is not offline, while "whatever" with class Connect is. Otherwise a
// server could have its answer treated as a missing network just by the words in it.
TEST(IsOfflineError, DecidesByTheTransportFailureClassOnly) {
  struct Case {
    std::string name;
    UpdaterError error;
    bool offline;
  };
  const std::vector<Case> cases = {
      {"resolve class", {"whatever", http::FailureClass::Resolve}, true},
      {"connect class", {"whatever", http::FailureClass::Connect}, true},
      {"timeout class", {"whatever", http::FailureClass::Timeout}, true},
      {"tls class", {"SSL certificate problem: self-signed certificate", http::FailureClass::Tls}, false},
      {"cut body", {"transfer closed with 10 bytes remaining", http::FailureClass::BodyCut}, false},
      {"other class with offline words", {"DNS lookup failed: network is unreachable", http::FailureClass::Other}, false},
      // Texts without a transport failure come from the server's answer or from reading it.
      {"offline words in a text", {"Connection Refused, no internet", std::nullopt}, false},
      {"manifest version dns", {"the manifest cannot be read: invalid version \"dns\"", std::nullopt}, false},
      {"status", {"the manifest request was answered 404 Not Found", std::nullopt}, false},
  };
  for (const auto& each : cases) EXPECT_EQ(is_offline_error(each.error), each.offline) << each.name;
}

// Both attempts fail in this test, so it sees the whole fallback: first the command under the home
// directory, then the previous program.
TEST(RunInstalledVersion, RunsTheCommandElseThePreviousProgram) {
  struct RecordingReplacer final : platform::ProcessReplacer {
    // Records the attempt and fails it. A real replacement does not return on success, so a
    // failure is the case in which the caller goes on to the next program.
    TextResult<void> replace_process(const fs::path& program, const std::vector<std::string>& arguments) override {
      calls.emplace_back(program, arguments);
      return std::unexpected("cannot run " + program.string());
    }
    std::vector<std::pair<fs::path, std::vector<std::string>>> calls;
  } replacer;
  const fs::path previous = "/home/user/.local/lib/zarorarodozevuv-tarvo/2.2.0/zarorarodozevuv-tarvo";
  const auto result = run_installed_version(replacer, "/home/user", {"--flag"}, previous);
  // Both reasons are kept, in the order of the attempts and joined by "; ".
  EXPECT_EQ(result.error(), "cannot run /home/user/.local/bin/zarorarodozevuv-tarvo; cannot run " + previous.string());
  const fs::path command = "/home/user/.local/bin/zarorarodozevuv-tarvo";
  ASSERT_EQ(replacer.calls.size(), 2u);
  EXPECT_EQ(replacer.calls[0].first, command);
  // The argument list starts with the path of the program being run, as is usual for argv, so it
  // differs between the two attempts while "--flag" is passed on unchanged.
  EXPECT_EQ(replacer.calls[0].second, (std::vector<std::string>{command.string(), "--flag"}));
  EXPECT_EQ(replacer.calls[1].first, previous);
  EXPECT_EQ(replacer.calls[1].second, (std::vector<std::string>{previous.string(), "--flag"}));
}

// The released program's updater: the committed public key and version must be usable, and the
// update address must be https.
TEST(ProgramUpdater, TheBuildSettingsMakeAWorkingUpdater) {
  // With both arguments empty the updater can still be built; what is missing shows up later, when
  // install_layout() is asked for.
  UpdaterBuilder builder = program_updater_builder(std::nullopt, std::nullopt);
  auto endpoint = url::parse_absolute(build_settings::kUpdaterEndpoint);
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
  EXPECT_TRUE(endpoint->text.ends_with("/conf/latest.json")) << endpoint->text;
  // Setting the endpoint refuses an address that is not https, so success here also proves the
  // scheme of the configured one.
  ASSERT_TRUE(builder.set_endpoint(*endpoint).has_value());
  auto updater = builder.build();
  // The public key is parsed during build(), so an unusable key in the build settings would fail
  // at this point.
  ASSERT_TRUE(updater.has_value()) << updater.error().text;
  EXPECT_EQ((*updater)->install_layout().error(), "the location of the running program is unknown");
}

}  // namespace
}  // namespace tarvo::update
