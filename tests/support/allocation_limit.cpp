#include "allocation_limit.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_limit{SIZE_MAX};
std::atomic<int> g_refused{0};

void* Allocate(std::size_t n)
{
    if (n > g_limit.load(std::memory_order_relaxed)) {
        g_refused.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    for (;;) {
        if (void* p = std::malloc(n == 0 ? 1 : n))
            return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

} // namespace

// Every form of new that the plain deletes below free goes through the same
// allocator, the non-throwing ones (which Qt uses) included: memory from one
// allocator is never handed to another's delete.
void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace orvane_test {

AllocationLimit::AllocationLimit(std::size_t largestBytes)
{
    g_refused.store(0);
    g_limit.store(largestBytes);
}

AllocationLimit::~AllocationLimit()
{
    g_limit.store(SIZE_MAX);
}

int AllocationLimit::Refused()
{
    return g_refused.load();
}

} // namespace orvane_test
