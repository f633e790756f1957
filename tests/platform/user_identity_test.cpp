/*
 * Checks the identity text, which joins the numeric user id to a machine id taken from the first
 * candidate file with a usable one. Each case rewrites two candidate files in a temporary folder
 * and builds a new identity object over them.
 */
#include "platform/user_identity.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/local_store_fixture.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

class UserIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::unique_temp_dir("tarvo_identity");
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(UserIdentityTest, JoinsUserIdAndTheFirstUsableMachineId) {
  // For user id 1000 the prefix is "uid:1000;machine:".
  const std::string uid = "uid:" + std::to_string(::getuid()) + ";machine:";
  struct Case {
    std::optional<std::string> first, second;  // nothing: the file is absent
    std::string expected;                      // empty: no identity
  };
  // Surrounding whitespace is trimmed but letter case is kept. A first file holding
  // "uninitialized" is passed over like an absent one, so the second supplies the id.
  const Case cases[] = {
      {"0123456789abcdef0123456789abcdef\n", "ffffffffffffffffffffffffffffffff\n", "0123456789abcdef0123456789abcdef"},
      {" \t0123456789ABCDEF0123456789abcdef \n", std::nullopt, "0123456789ABCDEF0123456789abcdef"},
      {std::nullopt, "ffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffff"},
      {"uninitialized\n", "ffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffff"},
      {"", std::nullopt, ""},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left; removing an absent file is not an error.
    fs::remove(dir_ / "machine-id");
    fs::remove(dir_ / "dbus-machine-id");
    if (c.first) testing::write_file(dir_ / "machine-id", *c.first);
    if (c.second) testing::write_file(dir_ / "dbus-machine-id", *c.second);
    const auto identity = make_user_identity({dir_ / "machine-id", dir_ / "dbus-machine-id"})->identity_text();
    if (c.expected.empty()) {
      // ASSERT ends the test here, so error() is not read from a result that holds a value.
      ASSERT_FALSE(identity);
      EXPECT_TRUE(identity.error().starts_with("Failed to read the machine id from ")) << identity.error();
    } else {
      ASSERT_TRUE(identity) << identity.error();
      EXPECT_EQ(*identity, uid + c.expected);
    }
  }
}

}  // namespace
}  // namespace tarvo::platform
