#pragma once
// Allocations of this test program larger than a limit fail with
// std::bad_alloc while an AllocationLimit lives (the test program's operator new
// is replaced in allocation_limit.cpp; without a limit it is malloc's).

#include <cstddef>

namespace orvane_test {

class AllocationLimit {
public:
    explicit AllocationLimit(std::size_t largestBytes);
    ~AllocationLimit();
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;
    // Allocations refused since the limit was set.
    static int Refused();
};

} // namespace orvane_test
