#pragma once

#include "platform/files.hpp"

namespace platform::linux_backend {

// Files on a POSIX file system.
class PosixFiles final : public Files {
  public:
    bool exists(const std::string& path) override;
    Result<void> remove(const std::string& path) override;
    // Builds the copy under a temporary name beside `to` and renames it into place at the end,
    // so a copy that fails half-way leaves nothing at `to`. Regular files, folders and symbolic
    // links are copied with their permission bits (set-user and set-group bits dropped, since the
    // copy has a new owner) and modification times; other kinds of file make the copy fail.
    Result<void> copy(const std::string& from, const std::string& to) override;
    Result<void> rename(const std::string& from, const std::string& to) override;
    Result<void> createDirectories(const std::string& path) override;
    Result<std::string> readFile(const std::string& path) override;
    Result<void> writeFileAtomically(const std::string& path, std::string_view contents) override;
};

}  // namespace platform::linux_backend
