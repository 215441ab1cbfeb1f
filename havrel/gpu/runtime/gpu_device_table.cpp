/*
 * Keeps a table of devices: names, usable flags, one FFT plan record and one stream per device,
 * the chosen device and whether all GPUs are used. BuildGpuDeviceTable fills it and must run
 * first. ChooseGpu, DisableGpu and the buffer functions keep it consistent, and
 * ReleaseGpuDeviceTable tears it down. Every array has deviceCount + 1 entries; the last one is
 * the all-GPUs entry, which is never usable. Devices are probed by selecting them, so each
 * function that probes ends by selecting the chosen device again.
 */
#include "havrel/gpu/runtime/gpu_device_table.h"

#include <utility>

namespace {

// Besides testing, this makes d the runtime's current device, which is why callers finish with
// SelectCudaDevice.
bool Selectable(int d) { return gpuSetDevice(d) == gpuSuccess; }

// The lowest usable device, or 0 when none is.
int LowestUsable(const GpuDeviceTable& t)
{
    for (int d = 0; d < t.deviceCount; ++d)
        if (t.gpuUsable[static_cast<std::size_t>(d)])
            return d;
    return 0;
}

// The size check makes a released table (cleared vectors, deviceCount kept) report nothing usable;
// d < deviceCount keeps out the all-GPUs entry.
bool IsUsable(const GpuDeviceTable& t, int d)
{
    return d >= 0 && d < t.deviceCount && static_cast<std::size_t>(d) < t.gpuUsable.size() &&
           t.gpuUsable[static_cast<std::size_t>(d)] != 0;
}

} // namespace

// Falls back to device 0 when the chosen device is not usable.
void GpuDeviceTable::SelectCudaDevice() { gpuSetDevice(IsUsable(*this, currentGpu) ? currentGpu : 0); }

void GpuDeviceTable::DisableGpu(int k)
{
    // The last usable device, or the only device, is never taken out.
    if (usableCount <= 1 || deviceCount <= 1)
        return;
    if (!IsUsable(*this, k))
        return;  // taken out before, the all-GPUs entry, or no entry at all
    const auto i = static_cast<std::size_t>(k);
    // The name marks the entry in listings of devices.
    gpuNames[i] = " No use ";
    gpuUsable[i] = 0;
    --usableCount;
    // The selection never names a device out of use.
    if (k == currentGpu) {
        currentGpu = LowestUsable(*this);
        SelectCudaDevice();
    }
}

// Every plan record is overwritten without freeing, so existing buffers must be released first;
// ChooseGpu calls FreeGpuWorkBuffers before this.
bool GpuDeviceTable::CreateGpuWorkBuffers()
{
    bool ok = true;
    for (int d = 0; d < deviceCount && static_cast<std::size_t>(d) < fftPlans.size(); ++d) {
        GpuFftPlan& p = fftPlans[static_cast<std::size_t>(d)];
        p = GpuFftPlan{};
        if (!Selectable(d))
            continue;
        // Placeholders, so that the first plan build releases them like any
        // other. One that fails stays null (releasing null is harmless).
        for (auto [what, slot] : {std::pair<const char*, void**>{"cosX", reinterpret_cast<void**>(&p.cosX)},
                                  {"cosY", reinterpret_cast<void**>(&p.cosY)},
                                  {"tileI", reinterpret_cast<void**>(&p.tileI)},
                                  {"workRe", reinterpret_cast<void**>(&p.workRe)}}) {
            // Two bytes is enough, since these only stand in until a plan build replaces them.
            const gpuError_t e = gpuMalloc(slot, 2);
            if (e != gpuSuccess) {
                *slot = nullptr;
                // A failure is recorded and the remaining slots and devices are still tried.
                problems.push_back("GPU device table: placeholder allocation (" + std::string(what) +
                                   ") on device " + std::to_string(d) + " failed: " + gpuGetErrorString(e));
                ok = false;
            }
        }
    }
    SelectCudaDevice();
    return ok;
}

void GpuDeviceTable::FreeGpuWorkBuffers()
{
    // A released table has no records; nothing is selected again in that case.
    if (fftPlans.empty())
        return;
    for (int d = 0; d < deviceCount && static_cast<std::size_t>(d) < fftPlans.size(); ++d) {
        GpuFftPlan& p = fftPlans[static_cast<std::size_t>(d)];
        if (Selectable(d)) {
            gpuFree(p.cosX);
            gpuFree(p.cosY);
            gpuFree(p.tileI);
            gpuFree(p.workRe);
        }
        // No record keeps pointers to freed memory.
        p = GpuFftPlan{};
    }
    SelectCudaDevice();
}

// s ranges over [0, n], where n means all GPUs. multiGpu is set before the early return, so going
// from all GPUs back to the same single device only clears the flag and keeps the buffers.
void GpuDeviceTable::ChooseGpu(int s)
{
    const int n = deviceCount;
    if (n < 1 || s < 0 || s > n)
        return;
    multiGpu = s == n ? 1 : 0;
    if (s == currentGpu && IsUsable(*this, s))
        return;
    FreeGpuWorkBuffers();
    CreateGpuWorkBuffers();
    // Example: with n = 2 and s = 2, the table uses all GPUs and the lowest usable device becomes
    // current.
    if (s >= n) {
        currentGpu = LowestUsable(*this);
    } else {
        currentGpu = s;
        // A device that cannot be selected falls back to 0; if 0 is unusable too, the lowest
        // usable device is taken, all-GPUs mode ends, and the buffers are rebuilt once more.
        if (!Selectable(s))
            currentGpu = 0;
        if (!IsUsable(*this, currentGpu)) {
            currentGpu = LowestUsable(*this);
            multiGpu = 0;
            FreeGpuWorkBuffers();
            CreateGpuWorkBuffers();
        }
    }
    SelectCudaDevice();
}

