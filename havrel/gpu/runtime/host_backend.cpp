// The host backend: emulated devices whose memory is host memory and whose
// kernels run block by block on the block pool.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "havrel/gpu/runtime/block_pool.h"
#include "havrel/gpu/runtime/gpu_backend.h"
#include "havrel/gpu/runtime/gpu_kernel_host.h"

// The device that was current when the stream was created. Handles are kept in State::streams, so
// StreamDestroy and StreamSynchronize can refuse unknown ones, and ReleaseDeviceLocked uses this
// field to delete the streams of a released device.
struct gpuStreamHandle {
    int device = 0;
};

namespace gpuhost {

// The block the calling thread is running, or null outside a block. RunBlock sets it around the
// kernel body and then restores the previous value, so a block run nested on the same thread gets
// its outer context back.
thread_local BlockContext* tlsBlock = nullptr;

// Fills orderStore with a Fisher–Yates permutation of 0..threadCount-1 and points order at it.
// rngState lives on in the context, so each call within one block draws a new order, while the
// whole sequence stays fixed by the block's seed.
void BlockContext::ShuffleOrder()
{
    orderStore.resize(threadCount);
    for (unsigned i = 0; i < threadCount; ++i)
        orderStore[i] = i;
    // xorshift64*, seeded per block by the launch.
    for (unsigned i = threadCount; i > 1; --i) {
        rngState ^= rngState >> 12;
        rngState ^= rngState << 25;
        rngState ^= rngState >> 27;
        const uint64_t r = rngState * 2685821657736338717ull;
        // Swaps position i-1 with a position in [0, i), taken from the high 32 bits of the product
        // modulo i. For i = 3 and a high half of 10, positions 2 and 1 are swapped.
        std::swap(orderStore[i - 1], orderStore[static_cast<unsigned>((r >> 32) % i)]);
    }
    order = orderStore.data();
}

namespace {
// Head of an intrusive singly linked list of every ConstantStorage. Each constructor pushes itself
// onto the front, so the list needs no allocation.
ConstantStorage* g_constantStorages = nullptr;  // filled during static initialisation
}

ConstantStorage::ConstantStorage() : nextStorage(g_constantStorages) { g_constantStorages = this; }

// Clears the copy that belongs to `device` in every registered constant storage.
// ReleaseDeviceLocked calls it, so a reset or reconfiguration leaves no old constant values
// behind.
void ClearConstantMemory(int device)
{
    for (ConstantStorage* s = g_constantStorages; s; s = s->nextStorage)
        s->Clear(device);
}

} // namespace gpuhost

