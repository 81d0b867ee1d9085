#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/descriptor.hpp"

namespace platform {
namespace {

Fail describe(int error, const std::string& path) {
    return Fail{path, std::error_code(error, std::generic_category())};
}

std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path, std::size_t limit) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        return Fail{errno == ENOENT || errno == ENOTDIR ? "missing" : "unreadable", lastError()};
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return Fail{"unreadable", lastError()};
    if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > limit)
        return Fail{"unreadable"};
    std::string contents;
    std::vector<char> buffer(16 * 1024);
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Fail{"unreadable", lastError()};
        }
        if (got == 0)
            break;
        // The file may grow after fstat; the limit still holds.
        if (contents.size() + static_cast<std::size_t>(got) > limit)
            return Fail{"unreadable"};
        contents.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return contents;
}

Result<void> writeFileAtomically(const std::string& path, std::string_view contents) {
    const std::string folder = folderOf(path);
    std::string temporary = path + ".XXXXXX";
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0)
        return describe(errno, path);

    const auto abandon = [&](int error) -> Result<void> {
        ::unlink(temporary.c_str());
        return describe(error, path);
    };

    struct stat existing {};
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                            ? static_cast<mode_t>(existing.st_mode & 07777)
                            : mode_t{0644};
    if (::fchmod(file.get(), mode) != 0)
        return abandon(errno);
    if (!writeAll(file.get(), contents))
        return abandon(errno);
    if (::fsync(file.get()) != 0)
        return abandon(errno);
    if (file.close() != 0)
        return abandon(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return abandon(errno);

    // The rename is durable only once the folder's entry is on disk; the data already is, so a
    // failure here is not worth reporting.
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        static_cast<void>(::fsync(directory.get()));
    return {};
}

}  // namespace platform
