/*
 * Splits a cluster's slice-potential build across devices. The starter gives each worker either
 * its own slice arrays or the master's, starts one thread per share, joins every started thread,
 * and checks each record's status before gathering. Workers write only their own block of slices
 * and their own entries of placedAfterSlice, so they share no lock. The master's share is built
 * straight into the master arrays and is skipped in the gather. The gather copies each other
 * device's block and adds its partial sum into the master's total.
 */
#include "havrel/multislice/slice_potential_workers.h"

#include <memory>
#include <system_error>
#include <thread>

#include "havrel/core/message_sink.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/potential_wrappers.h"
#include "havrel/multislice/gpu_checks.h"

namespace {

using gpu_checks::Check;

} // namespace

unsigned SlicePotentialGpuThread(ClusterThreadArgs* a)
{
    // These are set to failure first, so every early return below leaves ok false with the failing
    // error.
    a->ok = false;
    a->error = gpuSuccess;
    const ClusterPotentialJob& job = *a->job;
    ClusterDeviceSlices& slices = *a->slices;
    gpuError_t& error = a->error;
    // This thread selects its device before any other runtime call.
    if (!Check(__func__, "gpuSetDevice", gpuSetDevice(a->device), error))
        return 0;
    // The species maps: the master's own arrays need no copy.
    const std::size_t mapBytes = static_cast<std::size_t>(slices.species) * slices.Pixels() * sizeof(float);
    if (slices.maps != a->master_maps &&
        !Check(__func__, "gpuMemcpyPeer",
               gpuMemcpyPeer(slices.maps, a->device, a->master_maps, a->master_device, mapBytes), error))
        return 0;

    ClusterOccupancyGrid occupancy;
    ClusterOccupancyGrid* grid = nullptr;
    if (a->embed_map && job.embedding) {
        occupancy.Prepare(job.box, job.embedding->CellSize());
        grid = &occupancy;
    }

    ClusterSliceWalk walk(*job.species, job.box.c, job.plan);
    // The slices of the devices before this one: the cursors only.
    for (int s = 0; s < a->first_slice; ++s) {
        walk.TakeSlice();
        walk.NextSlice();
    }
    const int end = a->first_slice + a->slice_count;
    for (int s = a->first_slice; s < end; ++s) {
        if (!BuildOneSlice(job, walk, slices, a->plan, grid, error))
            return 0;
        // Disjoint entries per worker.
        (*a->placed_after_slice)[static_cast<std::size_t>(s)] = walk.PlacedAtoms();
        // There is no step after the block's last slice, so the cursors copied below end at that
        // slice.
        if (s + 1 < end)
            walk.NextSlice();
    }
    // The starter reads the results only after the device has finished them.
    if (!Check(__func__, "gpuDeviceSynchronize", gpuDeviceSynchronize(), error))
        return 0;
    // The vector has species + 1 entries; the last one is left at 0.
    a->atom_cursor.assign(job.species->size() + 1, 0);
    for (std::size_t e = 0; e < job.species->size(); ++e)
        a->atom_cursor[e] = walk.Cursor(static_cast<int>(e));
    a->ok = true;
    return 0;
}

