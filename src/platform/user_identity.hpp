#pragma once
// Who the current user is, as a stable text: the local file cipher derives its key from it, so the
// encrypted files only open for the same account on the same machine.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/app_error.hpp"
#include "util/crypto.hpp"

namespace tarvo::platform {

class UserIdentity : public crypto::IdentitySource {};

// Linux: "uid:<user id>;machine:<machine id>", the machine id being the first of
// `machine_id_files` that holds one (32 hexadecimal digits, surrounding white space ignored).
std::shared_ptr<UserIdentity> make_user_identity(std::vector<std::filesystem::path> machine_id_files = {
                                                     "/etc/machine-id", "/var/lib/dbus/machine-id"});

}  // namespace tarvo::platform
