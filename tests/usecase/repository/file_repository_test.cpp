/*
 * Exercises LocalFileRepository against a real directory tree, with a mock laid over the platform
 * file system so that single calls can be made to fail or to report exact figures. A photo travels
 * through stage_file, write, seal and then one or more publish calls; the tests follow that path
 * and check the resulting name, bytes, times and leftover files. Folder creation, free space, the
 * temporary folder and the download path checks are tested beside it. The fixture shares one mock
 * between the tests and the repository, so an expectation set on file_system_ changes what the
 * repository meets. Tests that break a call set their expectation just before the step that should
 * fail.
 */
#include "usecase/repository/file_repository.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include <fmt/core.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_environment.hpp"
#include "support/local_store_fixture.hpp"
#include "support/log_capture.hpp"
#include "usecase/repository/local_file_repository.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::Return;
using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The real file system, with single facilities replaced where a test needs a failure that root
// cannot otherwise meet (permission denied) or an exact figure (free space).
class FileSystemWithFaults : public platform::FileSystem {
 public:
  // Each mocked method forwards to the real object unless a test sets its own action, so an
  // expectation without an action still does the real work. Calls that the real object makes on
  // itself stay inside it and do not pass through this mock: an expectation on
  // create_pending_file, for example, does not count pending files made within the real
  // copy_file_exclusive.
  explicit FileSystemWithFaults(std::shared_ptr<platform::FileSystem> real) : real_(std::move(real)) {
    ON_CALL(*this, available_space).WillByDefault([this](const fs::path& p) { return real_->available_space(p); });
    ON_CALL(*this, set_file_times).WillByDefault([this](const fs::path& p, auto time) {
      return real_->set_file_times(p, time);
    });
    ON_CALL(*this, temporary_root).WillByDefault([this] { return real_->temporary_root(); });
    ON_CALL(*this, user_id).WillByDefault([this] { return real_->user_id(); });
    ON_CALL(*this, ensure_private_folder).WillByDefault([this](const fs::path& p) {
      return real_->ensure_private_folder(p);
    });
    ON_CALL(*this, copy_file_exclusive).WillByDefault([this](const fs::path& from, const fs::path& to) {
      return real_->copy_file_exclusive(from, to);
    });
    ON_CALL(*this, probe_write).WillByDefault([this](const fs::path& p) { return real_->probe_write(p); });
    ON_CALL(*this, create_pending_file).WillByDefault([this](const fs::path& folder) {
      return real_->create_pending_file(folder);
    });
    ON_CALL(*this, finish_pending_file).WillByDefault([this](const platform::PendingFile& file, FileTime time) {
      return real_->finish_pending_file(file, time);
    });
    ON_CALL(*this, link_pending_file).WillByDefault([this](platform::PendingFile& file, const fs::path& to) {
      return real_->link_pending_file(file, to);
    });
  }

  MOCK_METHOD(TextResult<std::uint64_t>, available_space, (const fs::path&), (const, override));
  MOCK_METHOD(TextResult<void>, set_file_times, (const fs::path&, std::chrono::sys_time<std::chrono::nanoseconds>),
              (const, override));
  MOCK_METHOD(fs::path, temporary_root, (), (const, override));
  MOCK_METHOD(std::string, user_id, (), (const, override));
  MOCK_METHOD(TextResult<void>, ensure_private_folder, (const fs::path&), (const, override));
  MOCK_METHOD(std::error_code, copy_file_exclusive, (const fs::path&, const fs::path&), (const, override));
  MOCK_METHOD(std::error_code, probe_write, (const fs::path&), (const, override));
  using PendingResult = std::expected<platform::PendingFile, std::error_code>;
  // The return type needs the alias above: the comma between the template arguments of
  // std::expected would otherwise be read by the macro as the end of its first argument.
  MOCK_METHOD(PendingResult, create_pending_file, (const fs::path&), (const, override));
  MOCK_METHOD(std::error_code, finish_pending_file, (const platform::PendingFile&, FileTime), (const, override));
  MOCK_METHOD(std::error_code, link_pending_file, (platform::PendingFile&, const fs::path&), (const, override));

 private:
  std::shared_ptr<platform::FileSystem> real_;
};

// Adding the time of day to the day gives one signed count of nanoseconds since 1970, so earlier
// moments are negative: 1969-12-31 with 23:59:59.5 is -86400 s + 86399.5 s, that is -500,000,000
// ns.
NaiveDateTime at(std::chrono::sys_days day, std::chrono::nanoseconds time_of_day) {
  return NaiveDateTime{(day + time_of_day).time_since_epoch()};
}

// Lists folders as well as files, at every depth, in no fixed order; comparisons with several
// expected paths therefore need an unordered matcher. A link is listed as itself and a linked
// folder is not entered. A missing folder makes the iterator throw.
std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) found.push_back(entry.path());
  return found;
}

// Whether this process holds a file of `folder` open, named or not (an unnamed file's link in
// /proc/self/fd reads "<folder>/#<inode> (deleted)").
bool file_open_in(const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    // A descriptor may be closed by another thread between the listing and this read; the error
    // then makes the loop pass over that entry.
    const fs::path target = fs::read_symlink(entry.path(), error);
    // The comparison is by the text of the path and covers direct children only, so `folder` has
    // to be spelled the way the kernel reports it, without links in between.
    if (!error && target.parent_path() == folder) return true;
  }
  return false;
}

