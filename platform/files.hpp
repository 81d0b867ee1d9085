#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// The file operations of the install flow. Paths are plain texts. A failure's reason is the path
// it concerns and its error the system's, which failureText() renders for a person as
// "Permission denied: /Applications/Velmora.app". A file no copy can be made of (a pipe, a
// device) fails without a system error, with a reason that says so.
class Files {
  public:
    Files() = default;
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;
    virtual ~Files() = default;

    // True when anything is at `path`, a dangling symbolic link included.
    [[nodiscard]] virtual bool exists(const std::string& path) = 0;

    // Removes what is at `path`, a folder with everything in it; symbolic links are removed,
    // never followed.
    [[nodiscard]] virtual Result<void> remove(const std::string& path) = 0;

    // Copies the file or folder tree at `from` to `to`, which must not exist yet, keeping
    // symbolic links as they are and the permission bits but for the group's and others' write
    // bits (and the set-id and sticky bits), which the copy never has. Either the whole tree
    // arrives at `to` or nothing does.
    [[nodiscard]] virtual Result<void> copy(const std::string& from, const std::string& to) = 0;

    // Gives what is at `from` the path `to` in one step, within one file system; `to` must not
    // exist yet.
    [[nodiscard]] virtual Result<void> rename(const std::string& from, const std::string& to) = 0;

    // Creates the folder and any missing folders above it; an existing folder is fine.
    [[nodiscard]] virtual Result<void> createDirectories(const std::string& path) = 0;

    // The whole contents of a small file; fails with "missing", or "unreadable".
    [[nodiscard]] virtual Result<std::string> readFile(const std::string& path) = 0;

    // Replaces the file at `path` so that readers see the old contents or the new, never a part.
    [[nodiscard]] virtual Result<void> writeFileAtomically(const std::string& path,
                                                           std::string_view contents) = 0;
};

}  // namespace platform