namespace {

using gpuhost::EmulatedDevice;

// Every allocation size is rounded up to a multiple of this, and the rounded size is what Malloc
// charges to the device. For example, 1000 bytes become 1024.
constexpr std::size_t kAllocationAlignment = 256;

// Allocations of at least kLargeAllocation bytes start on a 2 MiB boundary
// and ask the system for large pages: an image of a few megabytes spans few
// of them, so the column passes of the FFTs and other strided kernels, which
// touch one page per row, do not wait on the translation of addresses.
constexpr std::size_t kLargePage = std::size_t(2) << 20;
constexpr std::size_t kLargeAllocation = std::size_t(4) << 20;

// Backing store for one device allocation. Callers pass a size already rounded to 256, because
// std::aligned_alloc needs a size that is a multiple of the alignment. The large path rounds up to
// whole 2 MiB pages for the same reason: 5 MiB becomes 6 MiB, aligned to 2 MiB. Memory from both
// paths is released with std::free.
void* AllocateHostMemory(std::size_t bytes)
{
    if (bytes < kLargeAllocation)
        return std::aligned_alloc(kAllocationAlignment, bytes);
    const std::size_t whole = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    void* p = std::aligned_alloc(kLargePage, whole);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (p)
        madvise(p, whole, MADV_HUGEPAGE);  // a hint: where the system has none to give, small pages serve
#endif
    return p;
}

// Value stored in State::allocations under the start address. It holds the rounded byte count
// charged to the device and the device that made the allocation.
struct Allocation {
    std::size_t size = 0;
    int device = 0;
};

// `used` counts the bytes charged by live allocations and is guarded by State::mutex. peerEnabled
// records gpuDeviceEnablePeerAccess for each peer index. Each DeviceState is held through a
// unique_ptr, so launchMutex keeps its address when the vector changes.
struct DeviceState {
    EmulatedDevice config;
    std::size_t used = 0;
    // DeviceReset takes this lock before State::mutex. Symbol copies, memsets, copies and launches
    // on the device hold it while they run.
    std::mutex launchMutex;  // the legacy default stream: one launch or copy at a time
    bool peerEnabled[gpuhost::kMaxDevices] = {};
};

// The backend's single shared state. The atomics are read without the mutex on the launch and copy
// paths; the containers and each device's `used` need `mutex`.
struct State {
    std::mutex mutex;  // allocations, usage, streams, peer flags, reports
    std::vector<std::unique_ptr<DeviceState>> devices;
    // Ordered by start address, so FindLocked can find the last allocation that starts at or
    // before any address with upper_bound.
    std::map<uintptr_t, Allocation> allocations;
    std::set<gpuStreamHandle*> streams;
    std::vector<std::string> reports;
    std::atomic<bool> countFails{false};
    std::atomic<bool> checked{false};
    std::atomic<bool> shuffle{false};
    std::atomic<uint32_t> shuffleSeed{1};
    std::atomic<uint64_t> allocationsMade{0};
    std::atomic<uint64_t> freesMade{0};
    std::atomic<uint64_t> launchesMade{0};
};

State& S()
{
    static State* state = new State;  // never destroyed: worker threads may outlive static destruction
    return *state;
}

// The calling thread's current device index. ConfigureDevices resets it only on the thread that
// calls it, so every call checks it again through Usable.
thread_local int tlsDevice = 0;

std::string Hex(const void* p)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// Writes to standard error without the lock, then appends under State::mutex. std::mutex is not
// recursive, so callers must not hold State::mutex here. That is why the check functions build
// their message inside a scope and report after leaving it.
void Report(const std::string& text)
{
    std::cerr << "gpu checked mode: " << text << '\n';
    std::lock_guard<std::mutex> lock(S().mutex);
    S().reports.push_back(text);
}

// The device state of `d` when it exists and can be used.
DeviceState* Usable(int d)
{
    // Reads `devices` without the mutex. Returns null both for an index out of range and for a
    // device configured "noselect".
    State& s = S();
    if (d < 0 || d >= static_cast<int>(s.devices.size()))
        return nullptr;
    DeviceState* dev = s.devices[static_cast<std::size_t>(d)].get();
    return dev->config.selectable ? dev : nullptr;
}

// The allocation that holds [p, p + bytes), or null. Caller holds the mutex.
const std::pair<const uintptr_t, Allocation>* FindLocked(const void* p, std::size_t bytes)
{
    const auto& all = S().allocations;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    // upper_bound finds the first allocation that starts after a. Stepping back one gives the only
    // allocation that can hold a.
    auto it = all.upper_bound(a);
    if (it == all.begin())
        return nullptr;
    --it;
    // a must lie inside the allocation, except that an empty range may sit exactly one past its
    // end. For an allocation at 0x1000 of 256 bytes, p = 0x1100 with 0 bytes is accepted.
    if (a - it->first >= it->second.size && !(bytes == 0 && a - it->first == it->second.size))
        return nullptr;
    // Compares against the bytes remaining after the offset, so no addition can overflow. In the
    // same example, p = 0x10f0 leaves 16 bytes: 16 bytes pass and 17 fail.
    if (bytes > it->second.size - (a - it->first))
        return nullptr;
    return &*it;
}

// The allocation whose bytes include the one at p (its one-past-the-end
// address excluded: a host buffer may start right there).
const std::pair<const uintptr_t, Allocation>* FindContainingLocked(const void* p)
{
    // Uses FindLocked with zero bytes, then drops the one-past-the-end match. So 0x1100 in the
    // example above yields null.
    const auto* hit = FindLocked(p, 0);
    if (hit && reinterpret_cast<uintptr_t>(p) - hit->first >= hit->second.size)
        return nullptr;
    return hit;
}

// Checked mode: `what` of `bytes` at p must lie in an allocation of `device`
// (any device when device < 0).
bool CheckDeviceRange(const char* call, const char* what, const void* p, std::size_t bytes, int device)
{
    std::string problem;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        const auto* hit = FindLocked(p, bytes);
        if (!hit) {
            // A second lookup with zero bytes separates a range that starts inside an allocation
            // but runs past its end from one that starts outside every allocation.
            const auto* start = FindLocked(p, 0);
            problem = start ? "runs past the end of its allocation on device " + std::to_string(start->second.device)
                            : "is not in any device allocation";
        } else if (device >= 0 && hit->second.device != device) {
            problem = "lies on device " + std::to_string(hit->second.device) + ", not on device " +
                      std::to_string(device);
        }
    }
    if (problem.empty())
        return true;
    Report(std::string(call) + ": " + what + " " + Hex(p) + " (" + std::to_string(bytes) + " bytes) " + problem);
    return false;
}

// Looks up only the first byte: the range passes when p is not inside any allocation. `bytes`
// appears only in the message.
bool CheckHostRange(const char* call, const char* what, const void* p, std::size_t bytes)
{
    bool onDevice;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        onDevice = FindContainingLocked(p) != nullptr;
    }
    if (!onDevice)
        return true;
    Report(std::string(call) + ": " + what + " " + Hex(p) + " (" + std::to_string(bytes) +
           " bytes) is device memory where host memory is expected");
    return false;
}

// CheckCopy uses this to resolve gpuMemcpyDefault into a concrete direction.
bool IsDevicePointer(const void* p)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    return FindContainingLocked(p) != nullptr;
}

