#include "paths.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include "platform/platform.hpp"
#endif

namespace {

struct JoinCase {
    std::initializer_list<std::string_view> elements;
    const char* windows;
    const char* posix;
};

// Each row holds what both rule sets make of the same elements.
const JoinCase joinCases[] = {
    {{"C:\\Users\\clerk\\AppData\\Roaming", "Vellamoria", "Client"},
     "C:\\Users\\clerk\\AppData\\Roaming\\Vellamoria\\Client",
     "C:\\Users\\clerk\\AppData\\Roaming/Vellamoria/Client"},
    {{"C:\\Users\\clerk\\AppData\\Roaming\\", "Vellamoria", "Admin"},
     "C:\\Users\\clerk\\AppData\\Roaming\\Vellamoria\\Admin",
     "C:\\Users\\clerk\\AppData\\Roaming\\/Vellamoria/Admin"},
    {{"C:/Users/clerk//AppData", "Vellamoria"},
     "C:\\Users\\clerk\\AppData\\Vellamoria",
     "C:/Users/clerk/AppData/Vellamoria"},
    {{"/home/clerk/.config/", "", "Vellamoria", "", "Client"},
     "\\home\\clerk\\.config\\Vellamoria\\Client",
     "/home/clerk/.config/Vellamoria/Client"},
    {{"C:\\a\\.\\b\\..\\c", ".", "d"}, "C:\\a\\c\\d", "C:\\a\\.\\b\\..\\c/d"},
    {{"/srv/a/b", "..", "..", "c"}, "\\srv\\c", "/srv/c"},
    {{"C:\\", "..", "x"}, "C:\\x", "x"},
    {{"C:\\"}, "C:\\", "C:\\"},
    {{"C:\\Users", ".."}, "C:\\", "."},
    {{"/", ".."}, "\\", "/"},
    {{"", "Vellamoria", "Client"}, "Vellamoria\\Client", "Vellamoria/Client"},
    {{"Vellamoria", "..", "..", "x"}, "..\\x", "../x"},
    {{"a", ".."}, ".", "."},
    {{"", ""}, "", ""},
    {{"\\\\server\\share\\profiles\\", "Vellamoria", "Client"},
     "\\\\server\\share\\profiles\\Vellamoria\\Client",
     "\\\\server\\share\\profiles\\/Vellamoria/Client"},
    {{"\\\\server\\share", "..", "x"}, "\\\\server\\share\\x", "x"},
    {{"D:", "x"}, "D:\\x", "D:/x"},
};

TEST(PathJoin, WindowsAndPosixRules) {
    for (const JoinCase& c : joinCases) {
        std::string shown;
        for (auto e : c.elements) shown += "[" + std::string(e) + "]";
        EXPECT_EQ(paths::join(paths::Style::windows, c.elements), c.windows) << shown;
        EXPECT_EQ(paths::join(paths::Style::posix, c.elements), c.posix) << shown;
    }
}

TEST(PathJoin, NativeRuleIsThePlatforms) {
#ifdef _WIN32
    EXPECT_EQ(paths::join({"C:\\x/", "y"}), "C:\\x\\y");
#else
    EXPECT_EQ(paths::join({"/x\\", "y"}), "/x\\/y");
#endif
}

#ifdef _WIN32
// Windows' own normalisation of the plainly concatenated elements must land where ours does.
TEST(PathJoin, AgreesWithWindowsForAbsolutePaths) {
    for (const JoinCase& c : joinCases) {
        std::string expected = c.windows;
        bool absolute = expected.size() >= 3 && expected[1] == ':';
        if (!absolute) continue;
        std::string naive;
        for (auto e : c.elements) {
            if (e.empty()) continue;
            if (!naive.empty()) naive += '\\';
            naive += e;
        }
        std::u16string in = platform::toUtf16(naive);
        wchar_t out[1024];
        DWORD n = GetFullPathNameW(reinterpret_cast<const wchar_t*>(in.c_str()), 1024, out, nullptr);
        ASSERT_GT(n, 0u) << naive;
        std::string windows =
            platform::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(out), n));
        if (windows.size() > 3 && windows.back() == '\\') windows.pop_back();
        EXPECT_EQ(windows, expected) << naive;
    }
}
#endif

}  // namespace
