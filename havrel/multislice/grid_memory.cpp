/*
 * Sizes grid buffers with overflow checks and sends every allocation through an optional test gate
 * and then the run-wide memory check before the heap is touched. A mutex guards the gate, so a
 * test may replace it while other threads allocate.
 */
#include "havrel/multislice/grid_memory.h"

#include "havrel/core/memory_status.h"

#include <limits>
#include <mutex>
#include <new>

namespace {

std::mutex g_gateMutex;
std::function<bool(std::size_t)> g_gate;

} // namespace

std::size_t GridPoints(int64_t nx, int64_t ny)
{
    if (nx <= 0 || ny <= 0)
        return 0;
    const auto x = static_cast<unsigned long long>(nx), y = static_cast<unsigned long long>(ny);
    // A product past size_t, such as nx = ny = 2^33 with a 64-bit size_t, gives the largest size_t
    // instead of a small wrapped count.
    if (x > std::numeric_limits<std::size_t>::max() / y)
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(x * y);
}

bool GridMemoryAvailable(std::size_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(g_gateMutex);
        if (g_gate && !g_gate(bytes))
            return false;
    }
    return RunMemoryFits(bytes);
}

bool AllocateGrid(std::vector<float>& buffer, std::size_t count)
{
    // The buffer is emptied first, so every false return leaves it with no storage.
    std::vector<float>().swap(buffer);
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(float))
        return false;
    if (!GridMemoryAvailable(count * sizeof(float)))
        return false;
    try {
        buffer.assign(count, 0.0f);
    } catch (const std::bad_alloc&) {
        std::vector<float>().swap(buffer);
        return false;
    } catch (const std::length_error&) {
        std::vector<float>().swap(buffer);
        return false;
    }
    return true;
}

void SetGridAllocationGateForTests(std::function<bool(std::size_t bytes)> gate)
{
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_gate = std::move(gate);
}
