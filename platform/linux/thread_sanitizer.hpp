#pragma once

// Tells ThreadSanitizer of a hand-over between threads that it cannot see, because it happens
// through locks in a library it does not instrument (GLib's, JACK's futexes). In other builds
// these do nothing. g++ says __SANITIZE_THREAD__, clang __has_feature(thread_sanitizer).
#if defined(__SANITIZE_THREAD__)
#define VELMORA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_THREAD_SANITIZER 1
#endif
#endif

#if defined(VELMORA_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform::linux_backend {

// Everything this thread did before is seen by the thread that next calls takenOver(address).
inline void handedOver([[maybe_unused]] void* address) {
#if defined(VELMORA_THREAD_SANITIZER)
    __tsan_release(address);
#endif
}

inline void takenOver([[maybe_unused]] void* address) {
#if defined(VELMORA_THREAD_SANITIZER)
    __tsan_acquire(address);
#endif
}

}  // namespace platform::linux_backend
