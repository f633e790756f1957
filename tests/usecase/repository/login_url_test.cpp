/*
 * Checks the pieces of a browser sign-in: the random verifier, the challenge computed from it, and
 * the sign-in and sign-out addresses built from the service endpoints. Only the challenge goes
 * into the sign-in address. An endpoint that cannot be parsed comes back as an error text instead
 * of an address.
 */
#include "usecase/repository/login_url.hpp"

#include <set>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

const ServiceEndpoints kEndpoints{"https://api.example", "https://web.example", "web.example"};

TEST(LoginUrl, VerifiersAreLongRandomAndFromTheUnreservedAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string verifier = make_code_verifier();
    // Within the 43 to 128 characters that PKCE (RFC 7636) allows for a verifier.
    ASSERT_EQ(verifier.size(), 86u);
    EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"),
              std::string::npos)
        << verifier;
    const std::string challenge = code_challenge(verifier);
    // SHA-256 gives 256 bits; at 6 bits a character that takes 43 characters when the padding is
    // left off.
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(challenge.find_first_of("+/="), std::string::npos) << challenge;
    seen.insert(verifier);
  }
  // A set drops duplicates, so a single repeated verifier would lower the count.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(LoginUrl, ChallengeIsTheS256TransformOfTheVerifier) {
  // Computed independently: base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()), "=" cut off.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mJ92K9CaJiAQb0Fz4uCH3q9Y4jrLHI"), "-E7GTDviR3gXO6xf_2XYpEjmNeLFK3GCASL5-vDxm8Y");
}

TEST(LoginUrl, SignInPageCarriesTheEightPairsInOrder) {
  const auto address = login_page_url(kEndpoints, "0f8fad5b-d9cb-469f-a165-70867728950e",
                                      "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "6.1.0");
  ASSERT_TRUE(address.has_value()) << address.error();
  // Comparing the whole address fixes the order and the escaping: the redirect address is one
  // query value, so its ":" and "/" appear as %3A and %2F.
  EXPECT_EQ(*address,
            "https://api.example/getLogin?appRedirectUrl=https%3A%2F%2Fweb.example%2Fst%2Fdownloader-login.html"
            "&nonce=0f8fad5b-d9cb-469f-a165-70867728950e&codeChallenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
            "&zelkClient=pc_2.2&view=login&osType=Windows&osVersion=6.1.0&appVersion=2.2.0");
}

TEST(LoginUrl, SignOutPageCarriesItsRedirectPage) {
  EXPECT_EQ(logout_page_url(kEndpoints),
            "https://api.example/logout?appRedirectUrl=https%3A%2F%2Fweb.example%2Fst%2Fdownloader-logout.html");
}

TEST(LoginUrl, EndpointThatIsNoUrlIsAParseError) {
  // Only the first endpoint is malformed, so the error has to come from the address that both
  // pages start with.
  const ServiceEndpoints broken{"not a url", "https://web.example", "web.example"};
  const auto login = login_page_url(broken, "n", "c", "1");
  ASSERT_FALSE(login.has_value());
  EXPECT_TRUE(login.error().starts_with("url parse error: ")) << login.error();
  ASSERT_FALSE(logout_page_url(broken).has_value());
  EXPECT_TRUE(logout_page_url(broken).error().starts_with("url parse error: "));
}

}  // namespace
}  // namespace tarvo
