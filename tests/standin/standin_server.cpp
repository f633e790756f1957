// tarvo-standin: a local stand-in for the cloud service's web API and web site, for the
// whole-program tests and the demo. It serves HTTPS on one fixed loopback port (the program's
// endpoints are build settings, so the port cannot move between runs) and behaves as the service
// does towards the program: a browser sign-in page that hands back an identity token through the
// program's URL scheme, the PKCE-checked token exchange, refreshes with rotating token codes,
// sign-out, the storage location, the completion notice, the global settings and the update
// manifest. It records what it received; /standin/... answers the tests.
//
//   tarvo-standin --port N --cert FILE --key FILE --world FILE --site-dir DIR
//                 [--token-lifetime SECONDS] [--notices-file FILE]
//
// --world: {"user_id": .., "bucket_info": {..}, "global_setting": {..}}, written by the seeding
// step. --site-dir: conf/latest.json there is the offered update (204 while it is absent);
// releases/<name> are served as the packages it names.
#include <fmt/format.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/base64.hpp"
#include "util/digest.hpp"
#include "util/url.hpp"
#include "util/xml_escape.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kScheme = "zarorarodozevuv.tarvo";
constexpr std::string_view kClient = "pc_2.2";

struct Options {
  int port = 0;
  std::string cert_file;
  std::string key_file;
  fs::path world_file;
  fs::path site_dir;
  std::int64_t token_lifetime_seconds = 3600;
  std::optional<fs::path> notices_file;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "tarvo-standin: " << problem
            << "\nusage: tarvo-standin --port N --cert FILE --key FILE --world FILE --site-dir DIR"
               " [--token-lifetime SECONDS] [--notices-file FILE]\n";
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) usage("missing value after " + name);
    const std::string value = argv[++i];
    if (name == "--port") {
      options.port = std::atoi(value.c_str());
    } else if (name == "--cert") {
      options.cert_file = value;
    } else if (name == "--key") {
      options.key_file = value;
    } else if (name == "--world") {
      options.world_file = value;
    } else if (name == "--site-dir") {
      options.site_dir = value;
    } else if (name == "--token-lifetime") {
      options.token_lifetime_seconds = std::atoll(value.c_str());
    } else if (name == "--notices-file") {
      options.notices_file = value;
    } else {
      usage("unknown option " + name);
    }
  }
  if (options.port <= 0 || options.port > 65535) usage("--port must be a port number");
  if (options.cert_file.empty() || options.key_file.empty()) usage("--cert and --key are required");
  if (options.world_file.empty() || options.site_dir.empty()) usage("--world and --site-dir are required");
  if (options.token_lifetime_seconds <= 0) usage("--token-lifetime must be positive");
  return options;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void answer_json(httplib::Response& response, const json& body, int status = 200) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& response, int status, std::string_view reason) {
  response.status = status;
  response.set_content(json{{"message", reason}}.dump(), "application/json");
}

// The service's side of the sign-in: the identity tokens it issued (with the PKCE challenge of
// the sign-in page that issued them) and the one current token code of the sign-in. Every answer
// also lands in the record that the tests read.
class Service {
 public:
  Service(Options options, json world) : options_(std::move(options)), world_(std::move(world)) {}