// Caller holds State::mutex; device -1 releases every device. For each released device it frees
// the memory, deletes the streams, zeroes the usage and its own peer flags, and clears its
// constant memory. Pointers and stream handles handed out for that device must not be used
// afterwards.
void ReleaseDeviceLocked(int device)
{
    State& s = S();
    for (auto it = s.allocations.begin(); it != s.allocations.end();) {
        if (device < 0 || it->second.device == device) {
            std::free(reinterpret_cast<void*>(it->first));
            it = s.allocations.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = s.streams.begin(); it != s.streams.end();) {
        if (device < 0 || (*it)->device == device) {
            delete *it;
            it = s.streams.erase(it);
        } else {
            ++it;
        }
    }
    for (int d = 0; d < static_cast<int>(s.devices.size()); ++d) {
        if (device >= 0 && d != device)
            continue;
        s.devices[static_cast<std::size_t>(d)]->used = 0;
        std::fill(std::begin(s.devices[static_cast<std::size_t>(d)]->peerEnabled),
                  std::end(s.devices[static_cast<std::size_t>(d)]->peerEnabled), false);
        gpuhost::ClearConstantMemory(d);
    }
}

// Releases everything while the old devices are still listed, because ReleaseDeviceLocked walks
// s.devices to reset each one and clear its constants. Devices beyond kMaxDevices are dropped
// without an error. Clearing reports and counters is what makes GetCounters count "since the last
// ConfigureDevices".
void SetDevicesLocked(const std::vector<EmulatedDevice>& devices)
{
    State& s = S();
    ReleaseDeviceLocked(-1);
    s.devices.clear();
    const std::size_t n = std::min<std::size_t>(devices.size(), gpuhost::kMaxDevices);
    for (std::size_t i = 0; i < n; ++i) {
        auto d = std::make_unique<DeviceState>();
        d->config = devices[i];
        s.devices.push_back(std::move(d));
    }
    s.reports.clear();
    s.allocationsMade = 0;
    s.freesMade = 0;
    s.launchesMade = 0;
}

// ---- kernel launches ----

// Large copies and fills run in pieces on the block pool's threads: a
// fresh device array is first touched there, so the pages the system
// clears for it are cleared by all threads at once.
constexpr std::size_t kSharedCopyBytes = std::size_t(2) << 20;
// A 2 MiB copy, the smallest one that is shared, runs as 8 pieces.
constexpr std::size_t kCopyPiece = std::size_t(256) << 10;

// Read by every piece at once. It lives on CopyOrFill's stack for the length of the Run call.
struct CopyJob {
    unsigned char* dst = nullptr;
    const unsigned char* src = nullptr;  // null: fill with `value`
    int value = 0;
    std::size_t bytes = 0;
};

// Turns the piece index into a byte offset; the last piece may be shorter. For 2 MiB + 100 KiB
// there are 9 pieces, and piece 8 starts at 2 MiB and moves 100 KiB.
void RunCopyPiece(void* context, unsigned piece)
{
    const CopyJob& job = *static_cast<const CopyJob*>(context);
    const std::size_t first = static_cast<std::size_t>(piece) * kCopyPiece;
    const std::size_t len = std::min(kCopyPiece, job.bytes - first);
    if (job.src)
        std::memcpy(job.dst + first, job.src + first, len);
    else
        std::memset(job.dst + first, job.value, len);
}

// memmove (src) or memset (src null) of `bytes` at dst; pieces on the pool
// when large and the two ranges do not overlap.
void CopyOrFill(void* dst, const void* src, int value, std::size_t bytes)
{
    const auto d = reinterpret_cast<std::uintptr_t>(dst), s = reinterpret_cast<std::uintptr_t>(src);
    // Half-open ranges [d, d+bytes) and [s, s+bytes) intersect. Overlapping copies stay one
    // memmove on the calling thread: pieces running in parallel could read bytes that another
    // piece has already overwritten.
    const bool overlap = src && d < s + bytes && s < d + bytes;
    if (bytes < kSharedCopyBytes || overlap) {
        if (src)
            std::memmove(dst, src, bytes);
        else
            std::memset(dst, value, bytes);
        return;
    }
    CopyJob job{static_cast<unsigned char*>(dst), static_cast<const unsigned char*>(src), value, bytes};
    const auto pieces = static_cast<unsigned>((bytes + kCopyPiece - 1) / kCopyPiece);
    // The last argument is a fixed kind value, one for all copies and another for all fills. The
    // pool receives it the same way it receives LaunchKind's hash.
    gpuhost::BlockPool::Instance().Run(pieces, &RunCopyPiece, &job, src ? 0x636f7079u : 0x66696c6cu);
}

// Built on LaunchKernel's stack and read by every RunBlock of the launch. `seed` differs from
// launch to launch.
struct LaunchJob {
    const gpuKernelEntry* kernel = nullptr;
    void** args = nullptr;
    gpuDim3 grid, block;
    unsigned threads = 1;
    std::size_t sharedBytes = 0;
    int device = 0;
    bool shuffle = false;
    bool poison = false;
    uint64_t seed = 0;
};

// Dynamic shared memory for the block this thread runs, counted in max_align_t words so the memory
// is aligned for any type. It grows but never shrinks, and its bytes carry over from block to
// block unless they are poisoned.
thread_local std::vector<std::max_align_t> tlsShared;
thread_local gpuhost::BlockContext tlsContext;

// Splits the linear block index with x fastest. For grid (4,3,2) and linear 17: x = 17 % 4 = 1,
// rest = 4, y = 4 % 3 = 1, z = 4 / 3 = 1.
void RunBlock(void* context, unsigned linear)
{
    const LaunchJob& job = *static_cast<const LaunchJob*>(context);
    gpuhost::BlockContext& b = tlsContext;
    b.gridDim = job.grid;
    b.blockDim = job.block;
    b.blockIdx.x = linear % job.grid.x;
    const unsigned rest = linear / job.grid.x;
    b.blockIdx.y = rest % job.grid.y;
    b.blockIdx.z = rest / job.grid.y;
    b.threadCount = job.threads;
    // True for a one-dimensional block.
    b.flat = job.block.y == 1 && job.block.z == 1;
    b.device = job.device;
    b.order = nullptr;
    b.shuffle = job.shuffle;
    // The seed is made per block from the launch seed and the block index. The `| 1` keeps the
    // state non-zero, because xorshift maps a zero state to zero forever.
    b.rngState = (job.seed + 0x9E3779B97F4A7C15ull * (linear + 1)) | 1u;
    if (job.sharedBytes) {
        // Rounds up to whole words. With a 16-byte max_align_t, 100 bytes need 7 words.
        const std::size_t words = (job.sharedBytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
        if (tlsShared.size() < words)
            tlsShared.resize(words);
        // Shared memory starts undefined on a device: poison it in checked mode.
        if (job.poison)
            std::memset(tlsShared.data(), 0xff, job.sharedBytes);
        b.dynamicShared = tlsShared.data();
    } else {
        b.dynamicShared = nullptr;
    }
    gpuhost::BlockContext* previous = gpuhost::tlsBlock;
    gpuhost::tlsBlock = &b;
    job.kernel->hostBlock(job.args);
    gpuhost::tlsBlock = previous;
}

// What the block pool knows launches by (BlockPool::Run): launches of one
// kernel with the same geometry, modes and arrays are taken to cost alike.
uint64_t LaunchKind(const LaunchJob& job, const void* const* pointers, std::size_t pointerCount)
{
    // Starts from the kernel entry's address and mixes in the geometry, packing two 32-bit fields
    // into each step, then the mode bits, the shared size and each pointer argument. So the same
    // kernel on other arrays counts as a different kind. A hash of zero is returned as 1.
    uint64_t h = reinterpret_cast<uintptr_t>(job.kernel);
    const auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x100000001B3ull + 0x9E3779B97F4A7C15ull; };
    mix(job.grid.x);
    mix(static_cast<uint64_t>(job.grid.y) << 32 | job.grid.z);
    mix(static_cast<uint64_t>(job.block.x) << 32 | job.block.y);
    mix(static_cast<uint64_t>(job.block.z) << 32 | (job.shuffle ? 2u : 0u) | (job.poison ? 1u : 0u));
    mix(job.sharedBytes);
    for (std::size_t i = 0; i < pointerCount; ++i)
        mix(reinterpret_cast<uintptr_t>(pointers[i]));
    return h ? h : 1;
}

// ---- the backend ----

class HostBackendImpl final : public GpuBackend {
public:
    // When countFails is set, writes 0 and reports a missing driver. Otherwise zero configured
    // devices give gpuErrorNoDevice, with the count still written.
    gpuError_t GetDeviceCount(int* count) override
    {
        if (!count)
            return gpuErrorInvalidValue;
        if (S().countFails) {
            *count = 0;
            return gpuErrorInsufficientDriver;
        }
        *count = static_cast<int>(S().devices.size());
        return *count ? gpuSuccess : gpuErrorNoDevice;
    }

    // Checks only the index, not `selectable`, so a "noselect" device's properties can still be
    // read. Limits mirror the kGpu constants. multiProcessorCount reports the block pool's thread
    // count.
    gpuError_t GetDeviceProperties(gpuDeviceProp* prop, int device) override
    {
        State& s = S();
        if (!prop)
            return gpuErrorInvalidValue;
        if (device < 0 || device >= static_cast<int>(s.devices.size()))
            return gpuErrorInvalidDevice;
        const EmulatedDevice& c = s.devices[static_cast<std::size_t>(device)]->config;
        if (!c.propertiesReadable)
            return gpuErrorInitializationError;
        *prop = gpuDeviceProp{};
        std::snprintf(prop->name, sizeof prop->name, "%s", c.name.c_str());
        prop->totalGlobalMem = c.memoryBytes;
        prop->sharedMemPerBlock = kGpuMaxSharedBytesPerBlock;
        prop->totalConstMem = 64 * 1024;
        prop->maxThreadsPerBlock = static_cast<int>(kGpuMaxThreadsPerBlock);
        prop->maxThreadsDim[0] = 1024;
        prop->maxThreadsDim[1] = 1024;
        prop->maxThreadsDim[2] = 64;
        prop->maxGridSize[0] = 0x7fffffff;
        prop->maxGridSize[1] = 65535;
        prop->maxGridSize[2] = 65535;
        prop->multiProcessorCount = gpuhost::BlockPool::Instance().Threads();
        prop->warpSize = 32;
        prop->major = 7;
        prop->minor = 5;
        return gpuSuccess;
    }

    // On failure the current device stays as it was.
    gpuError_t SetDevice(int device) override
    {
        if (!Usable(device))
            return gpuErrorInvalidDevice;
        tlsDevice = device;
        return gpuSuccess;
    }

    gpuError_t GetDevice(int* device) override
    {
        if (!device)
            return gpuErrorInvalidValue;
        *device = tlsDevice;
        return gpuSuccess;
    }

    // Waits for any copy or launch on the device by taking launchMutex before State::mutex. Only
    // this device's allocations, streams and constants are released, and the current device is
    // unchanged.
    gpuError_t DeviceReset() override
    {
        DeviceState* dev = Usable(tlsDevice);
        if (!dev)
            return gpuErrorInvalidDevice;
        std::lock_guard<std::mutex> launch(dev->launchMutex);
        std::lock_guard<std::mutex> lock(S().mutex);
        ReleaseDeviceLocked(tlsDevice);
        return gpuSuccess;
    }

    // Every operation finishes before its own call returns, so this only checks the device.
    gpuError_t DeviceSynchronize() override { return Usable(tlsDevice) ? gpuSuccess : gpuErrorInvalidDevice; }

    // *ptr is set to null first, so every failure leaves it null. A request of zero bytes succeeds
    // with null and records nothing. The 2^48 cap keeps the rounding from overflowing.
    gpuError_t Malloc(void** ptr, std::size_t bytes) override
    {
        if (!ptr)
            return gpuErrorInvalidValue;
        *ptr = nullptr;
        DeviceState* dev = Usable(tlsDevice);
        if (!dev)
            return gpuErrorInvalidDevice;
        if (dev->config.allocationFails)
            return gpuErrorMemoryAllocation;
        if (bytes == 0)
            return gpuSuccess;
        if (bytes > (std::size_t(1) << 48))
            return gpuErrorMemoryAllocation;
        const std::size_t rounded = (bytes + kAllocationAlignment - 1) / kAllocationAlignment * kAllocationAlignment;
        {
            std::lock_guard<std::mutex> lock(S().mutex);
            // Reserves the bytes under the lock before allocating outside it, so two concurrent
            // calls cannot both pass the free check; a failed allocation returns the reservation.
            // For example, with 512 bytes free a 600-byte request rounds to 768 and fails.
            if (rounded > dev->config.memoryBytes - std::min(dev->used, dev->config.memoryBytes))
                return gpuErrorMemoryAllocation;
            dev->used += rounded;
        }
        void* p = AllocateHostMemory(rounded);
        std::lock_guard<std::mutex> lock(S().mutex);
        if (!p) {
            dev->used -= rounded;
            return gpuErrorMemoryAllocation;
        }
        // Device memory starts undefined: poison it in checked mode.
        if (S().checked)
            std::memset(p, 0xff, rounded);
        // The rounded size is recorded, so checked mode accepts accesses into the padding.
        S().allocations[reinterpret_cast<uintptr_t>(p)] = Allocation{rounded, tlsDevice};
        ++S().allocationsMade;
        *ptr = p;
        return gpuSuccess;
    }

    // Only an exact start address is accepted; an interior pointer is an error. The current device
    // is not consulted: the size goes back to the device that made the allocation.
    gpuError_t Free(void* ptr) override
    {
        if (!ptr)
            return gpuSuccess;
        State& s = S();
        std::unique_lock<std::mutex> lock(s.mutex);
        auto it = s.allocations.find(reinterpret_cast<uintptr_t>(ptr));
        if (it == s.allocations.end()) {
            lock.unlock();
            if (s.checked)
                Report("gpuFree: " + Hex(ptr) + " is not the start of a live allocation");
            // Checked mode reports the failure and returns its own error; otherwise the result is
            // gpuErrorInvalidValue.
            return s.checked ? gpuErrorCheckedAccess : gpuErrorInvalidValue;
        }
        DeviceState& dev = *s.devices[static_cast<std::size_t>(it->second.device)];
        dev.used -= std::min(dev.used, it->second.size);
        std::free(ptr);
        s.allocations.erase(it);
        ++s.freesMade;
        return gpuSuccess;
    }

    // Checks run in this order: direction, current device, zero bytes, null pointers. So a
    // zero-byte copy succeeds even with null pointers. Outside checked mode `kind` has no other
    // effect: every copy is host memory to host memory. The lock taken is the current device's,
    // whatever devices the pointers belong to.
    gpuError_t Memcpy(void* dst, const void* src, std::size_t bytes, gpuMemcpyKind kind) override
    {
        if (kind < gpuMemcpyHostToHost || kind > gpuMemcpyDefault)
            return gpuErrorInvalidMemcpyDirection;
        DeviceState* dev = Usable(tlsDevice);
        if (!dev)
            return gpuErrorInvalidDevice;
        if (bytes == 0)
            return gpuSuccess;
        if (!dst || !src)
            return gpuErrorInvalidValue;
        if (S().checked && !CheckCopy(dst, src, bytes, kind))
            return gpuErrorCheckedAccess;
        std::lock_guard<std::mutex> launch(dev->launchMutex);
        CopyOrFill(dst, src, 0, bytes);
        return gpuSuccess;
    }

    gpuError_t MemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t bytes) override
    {
        DeviceState* to = Usable(dstDevice);
        DeviceState* from = Usable(srcDevice);
        if (!to || !from)
            return gpuErrorInvalidDevice;
        if (bytes == 0)
            return gpuSuccess;
        if (!dst || !src)
            return gpuErrorInvalidValue;
        if (S().checked && (!CheckDeviceRange("gpuMemcpyPeer", "destination", dst, bytes, dstDevice) ||
                            !CheckDeviceRange("gpuMemcpyPeer", "source", src, bytes, srcDevice)))
            return gpuErrorCheckedAccess;
        // The same device takes a single lock, because locking one std::mutex twice would
        // deadlock. scoped_lock takes two locks together, so two threads copying in opposite
        // directions cannot deadlock.
        if (to == from) {
            std::lock_guard<std::mutex> launch(to->launchMutex);
            CopyOrFill(dst, src, 0, bytes);
        } else {
            std::scoped_lock launch(to->launchMutex, from->launchMutex);
            CopyOrFill(dst, src, 0, bytes);
        }
        return gpuSuccess;
    }

    // std::memset uses the low byte of `value`. In checked mode the whole range must lie on the
    // current device.
    gpuError_t Memset(void* ptr, int value, std::size_t bytes) override
    {
        DeviceState* dev = Usable(tlsDevice);
        if (!dev)
            return gpuErrorInvalidDevice;
        if (bytes == 0)
            return gpuSuccess;
        if (!ptr)
            return gpuErrorInvalidValue;
        if (S().checked && !CheckDeviceRange("gpuMemset", "destination", ptr, bytes, tlsDevice))
            return gpuErrorCheckedAccess;
        std::lock_guard<std::mutex> launch(dev->launchMutex);
        CopyOrFill(ptr, nullptr, value, bytes);
        return gpuSuccess;
    }

    // Either output pointer may be null. The min keeps a usage above the configured size from
    // wrapping the free count.
    gpuError_t MemGetInfo(std::size_t* freeBytes, std::size_t* totalBytes) override
    {
        DeviceState* dev = Usable(tlsDevice);
        if (!dev)
            return gpuErrorInvalidDevice;
        std::lock_guard<std::mutex> lock(S().mutex);
        const std::size_t total = dev->config.memoryBytes;
        if (freeBytes)
            *freeBytes = total - std::min(total, dev->used);
        if (totalBytes)
            *totalBytes = total;
        return gpuSuccess;
    }

    // A stream records only its device. LaunchKernel ignores the stream, so all work runs in order
    // and synchronously.
    gpuError_t StreamCreate(gpuStream_t* stream) override
    {
        if (!stream)
            return gpuErrorInvalidValue;
        DeviceState* dev = Usable(tlsDevice);
        if (!dev)
            return gpuErrorInvalidDevice;
        if (dev->config.streamCreationFails)
            return gpuErrorMemoryAllocation;
        auto* h = new gpuStreamHandle{tlsDevice};
        std::lock_guard<std::mutex> lock(S().mutex);
        S().streams.insert(h);
        *stream = h;
        return gpuSuccess;
    }

    // A null or unknown handle gives gpuErrorInvalidResourceHandle. The current device is not
    // consulted.
    gpuError_t StreamDestroy(gpuStream_t stream) override
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        auto it = S().streams.find(stream);
        if (it == S().streams.end())
            return gpuErrorInvalidResourceHandle;
        delete *it;
        S().streams.erase(it);
        return gpuSuccess;
    }

    // The null default stream always succeeds; any other handle must be live.
    gpuError_t StreamSynchronize(gpuStream_t stream) override
    {
        if (!stream)
            return gpuSuccess;
        std::lock_guard<std::mutex> lock(S().mutex);
        return S().streams.count(stream) ? gpuSuccess : gpuErrorInvalidResourceHandle;
    }

    // Checks only the indices, so any two distinct configured devices report access, "noselect"
    // ones included.
    gpuError_t DeviceCanAccessPeer(int* canAccess, int device, int peerDevice) override
    {
        if (!canAccess)
            return gpuErrorInvalidValue;
        const int n = static_cast<int>(S().devices.size());
        if (device < 0 || device >= n || peerDevice < 0 || peerDevice >= n)
            return gpuErrorInvalidDevice;
        *canAccess = device != peerDevice ? 1 : 0;
        return gpuSuccess;
    }

    // Only records the flag. In this file nothing except ReleaseDeviceLocked reads peerEnabled, so
    // copies between devices work with or without it.
    gpuError_t DeviceEnablePeerAccess(int peerDevice, unsigned flags) override
    {
        DeviceState* dev = Usable(tlsDevice);
        if (!dev || !Usable(peerDevice) || peerDevice == tlsDevice)
            return gpuErrorInvalidDevice;
        if (flags != 0)
            return gpuErrorInvalidValue;
        std::lock_guard<std::mutex> lock(S().mutex);
        bool& enabled = dev->peerEnabled[peerDevice];
        if (enabled)
            return gpuErrorPeerAccessAlreadyEnabled;
        enabled = true;
        return gpuSuccess;
    }

    // Steps in order: the kernel must have a host body, the geometry must pass
    // ValidateLaunchGeometry, the device must be usable, and in checked mode each non-null pointer
    // argument is checked. Only after that is the job built and run under the device's
    // launchMutex.
    gpuError_t LaunchKernel(const gpuKernelEntry& kernel, gpuDim3 grid, gpuDim3 block, std::size_t sharedBytes,
                            gpuStream_t, void** args, const void* const* pointers, std::size_t pointerCount) override
    {
        if (!kernel.hostBlock)
            return gpuErrorInvalidDeviceFunction;
        const gpuError_t geometry = ValidateLaunchGeometry(grid, block, sharedBytes);
        if (geometry != gpuSuccess)
            return geometry;
        const int device = tlsDevice;
        DeviceState* dev = Usable(device);
        if (!dev)
            return gpuErrorInvalidDevice;
        const bool checked = S().checked;
        if (checked) {
            for (std::size_t i = 0; i < pointerCount; ++i) {
                // The pointer is checked with zero bytes, so a pointer one past the end of an
                // allocation also passes.
                if (pointers[i] && !CheckDeviceRange(kernel.name, "pointer argument", pointers[i], 0, device))
                    return gpuErrorCheckedAccess;
            }
        }
        LaunchJob job;
        job.kernel = &kernel;
        job.args = args;
        job.grid = grid;
        job.block = block;
        job.threads = block.x * block.y * block.z;
        job.sharedBytes = sharedBytes;
        job.device = device;
        job.shuffle = S().shuffle;
        job.poison = checked;
        // fetch_add also counts the launch for GetCounters, and it gives each launch its own seed
        // even when the shuffle seed is the same.
        job.seed = static_cast<uint64_t>(S().shuffleSeed) * 0x100000001B3ull + S().launchesMade.fetch_add(1);
        const unsigned long long blocks = static_cast<unsigned long long>(grid.x) * grid.y * grid.z;
        // The pool takes an unsigned block count. Grid (65536,65536,1) is 2^32 blocks and is
        // refused.
        if (blocks > 0xffffffffull)
            return gpuErrorInvalidConfiguration;
        std::lock_guard<std::mutex> launch(dev->launchMutex);
        gpuhost::BlockPool::Instance().Run(static_cast<unsigned>(blocks), &RunBlock, &job,
                                           LaunchKind(job, pointers, pointerCount));
        return gpuSuccess;
    }

    gpuError_t MemcpyToSymbol(const gpuConstantEntry& symbol, const void* src, std::size_t bytes,
                              std::size_t offset) override
    {
        // The lambdas capture `src` and `bytes`; SymbolCopy checks the bounds before either lambda
        // runs.
        return SymbolCopy(symbol, offset, bytes, src, [&](char* storage) { std::memcpy(storage, src, bytes); });
    }

    gpuError_t MemcpyFromSymbol(void* dst, const gpuConstantEntry& symbol, std::size_t bytes,
                                std::size_t offset) override
    {
        return SymbolCopy(symbol, offset, bytes, dst, [&](char* storage) { std::memcpy(dst, storage, bytes); });
    }

