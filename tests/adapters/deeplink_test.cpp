#include "adapters/deeplink.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(DeepLinkPrefix, IsComparedByteForByte) {
  EXPECT_TRUE(has_deep_link_prefix("zarorarodozevuv.tarvo://callback?idToken=x"));
  EXPECT_TRUE(has_deep_link_prefix("zarorarodozevuv.tarvo://"));
  EXPECT_FALSE(has_deep_link_prefix("Zarorarodozevuv.Tarvo://callback?idToken=x"));
  EXPECT_FALSE(has_deep_link_prefix("zarorarodozevuv.tarvo:/"));
  EXPECT_FALSE(has_deep_link_prefix("/usr/bin/tarvo"));
  EXPECT_FALSE(has_deep_link_prefix(""));
}

TEST(DeepLinkIdToken, TakesTheFirstPairNamedIdToken) {
  struct Case {
    const char* link;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"zarorarodozevuv.tarvo://callback?idToken=abc.def.ghi", "abc.def.ghi"},
      {"zarorarodozevuv.tarvo://callback?idtoken=abc", "abc"},
      {"zarorarodozevuv.tarvo://callback?state=s&idtoken=first&idToken=second", "first"},
      {"zarorarodozevuv.tarvo://callback?idToken=first&idtoken=second", "first"},
      {"zarorarodozevuv.tarvo://callback?idToken=a+b%2Bc", "a b+c"},
      {"zarorarodozevuv.tarvo://callback?id%54oken=decoded-name", "decoded-name"},
      {"zarorarodozevuv.tarvo://callback?&&idToken=", ""},
      {"zarorarodozevuv.tarvo://callback?idToken", ""},
      {"zarorarodozevuv.tarvo://?idToken=no-host", "no-host"},
      {"zarorarodozevuv.tarvo://callback/path?x=1&idToken=t#fragment", "t"},
      {"zarorarodozevuv.tarvo://callback?IDTOKEN=x", std::nullopt},
      {"zarorarodozevuv.tarvo://callback?id_token=x&token=y", std::nullopt},
      {"zarorarodozevuv.tarvo://callback", std::nullopt},
      {"zarorarodozevuv.tarvo://callback?a=1#idToken=x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto token = deep_link_id_token(c.link);
    ASSERT_TRUE(token) << c.link;
    EXPECT_EQ(*token, c.token) << c.link;
  }
}

TEST(DeepLinkIdToken, AMalformedLinkIsAnErrorThatNamesNeitherLinkNorToken) {
  for (const char* link : {"zarorarodozevuv.tarvo://host:99999/?idToken=secret-token",
                           "zarorarodozevuv.tarvo://[::1/?idToken=secret-token"}) {
    auto token = deep_link_id_token(link);
    ASSERT_FALSE(token) << link;
    EXPECT_FALSE(token.error().empty());
    EXPECT_EQ(token.error().find("secret"), std::string::npos) << token.error();
    EXPECT_EQ(token.error().find("zarorarodozevuv"), std::string::npos) << token.error();
  }
}

}  // namespace
}  // namespace tarvo