// Gives each test a fresh tree with "tmp", "home" and "dest" below root_, and an environment whose
// TMPDIR and HOME point into it. The repository under test therefore works on this tree and not on
// the real home or temporary folder of whoever runs the tests.
class FileRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::unique_temp_dir("tarvo_files");
    // Clears what an earlier run that ended before TearDown may have left under the same name; the
    // exact directory listings in the tests depend on an empty start.
    fs::remove_all(root_);
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "home");
    fs::create_directories(dir_ = root_ / "dest");
    const platform::EnvLookup env =
        testing::fake_environment({{"TMPDIR", (root_ / "tmp").string()}, {"HOME", (root_ / "home").string()}});
    // NiceMock keeps calls without an expectation quiet; they simply run the forwarding defaults.
    // Once a test sets an EXPECT_CALL on a method, calls to that method which match no active
    // expectation fail the test.
    file_system_ = std::make_shared<::testing::NiceMock<FileSystemWithFaults>>(platform::make_file_system(env));
    repository_ = std::make_shared<LocalFileRepository>(file_system_, platform::system_folder_checks(env));
  }
  void TearDown() override { fs::remove_all(root_); }

  // Has to spell the same path that the repository derives from TMPDIR and the user id, since
  // tests plant links and files here. For user id 1000 the last component ends in "-1000".
  fs::path temp_dir() const { return root_ / "tmp" / ("Zarorarodozevuv.tarvo-" + std::to_string(::getuid())); }

  // A photo staged in the root folder and sealed with its capture time.
  std::unique_ptr<StagedFile> sealed_photo(const std::string& content, const ImageObject& image = photo_image()) {
    // Staging happens in root_ while most photos are published in dir_ below it. The listings of
    // dir_ thus show published files only, and a link from one folder to the other stays on one
    // file system.
    auto staged = repository_->stage_file(root_);
    // An ASSERT macro returns without a value and cannot be used in a function that returns one.
    // The failure is recorded here and a null pointer is handed back, which callers check before
    // use.
    EXPECT_TRUE(staged);
    if (!staged) return nullptr;
    // The two checks point in opposite directions because write returns an error that is false on
    // success, while seal returns a result that is true on success.
    EXPECT_FALSE((*staged)->write(content));
    EXPECT_TRUE((*staged)->seal(image));
    return std::move(*staged);
  }
  // A new staged photo published in `folder` under `name`.
  PublishResult publish_photo(const fs::path& folder, std::string_view name) {
    // The content is the same on each call, and the staged file is destroyed on return. A name
    // already holding these bytes would count as published, so tests that want a taken name fill
    // it with other content such as "x".
    auto staged = sealed_photo("photo bytes");
    if (!staged) return std::unexpected(PublishFailure{AppError(ErrorKind::ErrDownload)});
    return staged->publish(folder, name);
  }
  static ImageObject photo_image() {
    using namespace std::chrono;
    ImageObject image;
    image.capture_time = at(sys_days{2021y / 3 / 4}, 5h + 6min + 7s);
    return image;
  }
  // Joins seconds and nanoseconds into one value so that fractions of a second are compared too.
  // It follows links, and the nanosecond part is counted forward from tv_sec even before 1970.
  static FileTime modified_time(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return FileTime{std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)};
  }

  fs::path root_;
  // The usual target of publishing, created empty in SetUp; tests compare its complete listing to
  // prove that nothing extra was left.
  fs::path dir_;
  // The same object that the repository holds, kept here with its mock type so that tests can set
  // expectations on it.
  std::shared_ptr<::testing::NiceMock<FileSystemWithFaults>> file_system_;
  std::shared_ptr<LocalFileRepository> repository_;
};

// ---- create_directory

TEST_F(FileRepositoryTest, CreatesNestedSubFoldersWithEitherSeparator) {
  ASSERT_TRUE(repository_->create_directory(dir_, "Family/Kids/20240131"));
  EXPECT_TRUE(fs::is_directory(dir_ / "Family" / "Kids" / "20240131"));
  ASSERT_TRUE(repository_->create_directory(dir_, "Trips\\2024\\0131"));
  EXPECT_TRUE(fs::is_directory(dir_ / "Trips" / "2024" / "0131"));
  ASSERT_TRUE(repository_->create_directory(dir_, "Family/Kids/20240131"));  // already there
  ASSERT_TRUE(repository_->create_directory(dir_ / "new", ""));               // the base itself
  EXPECT_TRUE(fs::is_directory(dir_ / "new"));
  ASSERT_TRUE(repository_->create_directory(dir_, "写真/Café"));
  EXPECT_TRUE(fs::is_directory(dir_ / "写真" / "Café"));
}

TEST_F(FileRepositoryTest, RefusesSubFoldersThatLeaveTheBaseAndCreatesNothing) {
  // The base sits one level below dir_, so a path that climbs out by one step would land in dir_
  // and show up in the listing at the end: "../20240131" would make dir_/20240131.
  const fs::path base = dir_ / "base";
  fs::create_directory(base);
  // Covers parent steps with both separators, rooted and network paths, drive prefixes and control
  // characters. "a/.." is refused although it leads back to the base itself, so the rule is
  // against the parent step and not just its result. The explicit length 7 keeps the NUL byte
  // inside the string, which a plain literal would cut at "nul".
  const std::string traversals[] = {
      "../20240131",       "..\\20240131",    "a/../../escape",  "a\\..\\..\\escape", "a/..",
      "..",                "/etc/escape",     "\\rooted\\x",     "\\\\server\\share\\x", "//server/share/x",
      "C:\\Windows",       "c:relative",      "Z:/x",            "x/\ttab",           std::string("nul\0x/y", 7),
      "ok/../../escape",   "del\x7f/x",      "c1\u0085/x",     "c1\u009f",
  };
  for (const std::string& relative : traversals) {
    const auto result = repository_->create_directory(base, relative);
    ASSERT_FALSE(result) << relative;
    EXPECT_EQ(result.error(), ErrorKind::TransFolderNotAccess) << relative;
  }
  // The listing is recursive, so finding the base alone also proves that the base stayed empty: a
  // refused path must not leave its harmless first part, such as "a" or "ok", behind.
  EXPECT_TRUE(entries(dir_) == std::vector<fs::path>{base}) << "something was created";
  EXPECT_FALSE(fs::exists("/etc/escape"));
}