private:
    // Copies to or from the current device's copy of a constant symbol.
    template <class Copy>
    static gpuError_t SymbolCopy(const gpuConstantEntry& symbol, std::size_t offset, std::size_t bytes,
                                 const void* host, Copy copy)
    {
        DeviceState* dev = Usable(tlsDevice);
        if (!dev)
            return gpuErrorInvalidDevice;
        if (!symbol.hostStorage)
            return gpuErrorInvalidDeviceFunction;
        // Written so that offset + bytes cannot overflow. With a 64-byte symbol, offset 60 and 8
        // bytes fails because 8 > 4. A host pointer may be null only when no bytes move.
        if (offset > symbol.bytes || bytes > symbol.bytes - offset || (bytes && !host))
            return gpuErrorInvalidValue;
        std::lock_guard<std::mutex> launch(dev->launchMutex);
        // hostStorage is handed the current device, so each emulated device's constant copy is
        // written or read through it.
        copy(static_cast<char*>(symbol.hostStorage(tlsDevice)) + offset);
        return gpuSuccess;
    }

    // gpuMemcpyDefault is first resolved by looking up both pointers. Host-to-device and
    // device-to-host must use the current device. Device-to-device accepts any device, as all
    // device memory shares one address space. Host-to-host requires both pointers outside every
    // allocation.
    static bool CheckCopy(void* dst, const void* src, std::size_t bytes, gpuMemcpyKind kind)
    {
        const char* call = "gpuMemcpy";
        const int cur = tlsDevice;
        if (kind == gpuMemcpyDefault) {
            const bool d = IsDevicePointer(dst), s = IsDevicePointer(src);
            kind = d ? (s ? gpuMemcpyDeviceToDevice : gpuMemcpyHostToDevice)
                     : (s ? gpuMemcpyDeviceToHost : gpuMemcpyHostToHost);
        }
        switch (kind) {
        case gpuMemcpyHostToDevice:
            return CheckDeviceRange(call, "destination", dst, bytes, cur) && CheckHostRange(call, "source", src, bytes);
        case gpuMemcpyDeviceToHost:
            return CheckDeviceRange(call, "source", src, bytes, cur) &&
                   CheckHostRange(call, "destination", dst, bytes);
        case gpuMemcpyDeviceToDevice:
            return CheckDeviceRange(call, "destination", dst, bytes, -1) &&
                   CheckDeviceRange(call, "source", src, bytes, -1);
        default:
            return CheckHostRange(call, "destination", dst, bytes) && CheckHostRange(call, "source", src, bytes);
        }
    }
};

