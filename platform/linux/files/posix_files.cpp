#include "platform/linux/files/posix_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/descriptor.hpp"

namespace platform::linux_backend {
namespace {

// Agent files are a few hundred bytes.
constexpr std::size_t maximumReadSize = 1024 * 1024;

Fail describe(int error, const std::string& path) {
    return Fail{path, std::error_code(error, std::generic_category())};
}

// The copy gets a new owner, so set-user and set-group bits are not carried over; and only that
// owner may change it: a bundle that others could write to would run their code for whoever
// starts it (root's copy in /Applications is started by every user's login entry).
mode_t copiedMode(const struct stat& info) {
    return static_cast<mode_t>(info.st_mode & 0755);
}

Result<void> keepTimes(const std::string& to, const struct stat& info) {
    const std::array<timespec, 2> times{info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times.data(), AT_SYMLINK_NOFOLLOW) != 0)
        return describe(errno, to);
    return {};
}

Result<void> copyFile(const std::string& from, const std::string& to, const struct stat& info) {
    Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0)
        return describe(errno, from);
    Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return describe(errno, to);
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return describe(errno, from);
        }
        if (got == 0)
            break;
        if (!writeAll(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got))))
            return describe(errno, to);
    }
    if (::fchmod(out.get(), copiedMode(info)) != 0 || out.close() != 0)
        return describe(errno, to);
    return keepTimes(to, info);
}

Result<void> copyEntry(const std::string& from, const std::string& to);

Result<void> copyFolder(const std::string& from, const std::string& to, const struct stat& info) {
    // Writable by us until everything is inside; the real mode comes last.
    if (::mkdir(to.c_str(), 0700) != 0)
        return describe(errno, to);
    DIR* folder = ::opendir(from.c_str());
    if (folder == nullptr)
        return describe(errno, from);
    Result<void> result;
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        result = copyEntry(from + "/" + name, to + "/" + name);
        if (!result)
            break;
        errno = 0;
    }
    if (result && errno != 0)
        result = describe(errno, from);
    ::closedir(folder);
    if (!result)
        return result;
    if (::chmod(to.c_str(), copiedMode(info)) != 0)
        return describe(errno, to);
    return keepTimes(to, info);
}

Result<void> copyLink(const std::string& from, const std::string& to, const struct stat& info) {
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 256) + 1, '\0');
    const ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
    if (length < 0)
        return describe(errno, from);
    if (static_cast<std::size_t>(length) >= target.size())
        return describe(ENAMETOOLONG, from);  // the link changed while we read it
    target.resize(static_cast<std::size_t>(length));
    if (::symlink(target.c_str(), to.c_str()) != 0)
        return describe(errno, to);
    return keepTimes(to, info);
}

Result<void> copyEntry(const std::string& from, const std::string& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0)
        return describe(errno, from);
    if (S_ISLNK(info.st_mode))
        return copyLink(from, to, info);
    if (S_ISDIR(info.st_mode))
        return copyFolder(from, to, info);
    if (S_ISREG(info.st_mode))
        return copyFile(from, to, info);
    return Fail{"Cannot copy a file of this kind: " + from};
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool PosixFiles::exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

Result<void> PosixFiles::remove(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error)
        return Fail{path, error};
    return {};
}

Result<void> PosixFiles::copy(const std::string& from, const std::string& to) {
    if (exists(to))
        return describe(EEXIST, to);
    // A private folder beside the destination, on the same file system, so the final step is a
    // rename.
    std::string staging = parentOf(to) + "/.velmora-copy-XXXXXX";
    if (::mkdtemp(staging.data()) == nullptr)
        return describe(errno, to);
    const std::string inside = staging + "/copy";
    Result<void> result = copyEntry(from, inside);
    if (result && ::rename(inside.c_str(), to.c_str()) != 0)
        result = describe(errno, to);
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    return result;
}

Result<void> PosixFiles::rename(const std::string& from, const std::string& to) {
    // The no-replace flag refuses an existing `to` instead of replacing it silently. A file
    // system without the flag gets the same check made just before.
    int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL) {
        if (exists(to))
            return describe(EEXIST, to);
        result = ::rename(from.c_str(), to.c_str());
    }
    if (result != 0)
        return describe(errno, errno == EEXIST ? to : from);
    return {};
}

Result<void> PosixFiles::createDirectories(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        return Fail{path, error};
    return {};
}

Result<std::string> PosixFiles::readFile(const std::string& path) {
    return readWholeFile(path, maximumReadSize);
}

Result<void> PosixFiles::writeFileAtomically(const std::string& path, std::string_view contents) {
    return platform::writeFileAtomically(path, contents);
}

}  // namespace platform::linux_backend
