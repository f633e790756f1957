// AssumeRoleWithWebIdentity against moto (signature checking on; the call itself goes unsigned, as
// AWS serves it), and the credentials it hands out signing a request that moto then accepts.
#include <gtest/gtest.h>

#include "support/moto_server.hpp"
#include "support/sign_in_fakes.hpp"
#include "usecase/repository/sts_credentials_provider.hpp"
#include "usecase/repository/web_identity_sts_credentials_provider.hpp"
#include "util/aws/sigv4.hpp"

namespace tarvo {
namespace {

using testing::MotoServer;

// Gets temporary credentials from moto over real HTTP and proves them usable by signing a second
// request with them. The provider needs both an ID token and a bucket location before it is asked;
// the first call then goes to the server, and the second must return an equal value. The
// credentials' three secrets then go into the SigV4 signer, and curl sends the signed headers with
// the same path and body that were signed.
class StsCredentialsAgainstMoto : public testing::MotoTest {};

TEST_F(StsCredentialsAgainstMoto, HandsOutCredentialsThatTheServerAccepts) {
  WebIdentityStsCredentialsProvider provider({.http = std::make_shared<http::CurlHttpClient>(),
                                              .retry_policy = std::make_shared<s3::JitteredBackoff>(),
                                              .sleeper = system_sleeper(),
                                              .clock = system_clock()},
                                             moto().endpoint(), std::string(MotoServer::kRoleArn));
  // The exp claim 1900000000 is 2030-03-17T17:46:40Z.
  provider.set_id_token(testing::make_jwt(R"({"exp":1900000000,"sub":"user-1"})"));
  provider.set_bucket_info(testing::bucket_in_region(std::string(MotoServer::kRegion)));

  const auto credentials = provider.get_credentials(nullptr);
  ASSERT_TRUE(credentials) << credentials.error().debug();
  EXPECT_EQ(credentials->region(), MotoServer::kRegion);
  EXPECT_FALSE(credentials->is_expired(std::chrono::system_clock::now()));

  const auto again = provider.get_credentials(nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *credentials) << "served from the cache";

  const aws::RequestToSign request{.method = "POST",
                                   .host = moto().host(),
                                   .path = "/",
                                   .headers = {{"content-type", "application/x-www-form-urlencoded; charset=utf-8"}},
                                   .payload = "Action=GetCallerIdentity&Version=2011-06-15"};
  const auto signed_request = aws::sign_request(
      request,
      {credentials->access_key_id(), credentials->secret_access_key(), credentials->session_token()},
      {std::string(MotoServer::kRegion), "sts"}, std::chrono::system_clock::now());
  // The content type is part of the signed input, so it is sent with exactly the value given to
  // the signer; the signer's own headers are added after it.
  http::Headers headers{{"content-type", "application/x-www-form-urlencoded; charset=utf-8"}};
  for (const auto& [name, value] : signed_request.headers) headers.push_back({name, value});
  const auto answer = http::CurlHttpClient().send(
      {http::Method::Post, moto().endpoint() + signed_request.target, headers, std::string(request.payload)});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200) << answer->body;
  // The caller's ARN names an assumed role, which ties the signature to the session just handed
  // out; status 200 alone would not show whose identity moto saw.
  EXPECT_NE(answer->body.find("assumed-role"), std::string::npos) << answer->body;
}

}  // namespace
}  // namespace tarvo
