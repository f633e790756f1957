#pragma once
// Reading the XML answers of S3 (and the error answers of the other XML-speaking AWS services).
// The parser loads nothing from the network and refuses any document type declaration, so no
// entity of the answer's own making is ever expanded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/app_error.hpp"
#include "util/rfc3339.hpp"

namespace tarvo::s3 {

// One entry of a listing's Contents; a field the entry lacks is absent.
struct ListedObject {
  std::optional<std::string> key;
  std::optional<SecondsAndNanos> last_modified;
  std::optional<std::int64_t> size;
};

// One page of a ListObjectsV2 answer (ListBucketResult).
struct ListObjectsPage {
  std::optional<bool> is_truncated;
  std::optional<std::string> next_continuation_token;
  std::vector<ListedObject> contents;
  // The Prefix of each CommonPrefixes entry; absent for an entry without one.
  std::vector<std::optional<std::string>> common_prefixes;
};

// Fails with a text naming what is wrong: malformed XML, another root element, or a value that
// is not what its element holds (IsTruncated "true"/"false", Size a non-negative integer,
// LastModified an RFC 3339 date-time).
[[nodiscard]] TextResult<ListObjectsPage> parse_list_objects_v2(std::string_view xml);

// The code and message of an AWS error answer: the first Error element (the root itself, as S3
// writes it, or a child of the root, as STS writes it) and its Code and Message children.
struct ServiceErrorDetails {
  std::string code;
  std::string message;  // empty when the answer has none
};
std::optional<ServiceErrorDetails> parse_error_xml(std::string_view xml);

// The Credentials element of an STS AssumeRoleWithWebIdentity answer
// (AssumeRoleWithWebIdentityResponse / AssumeRoleWithWebIdentityResult / Credentials). A child the
// element lacks reads as empty; a missing Expiration is absent.
struct AssumedRoleCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
  std::optional<std::string> expiration;
};
// None when the answer holds no Credentials element; fails on malformed XML or another root.
[[nodiscard]] TextResult<std::optional<AssumedRoleCredentials>> parse_assume_role_with_web_identity(
    std::string_view xml);

}  // namespace tarvo::s3
