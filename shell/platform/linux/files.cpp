#include "../platform.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Writes all of `bytes`, however many calls it takes; 0, or the error that stopped it.
int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Result<std::string>::failure(std::strerror(errno));
    std::string content;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            return Result<std::string>::failure(std::strerror(error));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {std::move(content), {}};
}

Result<std::string> readSmallFile(const std::string& path, std::size_t most) {
    using R = Result<std::string>;
    // Without blocking: a FIFO planted under the name would hold the open (and the caller's
    // lock) until someone wrote to it. Without following a link: one to /dev/zero or a
    // terminal reads without end.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return R::failure(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return R::failure("not a regular file");
    }
    if (static_cast<unsigned long long>(st.st_size) > most) {
        ::close(fd);
        return R::failure("larger than " + std::to_string(most) + " bytes");
    }
    // One byte more than allowed is read: a file that grew since fstat shows it.
    std::string content(most + 1, '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        ssize_t n = ::read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            return R::failure(std::strerror(error));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > most) return R::failure("larger than " + std::to_string(most) + " bytes");
    content.resize(got);
    return {std::move(content), {}};
}

bool writeNewFile(const std::string& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;  // also when the file exists: it is someone else's
    bool ok = writeAll(fd, content) == 0;
    // Without the sync a crash soon after the rename can leave the new name on an empty file.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

bool replaceFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    // The rename itself lives in the folder; sync it so the new name survives a power loss.
    // The file is replaced either way, so a failure here is not one of the replace.
    std::string::size_type slash = to.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string linkOutside(const std::string& path, const std::string& folder) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
    char* target = ::realpath(path.c_str(), nullptr);
    char* within = ::realpath(folder.c_str(), nullptr);
    bool outside = true;
    if (target && within) {
        std::string_view t(target), w(within);
        outside = !(t.size() > w.size() && t.starts_with(w) && (w == "/" || t[w.size()] == '/'));
    }
    std::free(target);
    std::free(within);
    return outside ? std::strerror(ELOOP) : std::string();
}

std::string writeWholeFile(const std::string& path,
                           const std::function<bool(std::string_view& piece)>& next) {
    const auto failed = [&](const char* step, int error) {
        return std::string(step) + " " + path + ": " + std::strerror(error);
    };
    // A link in the file's place is not followed (ELOOP): whatever it points at is another
    // file of the user's, which a save under this name must not overwrite.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return failed("open", errno);
    for (std::string_view piece; next(piece);) {
        if (int error = writeAll(fd, piece)) {
            ::close(fd);
            return failed("write", error);
        }
    }
    if (::close(fd) != 0) return failed("close", errno);
    return {};
}

}  // namespace platform
