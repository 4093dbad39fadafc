// Address-sanitizer marking of the system heap on the host. The heap is a
// plain region the sanitizer does not know, so the heap marks everything but
// the bytes a caller asked for as poisoned: a read past a request, or of a
// freed block, is then reported like one on the host's own heap. Without the
// sanitizer (and on the target) these are empty.
#pragma once
#include <stddef.h>

#if defined(__SANITIZE_ADDRESS__)
#define YORA_HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YORA_HEAP_ASAN 1
#endif
#endif

// The fuzzers' coverage instrumentation turns the copy of the whole heap
// (a device run's save and restore) into a traced compare per word: most of
// a short run's time, and none of it code under test.
#if defined(__clang__)
#define YORA_HEAP_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define YORA_HEAP_NO_COVERAGE
#endif

#if defined(YORA_HEAP_ASAN)
extern "C" void __asan_poison_memory_region(void const volatile* addr, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, size_t size);
#define YORA_HEAP_NO_SANITIZE __attribute__((no_sanitize_address))
inline void heap_sanitizer_poison(const void* addr, size_t size) {
    __asan_poison_memory_region(addr, size);
}
inline void heap_sanitizer_unpoison(const void* addr, size_t size) {
    __asan_unpoison_memory_region(addr, size);
}
#else
#define YORA_HEAP_NO_SANITIZE
inline void heap_sanitizer_poison(const void*, size_t) {}
inline void heap_sanitizer_unpoison(const void*, size_t) {}
#endif
