#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform::linux_backend {

// JACK passes a port buffer from the process thread of the client that writes it to the one of
// the client that reads it through its own futexes, which ThreadSanitizer cannot see. Every
// process callback says when it takes up a buffer and when it is done with it, so that the hand
// over is seen; in other builds these do nothing.
inline void takeUpPortBuffer([[maybe_unused]] void* buffer) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(buffer);
#endif
}

inline void donePortBuffer([[maybe_unused]] void* buffer) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(buffer);
#endif
}

}  // namespace platform::linux_backend