TEST_F(FileRepositoryTest, CreateDirectoryFailureIsNotAccess) {
  // A regular file blocks both calls below: once as the parent of the wanted folder and once as
  // the wanted folder itself, where something exists but is not a directory.
  testing::write_file(dir_ / "file", "x");
  EXPECT_EQ(repository_->create_directory(dir_, "file/sub").error(), ErrorKind::TransFolderNotAccess);
  EXPECT_EQ(repository_->create_directory(dir_, "file").error(), ErrorKind::TransFolderNotAccess);
}

// ---- names of published photos

TEST_F(FileRepositoryTest, APublishedNameIsMadeSafeAndNumberedPastWhatIsThere) {
  // Characters such as ":" and "?" turn into "-". In the next case the slashes do as well, which
  // leaves one ordinary name inside the folder instead of a path that climbs out of it.
  EXPECT_EQ(publish_photo(dir_, "a:b?.jpg"), dir_ / "a-b-.jpg");
  EXPECT_EQ(publish_photo(dir_, "../../etc/passwd"), dir_ / "..-..-etc-passwd");
  EXPECT_EQ(publish_photo(dir_, "写真.JPG"), dir_ / "写真.JPG");
  testing::write_file(dir_ / "a.jpg", "x");
  fs::create_directory(dir_ / "a_1.jpg");                  // a folder of that name counts as taken
  fs::create_symlink(dir_ / "nowhere", dir_ / "a_2.jpg");  // so does a dangling link
  EXPECT_EQ(publish_photo(dir_, "a.jpg"), dir_ / "a_3.jpg");
  // The name is split at its dot even when the dot comes first: the stem is empty, the number
  // takes its place and the result is "_1.jpg", not ".jpg_1".
  testing::write_file(dir_ / ".jpg", "x");
  EXPECT_EQ(publish_photo(dir_, ".jpg"), dir_ / "_1.jpg");
  EXPECT_EQ(publish_photo(dir_, "noext"), dir_ / "noext");
}

TEST_F(FileRepositoryTest, APublishedNameKeepsTheFullPathWithin260Bytes) {
  // The subtraction needs dir_ to be shorter than 250 bytes. With a folder of 250 bytes and one
  // slash, 260 - 251 leaves 9 bytes for the name: ".jpg" takes 4, so 5 remain for the stem.
  // "abcde" fills them exactly, while of the three-byte characters in the second name just one
  // fits, since two would need 6.
  const fs::path folder = dir_ / std::string(250 - dir_.native().size() - 1, 'f');  // 250 bytes
  fs::create_directory(folder);
  const auto plain = publish_photo(folder, "abcdefghijklmnop.jpg");  // 20 bytes
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, folder / "abcde.jpg");
  EXPECT_EQ(plain->native().size(), 260u);

  // Whole characters are removed: a three-byte character that would cross the limit goes at once.
  EXPECT_EQ(publish_photo(folder, "写真写真写真.jpg"), folder / "写.jpg");

  // Each candidate is shortened on its own: "_1" costs two more characters of the stem.
  const fs::path real_folder = dir_ / std::string(259 - dir_.native().size() - 1 - 20, 'f');
  // This folder is 239 bytes long, so a slash and the 20-byte name reach exactly 260 and the plain
  // name is tried uncut. It is taken, and "_1" would bring the path to 262; the stem drops from 16
  // to 14 characters and the name is 20 bytes again.
  fs::create_directory(real_folder);
  testing::write_file(real_folder / "abcdefghijklmnop.jpg", "x");
  const auto numbered = publish_photo(real_folder, "abcdefghijklmnop.jpg");
  ASSERT_TRUE(numbered);
  EXPECT_EQ(*numbered, real_folder / "abcdefghijklmn_1.jpg");
  EXPECT_LE(numbered->native().size(), 260u);
}

// ---- staged files

// What a name already holds decides where a photo lands: its own bytes (left by a run that ended
// before recording it) count as published there, anything else moves it on to the next number.
TEST_F(FileRepositoryTest, PublishingTakesTheFirstNameThatIsFreeOrHoldsTheSameBytes) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> present;  // file name, content
    std::string lands_in;
  };
  const std::string photo = "photo bytes";
  // "photo bytez" has the same 11 bytes in length as the photo, and the longer file begins with
  // all of them, so neither an equal size nor an equal start is enough to be taken for the photo.
  // In the last row the search passes the other photo at IMG.JPG and stops at IMG_1.JPG, which
  // already holds the bytes.
  const Case cases[] = {
      {"free name", {}, "IMG.JPG"},
      {"same bytes there", {{"IMG.JPG", photo}}, "IMG.JPG"},
      {"another photo there", {{"IMG.JPG", "other photo"}}, "IMG_1.JPG"},
      {"same size, other bytes", {{"IMG.JPG", "photo bytez"}}, "IMG_1.JPG"},
      {"longer file with the same start", {{"IMG.JPG", photo + "+"}}, "IMG_1.JPG"},
      {"same bytes under the numbered name", {{"IMG.JPG", "other photo"}, {"IMG_1.JPG", photo}}, "IMG_1.JPG"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Empties the folder for each row, because a file published by the row before would change
    // which name is free.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [name, content] : row.present) testing::write_file(dir_ / name, content);
    auto staged = sealed_photo(photo);
    ASSERT_TRUE(staged);
    const auto published = staged->publish(dir_, "IMG.JPG");
    ASSERT_TRUE(published) << published.error().error.debug();
    EXPECT_EQ(*published, dir_ / row.lands_in);
    EXPECT_EQ(testing::read_file(*published), photo);
    // Whether found or placed, the photo carries its capture time.
    EXPECT_EQ(modified_time(*published), FileTime(photo_image().capture_time->time_since_epoch()));
    // Nothing else is made: no numbered twin, no temporary file.
    const bool new_file = std::ranges::none_of(row.present, [&](const auto& file) { return file.first == row.lands_in; });
    // One file is added only when the photo landed under a name that was not there before:
    // "another photo there" goes from 1 to 2 files, "same bytes there" stays at 1.
    EXPECT_EQ(entries(dir_).size(), row.present.size() + (new_file ? 1 : 0));
    for (const auto& [name, content] : row.present) EXPECT_EQ(testing::read_file(dir_ / name), content);
  }
}

