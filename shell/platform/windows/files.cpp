#include "../platform.hpp"

#include <windows.h>

#include <algorithm>

#include "wide.hpp"

namespace platform {
namespace {

// The system's own words for the error, in the user's language, without the line break (as
// Linux gives strerror's); the number only when the system has no words for it.
std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) --n;
    std::string message = n ? fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), n))
                            : "Windows error " + std::to_string(code);
    LocalFree(text);
    return message;
}

// Writes all of `bytes`, however many calls it takes; ERROR_SUCCESS, or the error that
// stopped it.
DWORD writeAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0)
            return written == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : GetLastError();
        bytes.remove_prefix(written);
    }
    return ERROR_SUCCESS;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
    // Sharing delete as well: another instance may replace the file while this one reads.
    HANDLE file =
        CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Result<std::string>::failure(systemMessage(GetLastError()));
    std::string content;
    char buffer[8192];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            DWORD error = GetLastError();
            CloseHandle(file);
            return Result<std::string>::failure(systemMessage(error));
        }
        if (got == 0) break;
        content.append(buffer, got);
    }
    CloseHandle(file);
    return {std::move(content), {}};
}

Result<std::string> readSmallFile(const std::string& path, std::size_t most) {
    using R = Result<std::string>;
    // The reparse point itself, not what it leads to; anything but a plain file on a disk
    // (a link, a device, a pipe) is refused before a byte is read.
    HANDLE file =
        CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return R::failure(systemMessage(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(file);
        return R::failure("not a regular file");
    }
    const unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > most) {
        CloseHandle(file);
        return R::failure("larger than " + std::to_string(most) + " bytes");
    }
    std::string content(most + 1, '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - got, 1u << 20));
        DWORD n = 0;
        if (!ReadFile(file, content.data() + got, chunk, &n, nullptr)) {
            DWORD error = GetLastError();
            CloseHandle(file);
            return R::failure(systemMessage(error));
        }
        if (n == 0) break;
        got += n;
    }
    CloseHandle(file);
    if (got > most) return R::failure("larger than " + std::to_string(most) + " bytes");
    content.resize(got);
    return {std::move(content), {}};
}

bool writeNewFile(const std::string& path, std::string_view content) {
    std::wstring name = wide(path);
    // The owner's write bit of 0600 means: not read-only. Security comes from the folder.
    HANDLE file =
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;  // also when it exists: someone else's
    bool ok = writeAll(file, content) == ERROR_SUCCESS;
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
// The final path of what `path` leads to, or "" when it cannot be opened.
std::wstring finalPath(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::wstring out(1024, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    if (n >= out.size()) {
        out.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(h);
    out.resize(n < out.size() ? n : 0);
    return out;
}
}  // namespace

std::string linkOutside(const std::string& path, const std::string& folder) {
    std::wstring name = wide(path);
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return {};
    std::wstring target = finalPath(name), within = finalPath(wide(folder));
    bool inside = !target.empty() && !within.empty() && target.size() > within.size() + 1 &&
                  CompareStringOrdinal(target.c_str(), static_cast<int>(within.size()), within.c_str(),
                                       static_cast<int>(within.size()), TRUE) == CSTR_EQUAL &&
                  target[within.size()] == L'\\';
    return inside ? std::string() : systemMessage(ERROR_CANT_ACCESS_FILE);
}

std::string writeWholeFile(const std::string& path,
                           const std::function<bool(std::string_view& piece)>& next) {
    const auto failed = [&](const char* step, DWORD error) {
        return std::string(step) + " " + path + ": " + systemMessage(error);
    };
    // The reparse point itself is opened, not what it leads to, and without emptying it: a
    // link in the file's place would have the document overwrite another file of the user's.
    // Only once it is known to be a plain file is it emptied.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed("open", GetLastError());
    // A reserved name ("NUL", "COM1.pdf" on older systems) opens a device: the document would
    // be lost (or printed) while the page is told where it was saved.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return failed("open", ERROR_INVALID_NAME);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(file);
        return failed("open", ERROR_CANT_ACCESS_FILE);
    }
    if (!SetEndOfFile(file)) {
        DWORD error = GetLastError();
        CloseHandle(file);
        return failed("open", error);
    }
    for (std::string_view piece; next(piece);) {
        if (DWORD error = writeAll(file, piece); error != ERROR_SUCCESS) {
            CloseHandle(file);
            return failed("write", error);
        }
    }
    if (!CloseHandle(file)) return failed("close", GetLastError());
    return {};
}

}  // namespace platform
