// The device identity: which workstation, under which name, the page runs on.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace identity {

struct Identity {
    std::string DeviceID;
    std::string Name;
    std::string Version;
    std::string Platform;
    std::string Role;
};

// The page sees the fields in declaration order under their JSON keys.
void to_json(nlohmann::ordered_json& out, const Identity& id);

Identity loadIdentity();
Identity setName(const std::string& name);

}  // namespace identity