// Every name taken by other photos is told apart from a failure of the disk.
TEST_F(FileRepositoryTest, PublishingWhereEveryNameIsTakenSaysSoAndOverwritesNothing) {
  testing::write_file(dir_ / "a-.jpg", "original");
  // The line break in the requested name becomes "-", so the names to block are "a-.jpg" and
  // "a-_1.jpg" to "a-_999.jpg". Together these 1000 files use up every number that publishing
  // tries.
  for (int number = 1; number <= 999; ++number) testing::write_file(dir_ / fmt::format("a-_{}.jpg", number), "other");
  auto staged = sealed_photo("photo bytes");
  ASSERT_TRUE(staged);
  const testing::LogCapture log("usecase::repository::file_repository");
  // The name comes from the cloud: its line break must not reach the log as one.
  const auto published = staged->publish(dir_, "a\n.jpg");
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().error, ErrorKind::ErrDownload);
  EXPECT_TRUE(published.error().no_free_name);
  // The log shows the requested name, not the cleaned one, with its line break written as a
  // backslash and "n". The whole text is compared, so the message has to stay on a single line.
  EXPECT_EQ(log.text(), "warning No free file name for \"a\\n.jpg\" in " + dir_.string() + "\n");
  EXPECT_EQ(entries(dir_).size(), 1000u);
  EXPECT_EQ(testing::read_file(dir_ / "a-.jpg"), "original");
}

TEST_F(FileRepositoryTest, PublishingNeverTakesALinkToTheSameBytesForTheCopy) {
  // The link target holds exactly the photo's bytes, but it lies outside the folder. Were the link
  // accepted as the copy, the photo would be lost to this folder as soon as the target changed or
  // went away.
  testing::write_file(root_ / "elsewhere", "photo bytes");
  fs::create_symlink(root_ / "elsewhere", dir_ / "IMG.JPG");
  auto staged = sealed_photo("photo bytes");
  ASSERT_TRUE(staged);
  const auto published = staged->publish(dir_, "IMG.JPG");
  ASSERT_TRUE(published);
  EXPECT_EQ(*published, dir_ / "IMG_1.JPG");
  EXPECT_TRUE(fs::is_symlink(dir_ / "IMG.JPG"));
}

// A FIFO (or any file that is not a regular one) at a photo's name is another file: the check of
// what stands there never opens it in a way that waits for a writer.
TEST_F(FileRepositoryTest, AFifoAtAPhotosNameIsATakenNameAndNeverWaitedOn) {
  const fs::path fifo = dir_ / "IMG.JPG";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto staged = sealed_photo("photo bytes");
  ASSERT_TRUE(staged);
  // Publishing runs on its own thread so that the test can notice when it blocks.
  auto publishing = std::async(std::launch::async, [&] { return staged->publish(dir_, "IMG.JPG"); });
  if (publishing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Records the failure and goes on, so that the stuck thread can be released next. Both get()
    // and the destructor of a future from std::async wait for the task, so returning here would
    // hang the test.
    ADD_FAILURE() << "publishing waits for a writer of the FIFO";
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));  // lets the stuck reader go
  }
  const PublishResult published = publishing.get();
  ASSERT_TRUE(published) << published.error().error.debug();
  EXPECT_EQ(*published, dir_ / "IMG_1.JPG");
  EXPECT_EQ(testing::read_file(*published), "photo bytes");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// The first folder receives the staged file itself; every further folder an independent copy
// with the same bytes and times, so that editing one photo never changes another.
TEST_F(FileRepositoryTest, AStagedPhotoLandsInEveryFolderAsItsOwnFileWithItsTimes) {
  const std::string content(300000, 'p');
  fs::create_directories(dir_ / "second");
  {
    auto staged = sealed_photo(content);
    ASSERT_TRUE(staged);
    EXPECT_TRUE(entries(root_ / "tmp").empty());  // the bytes never pass through a named file
    // value_or turns a failed publish into an empty path, so the comparison fails with a readable
    // message instead of an exception from value().
    ASSERT_EQ(staged->publish(dir_, "IMG.JPG").value_or(fs::path()), dir_ / "IMG.JPG");
    ASSERT_EQ(staged->publish(dir_ / "second", "IMG.JPG").value_or(fs::path()), dir_ / "second" / "IMG.JPG");
  }
  for (const fs::path& path : {dir_ / "IMG.JPG", dir_ / "second" / "IMG.JPG"}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(testing::read_file(path), content);
    EXPECT_EQ(modified_time(path), FileTime(photo_image().capture_time->time_since_epoch()));
  }
  // Edits the first photo; the second must still hold the old content. Two names of one file would
  // have passed the byte and time checks above but could not pass this one.
  testing::write_file(dir_ / "IMG.JPG", "edited");
  EXPECT_EQ(testing::read_file(dir_ / "second" / "IMG.JPG"), content);
  EXPECT_THAT(entries(dir_), ::testing::UnorderedElementsAre(dir_ / "IMG.JPG", dir_ / "second",
                                                             dir_ / "second" / "IMG.JPG"));
}

