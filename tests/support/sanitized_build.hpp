#pragma once

// Defines VELMORA_SANITIZED_BUILD in a build with AddressSanitizer or ThreadSanitizer, which bring
// an allocator of their own and make every step several times slower. g++ says
// __SANITIZE_ADDRESS__ / __SANITIZE_THREAD__, clang __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZED_BUILD 1
#endif
#endif
