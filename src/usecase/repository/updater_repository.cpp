/*
 * Looks for a newer version of the program in a manifest fetched over https, then downloads,
 * verifies and installs the package it offers. UpdaterBuilder checks the endpoint, the public key
 * and the current version, so the repository it builds works with parsed values. check() turns the
 * manifest into an offer, which the caller hands to download_and_install() together with an
 * install layout. The package streams into an unnamed file, is mapped, and reaches install_version
 * only after its signature and the version in the signed comment match.
 */
#include "usecase/repository/updater_repository.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "util/ascii.hpp"
#include "util/base64.hpp"
#include "util/minisign.hpp"
#include "util/posix_io.hpp"
#include "util/semver.hpp"
#include "util/strict_json.hpp"
#include "util/unique_fd.hpp"

namespace tarvo::update {
namespace {

namespace fs = std::filesystem;

UpdaterError plain_error(std::string text) { return UpdaterError{std::move(text), std::nullopt}; }

bool is_https(const url::ParsedUrl& address) { return ascii::to_lower(address.text).starts_with("https://"); }

// One GET, https redirects only (the request's scheme is https). A 2xx body goes to `sink`, which
// stops the transfer by returning false; any other answer's body is capped by `error_body_cap`.
[[nodiscard]] UpdaterResult<http::Response> fetch(http::HttpClient& http, const std::string& address,
                                                  std::chrono::milliseconds total, std::size_t error_body_cap,
                                                  std::string_view what, const http::BodySink& sink) {
  http::Request request(http::Method::Get, address);
  request.total_timeout = total;
  request.follow_redirects = true;
  request.max_body_bytes = error_body_cap;
  auto answer = http.send_streaming(request, sink);
  if (!answer) {
    return std::unexpected(UpdaterError{fmt::format("the {} request failed: {}", what, answer.error().text),
                                        answer.error().failure_class});
  }
  // A 204 is let through for the callers to judge: check() takes it as no update,
  // download_and_install() as an error.
  if (answer->status != 204 && !answer->is_success()) {
    return std::unexpected(plain_error(fmt::format("the {} request was answered {}", what, http::status_text(answer->status))));
  }
  return std::move(*answer);
}

// The package as it arrives, in a file that only this process reaches (unlinked from the start),
// then mapped read-only: verifying and unpacking read it in place, so memory never holds a copy.
class PackageFile {
 public:
  [[nodiscard]] static TextResult<PackageFile> create_in(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // EISDIR is what a kernel without O_TMPFILE answers, since it sees a directory opened for
    // writing.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
      // A file system without unnamed files: a private name, removed at once.
      std::string name = (folder / ".incoming-package-XXXXXX").string();
      // The call writes the chosen suffix into name, so the unlink that follows names the file
      // just made; the open descriptor keeps its content alive.
      fd = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd >= 0) ::unlink(name.c_str());
    }
    // errno still belongs to the open that failed last, as unlink runs only after a success.
    if (fd < 0) {
      return std::unexpected(fmt::format("cannot create a file in {}: {}", folder.string(), posix_io::last_error().message()));
    }
    return PackageFile(UniqueFd(fd));
  }
  // The source gives up its mapping, otherwise both destructors would unmap the same pages.
  PackageFile(PackageFile&& other) noexcept
      : fd_(std::move(other.fd_)), size_(other.size_), mapping_(std::exchange(other.mapping_, nullptr)) {}
  PackageFile& operator=(PackageFile&&) = delete;
  ~PackageFile() {
    if (mapping_ != nullptr) ::munmap(mapping_, size_);
  }

  [[nodiscard]] std::error_code append(std::string_view chunk) {
    // Counted before the write, so after a failed append size_ may exceed the file and the content
    // must not be mapped. download_and_install returns on a write error before it gets to map().
    size_ += chunk.size();
    return posix_io::write_all(fd_.get(), chunk);
  }
  std::size_t size() const { return size_; }

  // The whole content; valid while this object lives.
  [[nodiscard]] TextResult<std::string_view> map() {
    // mmap refuses a length of zero, so an empty package becomes an empty view and is left to the
    // signature check.
    if (size_ == 0) return std::string_view();
    void* mapping = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_.get(), 0);
    if (mapping == MAP_FAILED) return std::unexpected(fmt::format("cannot read the package: {}", posix_io::last_error().message()));
    mapping_ = mapping;
    return std::string_view(static_cast<const char*>(mapping_), size_);
  }

 private:
  explicit PackageFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;
};

struct Manifest {
  semver::Version version;
  std::optional<OfferedUpdate> offer;  // nothing when the manifest has no package for this platform
};

