// Whether a shell of this role runs in this session right now, by the name the running
// shell holds (profile::sessionLockName on Windows, profile::applicationId on the session bus
// on Linux).
#pragma once

#include <string>
#include <string_view>

namespace check {

// The name looked for, for the report.
std::string instanceName(std::string_view role);
// False also when it cannot be told (no session bus): the browser step then runs.
bool shellRunning(std::string_view role);

}  // namespace check