// An unset variable gives `fallback`. Only "1", "on" or "yes" is true; any other value, "true"
// included, is false.
bool ParseFlag(const char* name, bool fallback)
{
    const char* v = std::getenv(name);
    if (!v)
        return fallback;
    return std::strcmp(v, "1") == 0 || std::strcmp(v, "on") == 0 || std::strcmp(v, "yes") == 0;
}

// Decimal digits only, with no sign or spaces, and leading zeros allowed. Twelve digits at most
// keep `v` below 10^12, so it cannot overflow before the limit check.
bool ParseUnsigned(const std::string& text, unsigned long long limit, unsigned long long& out)
{
    if (text.empty() || text.size() > 12)
        return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > limit)
        return false;
    out = v;
    return true;
}

} // namespace

// One backend object, created on first use.
GpuBackend& HostBackend()
{
    static HostBackendImpl backend;
    return backend;
}

// Starts from one default device. ParseDeviceSpec leaves `devices` untouched when it fails, and
// the message tells the user one device is used.
void InitHostBackendFromEnvironment()
{
    std::vector<EmulatedDevice> devices(1);
    if (const char* env = std::getenv("ORVANE_GPU_DEVICES")) {
        if (!gpuhost::ParseDeviceSpec(env, devices)) {
            std::cerr << "ORVANE_GPU_DEVICES: cannot read \"" << env << "\"; one emulated device is used\n";
            devices.assign(1, EmulatedDevice{});
        }
    }
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        SetDevicesLocked(devices);
    }
    // Replaced without condition: an unset variable turns checked mode off.
    S().checked = ParseFlag("ORVANE_GPU_CHECKED", false);
    if (const char* seed = std::getenv("ORVANE_GPU_SHUFFLE")) {
        unsigned long long v = 0;
        // Zero or malformed seeds are ignored, leaving shuffling as it was.
        if (ParseUnsigned(seed, 0xffffffffull, v) && v != 0) {
            S().shuffle = true;
            S().shuffleSeed = static_cast<uint32_t>(v);
        }
    }
    if (const char* threads = std::getenv("ORVANE_GPU_THREADS")) {
        unsigned long long v = 0;
        // 0 is accepted, which the pool takes as one thread per hardware thread.
        if (ParseUnsigned(threads, 1024, v))
            gpuhost::BlockPool::Instance().SetThreads(static_cast<int>(v));
    }
}