// Reads the top level first, then the one entry for this platform. An entry for another platform
// is not examined, so its shape cannot make the manifest fail.
[[nodiscard]] TextResult<Manifest> read_manifest(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(document.error());
  OfferedUpdate offer;
  std::optional<json::Value> platforms;
  auto visit = json::visit_struct(*document, "struct Manifest", {"version", "notes", "pub_date", "platforms"},
                                  [&](std::size_t index, const json::Value& value) -> TextResult<void> {
                                    // Index 3 is platforms in the name list above, kept whole for
                                    // the search below. The others must be strings, but notes and
                                    // pub_date are read just to check them and then dropped.
                                    if (index == 3) {
                                      platforms = value;
                                      return {};
                                    }
                                    auto read = json::read_string(value);
                                    if (!read) return std::unexpected(read.error());
                                    if (index == 0) offer.version = std::move(*read);
                                    return {};
                                  });
  if (!visit) return std::unexpected(visit.error());
  if (!visit->present[0]) return std::unexpected(json::missing_field(*visit, "version", "struct Manifest", 4));
  if (!platforms) return std::unexpected(json::missing_field(*visit, "platforms", "struct Manifest", 4));
  if (platforms->type != json::Type::Object) return std::unexpected(json::invalid_type(*platforms, "a map"));
  // Parsed even when no package follows, so an unreadable version is an error for this platform
  // either way.
  auto version = semver::parse(offer.version);
  if (!version) return std::unexpected(version.error());

  const json::Member* entry = nullptr;
  for (const auto& member : platforms->members) {
    if (member.key != kPlatformKey) continue;
    // The loop goes on after a match to catch a second entry, which would leave it open which
    // package is meant.
    if (entry != nullptr) return std::unexpected(json::at(fmt::format("duplicate field `{}`", kPlatformKey), member.key_end));
    entry = &member;
  }
  if (entry == nullptr) return Manifest{std::move(*version), std::nullopt};
  constexpr std::string_view kPackage = "struct PlatformPackage";
  auto package = json::visit_struct(entry->value, kPackage, {"url", "signature"},
                                    [&](std::size_t index, const json::Value& value) -> TextResult<void> {
                                      auto read = json::read_string(value);
                                      if (!read) return std::unexpected(read.error());
                                      (index == 0 ? offer.url : offer.signature) = std::move(*read);
                                      return {};
                                    });
  if (!package) return std::unexpected(package.error());
  if (!package->present[0]) return std::unexpected(json::missing_field(*package, "url", kPackage, 2));
  if (!package->present[1]) return std::unexpected(json::missing_field(*package, "signature", kPackage, 2));
  return Manifest{std::move(*version), std::move(offer)};
}

