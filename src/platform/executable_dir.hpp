#pragma once
// Where the running program and the resources shipped with it are.
#include <filesystem>
#include <optional>

namespace tarvo::platform {

// The folder that holds the running executable; nothing when the system cannot tell.
std::optional<std::filesystem::path> executable_dir();

// The program's resources folder: "resources" beside the executable when that exists (an
// installed program; a build folder links it to the source tree's); nothing otherwise.
std::optional<std::filesystem::path> resources_dir();

}  // namespace tarvo::platform
