#pragma once
// The program's GPU runtime: a small CUDA-shaped API with two backends.
//
// - The host backend is always built. It presents emulated devices (count,
//   names, memory sizes and injected failures set with gpuhost:: below or
//   with the environment variable ORVANE_GPU_DEVICES). Device memory is host
//   memory; kernels run their blocks in parallel on a thread pool.
// - The CUDA backend is built when CMake finds nvcc. It is used when the
//   CUDA runtime reports at least one device; otherwise the host backend
//   serves every call.
//
// The backend is chosen once, at the first call. gpuhost::ConfigureDevices
// (tests) and ORVANE_GPU_BACKEND=host force the host backend.
//
// Like the CUDA runtime, the current device is per thread (default 0), and
// all device memory shares one address space, so a device-to-device copy may
// join two devices.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum gpuError_t : int {
    gpuSuccess = 0,
    gpuErrorInvalidValue = 1,
    gpuErrorMemoryAllocation = 2,
    gpuErrorInitializationError = 3,
    gpuErrorInvalidConfiguration = 9,
    gpuErrorInvalidMemcpyDirection = 21,
    gpuErrorInsufficientDriver = 35,
    gpuErrorInvalidDeviceFunction = 98,
    gpuErrorNoDevice = 100,
    gpuErrorInvalidDevice = 101,
    // The build holds no machine code for the device and no PTX it can use.
    gpuErrorNoKernelImageForDevice = 209,
    gpuErrorInvalidPtx = 218,
    gpuErrorJitCompilerNotFound = 221,
    // The build's PTX is newer than the installed driver can compile.
    gpuErrorUnsupportedPtxVersion = 222,
    gpuErrorInvalidResourceHandle = 400,
    gpuErrorIllegalAddress = 700,
    gpuErrorLaunchOutOfResources = 701,
    gpuErrorPeerAccessAlreadyEnabled = 704,
    gpuErrorPeerAccessNotEnabled = 705,
    gpuErrorLaunchFailure = 719,
    gpuErrorUnknown = 999,
    // Host backend, checked mode: a pointer or a byte range that is not
    // inside a live allocation of the device the call works on.
    gpuErrorCheckedAccess = 10000,
};

enum gpuMemcpyKind : int {
    gpuMemcpyHostToHost = 0,
    gpuMemcpyHostToDevice = 1,
    gpuMemcpyDeviceToHost = 2,
    gpuMemcpyDeviceToDevice = 3,
    gpuMemcpyDefault = 4,
};

// Launch geometry (CUDA's dim3).
struct gpuDim3 {
    unsigned x = 1, y = 1, z = 1;
    constexpr gpuDim3(unsigned x_ = 1, unsigned y_ = 1, unsigned z_ = 1) : x(x_), y(y_), z(z_) {}
};

struct gpuDeviceProp {
    char name[256] = {};
    std::size_t totalGlobalMem = 0;
    std::size_t sharedMemPerBlock = 0;
    std::size_t totalConstMem = 0;
    int maxThreadsPerBlock = 0;
    int maxThreadsDim[3] = {};
    int maxGridSize[3] = {};
    int multiProcessorCount = 0;
    int warpSize = 0;
    int major = 0;
    int minor = 0;
};

// A stream handle; null is the legacy default stream.
struct gpuStreamHandle;
using gpuStream_t = gpuStreamHandle*;

// Limits every launch is checked against (those of the devices the program
// was written for).
inline constexpr unsigned kGpuMaxThreadsPerBlock = 1024;
inline constexpr std::size_t kGpuMaxSharedBytesPerBlock = 48 * 1024;

gpuError_t gpuGetDeviceCount(int* count);
gpuError_t gpuGetDeviceProperties(gpuDeviceProp* prop, int device);
gpuError_t gpuSetDevice(int device);
gpuError_t gpuGetDevice(int* device);
gpuError_t gpuDeviceReset();
gpuError_t gpuDeviceSynchronize();

gpuError_t gpuMalloc(void** ptr, std::size_t bytes);
template <class T>
gpuError_t gpuMalloc(T** ptr, std::size_t bytes)
{
    return gpuMalloc(reinterpret_cast<void**>(ptr), bytes);
}
gpuError_t gpuFree(void* ptr);
gpuError_t gpuMemcpy(void* dst, const void* src, std::size_t bytes, gpuMemcpyKind kind);
gpuError_t gpuMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t bytes);
gpuError_t gpuMemset(void* ptr, int value, std::size_t bytes);
gpuError_t gpuMemGetInfo(std::size_t* freeBytes, std::size_t* totalBytes);

gpuError_t gpuStreamCreate(gpuStream_t* stream);
gpuError_t gpuStreamDestroy(gpuStream_t stream);
gpuError_t gpuStreamSynchronize(gpuStream_t stream);

