#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// Reads a whole file of at most `limit` bytes. Fails with "missing" when nothing is at `path`
// and "unreadable" when it cannot be read, is not a regular file or is larger than `limit`; the
// system's error comes along where one was the cause.
Result<std::string> readWholeFile(const std::string& path, std::size_t limit);

// Replaces the file at `path` with `contents` so that no reader ever sees a part of it: writes a
// file beside the target, flushes it to disk, renames it over the target and flushes the folder.
// An existing target keeps its permission bits; a new one gets rw-r--r--. On failure the target
// is untouched, the reason is `path` and the error the system's (ENOSPC: "No space left on
// device: /x/y" once rendered).
Result<void> writeFileAtomically(const std::string& path, std::string_view contents);

}  // namespace platform
