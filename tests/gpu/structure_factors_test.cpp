// The structure-factor calculation of the Fhkl command: the model's site
// records refreshed, F(hkl) on the current device and the window's record.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/structure_factors.h"
#include "stop_after.h"
#include "recording_message_sink.h"
#include "tests/gpu/kernel_test_support.h"

using namespace orvane_test;

namespace {

// The application with the built-in silicon, zone [1 1 0].
struct SiliconApp : CHavrelApp {
    explicit SiliconApp(int32_t factors)
    {
        SetSiliconModel(*this);
        scatteringFactors = factors;
        zoneAxis[0] = 1;
        zoneAxis[1] = 1;
        zoneAxis[2] = 0;
        nx = ny = 128;
        currentFile = "Si.txt";
    }
};

// Replaces the model by one record `name` with the given positions.
void OneSite(CHavrelApp& app, const char* name, const std::vector<Atmcoordi>& positions)
{
    app.FreeAtomSites();
    app.FreeElements();
    app.NewElm(1);
    app.elementCount = 1;
    Element& e = app.elements[0];
    SetElementName(e, name);
    e.occupancy = 1.0f;
    e.siteCount = static_cast<int32_t>(positions.size());
    if (!positions.empty()) {
        app.NewAtmCd(1, e.siteCount);
        std::copy(positions.begin(), positions.end(), e.sites);
    }
}

// F(hkl) of the cubic model summed in double from the refreshed records.
std::complex<double> Reference(const CHavrelApp& app, int h, int k, int l, bool wk)
{
    const double s2 = (h * h + k * k + l * l) / (4.0 * app.a * app.a);
    std::complex<double> F = 0.0;
    for (int i = 0; i < app.elementCount; ++i) {
        const Element& e = app.elements[i];
        double f = 0.0;
        if (!wk)
            for (int j = 0; j < 4; ++j)
                f += e.dtA[j] * std::exp(-double(e.dtB[j]) * s2);
        else
            for (int j = 0; j < 6; ++j)
                f += e.wkA[j] * (s2 == 0.0 ? double(e.wkB[j]) : -std::expm1(-double(e.wkB[j]) * s2) / s2);
        f *= e.occupancy * std::exp(-double(e.debyeB) * s2);
        for (int p = 0; p < e.siteCount; ++p) {
            const Atmcoordi& r = e.sites[p];
            F += f * std::polar(1.0, 2.0 * M_PI * (h * double(r.x) + k * double(r.y) + l * double(r.z)));
        }
    }
    return F;
}

class StructureFactors : public OneDeviceTest {};

} // namespace

