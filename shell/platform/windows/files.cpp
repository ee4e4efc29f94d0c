#include "../platform.hpp"

#include <windows.h>

#include "wide.hpp"

namespace platform {
namespace {

std::string errorText(DWORD code) { return "Windows error " + std::to_string(code); }

}  // namespace

Result<std::string> readFile(const std::string& path) {
    // Sharing delete as well: another instance may replace the file while this one reads.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Result<std::string>::failure(errorText(GetLastError()));
    std::string content;
    char buffer[8192];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            DWORD error = GetLastError();
            CloseHandle(file);
            return Result<std::string>::failure(errorText(error));
        }
        if (got == 0) break;
        content.append(buffer, got);
    }
    CloseHandle(file);
    return {std::move(content), {}};
}

bool writeNewFile(const std::string& path, std::string_view content) {
    std::wstring name = wide(path);
    // The owner's write bit of 0600 means: not read-only. Security comes from the folder.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;  // also when it exists: someone else's
    const char* p = content.data();
    std::size_t left = content.size();
    bool ok = true;
    while (ok && left > 0) {
        DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file, p, chunk, &written, nullptr) || written == 0) ok = false;
        p += written;
        left -= written;
    }
    if (ok && !FlushFileBuffers(file)) ok = false;
    if (!CloseHandle(file)) ok = false;
    if (!ok) DeleteFileW(name.c_str());
    return ok;
}

bool replaceFile(const std::string& from, const std::string& to) {
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool removeFile(const std::string& path) { return DeleteFileW(wide(path).c_str()) != 0; }

namespace {
// The system's own words for the error, in the user's language, without the line break.
std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) --n;
    std::string message = n ? fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), n))
                            : errorText(code);
    LocalFree(text);
    return message;
}
}  // namespace

std::string writeWholeFile(const std::string& path, const std::function<bool(std::string_view& piece)>& next) {
    const auto failed = [&](const char* step, DWORD error) {
        return std::string(step) + " " + path + ": " + systemMessage(error);
    };
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed("open", GetLastError());
    // A reserved name ("NUL", "COM1.pdf" on older systems) opens a device: the document would
    // be lost (or printed) while the page is told where it was saved.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return failed("open", ERROR_INVALID_NAME);
    }
    for (std::string_view piece; next(piece);) {
        const char* p = piece.data();
        std::size_t left = piece.size();
        while (left > 0) {
            DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
            DWORD written = 0;
            if (!WriteFile(file, p, chunk, &written, nullptr) || written == 0) {
                DWORD error = written == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : GetLastError();
                CloseHandle(file);
                return failed("write", error);
            }
            p += written;
            left -= written;
        }
    }
    if (!CloseHandle(file)) return failed("close", GetLastError());
    return {};
}

}  // namespace platform