// Lists usable device indices in ascending order.
std::vector<int> GpuDeviceTable::UsableDevices() const
{
    std::vector<int> out;
    for (int d = 0; d < deviceCount; ++d)
        if (IsUsable(*this, d))
            out.push_back(d);
    return out;
}

// Looks up the runtime's current device rather than currentGpu, returning null when that query
// fails or the index has no record.
GpuFftPlan* GpuDeviceTable::CurrentFftPlan()
{
    int d = -1;
    if (gpuGetDevice(&d) != gpuSuccess || d < 0 || d >= deviceCount || static_cast<std::size_t>(d) >= fftPlans.size())
        return nullptr;
    return &fftPlans[static_cast<std::size_t>(d)];
}

// For n < 1 the table is left untouched. Usable flags are set only after buffers and streams
// exist, and currentGpu keeps its value if that device is usable.
bool BuildGpuDeviceTable(GpuDeviceTable& t, int n)
{
    if (n < 1)
        return false;
    const auto size = static_cast<std::size_t>(n) + 1;
    t.deviceCount = n;
    t.usableCount = 0;
    t.gpuUsable.assign(size, 0);
    t.gpuNames.assign(size, std::string());
    t.fftPlans.assign(size, GpuFftPlan{});
    bool ok = t.CreateGpuWorkBuffers();

    // Names; equal names are numbered in device order (" 1", " 2", ...).
    std::vector<int> counter(static_cast<std::size_t>(n), 0);
    for (int d = 0; d < n; ++d) {
        gpuDeviceProp prop;
        t.gpuNames[static_cast<std::size_t>(d)] =
            gpuGetDeviceProperties(&prop, d) == gpuSuccess ? std::string(prop.name) : std::string("GPU dammy");
    }
    // The first occurrence's counter goes down by one for each repeat, and each repeat takes the
    // next number. Example: names A, A, B, A give counters -2, 2, 0, 3, so the names become A 1, A
    // 2, B, A 3.
    for (int i = 1; i < n; ++i) {
        for (int j = 0; j < i; ++j) {
            if (t.gpuNames[static_cast<std::size_t>(j)] == t.gpuNames[static_cast<std::size_t>(i)]) {
                counter[static_cast<std::size_t>(j)] -= 1;
                counter[static_cast<std::size_t>(i)] = 1 - counter[static_cast<std::size_t>(j)];
                break;
            }
        }
    }
    for (int d = 0; d < n; ++d) {
        const int c = counter[static_cast<std::size_t>(d)];
        if (c < 0)
            t.gpuNames[static_cast<std::size_t>(d)] += " 1";
        else if (c > 0)
            t.gpuNames[static_cast<std::size_t>(d)] += " " + std::to_string(c);
    }
    t.gpuNames[static_cast<std::size_t>(n)] = " Multi GPU ";

    // The all-GPUs entry never gets a stream.
    t.gpuStreams.assign(size, nullptr);
    for (int d = 0; d < n; ++d) {
        if (!Selectable(d))
            continue;
        gpuStream_t& stream = t.gpuStreams[static_cast<std::size_t>(d)];
        const gpuError_t e = gpuStreamCreate(&stream);
        if (e != gpuSuccess) {
            stream = nullptr;  // nothing to destroy at exit
            t.problems.push_back("GPU device table: stream creation on device " + std::to_string(d) +
                                 " failed: " + gpuGetErrorString(e));
            ok = false;
        }
    }

    for (int d = 0; d < n; ++d) {
        if (Selectable(d)) {
            t.gpuUsable[static_cast<std::size_t>(d)] = 1;
            ++t.usableCount;
        }
    }
    if (!IsUsable(t, t.currentGpu))
        t.currentGpu = LowestUsable(t);
    t.SelectCudaDevice();
    return ok;
}

// Buffers are freed while the vectors still exist. Each device is selected before its stream is
// destroyed and the device is reset, so the reset applies to that device.
void ReleaseGpuDeviceTable(GpuDeviceTable& t)
{
    t.FreeGpuWorkBuffers();
    t.gpuNames.clear();
    t.gpuUsable.clear();
    t.fftPlans.clear();
    for (int d = 0; d < t.deviceCount; ++d) {
        if (!Selectable(d))
            continue;
        if (static_cast<std::size_t>(d) < t.gpuStreams.size() && t.gpuStreams[static_cast<std::size_t>(d)])
            gpuStreamDestroy(t.gpuStreams[static_cast<std::size_t>(d)]);
        gpuDeviceReset();
    }
    t.gpuStreams.clear();
}

// Example: total 10 over usable devices {0, 2, 3} gives block 3 and shares (0, 0, 3), (2, 3, 3),
// (3, 6, 4). The last share takes the remainder. The result is empty when no device is usable or
// total is negative.
std::vector<GpuWorkShare> SplitOverUsableDevices(const GpuDeviceTable& table, int total)
{
    std::vector<GpuWorkShare> out;
    const std::vector<int> devices = table.UsableDevices();
    if (devices.empty() || total < 0)
        return out;
    const int k = static_cast<int>(devices.size());
    const int block = total / k;
    for (int i = 0; i < k; ++i) {
        GpuWorkShare s;
        s.device = devices[static_cast<std::size_t>(i)];
        s.first = i * block;
        s.count = i == k - 1 ? total - i * block : block;
        out.push_back(s);
    }
    return out;
}
