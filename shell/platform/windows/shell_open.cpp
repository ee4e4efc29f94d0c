#include "../platform.hpp"

#include <windows.h>
#include <shellapi.h>

#include "system_library.hpp"
#include "wide.hpp"

namespace platform {

void shellOpen(const std::string& target) {
    // A NUL would cut the target short, and the shortened text could name something else.
    if (target.find('\0') != std::string::npos) return;
    // shell32 is loaded on first use only: most runs never open anything.
    static const auto shellExecute = windows::systemFunction<decltype(::ShellExecuteW)>(
        windows::systemLibrary(L"shell32.dll"), "ShellExecuteW");
    if (!shellExecute) return;
    shellExecute(nullptr, L"open", wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace platform