bool RunSlicePotentialWorkers(const ClusterPotentialJob& job, GpuDeviceTable& table,
                              const std::vector<GpuWorkShare>& shares, ClusterDeviceSlices& master,
                              std::vector<int>& placedAfterSlice, gpuError_t& error)
{
    const std::size_t k = shares.size();
    std::vector<std::unique_ptr<ClusterDeviceSlices>> own(k);
    std::vector<ClusterThreadArgs> args(k);
    const int speciesCount = static_cast<int>(job.species->size());
    bool ok = true;
    // The loop stops at the first device whose arrays cannot be allocated.
    for (std::size_t i = 0; i < k && ok; ++i) {
        const GpuWorkShare& share = shares[i];
        ClusterDeviceSlices* slices = &master;
        if (share.device != master.device) {
            own[i] = std::make_unique<ClusterDeviceSlices>();
            ok = Check(__func__, "ClusterDeviceSlices::Allocate",
                       own[i]->Allocate(share.device, speciesCount, job.plan.nslices, job.grid.nx, job.grid.ny),
                       error);
            slices = own[i].get();
        }
        ClusterThreadArgs& a = args[i];
        a.device = share.device;
        a.rank = static_cast<int>(i);
        a.z_bound = job.plan.firstBoundary;
        a.n_slices = job.plan.nslices;
        a.nx = job.grid.nx;
        a.ny = job.grid.ny;
        a.n_atoms = job.plan.atomCount;
        a.first_slice = share.first;
        a.slice_count = share.count;
        a.n_usable = static_cast<int>(k);
        a.embed_map = job.embedding ? 1 : 0;
        a.job = &job;
        a.master_maps = master.maps;
        a.master_device = master.device;
        a.slices = slices;
        // The plan is indexed by device number, not by rank.
        a.plan = table.fftPlans[static_cast<std::size_t>(share.device)];
        a.placed_after_slice = &placedAfterSlice;
    }
    // Selects the master device again on the starting thread after the allocations.
    gpuSetDevice(master.device);
    if (!ok)
        return false;

    // One thread per usable device, started and joined in ascending order.
    std::vector<std::thread> threads(k);
    std::vector<bool> started(k, false);
    for (std::size_t i = 0; i < k; ++i) {
        try {
            threads[i] = std::thread(SlicePotentialGpuThread, &args[i]);
            started[i] = true;
        } catch (const std::system_error&) {
            LogLine("RunSlicePotentialWorkers: a worker thread could not be started");
            error = gpuErrorLaunchOutOfResources;
            ok = false;
            break;
        }
    }
    // Every started thread is joined before any return, because destroying a joinable std::thread
    // ends the program.
    for (std::size_t i = 0; i < k; ++i)
        if (started[i])
            threads[i].join();
    if (!ok)
        return false;
    for (std::size_t i = 0; i < k; ++i) {
        if (!args[i].ok) {
            // A worker that failed without keeping an error is reported as unknown.
            error = args[i].error != gpuSuccess ? args[i].error : gpuErrorUnknown;
            return false;
        }
    }

    // Gather on the master: each device's block of slices, and its partial
    // sum added into the master's total.
    gpuSetDevice(master.device);
    const std::size_t n = master.Pixels();
    DeviceArray<float> partial;
    for (std::size_t i = 0; i < k; ++i) {
        // The master's own share was built in place.
        if (!own[i])
            continue;
        const ClusterDeviceSlices& d = *own[i];
        const GpuWorkShare& share = shares[i];
        // For example, 4 slices of a 512 x 512 grid give 4 * 262144 * 4 bytes = 4 MiB per part.
        const std::size_t bytes = static_cast<std::size_t>(share.count) * n * sizeof(float);
        if (!Check(__func__, "gpuMemcpyPeer",
                   gpuMemcpyPeer(master.SliceRe(share.first), master.device, d.SliceRe(share.first), d.device, bytes),
                   error) ||
            !Check(__func__, "gpuMemcpyPeer",
                   gpuMemcpyPeer(master.SliceIm(share.first), master.device, d.SliceIm(share.first), d.device, bytes),
                   error))
            return false;
        // Allocated once, at the first device other than the master, and reused for each later
        // one.
        if (!partial.get() && !Check(__func__, "gpuMalloc", partial.Allocate(n), error))
            return false;
        if (!Check(__func__, "gpuMemcpyPeer",
                   gpuMemcpyPeer(partial.get(), master.device, d.sum, d.device, n * sizeof(float)), error))
            return false;
        if (!Launch_SumPrpt(partial.get(), master.sum, static_cast<int>(n))) {
            error = gpuErrorLaunchFailure;
            return false;
        }
    }
    // Waits for the summing launches before the master's arrays are read.
    return Check(__func__, "gpuDeviceSynchronize", gpuDeviceSynchronize(), error);
}
