// The taskbar's name for the process. Without one of its own, the browser gives the window a
// generated one, and the window then groups neither with the Start-menu shortcut nor with a
// button the clerk pinned.
#include <cstdio>

#include <shobjidl.h>

#include "windows/system_library.hpp"
#include "view.hpp"

namespace host::webview2 {

void setAppUserModelId(const std::string& id) {
    if (id.empty()) return;
    // shell32 from the system folder only (system_library.hpp).
    static const auto set =
        platform::windows::systemFunction<decltype(SetCurrentProcessExplicitAppUserModelID)>(
            platform::windows::systemLibrary(L"shell32.dll"), "SetCurrentProcessExplicitAppUserModelID");
    if (!set) return;
    HRESULT hr = set(wide(id).c_str());
    if (FAILED(hr))
        std::fprintf(stderr, "SetCurrentProcessExplicitAppUserModelID failed with %08x\n",
                     static_cast<unsigned>(hr));
}

}  // namespace host::webview2
