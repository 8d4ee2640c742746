#include "tests/corrupt/AllocationWatch.h"

#include <atomic>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLET_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QUILLET_SANITIZED 1
#endif
#endif

namespace {

std::atomic<bool> gWatching{false};
std::atomic<size_t> gLargest{0};

[[maybe_unused]] void Note(size_t bytes) {  // unused where the sanitizer owns malloc
    if (!gWatching.load(std::memory_order_relaxed)) return;
    size_t seen = gLargest.load(std::memory_order_relaxed);
    while (bytes > seen && !gLargest.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
    }
}

}  // namespace

#if !defined(QUILLET_SANITIZED) && defined(__GLIBC__)
// glibc lets a program put its own malloc in front of the library's; these
// only take note and hand over to the library's own entry points, which free
// and the rest belong to as well.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t bytes) noexcept {
    Note(bytes);
    return __libc_malloc(bytes);
}
void* calloc(size_t count, size_t size) noexcept {
    size_t bytes = 0;
    Note(__builtin_mul_overflow(count, size, &bytes) ? SIZE_MAX : bytes);
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t bytes) noexcept {
    Note(bytes);
    return __libc_realloc(block, bytes);
}
}
#define QUILLET_WATCH_AVAILABLE 1
#endif

namespace quillet::test {

TAllocationWatch::TAllocationWatch() {
    gLargest = 0;
    gWatching = true;
}

TAllocationWatch::~TAllocationWatch() { gWatching = false; }

size_t TAllocationWatch::Largest() const { return gLargest.load(); }

bool TAllocationWatch::Available() {
#ifdef QUILLET_WATCH_AVAILABLE
    return true;
#else
    return false;
#endif
}

}  // namespace quillet::test
