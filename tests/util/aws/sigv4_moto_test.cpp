// Our signer live against moto with signature checking on (see tests/support/moto_launcher.py).
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/moto_server.hpp"
#include "util/aws/sigv4.hpp"
#include "util/http_client.hpp"
#include "util/s3/s3_xml.hpp"

namespace tarvo::aws {
namespace {

using tarvo::testing::MotoServer;
using ::testing::HasSubstr;

// Puts a space, plus, tilde, percent sign, equals sign and multi-byte UTF-8 in one key. It is held
// unencoded, and the tests below pass and compare it in that form.
constexpr std::string_view kKey = "images/original/user-1/dev 1/20240501/12/a+b 写真 日本~100%=.JPG";

class SigV4AgainstMoto : public tarvo::testing::MotoTest {};

TEST_F(SigV4AgainstMoto, ObjectWithAwkwardKeyRoundTripsAndListsUnderItsPrefix) {
  const std::string bucket = unique_bucket_name("sigv4-round-trip");
  moto().create_bucket(bucket);
  // The explicit length of 14 is needed because the data starts with a zero byte: built from the
  // pointer alone, the string would be empty. The 0xFF byte also makes the body invalid as UTF-8,
  // so it must travel as raw bytes.
  const std::string body("\x00\xff photo bytes", 14);
  moto().put_object(bucket, kKey, body);

  const auto got = moto().send_signed({.method = "GET", .path = "/" + bucket + "/" + std::string(kKey)}, "s3");
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->status, 200) << got->body;
  EXPECT_EQ(got->body, body);

  // The start-after value is a leading part of kKey, so it sorts before the key and the object
  // still falls inside the listing. The spaces and slashes in the values exercise query encoding
  // under a real signature check.
  const auto listed = moto().send_signed({.method = "GET",
                                          .path = "/" + bucket,
                                          .query = {{"list-type", "2"},
                                                    {"prefix", "images/original/user-1/dev 1/"},
                                                    {"start-after", "images/original/user-1/dev 1/20240501/12"},
                                                    {"max-keys", "1"}}},
                                         "s3");
  ASSERT_TRUE(listed.has_value()) << listed.error().text;
  ASSERT_EQ(listed->status, 200) << listed->body;
  const auto page = s3::parse_list_objects_v2(listed->body);
  ASSERT_TRUE(page.has_value()) << page.error();
  // This has to be an assertion that ends the test, since the next line indexes the first entry.
  ASSERT_EQ(page->contents.size(), 1u);
  EXPECT_EQ(page->contents[0].key, std::string(kKey));
}

TEST_F(SigV4AgainstMoto, WrongSecretIsRefused) {
  const std::string bucket = unique_bucket_name("sigv4-refused");
  moto().create_bucket(bucket);
  RequestToSign request{.method = "GET", .host = moto().host(), .path = "/" + bucket, .query = {{"list-type", "2"}}};
  // Starts from the valid session credentials and spoils only the secret, so the access key id
  // stays known and the refusal can come only from the signature comparison.
  SigningCredentials wrong = MotoServer::session_credentials();
  wrong.secret_access_key = "not-the-secret";
  // Signs directly instead of through send_signed, which is called without credentials and so
  // gives no way to pass the wrong ones.
  const auto signed_request =
      sign_request(request, wrong, {std::string(MotoServer::kRegion), "s3"}, std::chrono::system_clock::now());
  http::Headers headers;
  for (const auto& [name, value] : signed_request.headers) headers.push_back({name, value});
  // The URL must use the target returned by the signer, because the signature covers the path and
  // query exactly as encoded there.
  const auto answer =
      http::CurlHttpClient().send({http::Method::Get, moto().endpoint() + signed_request.target, headers});
  // A refusal is still an HTTP answer: the client reports a value here, and the 403 shows up in
  // its status.
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(answer->status, 403);
  EXPECT_THAT(answer->body, HasSubstr("SignatureDoesNotMatch"));
}

TEST_F(SigV4AgainstMoto, SignedJsonRequestToCloudWatchLogsIsAccepted) {
  // The service name given last becomes part of the signing scope, so it has to be "logs" here and
  // not "s3".
  const auto created = moto().send_signed(
      {.method = "POST",
       .path = "/",
       .headers = {{"content-type", "application/x-amz-json-1.1"}, {"x-amz-target", "Logs_20140328.CreateLogGroup"}},
       .payload = R"({"logGroupName":"sigv4-moto-group"})"},
      "logs");
  ASSERT_TRUE(created.has_value()) << created.error().text;
  EXPECT_EQ(created->status, 200) << created->body;
}

// The web-identity call goes through unsigned, and its credentials are accepted.
TEST_F(SigV4AgainstMoto, UnsignedWebIdentityCallAnswersWithUsableCredentials) {
  // The role ARN is encoded because it sits inside a form body, where reserved characters must be
  // escaped.
  const std::string form = fmt::format(
      "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleArn={}&RoleSessionName=tarvo&WebIdentityToken=a.b.c",
      encode_query_component(MotoServer::kRoleArn));
  const auto answer = http::CurlHttpClient().send(
      {http::Method::Post, moto().endpoint() + "/", {{"Content-Type", "application/x-www-form-urlencoded"}}, form});
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  ASSERT_EQ(answer->status, 200) << answer->body;
  // Returns the text between the first opening and closing tag of that name, or an empty string if
  // either is missing. The 2 stands for the angle brackets: for "AccessKeyId" (11 characters) with
  // begin 100 and end 133, the text starts at 113 and is 133 - 100 - 11 - 2 = 20 long.
  const auto field = [&](std::string_view name) {
    const auto begin = answer->body.find(fmt::format("<{}>", name));
    const auto end = answer->body.find(fmt::format("</{}>", name));
    if (begin == std::string::npos || end == std::string::npos) return std::string();
    return answer->body.substr(begin + name.size() + 2, end - begin - name.size() - 2);
  };
  const SigningCredentials credentials{field("AccessKeyId"), field("SecretAccessKey"), field("SessionToken")};
  // A missing tag yields an empty field, so this stops the test before it signs with nothing and
  // prints the answer instead.
  ASSERT_FALSE(credentials.access_key_id.empty()) << answer->body;

  const std::string bucket = unique_bucket_name("sigv4-web-identity");
  moto().create_bucket(bucket);
  RequestToSign request{.method = "HEAD", .host = moto().host(), .path = "/" + bucket};
  const auto signed_request =
      sign_request(request, credentials, {std::string(MotoServer::kRegion), "s3"}, std::chrono::system_clock::now());
  http::Headers headers;
  for (const auto& [name, value] : signed_request.headers) headers.push_back({name, value});
  // A HEAD answer carries no body, so the status is all that can be checked afterwards.
  const auto head =
      http::CurlHttpClient().send({http::Method::Head, moto().endpoint() + signed_request.target, headers});
  ASSERT_TRUE(head.has_value()) << head.error().text;
  EXPECT_EQ(head->status, 200);
}

}  // namespace
}  // namespace tarvo::aws
