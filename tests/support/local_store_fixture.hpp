#pragma once
// Tests of the stores that live under the application-data folders: a private temporary data root
// and a cipher of a fixed user identity, so the encrypted files have known bytes and the real
// ~/.config is never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/user_identity.hpp"
#include "usecase/app_paths.hpp"
#include "usecase/repository/credentials_file.hpp"
#include "util/crypto.hpp"

namespace tarvo::testing {

// The identity under which the reference cipher texts of the tests were made.
inline constexpr const char* kTestIdentity = "uid:1000;machine:0123456789abcdef0123456789abcdef";

class FixedUserIdentity final : public platform::UserIdentity {
 public:
  explicit FixedUserIdentity(TextResult<std::string> text) : text_(std::move(text)) {}
  TextResult<std::string> identity_text() const override { return text_; }

 private:
  TextResult<std::string> text_;
};

// The cipher of an identity with the given text (or failure to read it).
inline std::shared_ptr<const crypto::Cipher> cipher_of(TextResult<std::string> text) {
  return std::make_shared<const crypto::Cipher>(std::make_shared<FixedUserIdentity>(std::move(text)));
}

// The cipher of kTestIdentity.
inline std::shared_ptr<const crypto::Cipher> test_cipher() { return cipher_of(std::string(kTestIdentity)); }

inline std::filesystem::path unique_temp_dir(const std::string& prefix) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = prefix + "_" + std::to_string(::getpid()) + "_" + test->test_suite_name() + "_" + test->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return std::filesystem::temp_directory_path() / name;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Makes a folder refuse new names for as long as it lives (the files in it stay writable): 0500 for
// an ordinary user, the immutable flag for root, whom permissions do not stop. `active()` is false
// where the file system has no such flag; callers skip then.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    active_ = refuse_new_names(true);
  }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;
  ~UnwritableFolder() {
    if (active_) (void)refuse_new_names(false);
  }
  bool active() const { return active_; }

 private:
  // Sets (or lifts) the refusal; false when it could not.
  [[nodiscard]] bool refuse_new_names(bool refuse) const {
    if (::geteuid() != 0) return ::chmod(folder_.c_str(), refuse ? 0500 : 0700) == 0;
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = refuse ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::filesystem::path folder_;
  bool active_ = false;
};

class LocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path storage_dir() const { return root_ / "TARVO INC" / "Zarorarodozevuv.tarvo"; }
  std::filesystem::path shared_storage_dir() const { return root_ / "TARVO INC" / "Zarorarodozevuv.tarvo Shared"; }
  // The program's folders under the temporary root.
  app_paths::AppPaths paths() const { return app_paths::AppPaths(root_); }
  // The credentials file of those folders, sealed with `cipher_`.
  CredentialsFile credentials_file() const { return CredentialsFile(credentials_file_path(paths()), cipher_); }

  std::filesystem::path root_ = unique_temp_dir("tarvo_store");
  std::shared_ptr<const crypto::Cipher> cipher_ = test_cipher();
};

}  // namespace tarvo::testing
