// The CT back-projection kernels against the filtered projection formed on
// the host.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "havrel/gpu/ct_wrappers.h"
#include "havrel/gpu/host_fast.h"
#include "tests/gpu/kernel_test_support.h"
#include "tests/gpu/runtime/emulated_devices.h"

using orvane_test::DeviceBuffer;
using orvane_test::EmulatedDevices;

namespace {

// The two variants: slice size, detector row offset, centre column.
struct Variant {
    int S, rowOffset, centre;
    bool (*launch)(float*, const unsigned char*, float, float, float, float, float, float, float, float, float, int,
                   int, int);
};
const Variant kVariants[] = {{480, 320, 240, &Launch_Cuda_CT_Recnst_CY}, {512, 256, 256, &Launch_Cuda_CT_Recnst_2_CY}};

struct Projection {
    int width = 0, rows = 0;
    std::vector<unsigned char> bytes;
    int At(int row, int column) const { return bytes[static_cast<std::size_t>(row * width + column)]; }
};

struct Geometry {
    float c1 = kCtFilterC1, c2 = kCtFilterC2, c3 = kCtFilterC3;
    float R = 3000.0f, dx = 1.0f, dy = 1.0f, theta = 0.0f, z = 0.0f;
    int columnOffset = 0;
};

// A width x rows projection of bytes drawn uniformly from 0..255 with `seed`.
Projection RandomProjection(int width, int rows, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    Projection p{width, rows, {}};
    p.bytes.resize(static_cast<std::size_t>(p.width * p.rows));
    for (unsigned char& b : p.bytes)
        b = static_cast<unsigned char>(byte(rng));
    return p;
}

// One back-projection into a slice that held `start`.
std::vector<float> BackProject(const Variant& v, const Projection& p, const Geometry& g, float start = 0.0f,
                               const unsigned char* device = nullptr)
{
    DeviceBuffer<float> slice(static_cast<std::size_t>(v.S) * static_cast<std::size_t>(v.S), start);
    DeviceBuffer<unsigned char> proj(p.bytes);
    EXPECT_TRUE(v.launch(slice.get(), device ? device : proj.get(), g.c1, g.c2, g.c3, g.R, g.dx, g.dy,
                         std::cos(g.theta), std::sin(g.theta), g.z, g.columnOffset, p.width, p.rows));
    return slice.Read();
}

// The filter at (row, column), in double precision.
double Filtered(const Projection& p, const Geometry& g, int row, int c)
{
    const auto P = [&](int col) { return static_cast<double>(p.At(row, col)); };
    return P(c) - g.c1 * (P(c - 1) + P(c + 1)) - g.c2 * (P(c - 3) + P(c + 3)) - g.c3 * (P(c - 5) + P(c + 5));
}

} // namespace

TEST(CtKernels, AUniformProjectionAddsTheFiltersDcGainToEveryVoxel)
{
    EmulatedDevices devices(1);
    // Wide enough that every voxel's taps stay inside at these angles.
    Projection p{1000, 400, std::vector<unsigned char>(1000 * 400, 200)};
    const double gain = 200.0 * (1.0 - 2.0 * kCtFilterC1 - 2.0 * kCtFilterC2 - 2.0 * kCtFilterC3);
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.S);
        for (const float theta : {0.0f, 0.7f, 2.4f}) {
            Geometry g;
            g.theta = theta;
            g.z = 5.0f;
            g.columnOffset = 200;
            const std::vector<float> slice = BackProject(v, p, g, 1.0f);
            for (std::size_t i = 0; i < slice.size(); ++i)
                ASSERT_NEAR(slice[i], 1.0 + gain, 1e-3) << theta << " voxel " << i;
        }
    }
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(CtKernels, AParallelBeamReadsTheVoxelsOwnColumn)
{
    EmulatedDevices devices(1);
    const Projection p = RandomProjection(600, 340, 5);
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.S);
        Geometry g;
        g.R = 1e30f;  // magnification 1
        g.columnOffset = 40;
        const std::vector<float> slice = BackProject(v, p, g);
        for (int j = 0; j < v.S; j += 7) {
            for (int i = 0; i < v.S; ++i) {
                const double want = Filtered(p, g, v.rowOffset, g.columnOffset + (i - v.S / 2) + v.centre);
                ASSERT_NEAR(slice[static_cast<std::size_t>(j * v.S + i)], want, 1e-3) << i << "," << j;
            }
        }
    }
}