namespace gpuhost {

bool ParseDeviceSpec(const std::string& text, std::vector<EmulatedDevice>& out)
{
    // Text of digits only is a count from 0 to 16. "0" gives an empty list, while the named form
    // needs at least one entry. "3;4" is not all digits, so it names two devices, "3" and "4".
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        unsigned long long count = 0;
        if (!ParseUnsigned(text, kMaxDevices, count))
            return false;
        out.assign(count, EmulatedDevice{});
        return true;
    }
    std::vector<EmulatedDevice> devices;
    std::stringstream entries(text);
    std::string entry;
    while (std::getline(entries, entry, ';')) {
        std::stringstream parts(entry);
        std::string part;
        EmulatedDevice d;
        bool first = true;
        // The first part is always the name, so an entry "noselect" is a device with that name.
        // Later options override earlier ones, and a second size replaces the first.
        while (std::getline(parts, part, '|')) {
            if (first) {
                if (part.empty() || part.size() > 200)
                    return false;
                d.name = part;
                first = false;
            } else if (part == "noselect") {
                d.selectable = false;
            } else if (part == "noprops") {
                d.propertiesReadable = false;
            } else if (part == "noalloc") {
                d.allocationFails = true;
            } else if (part == "nostream") {
                d.streamCreationFails = true;
            } else {
                unsigned long long mib = 0;
                // The size is in MiB and capped at 2^22 MiB; "2048" becomes 2048 << 20 bytes.
                if (!ParseUnsigned(part, 1ull << 22, mib))
                    return false;
                d.memoryBytes = static_cast<std::size_t>(mib) << 20;
            }
        }
        // An empty entry, as in "A;;B", yields no parts and makes the whole text malformed.
        if (first)
            return false;
        devices.push_back(d);
    }
    if (devices.empty() || devices.size() > static_cast<std::size_t>(kMaxDevices))
        return false;
    out = devices;
    return true;
}

