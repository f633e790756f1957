/*
 * Checks the request signer offline, first against recorded botocore results and then through
 * small hand-written cases. The recorded vectors cover whole requests: inputs are read from JSON,
 * signed at a fixed time, and the resulting headers and target are compared piece by piece. The
 * smaller tests pin the rules beneath that result, namely percent-encoding, query ordering, header
 * normalisation and the timestamp format. The signer takes the time as an argument, which is what
 * makes its output repeatable here.
 */
#include "util/aws/sigv4.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ranges>

namespace tarvo::aws {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using std::chrono::system_clock;

// Turns a query into a sorted list of its pairs so that two queries can be compared regardless of
// order: "b=2&a=1" and "a=1&b=2" both give {"a=1", "b=2"}. Repeated pairs are kept, so a pair sent
// twice does not equal one sent once.
std::vector<std::string> split_query(std::string_view query) {
  std::vector<std::string> parts;
  for (const auto part : std::views::split(query, '&')) {
    if (!part.empty()) parts.emplace_back(part.begin(), part.end());
  }
  std::ranges::sort(parts);
  return parts;
}

// Requests that botocore built and signed (tests/data/sigv4/make_vectors.py): our signer must
// give the same signature, headers and encoded target for the same inputs.
TEST(SigV4, MatchesBotocoreVectors) {
  std::ifstream file(std::string(TARVO_TEST_DATA_DIR) + "/sigv4/vectors.json");
  ASSERT_TRUE(file) << "missing tests/data/sigv4/vectors.json";
  const json vectors = json::parse(file);
  // An empty vector file would let the loop below pass without checking anything.
  ASSERT_FALSE(vectors.empty());
  for (const json& vector : vectors) {
    // Adds the vector's name to any failure message inside this iteration.
    SCOPED_TRACE(vector.at("name").get<std::string>());
    const json& in = vector.at("input");
    const auto payload = in.at("payload").get<std::string>();
    RequestToSign request{.method = in.at("method"),
                          .host = in.at("host"),
                          .path = in.at("path"),
                          .query = in.at("query").get<std::vector<NameValue>>(),
                          .headers = in.at("headers").get<std::vector<NameValue>>(),
                          .payload = payload};
    const SigningCredentials credentials{in.at("access_key_id"), in.at("secret_access_key"), in.at("session_token")};
    const SigningScope scope{in.at("region"), in.at("service")};
    // A fraction of a second never changes the signature.
    const auto now =
        system_clock::time_point(seconds(in.at("unix_time").get<std::int64_t>())) + std::chrono::milliseconds(999);

    const SignedRequest result = sign_request(request, credentials, scope, now);

    std::map<std::string, std::string> headers(result.headers.begin(), result.headers.end());
    // Building the map drops repeated names, so a size difference reveals a header that was
    // emitted twice.
    EXPECT_EQ(headers.size(), result.headers.size()) << "a header was added twice";
    EXPECT_EQ(headers["host"], in.at("host").get<std::string>());
    // The expected headers do not list the host, so it is checked by itself above and removed
    // before the comparison.
    headers.erase("host");
    EXPECT_EQ(headers, vector.at("expected").at("headers").get<decltype(headers)>());
    // The position matters to the header test further down, which reads the authorization value
    // from the last entry.
    EXPECT_EQ(result.headers.back().first, "authorization");

    const std::string expected_path = vector.at("expected").at("path");
    const std::string expected_query = vector.at("expected").at("query");
    const auto question = result.target.find('?');
    // Without a "?" the position is npos, and substr then returns the whole target as the path.
    EXPECT_EQ(result.target.substr(0, question), expected_path);
    // botocore sends the query in its own order; ours is the canonical one: same pairs.
    EXPECT_EQ(split_query(question == std::string::npos ? "" : result.target.substr(question + 1)),
              split_query(expected_query));
    // The target must carry a "?" exactly when there is a query; a bare trailing "?" fails here.
    EXPECT_EQ(question == std::string::npos, expected_query.empty());
  }
}

TEST(SigV4, EncodingAndCanonicalQuery) {
  // Only letters, digits and "-", ".", "_", "~" stay as they are. A space becomes %20, not "+",
  // and a slash is escaped as %2F.
  EXPECT_EQ(encode_query_component("a+b c/d~e-f_g.h=i&j%"), "a%2Bb%20c%2Fd~e-f_g.h%3Di%26j%25");
  // In a path the slash survives, while the character 写 is escaped byte by byte as its three UTF-8
  // bytes E5 86 99.
  EXPECT_EQ(encode_path("/b/写 +.jpg"), "/b/%E5%86%99%20%2B.jpg");
  EXPECT_EQ(encode_path(""), "/");
  // Keys that S3 keeps verbatim: no collapsing of "//" or "." segments.
  EXPECT_EQ(encode_path("/b//./x/../y"), "/b//./x/../y");
  // Sorted by encoded name, then value; an empty value keeps its "=".
  EXPECT_EQ(canonical_query({{"prefix", "p/"}, {"a", "2"}, {"a", "1"}, {"uploads", ""}, {"B", "x"}}),
            "B=x&a=1&a=2&prefix=p%2F&uploads=");
  EXPECT_EQ(canonical_query({}), "");
}

TEST(SigV4, HeaderValuesAreTrimmedAndRepeatedNamesJoined) {
  const SigningCredentials credentials{"AKID", "secret", ""};
  const SigningScope scope{"us-east-1", "logs"};
  const auto now = system_clock::time_point(seconds(1714566896));
  RequestToSign spaced{.method = "POST", .host = "h", .path = "/", .headers = {{"X-Custom", "  a   b  "}}};
  RequestToSign plain{.method = "POST", .host = "h", .path = "/", .headers = {{"x-custom", "a b"}}};
  // Name case, outer spaces and runs of inner spaces must not matter. Comparing the full header
  // lists includes the authorization value, so the signatures have to agree too.
  EXPECT_EQ(sign_request(spaced, credentials, scope, now).headers,
            sign_request(plain, credentials, scope, now).headers);

  // The values are joined in the order given, "1" then "2", even though the two names differ in
  // case.
  RequestToSign repeated{.method = "POST", .host = "h", .path = "/", .headers = {{"x-c", "1"}, {"X-C", "2"}}};
  RequestToSign joined{.method = "POST", .host = "h", .path = "/", .headers = {{"x-c", "1,2"}}};
  const auto repeated_headers = sign_request(repeated, credentials, scope, now).headers;
  EXPECT_EQ(repeated_headers, sign_request(joined, credentials, scope, now).headers);
  // The signed names are lower case and sorted, and the repeated name is listed once.
  EXPECT_THAT(repeated_headers.back().second, testing::HasSubstr("SignedHeaders=host;x-amz-date;x-c,"));
  // Non-S3 services get no body hash header.
  EXPECT_FALSE(
      std::ranges::any_of(repeated_headers, [](const NameValue& h) { return h.first == "x-amz-content-sha256"; }));
}

TEST(SigV4, AmzDate) {
  EXPECT_EQ(amz_date(system_clock::time_point(seconds(0))), "19700101T000000Z");
  // The fraction is cut off, not rounded: 56.999 seconds still prints as 56.
  EXPECT_EQ(amz_date(system_clock::time_point(seconds(1714566896)) + std::chrono::milliseconds(999)),
            "20240501T123456Z");
  // The last second before 29 February 2000, a leap day that a wrong century rule would miss.
  EXPECT_EQ(amz_date(system_clock::time_point(seconds(951782399))), "20000228T235959Z");
}

}  // namespace
}  // namespace tarvo::aws
