#include "../platform.hpp"

#include <windows.h>
#include <shellapi.h>

#include "system_library.hpp"

namespace platform {

void shellOpen(const std::string& target) {
    // A NUL would cut the target short, and the shortened text could name something else.
    if (target.find('\0') != std::string::npos) return;
    // shell32 is loaded on first use only: most runs never open anything.
    static const auto shellExecute = windows::systemFunction<decltype(::ShellExecuteW)>(
        windows::systemLibrary(L"shell32.dll"), "ShellExecuteW");
    if (!shellExecute) return;
    std::u16string file = toUtf16(target);
    shellExecute(nullptr, L"open", reinterpret_cast<const wchar_t*>(file.c_str()), nullptr, nullptr,
                 SW_SHOWNORMAL);
}

}  // namespace platform
