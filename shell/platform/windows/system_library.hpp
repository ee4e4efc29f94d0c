// DLLs that are not on Windows' known-DLL list are loaded at run time from the system folder
// only. As load-time imports the loader would look for them in the executable's folder
// first, before any code of ours runs, and the shell is often started from a downloads
// folder where anybody could have left a DLL of that name. The import table keeps to known
// DLLs, which the loader always takes from the system (tests/resources checks that).
#pragma once

#include <windows.h>

namespace platform::windows {

// Null when the system folder has no such DLL. The module stays loaded for the whole run.
inline HMODULE systemLibrary(const wchar_t* name) {
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The function as the system header declares it (F is its type, from decltype); null when
// the module is null or lacks it.
template <class F>
F* systemFunction(HMODULE module, const char* name) {
    if (!module) return nullptr;
    return reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace platform::windows
