// The STEM run's memory estimate on emulated devices: it holds the
// amorphous layers and what the scan really holds, and a run that does not
// fit is refused before anything is allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "havrel/core/element_tables.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/stem_runs.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/probe/stem_run_fixtures.h"
#include "tests/support/device_table.h"
#include "tests/support/recording_message_sink.h"

using namespace orvane_test;

namespace {

using Table = orvane_test::ScopedDeviceTable;

// The small Sr/Ti crystal with 2 x 2 scan points.
StemRunSettings Crystal()
{
    StemRunSettings s = StemSrTiCrystal();
    s.pointsX = s.pointsY = 2;
    return s;
}

// Device memory in use on the current device, sampled after every point.
class DeviceUse final : public StemRunControl {
public:
    bool KeepRunning() override
    {
        std::size_t f = 0, total = 0;
        if (gpuMemGetInfo(&f, &total) == gpuSuccess)
            peak = std::max<uint64_t>(peak, total - f);
        return true;
    }
    uint64_t peak = 0;
};

// A layered run (upper and lower amorphous layers, ice) on a 128 grid.
StemRunSettings Layered()
{
    StemRunSettings s = Crystal();
    s.layers.upperThickness = 40.0f;
    s.layers.lowerThickness = 20.0f;
    s.layers.embedded = 1;
    s.layers.element = "C";
    s.layers.density = 2.0f;
    s.layers.seed = 5u;
    return s;
}

} // namespace

TEST(StemRunMemory, TheMemoryEstimateHoldsTheLayersAndWhatTheScanHolds)
{
    StemRunSettings s = Layered();
    ProbeParameters p = StemOptics(128, 15.0f);
    StemRunShape shape;
    shape.n = 128;
    shape.slices = 3;
    shape.points = 4;
    shape.species = 2;
    shape.layerMaps = true;
    shape.layerSlices = Stem_Layer_Slices(40.0f, s.sliceDz) + Stem_Layer_Slices(20.0f, s.sliceDz);
    const StemRunMemory need = Stem_Run_Memory(shape);
    // The layer stacks alone: three arrays of the grid per layer slice.
    const uint64_t N = 128 * 128;
    EXPECT_GE(need.buildDevice, 4 * 3 * N * static_cast<uint64_t>(shape.layerSlices) + 4 * 3 * N * 3);
    StemRunShape plain = shape;
    plain.layerSlices = 0;
    plain.layerMaps = false;
    EXPECT_GE(need.buildDevice - Stem_Run_Memory(plain).buildDevice, 4 * 3 * N * static_cast<uint64_t>(shape.layerSlices));

    // What the run really holds while it scans stays within the estimate.
    EmulatedDevices devices(1);
    Table table(1);
    DeviceUse use;
    StemRunResult r;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, r, &use), 1);
    ASSERT_LE(r.slices, 3);
    ASSERT_EQ(r.layerTop + r.layerBottom, shape.layerSlices);
    EXPECT_GT(use.peak, 4 * 3 * N * static_cast<uint64_t>(shape.layerSlices));
    EXPECT_LE(use.peak, need.buildDevice);
}

TEST(StemRunMemory, ARunThatDoesNotFitIsRefusedBeforeAnythingIsAllocated)
{
    // A device too small for the layers (their stacks alone take ~18 MB at
    // 256 x 256), large enough for the run without them.
    gpuhost::EmulatedDevice small;
    small.memoryBytes = std::size_t(14) << 20;
    EmulatedDevices devices({small});
    Table table(1);
    StemRunSettings s = Layered();
    s.layers.upperThickness = 60.0f;
    ProbeParameters p = StemOptics(256, 15.0f);
    const float df = p.m_df;
    Messages().Clear();
    const gpuhost::Counters c0 = gpuhost::GetCounters();
    StemRunResult r;
    EXPECT_EQ(Run_Cluster_STEM(s, p, table.t, r), 0);
    const gpuhost::Counters c1 = gpuhost::GetCounters();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kGpuMemoryOverflow});
    EXPECT_EQ(c1.allocations, c0.allocations);
    EXPECT_EQ(p.m_df, df);
    // Without the layers the same run fits and runs.
    s.layers = StemLayerSettings{};
    Messages().Clear();
    EXPECT_EQ(Run_Cluster_STEM(s, p, table.t, r), 1);
    EXPECT_TRUE(Messages().Texts().empty());
    const gpuhost::Counters c2 = gpuhost::GetCounters();
    EXPECT_EQ(c2.allocations - c1.allocations, c2.frees - c1.frees);
}

TEST(StemRunMemory, EveryScanningDeviceMustHoldItsCopyOfTheSlices)
{
    // The second device cannot hold its copy of the slices: the
    // multi-device run is refused up front, the one-device run fits.
    gpuhost::EmulatedDevice big, small;
    small.memoryBytes = std::size_t(3) << 20;
    EmulatedDevices devices({big, small});
    Table table(2);
    StemRunSettings s = Crystal();
    ProbeParameters p = StemOptics(256, 15.0f);
    table.t.multiGpu = 1;
    Messages().Clear();
    const gpuhost::Counters c0 = gpuhost::GetCounters();
    StemRunResult r;
    EXPECT_EQ(Run_Cluster_STEM(s, p, table.t, r), 0);
    EXPECT_EQ(gpuhost::GetCounters().allocations, c0.allocations);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kGpuMemoryOverflow});
    table.t.multiGpu = 0;
    Messages().Clear();
    EXPECT_EQ(Run_Cluster_STEM(s, p, table.t, r), 1);
    EXPECT_TRUE(Messages().Texts().empty());
}
