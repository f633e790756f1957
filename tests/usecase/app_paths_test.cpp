#include "usecase/app_paths.hpp"

#include <gtest/gtest.h>

#include "support/fake_environment.hpp"

namespace tarvo::app_paths {
namespace {

namespace fs = std::filesystem;
using testing::fake_environment;

class StubResolver final : public platform::PathResolver {
 public:
  StubResolver(TextResult<fs::path> app_data, TextResult<fs::path> pictures)
      : app_data_(std::move(app_data)), pictures_(std::move(pictures)) {}
  TextResult<fs::path> app_data_dir() const override { return app_data_; }
  TextResult<fs::path> picture_dir() const override { return pictures_; }

 private:
  TextResult<fs::path> app_data_;
  TextResult<fs::path> pictures_;
};

std::shared_ptr<platform::PathResolver> resolver(TextResult<fs::path> app_data, TextResult<fs::path> pictures) {
  return std::make_shared<StubResolver>(std::move(app_data), std::move(pictures));
}

TEST(AppPathsTest, EveryFolderFailsBeforeInitialisation) {
  const AppPaths paths(fake_environment({{"HOME", "/home/u"}}));
  EXPECT_EQ(paths.storage_dir().error(), "app_paths is not initialized (call app_paths::init)");
  EXPECT_EQ(paths.shared_storage_dir().error(), "app_paths is not initialized (call app_paths::init)");
  EXPECT_EQ(paths.default_picture_dir().error(), "Failed to get picture directory");
}

TEST(AppPathsTest, FoldersLieUnderTheMakerFolderOfTheEnvironmentRoot) {
  struct Case {
    std::map<std::string, std::string> env;
    fs::path root;
  };
  const Case cases[] = {
      {{{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/home/u"}}, "/x/config"},
      {{{"XDG_CONFIG_HOME", "relative/config"}, {"HOME", "/home/u"}}, "/home/u/.config"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config"},
      {{{"HOME", "/home/u"}}, "/home/u/.config"},
  };
  for (const auto& c : cases) {
    AppPaths paths(fake_environment(c.env));
    ASSERT_TRUE(paths.init_from_env());
    EXPECT_EQ(*paths.storage_dir(), c.root / "TARVO INC" / "Zarorarodozevuv.tarvo");
    EXPECT_EQ(*paths.shared_storage_dir(), c.root / "TARVO INC" / "Zarorarodozevuv.tarvo Shared");
  }
}

TEST(AppPathsTest, WithoutEnvironmentRootInitUsesTheResolverAndInitFromEnvFails) {
  AppPaths paths(fake_environment({{"HOME", "relative"}}));
  EXPECT_EQ(paths.init_from_env().error(), "Failed to get APPDATA");
  ASSERT_TRUE(paths.init(resolver(fs::path("/resolved"), fs::path("/pics"))));
  EXPECT_EQ(*paths.storage_dir(), fs::path("/resolved/TARVO INC/Zarorarodozevuv.tarvo"));

  AppPaths failing(fake_environment({}));
  EXPECT_EQ(failing.init(resolver(std::unexpected("no home"), fs::path("/pics"))).error(),
            "Failed to resolve AppData dir: no home");
  // The resolver was kept although the root lookup failed.
  EXPECT_EQ(*failing.default_picture_dir(), fs::path("/pics"));
  EXPECT_FALSE(failing.storage_dir());
}

TEST(AppPathsTest, SecondInitKeepsTheFirstResolverAndTakesTheNewRoot) {
  AppPaths paths(fake_environment({{"HOME", "/home/u"}}));
  ASSERT_TRUE(paths.init(resolver(fs::path("/a"), fs::path("/first/pics"))));
  ASSERT_TRUE(paths.set_app_data_root("/elsewhere"));
  ASSERT_TRUE(paths.init(resolver(fs::path("/b"), fs::path("/second/pics"))));
  EXPECT_EQ(*paths.default_picture_dir(), fs::path("/first/pics"));
  EXPECT_EQ(*paths.app_data_root(), fs::path("/home/u/.config"));

  // Without a root in the environment, the second root comes from the second resolver.
  AppPaths without_env(fake_environment({}));
  ASSERT_TRUE(without_env.init(resolver(fs::path("/a"), fs::path("/first/pics"))));
  ASSERT_TRUE(without_env.init(resolver(fs::path("/b"), fs::path("/second/pics"))));
  EXPECT_EQ(*without_env.default_picture_dir(), fs::path("/first/pics"));
  EXPECT_EQ(*without_env.app_data_root(), fs::path("/b"));
}

TEST(AppPathsTest, PictureFolderFailureHasTheFixedText) {
  AppPaths paths(fake_environment({{"HOME", "/home/u"}}));
  ASSERT_TRUE(paths.init(resolver(fs::path("/a"), std::unexpected("no pictures"))));
  EXPECT_EQ(paths.default_picture_dir().error(), "Failed to get picture directory");
}

}  // namespace
}  // namespace tarvo::app_paths