TEST_F(StructureFactors, DefaultSiliconAlongOneOneZero)
{
    SiliconApp app(1);  // "D and T"
    StructureFactorMap map;
    ASSERT_EQ(ComputeStructureFactors(app, map), gpuSuccess);
    EXPECT_TRUE(Messages().Texts().empty());

    // The grid: g1 = (-1 1 0), g2 = (0 0 1); point (x, y) = q(x) g1 + q(y) g2.
    EXPECT_EQ((std::vector<int>{map.g1.h, map.g1.k, map.g1.l}), (std::vector<int>{-1, 1, 0}));
    EXPECT_EQ((std::vector<int>{map.g2.h, map.g2.k, map.g2.l}), (std::vector<int>{0, 0, 1}));
    const int n = 128;
    ASSERT_EQ(map.reF.size(), static_cast<std::size_t>(n * n));
    auto at = [&](const std::vector<float>& plane, int x, int y) { return plane[static_cast<std::size_t>(y * n + x)]; };
    EXPECT_NEAR(at(map.reF, 0, 0), 46.5528, 1e-4);  // 8 (a1 + a2 + a3 + a4)
    EXPECT_NEAR(at(map.intensity, 0, 2), 0.0, 1e-8);  // (0 0 2): forbidden in diamond
    // (1 -1 1) = -g1 + g2: |F|^2 = 32 f(s)^2 with silicon's published coefficients.
    const double s = std::sqrt(3.0) / (2.0 * 5.43);
    const double a[4] = {2.1293, 2.5333, 0.8349, 0.3216}, b[4] = {57.7748, 16.4756, 2.8796, 0.386};
    double f = 0.0;
    for (int i = 0; i < 4; ++i)
        f += a[i] * std::exp(-b[i] * s * s);
    EXPECT_NEAR(at(map.intensity, n - 1, 1), 32.0 * f * f, 1e-5 * 32.0 * f * f);
    EXPECT_FLOAT_EQ(static_cast<float>(map.maxIntensity), at(map.intensity, 0, 0));

    // Every point against the double sum, within 1e-5 of F(000).
    const double f000 = Reference(app, 0, 0, 0, false).real();
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int qx = Frequency(x, n), qy = Frequency(y, n);
            const std::complex<double> F = Reference(app, -qx, qx, qy, false);
            ASSERT_NEAR(at(map.reF, x, y), F.real(), 1e-5 * f000) << x << ", " << y;
            ASSERT_NEAR(at(map.imF, x, y), F.imag(), 1e-5 * f000) << x << ", " << y;
        }

    // The window's record: the geometry, grid, display values and copies.
    EXPECT_EQ(map.title, "Fhkl: Si.txt [110]");
    EXPECT_NEAR(map.repeatLength, 5.43 * std::sqrt(2.0), 1e-8);  // right angles with the program's pi
    EXPECT_NEAR(map.zoneAxis.length, 5.43 * std::sqrt(2.0), 1e-8);
    EXPECT_NEAR(map.cellVolume, 5.43 * 5.43 * 5.43, 1e-9);
    EXPECT_NEAR(map.cosG1G2, 0.0, 1e-9);
    EXPECT_EQ(map.nx, 128);
    EXPECT_EQ(map.nxQuarter, 31);
    EXPECT_EQ(map.displaySize, app.diffWindowSize);
    EXPECT_EQ(map.tem.accVoltage, app.tem.accVoltage);
    ASSERT_EQ(map.sites.Count(), 2);
    EXPECT_EQ(map.sites[1].atomicNumber, 14);
    EXPECT_EQ(map.sites[1].dtA[0], 2.1293f);
    ASSERT_EQ(map.sites[1].siteCount, 4);
    EXPECT_NE(map.sites[1].sites, app.elements[1].sites);  // positions of its own
    EXPECT_EQ(map.sites[1].sites[3].z, 0.75f);
    const SiteRecordCopy copy = map.sites;  // copies keep positions of their own too
    EXPECT_NE(copy[1].sites, map.sites[1].sites);
    EXPECT_EQ(copy[1].sites[3].z, 0.75f);
}

TEST_F(StructureFactors, WeickenmeierKohlMatchesTheDoubleSum)
{
    SiliconApp app(0);  // "W and K"
    app.elements[0].debyeB = 0.45f;
    app.elements[1].occupancy = 0.8f;
    StructureFactorMap map;
    ASSERT_EQ(ComputeStructureFactors(app, map), gpuSuccess);
    const int n = 128;
    double sumAB = 0.0;
    for (int i = 0; i < 6; ++i)
        sumAB += double(app.elements[0].wkA[i]) * app.elements[0].wkB[i];
    EXPECT_NEAR(map.reF[0], 4 * sumAB * 1.8, 1e-5 * 4 * sumAB * 1.8);  // the series at s = 0
    const double f000 = map.reF[0];
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int qx = Frequency(x, n), qy = Frequency(y, n);
            const std::complex<double> F = Reference(app, -qx, qx, qy, true);
            ASSERT_NEAR(map.reF[static_cast<std::size_t>(y * n + x)], F.real(), 1e-5 * f000) << x << ", " << y;
            ASSERT_NEAR(map.imF[static_cast<std::size_t>(y * n + x)], F.imag(), 1e-5 * f000) << x << ", " << y;
        }
}

TEST_F(StructureFactors, ElementsBeyondTheDoyleTurnerTableKeepTheirNumberUnderWeickenmeierKohl)
{
    // Np..Cf have only Weickenmeier-Kohl parameters: with that setting the
    // record gets its atomic number and the calculation uses them, quietly.
    SiliconApp app(0);
    OneSite(app, "Np", {{0.1f, 0.2f, 0.3f}});
    StructureFactorMap map;
    ASSERT_EQ(ComputeStructureFactors(app, map), gpuSuccess);
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(app.elements[0].atomicNumber, 93);
    EXPECT_EQ(map.sites[0].atomicNumber, 93);
    double sumAB = 0.0;
    for (int i = 0; i < 6; ++i)
        sumAB += double(app.elements[0].wkA[i]) * app.elements[0].wkB[i];
    EXPECT_GT(sumAB, 0.0);
    EXPECT_NEAR(map.reF[0], sumAB, 1e-5 * sumAB);

    // With Doyle-Turner the element is unknown: the message, -1, and the
    // calculation goes on with nothing to scatter.
    app.scatteringFactors = 1;
    StructureFactorMap dt;
    ASSERT_EQ(ComputeStructureFactors(app, dt), gpuSuccess);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Undefined atomic element!!"});
    EXPECT_EQ(dt.sites[0].atomicNumber, -1);
    EXPECT_EQ(dt.maxIntensity, 0.0);
}

