/*
 * Reserves the per-slice host tables of a run. The total size is checked against the free memory
 * before any allocation; a negative memory reading counts as no room. Each slice then gets its
 * three arrays in order, with an optional callback after each slice. A failed allocation leaves
 * nothing behind.
 */
#include "havrel/probe/slice_host_tables.h"

#include <algorithm>
#include <new>
#include <string>

#include "havrel/core/memory_status.h"
#include "havrel/core/message_sink.h"
#include "havrel/probe/beam_cluster_slots.h"

uint64_t AvailableHostMemory()
{
    // A negative reading becomes 0 bytes, so any request of one byte or more is refused.
    const long long room = ReadMemoryForRuns();
    return room < 0 ? 0 : static_cast<uint64_t>(room);
}

void SliceHostTables::Release()
{
    a_.clear();
    b_.clear();
    c_.clear();
    n_ = 0;
}

int SliceHostTables::Alloc_Slice_Buffers(int slices, int n, const std::function<void()>& afterSlice)
{
    // This refusal comes before Release, so tables already held stay as they were.
    if (slices > kMaxSlices) {
        AfxMessageBox(kTooManySlicesMessage);
        return 0;
    }
    Release();
    // Bad sizes return 0 with no message and the tables already released; zero slices passes and
    // returns 1 with no tables.
    if (slices < 0 || n < 1)
        return 0;
    // The whole size first: 3 S n^2 floats must fit in the free memory.
    const uint64_t perSlice = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
    // For example, 100 slices of 512 x 512 need 3 * 100 * 262144 * 4 = 314572800 bytes.
    const uint64_t bytes = 3u * static_cast<uint64_t>(slices) * perSlice * sizeof(float);
    const uint64_t available = available_ ? available_() : AvailableHostMemory();
    if (bytes > available) {
        AfxMessageBox(kOutOfMemoryMessage);
        return 0;
    }
    try {
        a_.reserve(static_cast<size_t>(slices));
        b_.reserve(static_cast<size_t>(slices));
        c_.reserve(static_cast<size_t>(slices));
        const size_t count = static_cast<size_t>(perSlice);
        for (int s = 0; s < slices; ++s) {
            a_.emplace_back(new float[count]);
            std::fill_n(a_.back().get(), count, 1.0f);
            // The trailing `()` value-initialises the array to zero.
            b_.emplace_back(new float[count]());
            c_.emplace_back(new float[count]());
            if (afterSlice)
                afterSlice();
        }
    } catch (const std::bad_alloc&) {
        Release();
        AfxMessageBox(kOutOfMemoryMessage);
        return 0;
    }
    // The grid size is set only on success, so a GridSize of 0 means no tables are ready.
    n_ = n;
    return 1;
}
