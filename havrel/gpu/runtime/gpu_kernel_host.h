#pragma once
// Host-backend side of the kernel macros (gpu_kernel_source.h): the block
// context of the running block, the per-phase thread loop, constant memory
// with one copy per emulated device, and the atomics.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "havrel/gpu/runtime/gpu_runtime.h"

namespace gpuhost {

// The block that the calling worker thread runs.
struct BlockContext {
    gpuDim3 gridDim;
    gpuDim3 blockDim;
    gpuDim3 blockIdx;
    unsigned threadCount = 1;
    bool flat = true;            // blockDim.y == blockDim.z == 1
    int device = 0;
    void* dynamicShared = nullptr;
    bool shuffle = false;
    const unsigned* order = nullptr;  // thread order of the current phase (shuffled mode)
    std::vector<unsigned> orderStore;
    uint64_t rngState = 0;
    void ShuffleOrder();         // a new random thread order for the next phase
};

extern thread_local BlockContext* tlsBlock;

inline BlockContext& CurrentBlock() { return *tlsBlock; }

// One phase: visits every thread of the block.
struct ThreadLoop {
    gpuDim3 index{0, 0, 0};
    BlockContext& block;
    unsigned next = 0;

    ThreadLoop() : block(CurrentBlock())
    {
        if (block.shuffle)
            block.ShuffleOrder();
    }
    bool Next()
    {
        if (next >= block.threadCount)
            return false;
        const unsigned linear = block.order ? block.order[next] : next;
        ++next;
        if (block.flat) {
            index.x = linear;
        } else {
            index.x = linear % block.blockDim.x;
            const unsigned rest = linear / block.blockDim.x;
            index.y = rest % block.blockDim.y;
            index.z = rest / block.blockDim.y;
        }
        return true;
    }
};

// Constant memory of the host backend: registered so that a device reset
// clears the device's copy.
class ConstantStorage {
public:
    ConstantStorage();
    virtual ~ConstantStorage() = default;
    virtual void Clear(int device) = 0;
    ConstantStorage* nextStorage = nullptr;
};
// Clears the copy of `device` in every constant array (device reset).
void ClearConstantMemory(int device);

template <class T, std::size_t N>
class ConstantArray final : public ConstantStorage {
public:
    const T& operator[](std::size_t i) const { return data_[CurrentBlock().device][i]; }
    void* DeviceData(int device) { return data_[device]; }
    void Clear(int device) override
    {
        for (std::size_t i = 0; i < N; ++i)
            data_[device][i] = T{};
    }

private:
    T data_[kMaxDevices][N] = {};
};

} // namespace gpuhost

// Atomics of the kernels (relaxed, as on the device).
inline float atomicAdd(float* p, float v) { return std::atomic_ref<float>(*p).fetch_add(v, std::memory_order_relaxed); }
inline int atomicAdd(int* p, int v) { return std::atomic_ref<int>(*p).fetch_add(v, std::memory_order_relaxed); }
inline unsigned atomicAdd(unsigned* p, unsigned v)
{
    return std::atomic_ref<unsigned>(*p).fetch_add(v, std::memory_order_relaxed);
}
inline unsigned long long atomicAdd(unsigned long long* p, unsigned long long v)
{
    return std::atomic_ref<unsigned long long>(*p).fetch_add(v, std::memory_order_relaxed);
}
template <class T>
inline T atomicExch(T* p, T v)
{
    return std::atomic_ref<T>(*p).exchange(v, std::memory_order_relaxed);
}
template <class T>
inline T atomicCAS(T* p, T compare, T v)
{
    std::atomic_ref<T>(*p).compare_exchange_strong(compare, v, std::memory_order_relaxed);
    return compare;
}
namespace gpuhost {
// Stores v while replace(old, v) holds; returns the old value.
template <class T, class Replace>
inline T AtomicStoreWhile(T* p, T v, Replace replace)
{
    std::atomic_ref<T> a(*p);
    T old = a.load(std::memory_order_relaxed);
    while (replace(old, v) && !a.compare_exchange_weak(old, v, std::memory_order_relaxed)) {
    }
    return old;
}
} // namespace gpuhost
template <class T>
inline T atomicMax(T* p, T v)
{
    return gpuhost::AtomicStoreWhile(p, v, [](T old, T value) { return old < value; });
}
template <class T>
inline T atomicMin(T* p, T v)
{
    return gpuhost::AtomicStoreWhile(p, v, [](T old, T value) { return value < old; });
}
