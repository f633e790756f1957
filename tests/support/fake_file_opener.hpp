/*
 * Stands in for opening a path on the desktop: open_path notes the path in `opened`, or returns
 * `failure` and notes nothing while it is set.
 */
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_opener.hpp"

namespace tarvo::testing {

class FakeFileOpener final : public platform::FileOpener {
 public:
  std::optional<std::string> failure;
  std::vector<std::filesystem::path> opened;

  TextResult<void> open_path(const std::filesystem::path& path) override {
    if (failure) return std::unexpected(*failure);
    opened.push_back(path);
    return {};
  }
};

}  // namespace tarvo::testing