TEST(CtKernels, TheVoxelOnTheAxisReadsTheCentreColumnAtEveryAngle)
{
    EmulatedDevices devices(1);
    Projection p{700, 400, {}};
    p.bytes.resize(static_cast<std::size_t>(p.width * p.rows));
    for (int r = 0; r < p.rows; ++r)
        for (int c = 0; c < p.width; ++c)
            p.bytes[static_cast<std::size_t>(r * p.width + c)] = static_cast<unsigned char>((r * 7 + c * 3) % 251);
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.S);
        for (const float theta : {0.0f, 0.3f, 1.9f, 4.0f}) {
            Geometry g;
            g.theta = theta;
            g.z = 12.5f;  // the axis voxel has magnification R / R: row offset + 12
            g.columnOffset = 150;
            const std::vector<float> slice = BackProject(v, p, g);
            const double want = Filtered(p, g, v.rowOffset + 12, g.columnOffset + v.centre);
            EXPECT_NEAR(slice[static_cast<std::size_t>(v.S / 2 * v.S + v.S / 2)], want, 1e-3) << theta;
        }
    }
}

TEST(CtKernels, TapsOutsideTheProjectionAreNotRead)
{
    EmulatedDevices devices(1);
    // A 64 x 10 projection of 100s inside a buffer of 255s: reading past its
    // rows or the ends of a row would bring 255s in.
    const int width = 64, rows = 10, margin = 4096;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(width * rows + 2 * margin), 255);
    std::fill(buffer.begin() + margin, buffer.begin() + margin + width * rows, 100);
    DeviceBuffer<unsigned char> dBuffer(buffer);
    const Projection p{width, rows, std::vector<unsigned char>(static_cast<std::size_t>(width * rows), 100)};
    const double gain = 100.0 * (1.0 - 2.0 * kCtFilterC1 - 2.0 * kCtFilterC2 - 2.0 * kCtFilterC3);
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.S);
        Geometry g;
        g.R = 1e30f;
        g.columnOffset = -v.centre;  // voxel column i - S/2 lands on detector column i - S/2
        for (const int row : {0, 9, 10, -1}) {
            g.z = static_cast<float>(row - v.rowOffset);
            const std::vector<float> slice = BackProject(v, p, g, 0.0f, dBuffer.get() + margin);
            const bool rowInside = row >= 0 && row < rows;
            for (int j = 0; j < v.S; j += 31) {
                for (int i = 0; i < v.S; ++i) {
                    const int column = i - v.S / 2;
                    const double want = rowInside && column >= 0 && column < width ? gain : 0.0;
                    ASSERT_NEAR(slice[static_cast<std::size_t>(j * v.S + i)], want, 1e-3)
                        << "row " << row << " voxel " << i << "," << j;
                }
            }
        }
    }
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(CtKernels, TheHostFastPathGivesTheKernelsSliceBitForBit)
{
    EmulatedDevices devices(1);
    const bool was = HostFastEnabled();
    // Narrower than the slice and fewer rows than the cone spreads a slice
    // over: voxels fall off both ends of the rows and above and below, and
    // taps near the ends are clamped.
    const Projection p = RandomProjection(300, 600, 11);
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.S);
        Geometry g;
        g.R = 400.0f;  // a strong cone: the magnification varies over the slice
        g.dx = 0.8f;
        g.dy = 1.3f;
        g.c1 = 0.41f;
        g.c2 = 0.05f;
        g.c3 = 0.02f;
        for (const float theta : {0.0f, 1.1f, 3.0f, 5.5f}) {
            for (const float z : {-80.4f, 0.0f, 230.6f}) {
                g.theta = theta;
                g.z = z;
                g.columnOffset = -v.centre + 150;
                SetHostFastEnabled(false);
                const std::vector<float> kernel = BackProject(v, p, g, 3.0f);
                SetHostFastEnabled(true);
                const std::vector<float> fast = BackProject(v, p, g, 3.0f);
                ASSERT_EQ(fast.size(), kernel.size());
                std::size_t changed = 0;
                for (std::size_t i = 0; i < fast.size(); ++i) {
                    ASSERT_EQ(std::bit_cast<uint32_t>(fast[i]), std::bit_cast<uint32_t>(kernel[i]))
                        << theta << " z " << z << " voxel " << i;
                    changed += fast[i] != 3.0f;
                }
                EXPECT_GT(changed, fast.size() / 20) << theta << " z " << z;  // the test sees voxels hit
                EXPECT_LT(changed, fast.size() * 9 / 10) << theta << " z " << z;  // and voxels missed
            }
        }
    }
    SetHostFastEnabled(was);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}
