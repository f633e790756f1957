/*
 * Checks how AppPaths derives the program's folders from an environment and a
 * platform::PathResolver. Each test feeds resolve a fake environment map and a stub resolver with
 * canned results, then compares what the accessors give back. The accessors return results, so
 * success cases dereference them and failure cases read error(). The cases fix the order of
 * sources for the root: the environment first, then the resolver, then an error.
 */
#include "usecase/app_paths.hpp"

#include <gtest/gtest.h>

#include "support/fake_environment.hpp"

namespace tarvo::app_paths {
namespace {

namespace fs = std::filesystem;
using testing::fake_environment;

// Hands back the two results it was built with. Either may be a path or std::unexpected, so a test
// can fail one folder while the other still resolves.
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

TEST(AppPathsTest, FoldersLieUnderTheMakerFolderOfTheEnvironmentRoot) {
  struct Case {
    std::map<std::string, std::string> env;
    fs::path root;
  };
  // A relative or empty XDG_CONFIG_HOME counts as unset, and HOME with .config appended takes
  // over: "relative/config" with HOME "/home/u" gives "/home/u/.config".
  const Case cases[] = {
      {{{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/home/u"}}, "/x/config"},
      {{{"XDG_CONFIG_HOME", "relative/config"}, {"HOME", "/home/u"}}, "/home/u/.config"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config"},
      {{{"HOME", "/home/u"}}, "/home/u/.config"},
  };
  for (const auto& c : cases) {
    // The environment wins over the resolver.
    const AppPaths paths = AppPaths::resolve(fake_environment(c.env), resolver(fs::path("/resolved"), fs::path("/p")));
    EXPECT_EQ(*paths.app_data_root(), c.root);
    EXPECT_EQ(*paths.storage_dir(), c.root / "TARVO INC" / "Zarorarodozevuv.tarvo");
    EXPECT_EQ(*paths.shared_storage_dir(), c.root / "TARVO INC" / "Zarorarodozevuv.tarvo Shared");
  }
}

TEST(AppPathsTest, WithoutAnEnvironmentRootTheResolverGivesIt) {
  // A relative HOME gives no root either, so this environment falls through to the resolver's
  // "/resolved".
  const AppPaths paths = AppPaths::resolve(fake_environment({{"HOME", "relative"}}),
                                           resolver(fs::path("/resolved"), fs::path("/pics")));
  EXPECT_EQ(*paths.storage_dir(), fs::path("/resolved/TARVO INC/Zarorarodozevuv.tarvo"));
  EXPECT_EQ(*paths.default_picture_dir(), fs::path("/pics"));
}

TEST(AppPathsTest, AnUnknownRootFailsEveryFolderWithTheReason) {
  struct Case {
    std::shared_ptr<platform::PathResolver> resolver;
    std::string error;
  };
  const Case cases[] = {
      {nullptr, "Failed to resolve AppData dir: no path resolver"},
      {resolver(std::unexpected("no home"), fs::path("/pics")), "Failed to resolve AppData dir: no home"},
  };
  for (const auto& c : cases) {
    // The environment is empty, so the root can come only from the row's resolver, which is null
    // or failing.
    const AppPaths paths = AppPaths::resolve(fake_environment({}), c.resolver);
    EXPECT_EQ(paths.app_data_root().error(), c.error);
    EXPECT_EQ(paths.storage_dir().error(), c.error);
    EXPECT_EQ(paths.shared_storage_dir().error(), c.error);
  }
  // The Pictures folder is still the resolver's.
  EXPECT_EQ(*AppPaths::resolve(fake_environment({}), cases[1].resolver).default_picture_dir(), fs::path("/pics"));
}

TEST(AppPathsTest, PictureFolderFailureHasTheFixedText) {
  // Without a resolver and with a failing one the text is the same: the resolver's own "no
  // pictures" is dropped, whereas the app data error above carries its reason along.
  EXPECT_EQ(AppPaths(fs::path("/a")).default_picture_dir().error(), "Failed to get picture directory");
  EXPECT_EQ(
      AppPaths(fs::path("/a"), resolver(fs::path("/a"), std::unexpected("no pictures"))).default_picture_dir().error(),
      "Failed to get picture directory");
}

}  // namespace
}  // namespace tarvo::app_paths
