#pragma once
// The S3 operations the program uses (ListObjectsV2, HeadObject, GetObject) as plain blocking
// calls, signed with one set of credentials for one region. Addressing is virtual-host style on
// AWS ("https://{bucket}.s3.{region}.amazonaws.com/{key}"; path style on
// "s3.{region}.amazonaws.com" for bucket names that cannot be a host label) or path style on an
// explicit endpoint such as a local test server.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "util/aws/request_failure.hpp"
#include "util/s3/s3_xml.hpp"
#include "util/s3/signed_transport.hpp"

namespace tarvo::s3 {

// An object's user metadata: the x-amz-meta-* headers, names lower-cased and without the prefix.
using UserMetadata = std::map<std::string, std::string>;

struct S3ClientSettings {
  std::string region;
  aws::SigningCredentials credentials;
  // Empty: AWS. Otherwise an endpoint pattern ("{region}" may stand for the region) addressed in
  // path style.
  std::string endpoint_pattern;
};

// Why a request gave no usable answer.
struct S3Failure {
  enum class Stage : std::uint8_t {
    Construction,      // the request could not be formed (text says why); nothing was sent
    Transport,         // no complete answer arrived (transport holds why)
    ErrorAnswer,       // the service answered with a status outside 200-299 (answer)
    UnreadableAnswer,  // a 2xx answer whose body could not be read (answer, text says why)
  };
  Stage stage = Stage::Construction;
  std::string text;
  std::optional<http::TransportError> transport;
  std::optional<http::Response> answer;

  // The failure as the error classification reads it.
  aws::RequestFailure describe() const;
  // Whether a 2xx answer arrived and its body then failed (cut short, stalled, or refused by the
  // body sink).
  bool failed_in_body() const;
};

template <typename T>
using S3Result = std::expected<T, S3Failure>;

struct ListObjectsV2Params {
  std::string bucket;
  std::string prefix;
  std::optional<std::string> delimiter = std::nullopt;
  std::optional<std::string> start_after = std::nullopt;
  std::optional<std::string> continuation_token = std::nullopt;
};

// What HeadObject and GetObject answers carry besides the body.
struct ObjectHead {
  std::optional<std::int64_t> content_length;
  UserMetadata metadata;
};

class S3Client {
 public:
  S3Client(S3ClientSettings settings, AwsTransport transport);

  // Setting `abort` (may be null) ends a call's transfer, and its pause before a repetition, at once.
  [[nodiscard]] S3Result<ListObjectsPage> list_objects_v2(const ListObjectsV2Params& params,
                                                          const StopToken* abort = nullptr) const;
  [[nodiscard]] S3Result<ObjectHead> head_object(const std::string& bucket, const std::string& key,
                                                 const StopToken* abort = nullptr) const;
  // The body of a 2xx answer goes to `sink` as it arrives; it is never repeated once the sink has
  // had a byte.
  [[nodiscard]] S3Result<ObjectHead> get_object(const std::string& bucket, const std::string& key,
                                                const http::BodySink& sink, const StopToken* abort = nullptr) const;

 private:
  struct Location {
    Endpoint endpoint;
    std::string path;
  };
  [[nodiscard]] TextResult<Location> locate(const std::string& bucket, const std::string& key) const;
  [[nodiscard]] S3Result<http::Response> send(http::Method method, const std::string& bucket, const std::string& key,
                                              std::vector<aws::NameValue> query, const http::BodySink* sink,
                                              const StopToken* abort = nullptr) const;

  S3ClientSettings settings_;
  AwsTransport transport_;
};

}  // namespace tarvo::s3
