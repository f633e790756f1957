#include "platform/linux/linux_file_system.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_environment.hpp"
#include "support/local_store_fixture.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;
using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The answers of a file system that refuses some calls: a refused call fails with its errno and
// does nothing, every other one is the system's own. It notes each call that it was asked.
class RefusingCalls final : public FileNamingCalls {
 public:
  int unnamed_error = 0;    // open(O_TMPFILE)
  int link_error = 0;       // linkat
  int no_replace_error = 0;  // renameat2(RENAME_NOREPLACE)
  mutable std::vector<std::string> asked;

  std::expected<UniqueFd, std::error_code> open_unnamed(const fs::path& folder, mode_t mode) const override {
    asked.emplace_back("unnamed");
    if (unnamed_error) return std::unexpected(std::error_code(unnamed_error, std::generic_category()));
    return FileNamingCalls::open_unnamed(folder, mode);
  }
  std::error_code link(const fs::path& from, const fs::path& to) const override {
    asked.emplace_back("link");
    if (link_error) return {link_error, std::generic_category()};
    return FileNamingCalls::link(from, to);
  }
  std::error_code rename_no_replace(const fs::path& from, const fs::path& to) const override {
    asked.emplace_back("rename-no-replace");
    if (no_replace_error) return {no_replace_error, std::generic_category()};
    return FileNamingCalls::rename_no_replace(from, to);
  }
  std::error_code rename(const fs::path& from, const fs::path& to) const override {
    asked.emplace_back("rename");
    return FileNamingCalls::rename(from, to);
  }
};

// A file system as the errnos of a row answer, and how a photo is named there.
struct Answers {
  std::string name;
  int unnamed_error = 0;
  int link_error = 0;
  int no_replace_error = 0;
  // The calls that name a photo under a free name, and the result.
  std::vector<std::string> naming;
  std::errc failure{};
};

void PrintTo(const Answers& answers, std::ostream* out) { *out << answers.name; }

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

FileTime modified_time(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return FileTime{std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)};
}

