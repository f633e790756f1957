/*
 * Pins the values that build_app_config puts together: the program's identity, its single window
 * and the updater settings. A second, table-driven part checks is_valid_application_id with
 * accepted and refused ids, and the first test applies the same function to the configured
 * identifier.
 */
#include "command/app_config.hpp"

#include <gtest/gtest.h>

namespace tarvo::command {
namespace {

TEST(AppConfig, CarriesTheProgramsIdentityAndOneHiddenSettingsWindow) {
  const AppConfig config = build_app_config();
  EXPECT_EQ(config.identity.product_name, "Roridareda ziv avozo.tarvo");
  EXPECT_EQ(config.identity.executable_name, "zarorarodozevuv-tarvo");
  EXPECT_EQ(config.identity.version, "2.2.0");
  EXPECT_TRUE(is_valid_application_id(config.identity.identifier)) << config.identity.identifier;

  // Must stop the test on failure, because front() on an empty list is undefined behaviour.
  ASSERT_EQ(config.windows.size(), 1U);
  const WindowConfig& main = config.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, config.identity.product_name);
  EXPECT_EQ(main.width, 800);
  EXPECT_EQ(main.height, 600);
  // The window starts hidden and stays off the taskbar, so it appears when something shows it, not
  // at launch.
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.skip_taskbar);
  EXPECT_FALSE(main.minimizable);
  EXPECT_FALSE(main.maximizable);
  EXPECT_TRUE(main.resizable);

  EXPECT_TRUE(config.updater.endpoint.starts_with("https://"));
  EXPECT_TRUE(config.updater.endpoint.ends_with("/conf/latest.json"));
  // Checks the key's length alone; a different key of 152 characters would also pass.
  EXPECT_EQ(config.updater.public_key.size(), 152U);
}

struct ApplicationIdCase {
  const char* name;
  std::string id;
  bool valid;
};

void PrintTo(const ApplicationIdCase& c, std::ostream* out) { *out << c.name; }

class ApplicationIdTest : public ::testing::TestWithParam<ApplicationIdCase> {};

TEST_P(ApplicationIdTest, FollowsTheBusNameRules) { EXPECT_EQ(is_valid_application_id(GetParam().id), GetParam().valid); }

// TooLong has 2 + 254 = 256 characters, one more than the 255 that D-Bus allows for a name. It is
// otherwise well formed, with two elements made of letters, so length alone decides. The NonAscii
// id holds the two UTF-8 bytes of an umlaut.
INSTANTIATE_TEST_SUITE_P(
    Ids, ApplicationIdTest,
    ::testing::Values(ApplicationIdCase{"ReverseDomain", "net.tarvo.vo.Zarorarodozevuv", true},
                      ApplicationIdCase{"UnderscoreAndHyphen", "org.my_app.a-b", true},
                      ApplicationIdCase{"OneElement", "zarorarodozevuv", false},
                      ApplicationIdCase{"Empty", "", false},
                      ApplicationIdCase{"EmptyElement", "net..tarvo", false},
                      ApplicationIdCase{"TrailingDot", "net.tarvo.", false},
                      ApplicationIdCase{"ElementStartsWithDigit", "net.2tarvo", false},
                      ApplicationIdCase{"Blank", "net.tar vo", false},
                      ApplicationIdCase{"NonAscii", "net.t\xc3\xa4rvo", false},
                      ApplicationIdCase{"TooLong", "a." + std::string(254, 'b'), false}),
    [](const ::testing::TestParamInfo<ApplicationIdCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo::command
