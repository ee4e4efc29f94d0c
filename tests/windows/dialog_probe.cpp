// Finds the shell's failure dialog as a user would see it (a dialog window captioned
// "Vellamoria"), prints what it shows as one JSON object, then presses its OK button.
// Usage: dialog_probe <seconds to wait>. Exit status 0 when the dialog was found, 2 if not.
//        dialog_probe --error-text <code>: prints the system's text for an error code, as
//        the shell's diagnostics give it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "text.hpp"

namespace {

std::string json(const std::wstring& wideText) {
    std::string utf8;
    if (!wideText.empty()) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wideText.c_str(), static_cast<int>(wideText.size()), nullptr,
                                    0, nullptr, nullptr);
        utf8.resize(static_cast<std::size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, wideText.c_str(), static_cast<int>(wideText.size()), utf8.data(), n,
                            nullptr, nullptr);
    }
    return text::quoted(utf8);
}

std::wstring textOf(HWND window) {
    LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    LRESULT got = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(got));
    return text;
}

std::wstring classOf(HWND window) {
    wchar_t name[64] = L"";
    GetClassNameW(window, name, 64);
    return name;
}

struct Found {
    std::vector<std::wstring> Texts;
    std::vector<HWND> Buttons;
    std::vector<std::wstring> ButtonTexts;
    bool Icon = false;
};

BOOL CALLBACK child(HWND window, LPARAM param) {
    auto* found = reinterpret_cast<Found*>(param);
    std::wstring cls = classOf(window);
    LONG style = GetWindowLongW(window, GWL_STYLE);
    if (_wcsicmp(cls.c_str(), L"Static") == 0) {
        if ((style & SS_TYPEMASK) == SS_ICON)
            found->Icon = found->Icon || SendMessageW(window, STM_GETICON, 0, 0) != 0;
        else if (IsWindowVisible(window) && !textOf(window).empty())
            found->Texts.push_back(textOf(window));
    } else if (_wcsicmp(cls.c_str(), L"Button") == 0 && IsWindowVisible(window)) {
        found->Buttons.push_back(window);
        found->ButtonTexts.push_back(textOf(window));
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--error-text") {
        wchar_t* buffer = nullptr;
        DWORD code = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0));
        FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::printf("%s\n", json(buffer ? buffer : L"").c_str());
        return 0;
    }
    int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    HWND dialog = nullptr;
    for (int waited = 0; !dialog && waited < seconds * 10; ++waited) {
        dialog = FindWindowW(L"#32770", L"Vellamoria");
        if (!dialog) Sleep(100);
    }
    if (!dialog) {
        std::printf("{\"found\":false}\n");
        return 2;
    }
    Sleep(300);  // let the dialog finish laying itself out
    Found found;
    EnumChildWindows(dialog, child, reinterpret_cast<LPARAM>(&found));

    std::string out = "{\"found\":true,\"caption\":" + json(textOf(dialog)) +
                      ",\"owner\":" + (GetWindow(dialog, GW_OWNER) ? "true" : "false") +
                      ",\"icon\":" + (found.Icon ? "true" : "false") + ",\"texts\":[";
    for (std::size_t i = 0; i < found.Texts.size(); ++i) out += (i ? "," : "") + json(found.Texts[i]);
    out += "],\"buttons\":[";
    for (std::size_t i = 0; i < found.ButtonTexts.size(); ++i)
        out += (i ? "," : "") + json(found.ButtonTexts[i]);
    out += "]}";
    std::printf("%s\n", out.c_str());
    std::fflush(stdout);

    // The one button is OK; pressing it is what dismissing the dialog means.
    if (found.Buttons.size() == 1)
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(found.Buttons[0]), BN_CLICKED),
                     reinterpret_cast<LPARAM>(found.Buttons[0]));
    else
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    return 0;
}
