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
#include "tests/support/device_table.h"
#include "tests/support/recording_message_sink.h"

using namespace orvane_test;

namespace {

using Table = orvane_test::ScopedDeviceTable;

ProbeParameters Optics(int n, float alpha)
{
    ProbeParameters p;
    p.m_n = n;
    p.m_voltage = 200000.0f;
    p.m_lambda = Calc_Electron_Wavelength(p);
    p.m_alpha = alpha;
    p.m_brightness = 7e8f;
    p.m_sourceFwhm = 0.5f;
    Reduce_Aberration_Coefficients(p);
    Update_Aberration_Flags(p);
    return p;
}

ElementLookup& Tables()
{
    static ElementLookup tables;
    return tables;
}

// Sr columns at the corners and Ti columns at the centres of a cubic cell of
// 3.905 A, 2 x 2 cells, 3 cells deep, one slice per cell; 2 x 2 scan points.
StemRunSettings Crystal()
{
    constexpr double a = 3.905;
    StemRunSettings s;
    s.box = {2 * a, 2 * a, 3 * a};
    s.fileName = "test";
    s.tables = &Tables();
    s.sigma = 7.2884e-4;
    s.sliceDz = static_cast<float>(a);
    s.detInner = 40.0f;
    s.detOuter = 100.0f;
    s.reciprocalAp = 0;
    s.pointsX = s.pointsY = 2;
    s.stepX = s.stepY = 0.1f;
    ClusterSpecies sr, ti;
    SetElementName(sr.record, "Sr");
    SetElementName(ti.record, "Ti");
    sr.record.occupancy = ti.record.occupancy = 1.0f;
    sr.record.debyeB = 0.6f;
    ti.record.debyeB = 0.5f;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 3; ++k) {
                const float z = static_cast<float>((k + 0.5) / 3.0);
                sr.positions.push_back({i * 0.5f, j * 0.5f, z});
                ti.positions.push_back({i * 0.5f + 0.25f, j * 0.5f + 0.25f, z});
            }
    s.species = {sr, ti};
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
    ProbeParameters p = Optics(128, 15.0f);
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
    ProbeParameters p = Optics(256, 15.0f);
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
    ProbeParameters p = Optics(256, 15.0f);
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
