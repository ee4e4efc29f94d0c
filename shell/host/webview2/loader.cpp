// Obtaining the browser environment: WebView2Loader.dll when it sits beside the executable
// (or in the system folder), otherwise the installed Evergreen runtime found through the
// registry, whose own client library creates the environment without the loader file.
#include <array>
#include <cstdio>
#include <cwchar>
#include <optional>

#include "view.hpp"

namespace host::webview2 {
namespace {

// The runtime's product code and the oldest version taken come from the build, which gives the
// setups the same (cmake/webview2_runtime.cmake).
constexpr wchar_t runtimeProduct[] = L"" VELLAMORIA_WEBVIEW2_PRODUCT;
constexpr std::array<int, 4> oldestRuntime{VELLAMORIA_WEBVIEW2_OLDEST};

std::string lastErrorText() { return errorText(HRESULT_FROM_WIN32(GetLastError())); }

// Only the application's folder and the system folder: the current folder and PATH are
// never searched, so a DLL planted there cannot stand in for the loader.
Result<CreateCoreWebView2EnvironmentWithOptionsFn> loaderFromDisk() {
    HMODULE module = LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                                    LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return Result<CreateCoreWebView2EnvironmentWithOptionsFn>::failure(lastErrorText());
    auto fn = reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!fn) return Result<CreateCoreWebView2EnvironmentWithOptionsFn>::failure(lastErrorText());
    return {fn, {}};
}

std::optional<std::wstring> readString(HKEY root, REGSAM view, const std::wstring& key, const wchar_t* name) {
    wchar_t buffer[MAX_PATH * 2];
    DWORD size = sizeof buffer;
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ | view, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

// "86.0.616.0" -> {86, 0, 616, 0}; nullopt for anything that is not four numbers.
std::optional<std::array<int, 4>> parseVersion(const std::wstring& text) {
    std::array<int, 4> parts{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (at >= text.size() || !iswdigit(text[at])) return std::nullopt;
        int value = 0;
        while (at < text.size() && iswdigit(text[at]) && value < 1000000)
            value = value * 10 + (text[at++] - L'0');
        parts[i] = value;
        if (i + 1 < parts.size()) {
            if (at >= text.size() || text[at] != L'.') return std::nullopt;
            ++at;
        }
    }
    if (at != text.size()) return std::nullopt;
    return parts;
}

std::wstring lastElement(const std::wstring& path) {
    std::wstring trimmed = path;
    while (!trimmed.empty() && (trimmed.back() == L'\\' || trimmed.back() == L'/')) trimmed.pop_back();
    std::size_t cut = trimmed.find_last_of(L"\\/");
    return cut == std::wstring::npos ? trimmed : trimmed.substr(cut + 1);
}

// The versioned runtime folders an Evergreen install records, per-machine first (in the
// 32-bit registry view, where the updater writes), then per-user.
std::vector<std::wstring> runtimeFolders() {
    struct Place {
        HKEY Root;
        REGSAM View;
    };
    const Place places[] = {{HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY}, {HKEY_CURRENT_USER, 0}};
    const std::wstring clientState =
        std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\") + runtimeProduct;
    const std::wstring clients = std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\") + runtimeProduct;

    std::vector<std::wstring> folders;
    for (const Place& place : places) {
        if (auto folder = readString(place.Root, place.View, clientState, L"EBWebView")) {
            // The folder is named after its version; a name that is no version is taken as is.
            auto version = parseVersion(lastElement(*folder));
            if (!version || *version >= oldestRuntime) folders.push_back(*folder);
        }
        auto location = readString(place.Root, place.View, clients, L"location");
        auto pv = readString(place.Root, place.View, clients, L"pv");
        if (location && pv) {
            auto version = parseVersion(*pv);
            // 0.0.0.0 is what an uninstalled runtime leaves behind.
            if (version && *version >= oldestRuntime) folders.push_back(*location + L"\\" + *pv);
        }
    }
    return folders;
}

Result<CreateWebViewEnvironmentWithOptionsInternalFn> installedRuntime() {
    std::string failure = "no installed WebView2 Runtime is registered";
    for (const std::wstring& folder : runtimeFolders()) {
        std::wstring library = folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
        if (GetFileAttributesW(library.c_str()) == INVALID_FILE_ATTRIBUTES) {
            failure = narrow(library.c_str()) + ": " + lastErrorText();
            continue;
        }
        // By full path; what it needs in turn comes from its own folder or the system's.
        HMODULE module = LoadLibraryExW(library.c_str(), nullptr,
                                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (!module) {
            failure = narrow(library.c_str()) + ": " + lastErrorText();
            continue;
        }
        auto fn = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(
            reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
        if (fn) return {fn, {}};
        failure = narrow(library.c_str()) + ": " + lastErrorText();
        FreeLibrary(module);
    }
    return Result<CreateWebViewEnvironmentWithOptionsInternalFn>::failure(failure);
}

// The file a function was loaded from, for the one line that says which way start-up went.
std::string moduleOf(const void* function) {
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH * 2] = L"";
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(function), &module))
        GetModuleFileNameW(module, path, MAX_PATH * 2);
    return narrow(path);
}

}  // namespace

