#pragma once
// Collects an object's body in memory, as a download hands it over.
#include <string>
#include <string_view>
#include <system_error>

#include "usecase/repository/storage_repository.hpp"

namespace tarvo::testing {

struct BodyCollector {
  std::string bytes;

  ChunkWriter writer() {
    return [this](std::string_view chunk) {
      bytes += chunk;
      return std::error_code{};
    };
  }
};

}  // namespace tarvo::testing
