#pragma once

#include "platform/linux/thread_sanitizer.hpp"

namespace platform::linux_backend {

// JACK passes a port buffer from the process thread of the client that writes it to the one of
// the client that reads it through its own futexes, which ThreadSanitizer cannot see. Every
// process callback says when it takes up a buffer and when it is done with it, so that the hand
// over is seen; in other builds these do nothing.
inline void takeUpPortBuffer(void* buffer) {
    takenOver(buffer);
}

inline void donePortBuffer(void* buffer) {
    handedOver(buffer);
}

}  // namespace platform::linux_backend