TEST_F(StructureFactors, ASiteWithoutPositionsGivesNoStructureFactor)
{
    SiliconApp app(1);
    OneSite(app, "Si", {});
    StructureFactorMap map;
    ASSERT_EQ(ComputeStructureFactors(app, map), gpuSuccess);
    EXPECT_EQ(map.reF, std::vector<float>(128 * 128, 0.0f));
    EXPECT_EQ(map.imF, std::vector<float>(128 * 128, 0.0f));
    EXPECT_EQ(map.intensity, std::vector<float>(128 * 128, 0.0f));
    EXPECT_EQ(map.maxIntensity, 0.0);  // -1e10 replaced by the first point
}

TEST_F(StructureFactors, AFailedAllocationOrLaunchIsReturnedAndLeavesNoMap)
{
    {
        // A device whose memory is too small for the three planes.
        gpuhost::EmulatedDevice small;
        small.memoryBytes = 4096;
        EmulatedDevices tiny({small});
        SiliconApp app(1);
        StructureFactorMap map;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ComputeStructureFactors(app, map), gpuErrorMemoryAllocation);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("CalcFhkl: allocation failed"), std::string::npos);
        EXPECT_TRUE(map.reF.empty());
        EXPECT_EQ(map.maxIntensity, -1e10);
    }
    {
        // A grid taller than the device's launch limit (65535 block rows).
        SiliconApp app(1);
        app.SetUpZoneAxisOrientation();
        app.nx = 1;
        app.ny = 65536;
        StructureFactorMap map;
        testing::internal::CaptureStderr();
        EXPECT_EQ(CalcFhklDoyleTurnerGpu(app, map), gpuErrorLaunchFailure);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Launch_Cuda_Calc_Fhkl_DandT: launch of"),
                  std::string::npos);
        EXPECT_TRUE(map.intensity.empty());
    }
    EXPECT_TRUE(Messages().Texts().empty());  // the command tells the user, not the calculation
}

// Watched, the sum of a large map asks to go on between its bands of rows
// on the host fast path (at least one check point for every
// kFhklRowsPerStep rows; the kernel, one launch, asks once before it) and
// gives the map of an unwatched sum, bit for bit; stopped at a check point
// it says so and leaves no map, and nothing more is asked.
TEST_F(StructureFactors, TheSumOfALargeMapHasCheckPointsAndCanBeStopped)
{
    for (const int32_t factors : {1, 0}) {
        SCOPED_TRACE(factors);
        SiliconApp app(factors);
        app.nx = app.ny = 1024;
        StructureFactorMap whole;
        ASSERT_EQ(ComputeStructureFactors(app, whole), gpuSuccess);
        StopAfter goesOn(1 << 30);
        StructureFactorMap watched;
        bool stopped = true;
        ASSERT_EQ(ComputeStructureFactors(app, watched, &goesOn, &stopped), gpuSuccess);
        EXPECT_FALSE(stopped);
        const bool bands = HostFastSelected();
        EXPECT_GE(goesOn.asked, bands ? 1024 / kFhklRowsPerStep : 1);
        EXPECT_EQ(watched.reF, whole.reF);
        EXPECT_EQ(watched.imF, whole.imF);
        EXPECT_EQ(watched.intensity, whole.intensity);
        EXPECT_EQ(watched.maxIntensity, whole.maxIntensity);
        for (const int k : {0, 2}) {
            if (k >= goesOn.asked)
                continue;
            StopAfter user(k);
            StructureFactorMap map;
            ASSERT_EQ(ComputeStructureFactors(app, map, &user, &stopped), gpuSuccess);
            EXPECT_TRUE(stopped);
            EXPECT_EQ(user.asked, k + 1);
            EXPECT_TRUE(map.reF.empty());
            EXPECT_TRUE(map.intensity.empty());
            EXPECT_EQ(map.maxIntensity, -1e10);
        }
    }
    EXPECT_TRUE(Messages().Texts().empty());
}
