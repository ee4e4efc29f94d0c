// Whether a shell of this role runs in this session right now, by the name its single
// instance holds: Windows the mutex Local\Vellamoria.<Role>, Linux the GApplication ID
// app.vellamoria.<Role> on the session bus (<Role> as in the role's folder: Client, Admin,
// Root).
#pragma once

#include <string>
#include <string_view>

namespace check {

std::string instanceName(std::string_view roleFolder);
// False also when it cannot be told (no session bus): the browser step then runs.
bool shellRunning(std::string_view roleFolder);

}  // namespace check