  void install(httplib::Server& server) {
    server.Get("/getLogin", [this](const auto& request, auto& response) { get_login(request, response); });
    server.Post("/getTokenCode", [this](const auto& request, auto& response) { get_token_code(request, response); });
    server.Post("/refreshToken", [this](const auto& request, auto& response) { refresh_token(request, response); });
    server.Get("/logout", [this](const auto& request, auto& response) { logout(request, response); });
    server.Get("/getBucketInfo", [this](const auto& request, auto& response) { get_bucket_info(request, response); });
    server.Post("/vo/downloadCompletionNotice",
                [this](const auto& request, auto& response) { completion_notice(request, response); });
    server.Get("/conf/settings.json",
               [this](const auto&, auto& response) { answer_json(response, world_.at("global_setting")); });
    server.Get("/conf/latest.json", [this](const auto&, auto& response) { latest(response); });
    server.Get(R"(/releases/([A-Za-z0-9._-]+))",
               [this](const auto& request, auto& response) { release(request, response); });
    server.Get("/standin/notices", [this](const auto&, auto& response) {
      std::lock_guard lock(mutex_);
      answer_json(response, notices_);
    });
    server.Get("/standin/requests", [this](const auto&, auto& response) {
      std::lock_guard lock(mutex_);
      answer_json(response, requests_);
    });
    server.Get("/standin/sign-in-link", [this](const auto&, auto& response) {
      std::lock_guard lock(mutex_);
      if (last_deep_link_.empty()) return refuse(response, 404, "no sign-in page was shown yet");
      response.set_content(last_deep_link_, "text/plain");
    });
    server.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
      std::lock_guard lock(mutex_);
      requests_.push_back({{"method", request.method}, {"path", request.path}, {"status", response.status}});
      // Paths only: queries and bodies carry tokens.
      std::cout << request.method << ' ' << request.path << ' ' << response.status << std::endl;
    });
  }

 private:
  struct IssuedToken {
    std::string code_challenge;
    std::int64_t exp = 0;
  };

  std::string user_id() const { return world_.at("user_id").get<std::string>(); }

  // Caller holds mutex_.
  // The service's claims `sub` and `exp`, and a serial that keeps two tokens of one second apart; no
  // nonce claim, which the service's tokens need not carry.
  std::string issue_id_token(const std::string& code_challenge) {
    const std::int64_t now = unix_now();
    const json payload = {{"sub", user_id()},
                          {"exp", now + options_.token_lifetime_seconds},
                          {"jti", ++token_serial_}};
    const std::string token = tarvo::base64::encode_url_no_pad(R"({"alg":"none","typ":"JWT"})") + "." +
                              tarvo::base64::encode_url_no_pad(payload.dump()) + "." +
                              tarvo::base64::encode_url_no_pad("stand-in");
    issued_[token] = {code_challenge, now + options_.token_lifetime_seconds};
    return token;
  }

  // Caller holds mutex_.
  std::string rotate_token_code() {
    token_code_ = tarvo::digest::uuid_v4();
    return *token_code_;
  }

  // Caller holds mutex_. An identity token this service issued, unexpired, of a sign-in that has
  // not ended.
  bool accepts_identity(const std::string& token) const {
    const auto found = issued_.find(token);
    return found != issued_.end() && found->second.exp > unix_now() && token_code_.has_value();
  }

  void get_login(const httplib::Request& request, httplib::Response& response) {
    for (const char* name :
         {"appRedirectUrl", "nonce", "codeChallenge", "zelkClient", "view", "osType", "osVersion", "appVersion"}) {
      if (!request.has_param(name)) return refuse(response, 400, fmt::format("missing {}", name));
    }
    const std::string challenge = request.get_param_value("codeChallenge");
    if (challenge.size() != 43 || request.get_param_value("zelkClient") != kClient) {
      return refuse(response, 400, "bad codeChallenge or zelkClient");
    }
    std::string link;
    {
      std::lock_guard lock(mutex_);
      link = fmt::format("{}://login?idToken={}", kScheme,
                         tarvo::url::form_encode(issue_id_token(challenge)));
      last_deep_link_ = link;
    }
    const std::string escaped = tarvo::xml_escape_text(link);
    response.set_content(fmt::format(R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Stand-in sign-in</title></head>
<body>
<h1>Signed in as {}</h1>
<p><a id="deep-link" href="{}">Open the downloader</a></p>
<script>window.location.href = document.getElementById("deep-link").href;</script>
</body></html>
)",
                                     tarvo::xml_escape_text(user_id()), escaped),
                         "text/html; charset=utf-8");
  }

  void get_token_code(const httplib::Request& request, httplib::Response& response) {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("codeVerifier") || !body["codeVerifier"].is_string()) {
      return refuse(response, 400, "codeVerifier missing");
    }
    if (request.get_header_value("zelkclient") != kClient) return refuse(response, 400, "bad zelkclient");
    const std::string verifier = body["codeVerifier"].get<std::string>();
    const std::string challenge =
        tarvo::base64::encode_url_no_pad(tarvo::digest::as_bytes(tarvo::digest::sha256(verifier)));
    std::lock_guard lock(mutex_);
    const auto found = issued_.find(request.get_header_value("userid"));
    if (found == issued_.end()) return refuse(response, 404, "unknown identity token");
    if (found->second.code_challenge != challenge) return refuse(response, 400, "code verifier does not match");
    answer_json(response, {{"tokenCode", rotate_token_code()}});
  }

  void refresh_token(const httplib::Request& request, httplib::Response& response) {
    const json body = json::parse(request.body, nullptr, false);
    for (const char* name : {"idToken", "nonce", "tokenCode"}) {
      if (!body.is_object() || !body.contains(name) || !body[name].is_string()) {
        return refuse(response, 400, fmt::format("{} missing", name));
      }
    }
    std::lock_guard lock(mutex_);
    // An expired identity token still identifies the sign-in; the token code proves it, once.
    if (!issued_.contains(body["idToken"].get<std::string>()) || token_code_ != body["tokenCode"].get<std::string>()) {
      return refuse(response, 401, "sign-in unknown or token code already used");
    }
    const std::string nonce = body["nonce"].get<std::string>();
    const std::string id_token = issue_id_token(issued_[body["idToken"].get<std::string>()].code_challenge);
    answer_json(response, {{"idToken", id_token}, {"tokenCode", rotate_token_code()}, {"nonce", nonce}});
  }

  void logout(const httplib::Request& request, httplib::Response& response) {
    if (!request.has_param("appRedirectUrl")) return refuse(response, 400, "missing appRedirectUrl");
    {
      std::lock_guard lock(mutex_);
      token_code_.reset();
    }
    response.set_content(
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Signed out</title></head>"
        "<body><h1>Signed out</h1></body></html>\n",
        "text/html; charset=utf-8");
  }

  void get_bucket_info(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    if (!accepts_identity(request.get_header_value("userid"))) return refuse(response, 401, "not signed in");
    answer_json(response, world_.at("bucket_info"));
  }

  void completion_notice(const httplib::Request& request, httplib::Response& response) {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("idToken") || !body["idToken"].is_string()) {
      return refuse(response, 400, "idToken missing");
    }
    std::lock_guard lock(mutex_);
    if (!accepts_identity(body["idToken"].get<std::string>())) return refuse(response, 401, "not signed in");
    notices_.push_back({{"user_id", user_id()},
                        {"region_code", request.get_header_value("X-Zelk-User-Region")},
                        {"user_agent", request.get_header_value("User-Agent")},
                        {"received_at", unix_now()}});
    if (options_.notices_file) {
      // Written whole and renamed, so that a reader never sees half a file.
      const fs::path partial = options_.notices_file->string() + ".part";
      std::ofstream(partial) << notices_.dump(2) << '\n';
      fs::rename(partial, *options_.notices_file);
    }
    response.set_content("{}", "application/json");
  }

  void latest(httplib::Response& response) {
    const auto manifest = read_file(options_.site_dir / "conf" / "latest.json");
    if (!manifest) {
      response.status = 204;
      return;
    }
    response.set_content(*manifest, "application/json");
  }

  void release(const httplib::Request& request, httplib::Response& response) {
    const std::string name = request.matches[1];
    if (name.starts_with('.')) return refuse(response, 404, "no such package");
    const auto package = read_file(options_.site_dir / "releases" / name);
    if (!package) return refuse(response, 404, "no such package");
    response.set_content(*package, "application/octet-stream");
  }

  const Options options_;
  const json world_;
  std::mutex mutex_;
  std::map<std::string, IssuedToken> issued_;
  std::optional<std::string> token_code_;
  std::int64_t token_serial_ = 0;
  std::string last_deep_link_;
  json notices_ = json::array();
  json requests_ = json::array();
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const auto world_text = read_file(options.world_file);
  if (!world_text) usage("cannot read " + options.world_file.string());
  json world = json::parse(*world_text, nullptr, false);
  if (!world.is_object() || !world.contains("user_id") || !world.contains("bucket_info") ||
      !world.contains("global_setting")) {
    usage(options.world_file.string() + " lacks user_id, bucket_info or global_setting");
  }

  // SIGINT and SIGTERM stop the server from a thread of their own.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::SSLServer server(options.cert_file.c_str(), options.key_file.c_str());
  if (!server.is_valid()) usage("cannot use the certificate " + options.cert_file + " and key " + options.key_file);
  Service service(options, std::move(world));
  service.install(server);
  if (!server.bind_to_port("127.0.0.1", options.port)) {
    std::cerr << "tarvo-standin: cannot listen on 127.0.0.1:" << options.port << " (is the port taken?)\n";
    return 3;
  }
  std::thread stopper([&server, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    server.stop();
  });
  std::cout << "tarvo-standin: serving https://127.0.0.1:" << options.port << std::endl;
  const bool served = server.listen_after_bind();
  if (stopper.joinable()) {
    // listen_after_bind also returns when the server fails; wake the stopper then.
    if (served) {
      stopper.join();
    } else {
      pthread_kill(stopper.native_handle(), SIGTERM);
      stopper.join();
    }
  }
  return served ? 0 : 1;
}
