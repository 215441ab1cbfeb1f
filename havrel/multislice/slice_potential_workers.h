#pragma once
// The per-device workers of the cluster slice potentials: one std::thread
// per usable device, each building its block of slices on its own device
// with its own arrays, FFT plan and cursors, while the starting
// (user-interface) thread waits. Workers touch no window and show no
// message: they leave a status in their record, which the starter reads
// after joining them in ascending device order.

#include <cstdint>
#include <vector>

#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/multislice/cluster_potential.h"

// The record of one worker, filled by the starter.
struct ClusterThreadArgs {
    int device = 0;           // device number of this worker
    int rank = 0;             // its place among the usable devices
    double z_bound = 0.0;     // boundary of slice 0
    int n_slices = 0;         // total slice count
    int nx = 0;
    int ny = 0;
    int n_atoms = 0;
    int first_slice = 0;      // this worker's block: first_slice ..
    int slice_count = 0;      //   first_slice + slice_count - 1
    int n_usable = 0;
    int embed_map = 0;        // nonzero: embedding atoms are added
    const ClusterPotentialJob* job = nullptr;
    const float* master_maps = nullptr;  // species maps on the master device
    int master_device = 0;
    ClusterDeviceSlices* slices = nullptr;  // this device's arrays (allocated by the starter)
    GpuFftPlan plan{};                      // copy of this device's plan
    std::vector<int>* placed_after_slice = nullptr;  // entries of this block only
    // Out: the cursors after the block (species + 1 entries), the status.
    std::vector<int32_t> atom_cursor;
    bool ok = false;
    gpuError_t error = gpuSuccess;
};

// The worker: selects its device, copies the species maps from the master,
// walks past the slices of the devices before it, builds its block, waits for
// its device and returns 0.
unsigned SlicePotentialGpuThread(ClusterThreadArgs* args);

// The starter's part: builds on every usable device of `shares` (ascending)
// with `job`, one thread each, joins them in the same order and gathers
// every device's slices (real and imaginary parts of its block) and partial
// sum into `master` (allocated on `master.device` with the maps built).
// `placedAfterSlice` has nslices entries. False with `error` set when a
// worker, an allocation or a copy failed.
bool RunSlicePotentialWorkers(const ClusterPotentialJob& job, GpuDeviceTable& table,
                              const std::vector<GpuWorkShare>& shares, ClusterDeviceSlices& master,
                              std::vector<int>& placedAfterSlice, gpuError_t& error);
