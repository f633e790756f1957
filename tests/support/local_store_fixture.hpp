#pragma once
// Tests of the stores that live under the application-data folders: a private temporary data root
// and a fixed user identity, so the encrypted files have known bytes and the real ~/.config is never
// touched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/user_identity.hpp"
#include "usecase/app_paths.hpp"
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

inline void use_identity(TextResult<std::string> text) {
  crypto::set_user_identity(std::make_shared<FixedUserIdentity>(std::move(text)));
}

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

class LocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = unique_temp_dir("tarvo_store");
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    ASSERT_TRUE(app_paths::set_app_data_root(root_));
    use_identity(std::string(kTestIdentity));
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path storage_dir() const { return root_ / "TARVO INC" / "Zarorarodozevuv.tarvo"; }
  std::filesystem::path shared_storage_dir() const { return root_ / "TARVO INC" / "Zarorarodozevuv.tarvo Shared"; }

  std::filesystem::path root_;
};

}  // namespace tarvo::testing
