#pragma once
// Where the running program and the resources shipped with it are.
#include <filesystem>
#include <optional>

namespace tarvo::platform {

// The folder that holds the running executable; nothing when the system cannot tell.
std::optional<std::filesystem::path> executable_dir();

// The program's resources folder: "resources" beside the executable when that exists (an
// installed program), else, in a Debug build, the resources folder of the source tree it was
// built from; nothing otherwise.
std::optional<std::filesystem::path> resources_dir();

}  // namespace tarvo::platform
