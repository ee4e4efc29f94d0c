// A call message as a page's stub sends it, for test programs that hand the bridge messages
// of their own.
#pragma once

#include <string>
#include <string_view>

// A document's token as the stub makes it: 32 lower-case hex digits.
inline constexpr std::string_view testToken = "0123456789abcdef0123456789abcdef";

// {"token":…,"seq":…,"name":…,"args":…} with the arguments as JSON text, written as given.
inline std::string callMessage(std::string_view name, std::string_view argsJson, long long seq = 1,
                               std::string_view token = testToken) {
    std::string out = "{\"token\":\"";
    out.append(token);
    out += "\",\"seq\":" + std::to_string(seq) + ",\"name\":\"";
    out.append(name);
    out += "\",\"args\":";
    out.append(argsJson);
    out += '}';
    return out;
}