// The trusted comment holds "version:<version>" as one of its blank- or tab-separated fields.
bool names_version(std::string_view comment, std::string_view version) {
  const std::string wanted = fmt::format("version:{}", version);
  while (!comment.empty()) {
    const auto end = comment.find_first_of(" \t");
    // For "timestamp:1 version:1.2.3" and version 1.2.3 the first pass sees timestamp:1 and drops
    // 12 characters; the second matches. Whole fields are compared, so version:1.2.30 does not
    // count as 1.2.3. On the last field end is npos and substr takes the rest.
    if (comment.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return false;
}

class HttpUpdaterRepository final : public UpdaterRepository {
 public:
  HttpUpdaterRepository(UpdaterConfig config, std::shared_ptr<http::HttpClient> http, std::string endpoint,
                        minisign::PublicKey public_key, semver::Version current_version)
      : config_(std::move(config)),
        http_(std::move(http)),
        endpoint_(std::move(endpoint)),
        public_key_(public_key),
        current_version_(std::move(current_version)) {}

  // Gives an offer only for a version above the running one: with 1.4.0 running, 1.4.0 or 1.3.9 in
  // the manifest gives nothing and 1.5.0 an offer.
  [[nodiscard]] UpdaterResult<std::optional<OfferedUpdate>> check() override {
    const std::size_t cap = config_.limits.manifest_max_bytes;
    std::string body;
    bool too_large = false;
    auto answer = fetch(*http_, endpoint_, config_.limits.manifest_total, cap, "manifest", [&](std::string_view chunk) {
      // body never exceeds cap, so the subtraction cannot wrap. With a cap of 10 and 8 bytes held,
      // a chunk of 3 exceeds the 2 left and ends the transfer.
      too_large = chunk.size() > cap - body.size();
      if (!too_large) body.append(chunk);
      return !too_large;
    });
    // Tested before the answer, since a transfer the sink has cut short may come back as a failure
    // that hides the real cause.
    if (too_large) return std::unexpected(plain_error(fmt::format("the manifest is larger than {} bytes", cap)));
    if (!answer) return std::unexpected(answer.error());
    if (answer->status == 204) return std::nullopt;
    auto manifest = read_manifest(body);
    if (!manifest) return std::unexpected(plain_error(fmt::format("the manifest cannot be read: {}", manifest.error())));
    // No package for this platform is no update: a manifest published for other platforms first
    // must not stop this program from starting.
    if (!manifest->offer || semver::compare(manifest->version, current_version_) <= 0) return std::nullopt;
    return std::move(manifest->offer);
  }

  [[nodiscard]] TextResult<InstallLayout> install_layout() const override {
    if (!config_.home || !config_.executable_dir) {
      return std::unexpected(std::string("the location of the running program is unknown"));
    }
    return detect_install_layout(*config_.home, *config_.executable_dir);
  }

  [[nodiscard]] UpdaterResult<std::filesystem::path> download_and_install(const OfferedUpdate& update,
                                                                          const InstallLayout& layout) override {
    // The address comes from the manifest and is first checked here; check() passes it on
    // unexamined.
    auto address = url::parse_absolute(update.url);
    if (!address) return std::unexpected(plain_error(fmt::format("invalid package address: {}", address.error())));
    if (!is_https(*address)) return std::unexpected(plain_error("the package address is not https"));
    // Made before the request, so a folder that cannot be written to fails without a download.
    auto file = PackageFile::create_in(layout.versions_root);
    if (!file) return std::unexpected(plain_error(file.error()));
    const std::size_t cap = config_.limits.package_max_bytes;
    bool too_large = false;
    std::error_code write_error;
    // The manifest's limit caps the body of an error answer here; the package's own limit is
    // enforced in the sink.
    auto answer = fetch(*http_, address->text, config_.limits.package_total, config_.limits.manifest_max_bytes, "package",
                        [&](std::string_view chunk) {
                          too_large = chunk.size() > cap - file->size();
                          if (!too_large) write_error = file->append(chunk);
                          return !too_large && !write_error;
                        });
    if (too_large) return std::unexpected(plain_error(fmt::format("the package is larger than {} bytes", cap)));
    if (write_error) return std::unexpected(plain_error(fmt::format("cannot store the package: {}", write_error.message())));
    if (!answer) return std::unexpected(answer.error());
    if (answer->status == 204) return std::unexpected(plain_error("the package request was answered 204 No Content"));
    auto package = file->map();
    if (!package) return std::unexpected(plain_error(package.error()));

    auto signature = base64::decode_strict(update.signature);
    if (!signature) return std::unexpected(plain_error(fmt::format("the package signature is not valid Base64: {}", signature.error())));
    // On success this yields the comment that minisign covers with a signature of its own, which
    // is why the version test below can rest on it.
    auto comment = minisign::verify(public_key_, *package, *signature);
    if (!comment) return std::unexpected(plain_error(fmt::format("the package signature is invalid: {}", comment.error())));
    // A valid signature alone does not say which version it belongs to: a correctly signed 1.3.0
    // offered as 1.5.0 is refused here.
    if (!names_version(*comment, update.version)) {
      return std::unexpected(plain_error(fmt::format("the package is not signed as version {}", update.version)));
    }
    auto program = install_version(layout, update.version, *package, config_.limits.version_check_timeout);
    if (!program) return std::unexpected(plain_error(fmt::format("the package cannot be installed: {}", program.error())));
    return std::move(*program);
  }

 private:
  UpdaterConfig config_;
  std::shared_ptr<http::HttpClient> http_;
  std::string endpoint_;
  minisign::PublicKey public_key_;
  semver::Version current_version_;
};

}  // namespace

UpdaterBuilder::UpdaterBuilder(UpdaterConfig config, std::shared_ptr<http::HttpClient> http)
    : config_(std::move(config)), http_(std::move(http)) {}

UpdaterResult<void> UpdaterBuilder::set_endpoint(const url::ParsedUrl& endpoint) {
  // fetch counts on an https address, and the endpoint is tested once here. A refused address
  // leaves an earlier endpoint in place.
  if (!is_https(endpoint)) return std::unexpected(plain_error(fmt::format("the endpoint {} is not https", endpoint.text)));
  endpoint_ = endpoint.text;
  return {};
}

// Configuration mistakes show up here and not at the first check(). The builder hands out copies
// and shares the HTTP client, so it can build again.
UpdaterResult<std::shared_ptr<UpdaterRepository>> UpdaterBuilder::build() const {
  if (!endpoint_) return std::unexpected(plain_error("no endpoint is set"));
  auto key_file = base64::decode_strict(config_.public_key);
  if (!key_file) return std::unexpected(plain_error(fmt::format("the public key is not valid Base64: {}", key_file.error())));
  auto public_key = minisign::parse_public_key(*key_file);
  if (!public_key) return std::unexpected(plain_error(public_key.error()));
  auto current_version = semver::parse(config_.current_version);
  if (!current_version) return std::unexpected(plain_error(current_version.error()));
  return std::make_shared<HttpUpdaterRepository>(config_, http_, *endpoint_, *public_key, std::move(*current_version));
}

}  // namespace tarvo::update
