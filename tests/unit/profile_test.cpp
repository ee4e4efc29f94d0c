#include "profile.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "paths.hpp"
#include "platform/platform.hpp"
#include "test_env.hpp"

namespace fs = std::filesystem;

namespace {

// The rows are written as on Windows; on Linux the separators turn into '/' and the browser
// folder is WebKit's.
std::string onThisPlatform(std::string p) {
    if (paths::native == paths::Style::posix)
        for (char& c : p)
            if (c == '\\') c = '/';
    if (auto at = p.rfind("WebView2"); at != std::string::npos && at + 8 == p.size())
        p.replace(at, 8, platform::webViewFolderName());
    return p;
}

struct RoleCase {
    const char* role;
    const char* title;
    const char* appDir;
    const char* webViewDir;
};

TEST(Profile, TitlesAndFoldersPerRole) {
    ScopedEnv appData("APPDATA", onThisPlatform("C:\\Users\\clerk\\AppData\\Roaming"));
    ScopedEnv localAppData("LOCALAPPDATA", onThisPlatform("C:\\Users\\clerk\\AppData\\Local"));
    // appDir creates its folder; keep that out of the working directory on Linux.
    ScratchDir scratch("profile-roles");
    fs::path old = fs::current_path();
    fs::current_path(scratch.path());

    const RoleCase cases[] = {
        {"client", "Vellamoria", "C:\\Users\\clerk\\AppData\\Roaming\\Vellamoria\\Client",
         "C:\\Users\\clerk\\AppData\\Local\\Vellamoria\\Client\\WebView2"},
        {"admin", "Vellamoria \xE2\x80\x93 Admin", "C:\\Users\\clerk\\AppData\\Roaming\\Vellamoria\\Admin",
         "C:\\Users\\clerk\\AppData\\Local\\Vellamoria\\Admin\\WebView2"},
        {"root", "Vellamoria \xE2\x80\x93 Root", "C:\\Users\\clerk\\AppData\\Roaming\\Vellamoria\\Root",
         "C:\\Users\\clerk\\AppData\\Local\\Vellamoria\\Root\\WebView2"},
        // Unknown roles (and keys in another case) get no title and no role level.
        {"kitchen", "", "C:\\Users\\clerk\\AppData\\Roaming\\Vellamoria",
         "C:\\Users\\clerk\\AppData\\Local\\Vellamoria\\WebView2"},
        {"Admin", "", "C:\\Users\\clerk\\AppData\\Roaming\\Vellamoria",
         "C:\\Users\\clerk\\AppData\\Local\\Vellamoria\\WebView2"},
    };
    for (const RoleCase& c : cases) {
        EXPECT_EQ(profile::windowTitle(c.role), c.title) << c.role;
        EXPECT_EQ(profile::appDirFor(c.role), onThisPlatform(c.appDir)) << c.role;
        EXPECT_EQ(profile::webViewDataDirFor(c.role), onThisPlatform(c.webViewDir)) << c.role;
    }
    fs::current_path(old);
}

TEST(Profile, TitlesUseAnEnDash) {
    // U+2013 with a space on each side; a hyphen would be a different title.
    EXPECT_EQ(profile::windowTitle("admin"), "Vellamoria \u2013 Admin");
    EXPECT_EQ(profile::windowTitle("admin").find('-'), std::string_view::npos);
}

// What a second start, and a program asking whether a role runs, look for: the same names in
// every build, each role its own, none for a role without an entry (no lock at all).
TEST(Profile, SessionNamesPerRole) {
    struct Case {
        const char *role, *lock, *windowClass, *appId;
    };
    const Case cases[] = {
        {"client", "Local\\Vellamoria.Client", "Vellamoria.Client", "app.vellamoria.Client"},
        {"admin", "Local\\Vellamoria.Admin", "Vellamoria.Admin", "app.vellamoria.Admin"},
        {"root", "Local\\Vellamoria.Root", "Vellamoria.Root", "app.vellamoria.Root"},
        {"kitchen", "", "", ""},
        {"Client", "", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(profile::sessionLockName(c.role), c.lock) << c.role;
        EXPECT_EQ(profile::windowClassName(c.role), c.windowClass) << c.role;
        EXPECT_EQ(profile::applicationId(c.role), c.appId) << c.role;
    }
}

TEST(Profile, BuildSettingsReachTheCode) {
    EXPECT_EQ(profile::role, "client");
    EXPECT_EQ(profile::version, VELLAMORIA_VERSION);
    ASSERT_EQ(profile::serverCandidates.size(), 2u);
    for (std::string_view s : profile::serverCandidates) {
        EXPECT_EQ(s.rfind("http://127.0.0.1:", 0), 0u) << s;
        EXPECT_NE(s.back(), '/') << s;
    }
}

TEST(Profile, DebugSwitchIsExactlyOne) {
    struct Case {
        std::optional<std::string> value;
        bool on;
    };
    const Case cases[] = {{"1", true},   {"0", false}, {"true", false},       {"01", false}, {" 1", false},
                          {"1 ", false}, {"", false},  {std::nullopt, false}, {"11", false}};
    for (const Case& c : cases) {
        ScopedEnv debug("VELLAMORIA_DEBUG", c.value);
        EXPECT_EQ(profile::debugEnabled(), c.on) << (c.value ? "'" + *c.value + "'" : "unset");
    }
}

class AppDirOnDisk : public ::testing::Test {
protected:
    ScratchDir scratch{"appdir"};
    const fs::path& root = scratch.path();
};

TEST_F(AppDirOnDisk, CreatesNestedFoldersAndIsStable) {
    ScopedEnv appData("APPDATA", (root / "Roaming").string());
    std::string first = profile::appDir();
    EXPECT_TRUE(fs::is_directory(root / "Roaming" / "Vellamoria" / "Client"));
    EXPECT_EQ(profile::appDir(), first);
    EXPECT_EQ(first, paths::join({(root / "Roaming").string(), "Vellamoria", "Client"}));
}

#ifndef _WIN32
// Other local accounts may traverse home folders: what the shell creates for its data is
// its owner's alone, each level of it. A folder that was there before keeps its mode.
TEST_F(AppDirOnDisk, CreatedFoldersAreTheOwnersAlone) {
    fs::create_directories(root / "Roaming");
    fs::permissions(root / "Roaming", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    ScopedEnv appData("APPDATA", (root / "Roaming").string());
    profile::appDir();
    for (const fs::path& made : {root / "Roaming" / "Vellamoria", root / "Roaming" / "Vellamoria" / "Client"})
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
    EXPECT_NE(fs::status(root / "Roaming").permissions() & fs::perms::others_read, fs::perms::none);
}
#endif

TEST_F(AppDirOnDisk, TrailingSeparatorInTheBaseIsNotDoubled) {
    std::string base = (root / "Roaming").string() + (paths::native == paths::Style::windows ? "\\" : "/");
    ScopedEnv appData("APPDATA", base);
    std::string dir = profile::appDir();
    EXPECT_EQ(dir.find(paths::native == paths::Style::windows ? "\\\\" : "//"), std::string::npos) << dir;
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(AppDirOnDisk, UnsetBaseMeansBelowTheWorkingDirectory) {
    ScopedEnv appData("APPDATA", std::nullopt);
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    fs::path old = fs::current_path();
    fs::current_path(root);
    std::string dir = profile::appDir();
    fs::current_path(old);
    EXPECT_EQ(dir, paths::join({"Vellamoria", "Client"}));
    EXPECT_TRUE(fs::is_directory(root / "Vellamoria" / "Client"));
}

TEST_F(AppDirOnDisk, AFileInTheWayIsNoError) {
    fs::create_directories(root / "Vellamoria");
    std::ofstream(root / "Vellamoria" / "Client") << "not a folder";
    ScopedEnv appData("APPDATA", root.string());
    EXPECT_EQ(profile::appDir(), paths::join({root.string(), "Vellamoria", "Client"}));
    EXPECT_TRUE(fs::is_regular_file(root / "Vellamoria" / "Client"));
}

TEST_F(AppDirOnDisk, WebViewDataDirTouchesNothing) {
    ScopedEnv local("LOCALAPPDATA", root.string());
    std::string dir = profile::webViewDataDir();
    EXPECT_EQ(dir, paths::join({root.string(), "Vellamoria", "Client", platform::webViewFolderName()}));
    EXPECT_FALSE(fs::exists(root / "Vellamoria"));
}

#ifndef _WIN32
TEST(LinuxFolders, XdgBasesAndTheirDefaults) {
    struct Case {
        std::optional<std::string> appData, xdgConfig, localAppData, xdgData, home;
        const char* roaming;
        const char* local;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/home/clerk", "/home/clerk/.config",
         "/home/clerk/.local/share"},
        {std::nullopt, "/x/conf", std::nullopt, "/x/data", "/home/clerk", "/x/conf", "/x/data"},
        {"/win/roaming", "/x/conf", "/win/local", "/x/data", "/home/clerk", "/win/roaming", "/win/local"},
        {"", "", "", "", "/home/clerk/", "/home/clerk/.config", "/home/clerk/.local/share"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        ScopedEnv a("APPDATA", c.appData), b("XDG_CONFIG_HOME", c.xdgConfig),
            d("LOCALAPPDATA", c.localAppData), e("XDG_DATA_HOME", c.xdgData), h("HOME", c.home);
        EXPECT_EQ(platform::roamingDataBase(), c.roaming);
        EXPECT_EQ(platform::localDataBase(), c.local);
    }
}
#endif

}  // namespace

// The unit tests are built without vellamoria_test_timing: they see what ships.
TEST(Profile, ShippedTimingIsFiveSecondsAProbeAndACountdownFromTwenty) {
    EXPECT_EQ(profile::probeTimeLimit, std::chrono::milliseconds(5000));
    EXPECT_EQ(profile::retryCountdownSeconds, 20);
}
