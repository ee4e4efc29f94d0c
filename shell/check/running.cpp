/*
 * Tells whether a shell of a role is running by asking the system about the name it holds, without
 * claiming that name. One half tries to open a named mutex, the other asks the session bus whether
 * the name has an owner. shellRunning takes the name from instanceName, so the name reported is
 * the one looked for.
 */
#include "running.hpp"

#include "profile.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/platform.hpp"
#else
#include <gio/gio.h>
#include <unistd.h>

#include "paths.hpp"
#include "platform/platform.hpp"
#endif

namespace check {

#ifdef _WIN32

std::string instanceName(std::string_view role) { return profile::sessionLockName(role); }

bool shellRunning(std::string_view role) {
    const std::u16string name = platform::toUtf16(instanceName(role));
    // Opening, unlike creating, cannot bring the mutex into being, so the check itself never
    // passes for a running shell.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, reinterpret_cast<const wchar_t*>(name.c_str()));
    // Access denied means it exists too: only the running shell made it.
    if (!mutex) return GetLastError() == ERROR_ACCESS_DENIED;
    // A named mutex lives until its last handle is closed, so a handle kept here could outlast the
    // shell.
    CloseHandle(mutex);
    return true;
}

#else

std::string instanceName(std::string_view role) { return profile::applicationId(role); }

bool shellRunning(std::string_view role) {
    // Only a bus that is there: GIO would otherwise start one of its own (autolaunch).
    std::string address = platform::getEnv("DBUS_SESSION_BUS_ADDRESS");
    if (address.empty()) {
        const std::string runtime = platform::getEnv("XDG_RUNTIME_DIR");
        const std::string socket = paths::join({runtime, "bus"});
        if (runtime.empty() || access(socket.c_str(), F_OK) != 0) return false;
        address = "unix:path=" + socket;
    }
    // A private connection, not GIO's shared one, so the unref below disturbs no other user of the
    // bus.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return false;
    const std::string name = instanceName(role);
    // Waits at most 2000 ms; an error or a timeout gives a null reply, which leaves owned at
    // FALSE.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

#endif

}  // namespace check