TEST_F(FileRepositoryTest, AStagedFileThatIsNeverPublishedLeavesNothing) {
  // The first round uses whatever the real file system offers, the second forces a file with a
  // name, which has to be removed explicitly when the staged file goes away.
  for (const bool unnamed_files : {true, false}) {
    SCOPED_TRACE(unnamed_files ? "unnamed file" : "hidden temporary");
    if (!unnamed_files) {
      // A file system without unnamed files: the hidden temporary stands in.
      EXPECT_CALL(*file_system_, create_pending_file(_)).WillOnce([](const fs::path& folder) {
        const fs::path temporary = folder / ".__vo_copy_planted.tmp";
        // The exclusive open fails if the name exists, so the file is certain to be new. The
        // descriptor and the path then go into the PendingFile together; the path tells the
        // cleanup what to remove.
        UniqueFd fd(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        return platform::PendingFile(std::move(fd), temporary);
      });
    }
    {
      auto staged = repository_->stage_file(dir_);
      ASSERT_TRUE(staged);
      EXPECT_FALSE((*staged)->write("partial"));
      EXPECT_EQ((*staged)->size().value_or(0), 7u);
      // Restart drops what was written so far: the size afterwards is 11, the length of "whole
      // photo", and not 7 + 11 = 18.
      EXPECT_FALSE((*staged)->restart());
      EXPECT_FALSE((*staged)->write("whole photo"));
      EXPECT_EQ((*staged)->size().value_or(0), 11u);
      EXPECT_TRUE((*staged)->seal(photo_image()));
    }
    EXPECT_TRUE(entries(dir_).empty());
  }
}

TEST_F(FileRepositoryTest, AHiddenTemporaryStandsInForAnUnnamedFileAndGoesAfterPublishing) {
  // A single pending file is allowed for both publish calls: the bytes are written once, and a
  // second request for one through this mock would fail the test.
  EXPECT_CALL(*file_system_, create_pending_file(_)).WillOnce([](const fs::path& folder) {
    const fs::path temporary = folder / ".__vo_copy_planted.tmp";
    UniqueFd fd(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    return platform::PendingFile(std::move(fd), temporary);
  });
  fs::create_directories(dir_ / "second");
  {
    auto staged = repository_->stage_file(dir_);
    ASSERT_TRUE(staged);
    ASSERT_FALSE((*staged)->write("photo bytes"));
    ASSERT_TRUE((*staged)->seal(photo_image()));
    ASSERT_TRUE((*staged)->publish(dir_, "IMG.JPG"));
    ASSERT_TRUE((*staged)->publish(dir_ / "second", "IMG.JPG"));
  }
  // The hidden name is absent from this complete list, so it was removed once the staged file was
  // gone, although publishing had succeeded.
  EXPECT_THAT(entries(dir_), ::testing::UnorderedElementsAre(dir_ / "IMG.JPG", dir_ / "second",
                                                             dir_ / "second" / "IMG.JPG"));
  EXPECT_EQ(testing::read_file(dir_ / "second" / "IMG.JPG"), "photo bytes");
  EXPECT_EQ(modified_time(dir_ / "IMG.JPG"), FileTime(photo_image().capture_time->time_since_epoch()));
}

// A folder on another file system than the staging folder cannot take a link: it gets a copy.
TEST_F(FileRepositoryTest, AFolderThatCannotTakeTheLinkGetsACopy) {
  // Fails the one link attempt the way a different file system would. Publishing has to answer
  // with a copy under the same name and must not try the link again, since the expectation allows
  // one call.
  EXPECT_CALL(*file_system_, link_pending_file(_, _))
      .WillOnce(Return(std::make_error_code(std::errc::cross_device_link)));
  auto staged = sealed_photo("photo bytes");
  ASSERT_TRUE(staged);
  ASSERT_EQ(staged->publish(dir_, "IMG.JPG").value_or(fs::path()), dir_ / "IMG.JPG");
  EXPECT_EQ(testing::read_file(dir_ / "IMG.JPG"), "photo bytes");
  EXPECT_EQ(modified_time(dir_ / "IMG.JPG"), FileTime(photo_image().capture_time->time_since_epoch()));
}

TEST_F(FileRepositoryTest, FailuresOfAStagedFileAreDiskFullOrDownloadErrors) {
  // A used-up quota counts as a full disk, just like a lack of space. std::errc has no value for
  // it, so that error code is built from EDQUOT directly.
  const std::pair<std::error_code, ErrorKind> cases[] = {
      {std::make_error_code(std::errc::no_space_on_device), ErrorKind::ErrDiskFull},
      {std::error_code(EDQUOT, std::generic_category()), ErrorKind::ErrDiskFull},
      {std::make_error_code(std::errc::io_error), ErrorKind::ErrDownload},
  };
  // Expectations are searched from the newest to the oldest. The one set in the loop answers the
  // first stage_file and then retires, so the second stage_file falls back to this one and creates
  // a real file. Without it that second call would match nothing and fail the test; set after the
  // loop's expectation, it would hide the injected error.
  EXPECT_CALL(*file_system_, create_pending_file(_)).Times(::testing::AnyNumber());  // the real one
  for (const auto& [error, kind] : cases) {
    SCOPED_TRACE(error.message());
    EXPECT_CALL(*file_system_, create_pending_file(_)).WillOnce(Return(std::unexpected(error))).RetiresOnSaturation();
    EXPECT_EQ(repository_->stage_file(dir_).error(), kind);
    auto staged = repository_->stage_file(dir_);
    ASSERT_TRUE(staged);
    EXPECT_CALL(*file_system_, finish_pending_file(_, _)).WillOnce(Return(error));
    EXPECT_EQ((*staged)->seal(photo_image()).error(), kind);
    // Unlike the cross-device error, these errors end the publish instead of leading to a copy.
    // The real copy is still available here, so a fallback would succeed and fail the assertion
    // below.
    EXPECT_CALL(*file_system_, link_pending_file(_, _)).WillOnce(Return(error));
    const auto published = (*staged)->publish(dir_, "IMG.JPG");
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().error, kind);
    // Callers can tell a failing disk from a folder whose names are all taken by this flag,
    // because both cases may carry ErrDownload.
    EXPECT_FALSE(published.error().no_free_name);
    EXPECT_TRUE(entries(dir_).empty());
  }
}

TEST_F(FileRepositoryTest, RemovesOnlyTheHiddenTemporariesOfInterruptedCopiesAndWriteTests) {
  // Only a regular file with one of the two hidden prefixes and the ending ".tmp" may go. The
  // others each miss one condition: the wrong ending, no leading dot, an ordinary photo name, or a
  // folder that merely bears such a name and has a file in it.
  for (const char* name : {".__vo_copy_1.tmp", ".__vo_perm_test_2.tmp", ".__vo_copy_3.jpg", "IMG.JPG",
                           "__vo_copy_4.tmp", ".__vo_copy_5.tmp/inside.jpg"}) {
    testing::write_file(dir_ / name, "x");
  }
  // A link with a matching name stays as well; its target does not exist here, so the listing can
  // show the link only as itself.
  fs::create_symlink(root_ / "download", dir_ / ".__vo_copy_6.tmp");
  repository_->remove_leftovers(dir_);
  EXPECT_THAT(entries(dir_), ::testing::UnorderedElementsAre(dir_ / ".__vo_copy_3.jpg", dir_ / "IMG.JPG",
                                                             dir_ / "__vo_copy_4.tmp", dir_ / ".__vo_copy_5.tmp",
                                                             dir_ / ".__vo_copy_5.tmp" / "inside.jpg",
                                                             dir_ / ".__vo_copy_6.tmp"));
  repository_->remove_leftovers(root_ / "no-such-folder");  // nothing there: no failure
}

// ---- the file system's exclusive copy, which publishes into every folder after the first

TEST_F(FileRepositoryTest, CopiesIntoPlaceAndLeavesNoTemporaryFile) {
  const std::string content(300000, 'p');
  testing::write_file(root_ / "download", content);
  // The returned error code is false when it holds no error, so ASSERT_FALSE means that the copy
  // succeeded.
  ASSERT_FALSE(file_system_->copy_file_exclusive(root_ / "download", dir_ / "IMG.JPG"));
  EXPECT_EQ(testing::read_file(dir_ / "IMG.JPG"), content);
  EXPECT_EQ(entries(dir_), std::vector<fs::path>{dir_ / "IMG.JPG"});
  EXPECT_TRUE(fs::exists(root_ / "download"));
}

TEST_F(FileRepositoryTest, CopyNeverReplacesAndLeavesNothingBehindOnFailure) {
  testing::write_file(root_ / "download", "new image");
  testing::write_file(dir_ / "IMG.JPG", "earlier image");
  EXPECT_EQ(file_system_->copy_file_exclusive(root_ / "download", dir_ / "IMG.JPG"), std::errc::file_exists);
  EXPECT_EQ(testing::read_file(dir_ / "IMG.JPG"), "earlier image");

  EXPECT_EQ(file_system_->copy_file_exclusive(root_ / "missing", dir_ / "B.JPG"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(file_system_->copy_file_exclusive(root_ / "download", dir_ / "no-folder" / "C.JPG"),
            std::errc::no_such_file_or_directory);
  // The one entry is the earlier image: neither the refused copy nor the two failed ones left a
  // partial file or a temporary name.
  EXPECT_EQ(entries(dir_), std::vector<fs::path>{dir_ / "IMG.JPG"});
}

TEST_F(FileRepositoryTest, ACopyIntoAFurtherFolderOntoAFullDiskIsDiskFull) {
  fs::create_directories(dir_ / "second");
  auto staged = sealed_photo("image");
  ASSERT_TRUE(staged);
  // The first publish takes the staged file itself. Only publishing into further folders goes
  // through copy_file_exclusive, so this has to succeed before the injected copy errors can be
  // reached.
  ASSERT_TRUE(staged->publish(dir_, "IMG.JPG"));
  const std::pair<std::error_code, ErrorKind> cases[] = {
      {std::make_error_code(std::errc::no_space_on_device), ErrorKind::ErrDiskFull},
      {std::error_code(EDQUOT, std::generic_category()), ErrorKind::ErrDiskFull},
      {std::make_error_code(std::errc::io_error), ErrorKind::ErrDownload},
  };
  // Stands behind the single-use expectations of the loop, which are newer and match first. After
  // they have retired, the publish into the missing folder reaches the real copy, whose own error
  // becomes ErrDownload.
  EXPECT_CALL(*file_system_, copy_file_exclusive).Times(::testing::AnyNumber());  // the real one
  for (const auto& [error, kind] : cases) {
    EXPECT_CALL(*file_system_, copy_file_exclusive).WillOnce(Return(error)).RetiresOnSaturation();
    const auto published = staged->publish(dir_ / "second", "IMG.JPG");
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().error, kind) << error.message();
  }
  EXPECT_EQ(staged->publish(dir_ / "no-folder", "IMG.JPG").error().error, ErrorKind::ErrDownload);
  EXPECT_TRUE(fs::is_empty(dir_ / "second"));
}

// Another process takes the destination name while the bytes are being copied: the finished copy
// must not replace that file, and nothing of the copy may stay behind.
TEST_F(FileRepositoryTest, CopyDoesNotReplaceANameTakenDuringTheCopy) {
  const fs::path source = root_ / "slow-source";
  // A FIFO as the source lets the test decide when the bytes arrive: the copy cannot finish before
  // the writer thread has sent them and closed its end.
  ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
  const fs::path destination = dir_ / "IMG.JPG";
  std::thread writer([&] {
    // Bounded waits, so that a broken copy fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int fd = -1;
    // Opening a FIFO for writing without blocking fails as long as nobody reads it, so the first
    // success shows that the copy has opened its source.
    while ((fd = ::open(source.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();  // until the copy has opened its source
    }
    // Then until the copy has created its file in the folder, i.e. is past any check of the name.
    while (!file_open_in(dir_) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Takes the name before any byte is sent, while the copy is still waiting for its source.
    // Writing the bytes first could let the copy finish and claim the name itself.
    testing::write_file(destination, "other process");
    if (fd >= 0) {
      (void)!::write(fd, "new image", 9);
      ::close(fd);
    }
  });
  const std::error_code copied = file_system_->copy_file_exclusive(source, destination);
  // Joined before any check: the thread uses local variables of this test by reference, and
  // destroying a thread that is still joinable would end the process.
  writer.join();
  EXPECT_EQ(copied, std::errc::file_exists);
  EXPECT_EQ(testing::read_file(destination), "other process");
  EXPECT_EQ(entries(dir_), std::vector<fs::path>{destination});
}

// ---- times of published photos

TEST_F(FileRepositoryTest, APhotoCarriesItsCaptureTimeElseItsLastModifiedTime) {
  using namespace std::chrono;
  ImageObject image;
  // Both times are set at first, so the check on A.JPG proves that the capture time wins; once it
  // is reset, the same image falls back to this value for B.JPG.
  image.last_modified = at(sys_days{2023y / 5 / 1}, 12h);
  image.capture_time = at(sys_days{2024y / 1 / 31}, 7h);
  auto captured = sealed_photo("x", image);
  ASSERT_TRUE(captured);
  ASSERT_TRUE(captured->publish(dir_, "A.JPG"));
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "A.JPG").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1706684400);  // 2024-01-31 07:00:00 UTC
  EXPECT_EQ(info.st_atim.tv_sec, 1706684400);

  image.capture_time.reset();
  auto modified = sealed_photo("y", image);
  ASSERT_TRUE(modified);
  ASSERT_TRUE(modified->publish(dir_, "B.JPG"));
  ASSERT_EQ(::stat((dir_ / "B.JPG").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1682942400);  // 2023-05-01 12:00:00 UTC
}

TEST_F(FileRepositoryTest, APhotoTakenBefore1970KeepsItsTime) {
  using namespace std::chrono;
  ImageObject image;
  image.capture_time = at(sys_days{1969y / 12 / 31}, 23h + 59min + 59s + 500ms);
  auto staged = sealed_photo("x", image);
  ASSERT_TRUE(staged);
  ASSERT_TRUE(staged->publish(dir_, "IMG.JPG"));
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "IMG.JPG").c_str(), &info), 0);
  // Half a second before 1970 is stored as -1 s plus 500,000,000 ns, because the nanosecond part
  // may not be negative. Rounding towards zero would give 0 s and lose the sign.
  EXPECT_EQ(info.st_mtim.tv_sec, -1);
  EXPECT_EQ(info.st_mtim.tv_nsec, 500'000'000);
}

// ---- check_disk_space

TEST_F(FileRepositoryTest, DiskSpaceMustCoverTheImageAndOneHundredMebibytes) {
  ImageObject image;
  image.size = 5'000'000;
  // The three answers are used in order by the three checks below. The image and the reserve need
  // 5,000,000 + 104,857,600 = 109,857,600 bytes: exactly that much passes, one byte less is a full
  // disk, and a failed query is reported as an unexpected error with its text. The folder need not
  // exist, since the mock answers for it.
  EXPECT_CALL(*file_system_, available_space(fs::path("/photos")))
      .WillOnce(Return(5'000'000u + 104'857'600u))
      .WillOnce(Return(5'000'000u + 104'857'599u))
      .WillOnce(Return(std::unexpected(std::string("Permission denied"))));
  EXPECT_TRUE(repository_->check_disk_space(image, "/photos"));
  EXPECT_EQ(repository_->check_disk_space(image, "/photos").error(), ErrorKind::ErrDiskFull);
  EXPECT_EQ(repository_->check_disk_space(image, "/photos").error(), AppError::unexpected("Permission denied"));

  // With the largest possible size, adding the reserve in 64 bits would wrap around to 104,857,599
  // and look smaller than the free space. The check has to come out as a full disk all the same.
  image.size = std::numeric_limits<std::uint64_t>::max();
  EXPECT_CALL(*file_system_, available_space(_)).WillOnce(Return(std::numeric_limits<std::uint64_t>::max() - 1));
  EXPECT_EQ(repository_->check_disk_space(image, "/photos").error(), ErrorKind::ErrDiskFull);
}

// ---- temporary download folder

TEST_F(FileRepositoryTest, TheTemporaryFolderIsPrivateToThisUser) {
  ASSERT_TRUE(repository_->ensure_temp_dir());
  struct stat info {};
  // lstat looks at the name itself, so a link to a private folder would not pass for the folder.
  ASSERT_EQ(::lstat(temp_dir().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_TRUE(repository_->ensure_temp_dir());  // already there
}

TEST_F(FileRepositoryTest, TheTemporaryFolderRefusesAFolderPlantedByAnotherUser) {
  const fs::path trap = root_ / "trap";
  fs::create_directory(trap);
  // The planted link points to a folder that the user could write to, so only a check of the name
  // itself can refuse it.
  fs::create_directory_symlink(trap, temp_dir());
  const auto linked = repository_->ensure_temp_dir();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), AppError::unexpected("Failed to create temp dir: " + temp_dir().string() +
                                                 " is a symbolic link"));
  // Removes the link and not its target, which frees the name and keeps the trap folder for the
  // last check.
  fs::remove(temp_dir());

  // Folders made by the test belong to the user running it, so a foreign owner is reported through
  // the mock.
  EXPECT_CALL(*file_system_, ensure_private_folder(temp_dir()))
      .WillOnce(Return(std::unexpected(temp_dir().string() + " belongs to another user")));
  EXPECT_EQ(repository_->ensure_temp_dir().error().kind(), ErrorKind::ErrUnexpected);
  EXPECT_TRUE(fs::is_empty(trap));
}

TEST_F(FileRepositoryTest, ClearTempDirRemovesTheFolderButNeverFollowsALink) {
  repository_->clear_temp_dir();  // nothing there: no failure
  ASSERT_TRUE(repository_->ensure_temp_dir());
  // Puts the file one level down, so that clearing has to remove a whole tree and not just an
  // empty folder.
  testing::write_file(temp_dir() / "sub" / "IMG.JPG", "x");
  repository_->clear_temp_dir();
  EXPECT_FALSE(fs::exists(temp_dir()));

  const fs::path kept = root_ / "kept";
  testing::write_file(kept / "IMG.JPG", "x");
  fs::create_directory_symlink(kept, temp_dir());
  repository_->clear_temp_dir();
  // Looks at the link's target: the photo behind the link must survive, whatever happens to the
  // link.
  EXPECT_TRUE(fs::exists(kept / "IMG.JPG"));
}

// ---- verify_download_path

TEST_F(FileRepositoryTest, VerifyDownloadPathAcceptsAWritableFolderAndLeavesNothing) {
  ASSERT_TRUE(repository_->verify_download_path(dir_));
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(FileRepositoryTest, VerifyDownloadPathRefusals) {
  fs::create_directory(dir_ / ".hidden");
  // HOME points to root_/home, which makes this the home trash folder for the repository; the next
  // line adds a trash folder outside the home. Both are refused although they exist and can be
  // written to.
  fs::create_directories(root_ / "home" / ".local" / "share" / "Trash" / "files" / "Photos");
  fs::create_directories(dir_ / ".Trash-1000" / "files");
  testing::write_file(dir_ / "file", "x");
  // Grows by a slash and up to 50 characters at a time, as one component may not be arbitrarily
  // long, and the last step fills the rest: from 100 bytes it goes to 151, 202, 253 and then 253 +
  // 1 + 7 = 261, one byte above the longest path that publishing produces.
  fs::path long_folder = dir_;
  while (long_folder.native().size() < 261) long_folder /= std::string(std::min<std::size_t>(50, 261 - long_folder.native().size() - 1), 'x');
  fs::create_directories(long_folder);
  ASSERT_EQ(long_folder.native().size(), 261u);

  struct Case {
    fs::path folder;
    ErrorKind expected;
  };
  // The error kind tells two groups apart: a folder that is missing, empty or not a folder is not
  // accessible, while one that exists in an unsuitable place is not supported. Excess length has a
  // kind of its own.
  const Case cases[] = {
      {dir_ / "missing", ErrorKind::TransFolderNotAccess},
      {dir_ / "file", ErrorKind::TransFolderNotAccess},
      {"", ErrorKind::TransFolderNotAccess},
      {".", ErrorKind::TransFolderNotSupport},  // not absolute
      {"/", ErrorKind::TransFolderNotSupport},
      {"/etc", ErrorKind::TransFolderNotSupport},
      {"/usr/share", ErrorKind::TransFolderNotSupport},
      {root_ / "home" / ".local" / "share" / "Trash" / "files" / "Photos", ErrorKind::TransFolderNotSupport},
      {dir_ / ".Trash-1000" / "files", ErrorKind::TransFolderNotSupport},
      {dir_ / ".hidden", ErrorKind::TransFolderNotSupport},
      {long_folder, ErrorKind::TransFolderTooLong},
  };
  for (const Case& c : cases) {
    const auto result = repository_->verify_download_path(c.folder);
    ASSERT_FALSE(result) << c.folder;
    EXPECT_EQ(result.error(), c.expected) << c.folder;
  }
  // The parent differs from the refused folder only by its last component, so this shows that the
  // length was the reason for the refusal.
  EXPECT_TRUE(repository_->verify_download_path(long_folder.parent_path()));
}

TEST_F(FileRepositoryTest, VerifyDownloadPathWriteTest) {
  fs::path probe;
  // Keeps the path that the repository chose for its write test and refuses it, so the folder is
  // rejected by the outcome of the write alone; the same folder is accepted when the real write
  // succeeds.
  EXPECT_CALL(*file_system_, probe_write(_))
      .WillOnce([&](const fs::path& path) {
        probe = path;
        return std::make_error_code(std::errc::permission_denied);
      });
  EXPECT_EQ(repository_->verify_download_path(dir_).error(), ErrorKind::TransFolderNotAccess);
  EXPECT_EQ(probe.parent_path(), dir_);
  // The name contains a random version 4 UUID, where the third group starts with 4 and the fourth
  // with 8, 9, a or b. Its prefix and ending are those that remove_leftovers looks for, so a probe
  // left by an interrupted run can be cleared later; changing one side requires changing the
  // other.
  EXPECT_TRUE(std::regex_match(probe.filename().string(),
                               std::regex(R"(\.__vo_perm_test_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.tmp)")))
      << probe;
}

}  // namespace
}  // namespace tarvo
