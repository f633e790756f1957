#pragma once
// A made-up process environment for the code that reads environment variables through a seam.
#include <map>
#include <string>

#include "platform/environment.hpp"

namespace tarvo::testing {

inline platform::EnvLookup fake_environment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace tarvo::testing
