#pragma once
// The program's updater: reads the update manifest, and downloads, verifies and installs the
// package that it offers for this platform.
//
// Manifest (JSON): {"version": "2.3.0", "notes": "...", "pub_date": "...", "platforms":
//   {"linux-x86_64": {"url": "https://.../package.tar", "signature": "<Base64 of a minisign
//   signature file>"}}}
// An answer 204 No Content, a manifest without an entry for this platform, and a version that is
// not newer than the program's own all mean "no update". Every request is https only, redirects
// included, bounded in time and in size; the package is streamed into a private unnamed file and
// verified from there with the build's public key (its trusted comment must name the offered
// version, so an older signed package cannot be replayed) before a byte of it is unpacked.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "usecase/repository/install_layout.hpp"
#include "util/app_error.hpp"
#include "util/http_client.hpp"
#include "util/url.hpp"

namespace tarvo::update {

inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct UpdaterError {
  std::string text;
  // Set when the failure is the HTTP client's: no complete answer arrived.
  std::optional<http::FailureClass> transport_failure;
};

template <typename T>
using UpdaterResult = std::expected<T, UpdaterError>;

struct UpdateLimits {
  std::chrono::milliseconds manifest_total{std::chrono::seconds(60)};
  std::chrono::milliseconds package_total{std::chrono::minutes(15)};
  std::size_t manifest_max_bytes = 64 * 1024;
  std::size_t package_max_bytes = 256 * 1024 * 1024;
  // How long the new program may take to tell its version before it is installed.
  std::chrono::milliseconds version_check_timeout{std::chrono::seconds(10)};
};

struct UpdaterConfig {
  std::string public_key;       // Base64 of a minisign public-key file
  std::string current_version;  // the running program's version
  UpdateLimits limits;
  // Where the running program lives; unset when that is unknown (then offered updates cannot be
  // installed).
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> executable_dir;
};

struct OfferedUpdate {
  std::string version;
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
};

class UpdaterRepository {
 public:
  virtual ~UpdaterRepository() = default;
  // Fetches the manifest once; nothing when it offers no newer version for this platform.
  [[nodiscard]] virtual UpdaterResult<std::optional<OfferedUpdate>> check() = 0;
  // The running program's per-user install, or why this copy cannot install updates.
  [[nodiscard]] virtual TextResult<InstallLayout> install_layout() const = 0;
  // Downloads the package, verifies it and installs it into the layout; returns the new program.
  [[nodiscard]] virtual UpdaterResult<std::filesystem::path> download_and_install(const OfferedUpdate& update,
                                                                                  const InstallLayout& layout) = 0;
};

// Configures an updater; one builder can make any number of them.
class UpdaterBuilder {
 public:
  UpdaterBuilder(UpdaterConfig config, std::shared_ptr<http::HttpClient> http);

  // The address of the manifest; only https is accepted.
  [[nodiscard]] UpdaterResult<void> set_endpoint(const url::ParsedUrl& endpoint);
  // Fails without an endpoint, or when the public key or the program's version does not parse.
  [[nodiscard]] UpdaterResult<std::shared_ptr<UpdaterRepository>> build() const;

 private:
  UpdaterConfig config_;
  std::shared_ptr<http::HttpClient> http_;
  std::optional<std::string> endpoint_;
};

}  // namespace tarvo::update