// Forces the host backend first, so every later call reaches this backend. Only the calling
// thread's current device returns to 0.
void ConfigureDevices(const std::vector<EmulatedDevice>& devices)
{
    ForceHostBackend();
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        SetDevicesLocked(devices);
    }
    tlsDevice = 0;
}

// A negative n gives zero devices; counts above kMaxDevices are cut by SetDevicesLocked.
void SetDeviceCount(int n) { ConfigureDevices(std::vector<EmulatedDevice>(n > 0 ? static_cast<std::size_t>(n) : 0u)); }

std::vector<EmulatedDevice> ConfiguredDevices()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    std::vector<EmulatedDevice> out;
    for (const auto& d : S().devices)
        out.push_back(d->config);
    return out;
}

// Leaves the devices configured; only GetDeviceCount looks at this flag.
void SetDeviceCountFails(bool fails) { S().countFails = fails; }

namespace {
// The environment is read once, when the backend is chosen: a mode set or
// read before that would be overwritten or stale afterwards.
void EnsureEnvironmentRead() { (void)gpuUsingCudaBackend(); }
} // namespace

void SetCheckedMode(bool on)
{
    EnsureEnvironmentRead();
    // The environment has already been read above, so it cannot overwrite this value later.
    S().checked = on;
}
bool CheckedMode()
{
    EnsureEnvironmentRead();
    return S().checked;
}

