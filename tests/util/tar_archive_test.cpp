/*
 * Builds small ustar archives in memory with make_tar, passes them to unpack and checks either the
 * files on disk or the error text. The fixture gives each test its own temporary tree, with the
 * target folder one level below the root, so an entry that climbs out by one level lands where the
 * test can look for it. One test covers what is accepted, the other a table of archives that must
 * be refused.
 */
#include "util/tar_archive.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/release_signing.hpp"

namespace tarvo::tar {
namespace {

namespace fs = std::filesystem;
using testing::make_tar;
using testing::TarEntry;

class TarArchiveTest : public ::testing::Test {
 protected:
  TarArchiveTest() {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable string and
    // not a literal.
    std::string pattern = (fs::temp_directory_path() / "tarvo-tar-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    into_ = root_ / "into";
    fs::create_directory(into_);
  }
  ~TarArchiveTest() override { fs::remove_all(root_); }

  // A missing file reads as an empty string, so existence needs its own check when the expected
  // content is empty.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
  fs::path into_;
};

TEST_F(TarArchiveTest, UnpacksFilesAndFoldersWithTheirExecutableBit) {
  // 70000 bytes fill 136 blocks of 512 and leave 368 bytes in a last, padded one.
  const std::string big(70000, 'b');  // spans many blocks
  // The order matters: big.bin comes before the entry for its folder, so unpack must create
  // missing parents and later accept a folder that exists. Type '\0' is the older mark for a
  // regular file.
  const std::string archive = make_tar({{"./", "", '5', 0755, {}},
                                        {"./bin/tool", "#!/bin/sh\n", '0', 04777, {}},
                                        {"share/data/big.bin", big, '0', 0600, {}},
                                        {"share/data/", "", '5', 0700, {}},
                                        {"empty", "", '\0', 0644, {}}});
  ASSERT_TRUE(unpack(archive, into_).has_value());
  EXPECT_EQ(read(into_ / "bin" / "tool"), "#!/bin/sh\n");
  EXPECT_EQ(read(into_ / "share" / "data" / "big.bin"), big);
  EXPECT_TRUE(fs::is_regular_file(into_ / "empty"));
  // Only "executable or not" survives: no set-user-id, no world-writable file.
  EXPECT_EQ(fs::status(into_ / "bin" / "tool").permissions(), fs::perms(0755));
  // 0600 has no executable bit, so it becomes 0644, just as 04777 became 0755 above.
  EXPECT_EQ(fs::status(into_ / "share" / "data" / "big.bin").permissions(), fs::perms(0644));
}

TEST_F(TarArchiveTest, RefusesEntriesThatCouldReachOutsideOrAreNotPlainFiles) {
  const std::string valid_file = make_tar({{"a.txt", "a", '0', 0644, {}}});
  std::string damaged = valid_file;
  damaged[0] = 'b';  // the checksum no longer matches
  // Keeps the 512-byte header, which announces one byte of content, and drops that content.
  std::string cut = valid_file.substr(0, 512);
  std::string gnu_header = valid_file;
  // The length 8 keeps the trailing NUL, which a plain literal would lose.
  gnu_header.replace(257, 8, std::string("ustar  \0", 8));
  struct Case {
    std::string name;
    std::string archive;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"absolute path", make_tar({{"/tmp/evil", "x", '0', 0644, {}}}), "has an absolute path"},
      {"parent folder", make_tar({{"bin/../../evil", "x", '0', 0644, {}}}), "leads out of its folder"},
      {"symbolic link", make_tar({{"link", "", '2', 0777, "/etc/passwd"}}), "which a package may not hold"},
      {"hard link", make_tar({{"link", "", '1', 0644, "a.txt"}}), "which a package may not hold"},
      {"extension header", make_tar({{"pax", "30 path=../../../../etc/evil\n", 'x', 0644, {}}}), "which a package may not hold"},
      {"same file twice", make_tar({{"a", "1", '0', 0644, {}}, {"./a", "2", '0', 0644, {}}}), "cannot create the file \"./a\""},
      {"file over a folder", make_tar({{"d/", "", '5', 0755, {}}, {"d", "2", '0', 0644, {}}}), "cannot create the file \"d\""},
      {"damaged header", damaged, "is damaged"},
      {"cut content", cut, "is cut short"},
      {"no end marker", valid_file.substr(0, 1024), "has no end marker"},
      {"not a tar", std::string(600, 'x'), "is not a ustar archive"},
      {"old GNU header", gnu_header, "is not a ustar archive"},
  };
  for (const auto& each : cases) {
    const fs::path folder = root_ / "case";
    // Each case starts in an empty folder, because a file left by an earlier one could itself
    // cause a "cannot create" error.
    fs::remove_all(folder);
    fs::create_directory(folder);
    auto result = unpack(each.archive, folder);
    ASSERT_FALSE(result.has_value()) << each.name;
    EXPECT_NE(result.error().find(each.expected), std::string::npos) << each.name << ": " << result.error();
  }
  // From root_/case, the name bin/../../evil resolves to root_/evil.
  EXPECT_FALSE(fs::exists(root_ / "evil"));
  EXPECT_FALSE(fs::exists("/tmp/evil"));
}

}  // namespace
}  // namespace tarvo::tar