gpuError_t gpuDeviceCanAccessPeer(int* canAccess, int device, int peerDevice);
gpuError_t gpuDeviceEnablePeerAccess(int peerDevice, unsigned flags);

// The last error of the calling thread, cleared by the call.
gpuError_t gpuGetLastError();
const char* gpuGetErrorString(gpuError_t error);

// True when the CUDA backend serves the calls (a real device answered).
bool gpuUsingCudaBackend();

// Kernels and constant memory (gpu_kernel.h has the typed forms).
struct gpuKernelEntry;
struct gpuConstantEntry;
// Launches `kernel` on the calling thread's current device. `args` points to
// the argument values in the kernel's order; `pointers` lists the values of
// its pointer arguments (checked mode validates them).
gpuError_t gpuLaunchKernel(const gpuKernelEntry& kernel, gpuDim3 grid, gpuDim3 block, std::size_t sharedBytes,
                           gpuStream_t stream, void** args, const void* const* pointers, std::size_t pointerCount);
gpuError_t gpuMemcpyToSymbol(const gpuConstantEntry& symbol, const void* src, std::size_t bytes,
                             std::size_t offset = 0);
gpuError_t gpuMemcpyFromSymbol(void* dst, const gpuConstantEntry& symbol, std::size_t bytes,
                               std::size_t offset = 0);

namespace gpuhost {

// Most emulated devices the host backend presents.
inline constexpr int kMaxDevices = 16;

// One emulated device of the host backend.
struct EmulatedDevice {
    std::string name = "Orvane Host Device";
    std::size_t memoryBytes = std::size_t(4) << 30;
    bool selectable = true;          // false: selecting it (and every call on it) fails
    bool propertiesReadable = true;  // false: reading its properties fails
    bool allocationFails = false;    // true: every allocation on it fails
    bool streamCreationFails = false; // true: creating a stream on it fails
};

// Replaces the emulated devices (tests) and forces the host backend. Every
// allocation, stream and constant value of the old devices is released; the
// calling thread's current device becomes 0. At most kMaxDevices devices.
//
// ORVANE_GPU_DEVICES gives the configuration at the first call instead:
// a count ("3"; "0" is a machine without a device), or one entry per device
// separated by ';', each a name optionally followed by '|' and options
// separated by '|': a memory size in MiB, "noselect", "noprops", "noalloc",
// "nostream" (for example "Tesla A|2048;Tesla A;Tesla B|noselect").
void ConfigureDevices(const std::vector<EmulatedDevice>& devices);
// Shorthand: n default devices.
void SetDeviceCount(int n);
std::vector<EmulatedDevice> ConfiguredDevices();
// Parses an ORVANE_GPU_DEVICES text; false (and `out` untouched) when it is
// malformed.
bool ParseDeviceSpec(const std::string& text, std::vector<EmulatedDevice>& out);

// Makes gpuGetDeviceCount fail (as a missing driver would), for tests.
void SetDeviceCountFails(bool fails);

// Checked mode (also ORVANE_GPU_CHECKED=1): every copy, memset, free and
// launch pointer is validated against the allocations of the device it
// concerns; a violation is refused with gpuErrorCheckedAccess, written to
// standard error and kept for TakeCheckReports().
void SetCheckedMode(bool on);
bool CheckedMode();
std::vector<std::string> TakeCheckReports();
// Checked mode, for the kernels that read or write through an index list:
// the `count` 32-bit indices at `indices` must lie in device memory of the
// current device, and (when `base` is not null) each must name an element
// of `elementBytes` bytes inside the allocation that holds `base` (entries
// are read as int32, so an unsigned entry of 2^31 or more is outside too).
// A violation is reported as above, naming `call` and `what`, and returned
// as gpuErrorCheckedAccess. gpuSuccess when checked mode is off or the CUDA
// backend serves the calls.
gpuError_t CheckIndexedAccess(const char* call, const char* what, const void* base, std::size_t elementBytes,
                              const void* indices, std::size_t count);

// Shuffled-thread mode (also ORVANE_GPU_SHUFFLE=<seed>): the threads of each
// phase of a block run in a random order, to expose hidden dependencies
// between threads.
void SetShuffledThreads(bool on, uint32_t seed = 1);
bool ShuffledThreads();
uint32_t ShuffleSeed();

// Threads that run kernel blocks, the launching thread included (also
// ORVANE_GPU_THREADS); 0 = one per hardware thread the process may use.
void SetHostThreads(int threads);
int HostThreads();

// Counters since the last ConfigureDevices (tests).
struct Counters {
    uint64_t allocations = 0;
    uint64_t frees = 0;
    uint64_t launches = 0;
};
Counters GetCounters();

} // namespace gpuhost
