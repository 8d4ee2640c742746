#pragma once
// The largest single block the process asked the C allocator for (malloc,
// calloc, realloc; operator new comes through malloc) while a watch is on.
// Sanitizer builds keep their own allocator: there the watch sees nothing
// and Available() is false.
#include <cstddef>

namespace quillet::test {

class TAllocationWatch {
public:
    TAllocationWatch();
    ~TAllocationWatch();
    TAllocationWatch(const TAllocationWatch&) = delete;
    TAllocationWatch& operator=(const TAllocationWatch&) = delete;

    size_t Largest() const;
    static bool Available();
};

}  // namespace quillet::test
