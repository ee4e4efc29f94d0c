#include "identity.hpp"

#include "profile.hpp"

namespace identity {

void to_json(nlohmann::ordered_json& out, const Identity& id) {
    out = nlohmann::ordered_json{{"deviceId", id.DeviceID},
                                 {"name", id.Name},
                                 {"version", id.Version},
                                 {"platform", id.Platform},
                                 {"role", id.Role}};
}

// No identity file yet: the page gets the build's values and an empty ID and name.
Identity loadIdentity() {
    Identity id;
    id.Version = std::string(profile::version);
#ifdef _WIN32
    id.Platform = "windows";
#else
    id.Platform = "linux";
#endif
    id.Role = std::string(profile::role);
    return id;
}

// Nothing is stored yet; the name that arrived is shown back so the page can see it.
Identity setName(const std::string& name) {
    Identity id = loadIdentity();
    id.Name = name;
    return id;
}

}  // namespace identity
