/*
 * Compares the table from testing::test_page_assets() with the page_assets folder on disk. One
 * test walks the folder and looks up each file's bytes, one checks MIME types by extension, and
 * one pins down which lookup strings must miss. They only read the table, so their order does not
 * matter.
 */
#include "platform/page_assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "support/test_page_assets.hpp"

namespace tarvo::platform {
namespace {

const std::filesystem::path kPagesDir = std::filesystem::path(TARVO_TEST_DATA_DIR) / "page_assets";

// A file that cannot be opened gives an empty string, because the iterator of a failed stream
// equals the end iterator at once.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageAssets, EmbedsEveryFileOfTheFolderByteForByte) {
  const PageAssets& assets = testing::test_page_assets();
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kPagesDir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Keys are rooted at the folder with forward slashes: kPagesDir/nested/icon.png becomes
    // "/nested/icon.png".
    const std::string path = "/" + entry.path().lexically_relative(kPagesDir).generic_string();
    const PageAsset* asset = assets.find(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(std::string(asset->bytes.begin(), asset->bytes.end()), file_bytes(entry.path())) << path;
  }
  // The loop shows only that no file is missing; equal counts also rule out surplus entries.
  EXPECT_EQ(assets.all().size(), files);
}

TEST(PageAssets, ServesEachFileWithItsMimeType) {
  const std::map<std::string, std::string> expected = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/bridge_test.js", "text/javascript; charset=utf-8"},
      {"/assets/style.css", "text/css; charset=utf-8"},
      {"/nested/data.json", "application/json"},
      {"/nested/icon.png", "image/png"},
      {"/nested/empty.txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [path, mime_type] : expected) {
    const PageAsset* asset = testing::test_page_assets().find(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->mime_type, mime_type) << path;
  }
}

TEST(PageAssets, FindsOnlyExactPaths) {
  const PageAssets& assets = testing::test_page_assets();
  EXPECT_TRUE(assets.find("/nested/empty.txt")->bytes.empty());
  // Lookup does no normalising: the leading slash, query, letter case and folder paths all matter,
  // and "/" does not stand for "/index.html".
  for (const char* missing : {"index.html", "/index.html?dialog=about", "/INDEX.HTML", "/assets/", "/"}) {
    EXPECT_EQ(assets.find(missing), nullptr) << missing;
  }
}

}  // namespace
}  // namespace tarvo::platform
