// Set when the test runs under AddressSanitizer or ThreadSanitizer, whose
// allocators reserve address space of their own and never return null:
// tests of running out of memory cannot run there.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOVRIK_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOVRIK_SANITIZED_ALLOCATOR 1
#endif
#endif