std::vector<std::string> startFacts() {
    std::vector<std::string> facts;
    auto fromDisk = loaderFromDisk();
    wchar_t path[MAX_PATH * 2] = {};
    const HMODULE loaded = GetModuleHandleW(L"WebView2Loader.dll");
    if (fromDisk.ok() && loaded && GetModuleFileNameW(loaded, path, MAX_PATH * 2))
        facts.push_back("Browser-Start über WebView2Loader.dll: " + narrow(path));
    else
        facts.push_back("Browser-Start über den eingebauten Lader (WebView2Loader.dll: " + fromDisk.Error +
                        ")");

    struct Place {
        HKEY Root;
        REGSAM View;
        const char* Who;
    };
    const Place places[] = {{HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY, "für alle Benutzer"},
                            {HKEY_CURRENT_USER, 0, "für diesen Benutzer"}};
    const std::wstring clients = std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\") + runtimeProduct;
    bool any = false;
    for (const Place& place : places) {
        auto pv = readString(place.Root, place.View, clients, L"pv");
        auto location = readString(place.Root, place.View, clients, L"location");
        if (!pv) continue;
        any = true;
        auto version = parseVersion(*pv);
        std::string line = "WebView2 Runtime " + narrow(pv->c_str()) + " (" + place.Who + ")";
        if (location) line += ": " + narrow(location->c_str());
        if (!version || *version < oldestRuntime) line += " – zu alt oder deinstalliert";
        facts.push_back(line);
    }
    if (!any) facts.push_back("Keine WebView2 Runtime registriert");
    auto internal = installedRuntime();
    if (!fromDisk.ok() && !internal.ok())
        facts.push_back(
            "Die Shell zeigte „WebView2 konnte nicht gestartet werden.“ und endete "
            "mit Status 1.");
    return facts;
}

Result<HRESULT> startEnvironment(const std::wstring& userDataFolder,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // One line on stderr says which way the browser was reached: on a workstation, the
    // documented loader the setup installed, or the shell's own way to the runtime.
    auto fromDisk = loaderFromDisk();
    if (fromDisk.ok()) {
        std::fprintf(stderr, "WebView2: Microsoft's loader %s\n",
                     moduleOf(reinterpret_cast<const void*>(fromDisk.Value)).c_str());
        return {fromDisk.Value(nullptr, userDataFolder.c_str(), nullptr, handler), {}};
    }

    auto internal = installedRuntime();
    if (internal.ok()) {
        std::fprintf(stderr, "WebView2: the shell's own loader, runtime %s\n",
                     moduleOf(reinterpret_cast<const void*>(internal.Value)).c_str());
        // An Evergreen runtime (type 0), shared with other applications' running instances.
        return {internal.Value(TRUE, 0, userDataFolder.c_str(), nullptr, handler), {}};
    }
    return Result<HRESULT>::failure("Unable to load WebView2Loader.dll from disk: " + fromDisk.Error +
                                    " -- or from memory: " + internal.Error);
}

}  // namespace host::webview2

namespace host {

std::vector<std::string> browserFacts() { return webview2::startFacts(); }

}  // namespace host