// Swaps the list out, so every report is returned exactly once.
std::vector<std::string> TakeCheckReports()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    std::vector<std::string> out;
    out.swap(S().reports);
    return out;
}

// Nothing is checked off checked mode, under the CUDA backend or for an empty list. The index list
// must lie on the current device, and count * 4 is guarded against overflow. Only the first
// offending entry is reported.
gpuError_t CheckIndexedAccess(const char* call, const char* what, const void* base, std::size_t elementBytes,
                              const void* indices, std::size_t count)
{
    if (gpuUsingCudaBackend() || !S().checked || count == 0)
        return gpuSuccess;
    if (elementBytes == 0 || !indices)
        return gpuErrorInvalidValue;
    const int device = tlsDevice;
    DeviceState* dev = Usable(device);
    if (!dev)
        return gpuErrorInvalidDevice;
    if (count > SIZE_MAX / 4 ||
        !CheckDeviceRange(call, (std::string(what) + " list").c_str(), indices, count * 4, device))
        return gpuErrorCheckedAccess;
    if (!base)
        return gpuSuccess;  // only the list itself
    std::size_t available = 0;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        const auto* hit = FindContainingLocked(base);
        if (!hit)
            return gpuSuccess;  // not device memory: the launch's pointer check refuses it
        // Whole elements from base to the end of the allocation. An allocation at 0x1000 of 1024
        // bytes, with base 0x1100 and 12-byte elements, gives 768 / 12 = 64, so index 64 is
        // outside.
        available = (hit->first + hit->second.size - reinterpret_cast<uintptr_t>(base)) / elementBytes;
    }
    // Device memory is host memory here; earlier launches have finished.
    std::lock_guard<std::mutex> launch(dev->launchMutex);
    // Read as int32: an unsigned entry of 2^31 or more is outside as well.
    const auto* words = static_cast<const int32_t*>(indices);
    // Each entry is widened to long long, so a negative value fails the `index >= 0` test instead
    // of wrapping.
    for (std::size_t i = 0; i < count; ++i) {
        const long long index = words[i];
        if (index >= 0 && static_cast<unsigned long long>(index) < available)
            continue;
        Report(std::string(call) + ": " + what + " " + std::to_string(i) + " names element " + std::to_string(index) +
               " of " + Hex(base) + ", outside its allocation (" + std::to_string(available) + " elements of " +
               std::to_string(elementBytes) + " bytes)");
        return gpuErrorCheckedAccess;
    }
    return gpuSuccess;
}

void SetShuffledThreads(bool on, uint32_t seed)
{
    EnsureEnvironmentRead();
    S().shuffle = on;
    // The seed is stored even when shuffling is turned off.
    S().shuffleSeed = seed;
}
bool ShuffledThreads()
{
    EnsureEnvironmentRead();
    return S().shuffle;
}
uint32_t ShuffleSeed()
{
    EnsureEnvironmentRead();
    return S().shuffleSeed;
}

void SetHostThreads(int threads)
{
    EnsureEnvironmentRead();
    BlockPool::Instance().SetThreads(threads);
}
int HostThreads() { return BlockPool::Instance().Threads(); }

// Each counter is read on its own, so during concurrent calls the three values may not come from
// the same moment.
Counters GetCounters()
{
    Counters c;
    c.allocations = S().allocationsMade;
    c.frees = S().freesMade;
    c.launches = S().launchesMade;
    return c;
}

} // namespace gpuhost
