// The device identity: which workstation, under which name, the page runs on. It lives in
// identity.json in the role's application data folder and is read anew at every call.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace identity {

struct Identity {
    std::string DeviceID;  // stored: "win-" and 32 lowercase hex digits when made here
    std::string Name;      // stored: "" until set once
    std::string Version;   // the rest come from the build at every load; stored as ""
    std::string Platform;
    std::string Role;
};

// The page sees the fields in declaration order under their JSON keys.
void to_json(nlohmann::ordered_json& out, const Identity& id);

// <appDir>/identity.json; creates the role's folder when it is missing.
std::string identityPath();
// Reads the file; makes and saves a device ID when none is stored. Never fails: a file that
// cannot be read or is not valid JSON counts as holding nothing.
Identity loadIdentity();
// Writes DeviceID and Name (the other keys as ""). Failures are dropped; a failed write
// leaves the previous file as it was.
void saveIdentity(const Identity& record);
// Sets the name once, on client shells only, white space collapsed and cut to 40 code
// points; returns the identity as the file holds it afterwards.
Identity setName(const std::string& name);

// The same for any role, so every role's behaviour can be checked in one build.
std::string identityPathFor(std::string_view role);
Identity loadIdentityFor(std::string_view role);
void saveIdentityFor(std::string_view role, const Identity& record);
Identity setNameFor(std::string_view role, const std::string& name);

}  // namespace identity