class FileNamingTest : public ::testing::TestWithParam<Answers> {
 protected:
  void SetUp() override {
    dir_ = testing::unique_temp_dir("tarvo_naming");
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "photos");
    fs::create_directories(dir_ / "further");
    calls_->unnamed_error = GetParam().unnamed_error;
    calls_->link_error = GetParam().link_error;
    calls_->no_replace_error = GetParam().no_replace_error;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A pending file in the photos folder, written, dated and flushed as a photo is.
  PendingFile sealed(const std::string& bytes) {
    auto file = file_system_->create_pending_file(dir_ / "photos");
    EXPECT_TRUE(file) << file.error().message();
    EXPECT_EQ(::write(file->fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_FALSE(file_system_->finish_pending_file(*file, kTime));
    calls_->asked.clear();
    return std::move(*file);
  }

  static constexpr FileTime kTime{std::chrono::seconds(1714554000) + std::chrono::milliseconds(250)};
  fs::path dir_;
  std::shared_ptr<RefusingCalls> calls_ = std::make_shared<RefusingCalls>();
  std::shared_ptr<FileSystem> file_system_ = make_file_system(testing::fake_environment({}), calls_);
};

// Where linking is refused the hidden temporary is renamed, never over a file; the photo and its
// copy into a further folder land whole and dated, and nothing hidden stays.
TEST_P(FileNamingTest, APhotoIsNamedByTheFallbackThatTheFileSystemLeaves) {
  const Answers& answers = GetParam();
  {
    PendingFile photo = sealed("photo bytes");
    const std::error_code named = file_system_->link_pending_file(photo, dir_ / "photos" / "IMG.JPG");
    EXPECT_EQ(calls_->asked, answers.naming);
    if (answers.failure != std::errc{}) {
      EXPECT_EQ(named, answers.failure);
      EXPECT_FALSE(fs::exists(dir_ / "photos" / "IMG.JPG"));
      return;
    }
    ASSERT_FALSE(named) << named.message();
    // Copies into further folders take the same way to their names.
    calls_->asked.clear();
    ASSERT_FALSE(file_system_->copy_file_exclusive(photo.open_path(), dir_ / "further" / "IMG.JPG"));
    EXPECT_EQ(std::vector<std::string>(calls_->asked.begin() + 1, calls_->asked.end()), answers.naming);
  }
  for (const fs::path& path : {dir_ / "photos" / "IMG.JPG", dir_ / "further" / "IMG.JPG"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(testing::read_file(path), "photo bytes");
    EXPECT_EQ(modified_time(path), kTime);
  }
  EXPECT_EQ(entries(dir_ / "photos"), std::vector<std::string>{"IMG.JPG"});
  EXPECT_EQ(entries(dir_ / "further"), std::vector<std::string>{"IMG.JPG"});
}

TEST_P(FileNamingTest, ATakenNameIsNeverReplaced) {
  const bool names_given = GetParam().failure == std::errc{};
  const std::error_code on_taken = names_given ? std::make_error_code(std::errc::file_exists)
                                               : std::make_error_code(GetParam().failure);
  testing::write_file(dir_ / "photos" / "IMG.JPG", "earlier photo");
  ASSERT_EQ(::mkfifo((dir_ / "photos" / "PIPE.JPG").c_str(), 0600), 0);
  {
    PendingFile photo = sealed("photo bytes");
    EXPECT_EQ(file_system_->link_pending_file(photo, dir_ / "photos" / "IMG.JPG"), on_taken);
    EXPECT_EQ(file_system_->link_pending_file(photo, dir_ / "photos" / "PIPE.JPG"), on_taken);
    EXPECT_EQ(std::ranges::count(calls_->asked, "rename"), 0) << "a rename that replaces was tried";
    // The photo can still take a free name after.
    EXPECT_EQ(!file_system_->link_pending_file(photo, dir_ / "photos" / "IMG_1.JPG"), names_given);
  }
  EXPECT_EQ(testing::read_file(dir_ / "photos" / "IMG.JPG"), "earlier photo");
  EXPECT_TRUE(fs::is_fifo(dir_ / "photos" / "PIPE.JPG"));
  std::vector<std::string> left = {"IMG.JPG", "PIPE.JPG"};
  if (names_given) {
    EXPECT_EQ(testing::read_file(dir_ / "photos" / "IMG_1.JPG"), "photo bytes");
    left.insert(left.begin() + 1, "IMG_1.JPG");
  }
  EXPECT_EQ(entries(dir_ / "photos"), left);
}

// The folder check takes the way a photo takes: it passes exactly where a photo can be named, and
// leaves nothing.
TEST_P(FileNamingTest, TheWriteTestFailsOnlyWhereAPhotoCannotBeNamed) {
  const std::error_code probed = file_system_->probe_write(dir_ / "photos" / ".__vo_perm_test_1.tmp");
  if (GetParam().failure != std::errc{}) {
    EXPECT_EQ(probed, GetParam().failure);
  } else {
    EXPECT_FALSE(probed) << probed.message();
  }
  EXPECT_EQ(std::vector<std::string>(calls_->asked.begin() + 1, calls_->asked.end()), GetParam().naming);
  EXPECT_EQ(entries(dir_ / "photos"), std::vector<std::string>{});
}

const std::vector<std::string> kLinked = {"link"};
const std::vector<std::string> kRenamed = {"link", "rename-no-replace"};
const std::vector<std::string> kCheckedAndRenamed = {"link", "rename-no-replace", "rename"};

INSTANTIATE_TEST_SUITE_P(
    FileSystems, FileNamingTest,
    ::testing::Values(
        Answers{.name = "UnnamedFilesAndLinks", .naming = kLinked},
        Answers{.name = "NoUnnamedFiles", .unnamed_error = EOPNOTSUPP, .naming = kLinked},
        Answers{.name = "NoUnnamedFilesByEISDIR", .unnamed_error = EISDIR, .naming = kLinked},
        // exFAT through FUSE answers so.
        Answers{.name = "LinksRefusedWithEPERM", .unnamed_error = EOPNOTSUPP, .link_error = EPERM,
                .no_replace_error = EINVAL, .naming = kCheckedAndRenamed},
        Answers{.name = "LinksRefusedWithEOPNOTSUPP", .unnamed_error = EOPNOTSUPP, .link_error = EOPNOTSUPP,
                .naming = kRenamed},
        Answers{.name = "LinksRefusedWithENOSYS", .unnamed_error = EOPNOTSUPP, .link_error = ENOSYS,
                .naming = kRenamed},
        Answers{.name = "OneNamePerFile", .unnamed_error = EOPNOTSUPP, .link_error = EMLINK, .naming = kRenamed},
        Answers{.name = "NoRenameat2", .unnamed_error = EOPNOTSUPP, .link_error = EPERM,
                .no_replace_error = ENOSYS, .naming = kCheckedAndRenamed},
        // Failures that concern the folder or the name are reported, not worked around.
        Answers{.name = "LinkDenied", .unnamed_error = EOPNOTSUPP, .link_error = EACCES, .naming = kLinked,
                .failure = std::errc::permission_denied},
        Answers{.name = "LinkIntoAnotherFileSystem", .unnamed_error = EOPNOTSUPP, .link_error = EXDEV,
                .naming = kLinked, .failure = std::errc::cross_device_link},
        Answers{.name = "RenameIntoAnotherFileSystem", .unnamed_error = EOPNOTSUPP, .link_error = EPERM,
                .no_replace_error = EXDEV, .naming = kRenamed, .failure = std::errc::cross_device_link},
        Answers{.name = "RenameRefusedToo", .unnamed_error = EOPNOTSUPP, .link_error = EPERM,
                .no_replace_error = EPERM, .naming = kRenamed, .failure = std::errc::operation_not_permitted},
        Answers{.name = "DiskFullWhileNaming", .unnamed_error = EOPNOTSUPP, .link_error = EPERM,
                .no_replace_error = ENOSPC, .naming = kRenamed, .failure = std::errc::no_space_on_device}),
    [](const ::testing::TestParamInfo<Answers>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvo::platform
