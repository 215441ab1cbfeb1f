// CT reconstruction: back-projection of analytic projections of a point
// phantom (parallel and cone beam), the Fourier slice filters against their
// closed forms, the renderings, the volume file and the dialog's stepping
// rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

#include "havrel/core/file_util.h"
#include "havrel/imageproc/ct_reconstruction.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/support/device_table.h"
#include "tests/support/named_pipe.h"
#include "tests/support/recording_message_sink.h"
#include "tests/support/stop_after.h"
#include "tests/support/temp_dir.h"

using orvane_test::EmulatedDevices;
using orvane_test::Messages;
using orvane_test::ScopedDeviceTable;
using orvane_test::TempDir;

namespace {

// Writes the 360 projections of a data set: projection(n) gives the byte of
// (stored row, column) of projection n (its geometry worked out once).
using CtPixel = std::function<int(int, int)>;
void WriteProjections(const std::filesystem::path& folder, int dataSet, int width, int height,
                      const std::function<CtPixel(int)>& projection, int count = kCtProjectionCount)
{
    std::filesystem::create_directories(CtProjectionPath(folder, dataSet, 0).parent_path());
    for (int n = 0; n < count; ++n) {
        CDIB image;
        ASSERT_TRUE(image.Create(width, height));
        const CtPixel byte = projection(n);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                image.GetBits()[r * image.Stride() + c] = static_cast<uint8_t>(std::clamp(byte(r, c), 0, 255));
        ASSERT_TRUE(image.Write(CtProjectionPath(folder, dataSet, n)));
    }
}

// The line integral of a 2-D Gaussian of width sigma centred on the point
// whose detector coordinate is t: a 1-D Gaussian of the same width.
int GaussianProjection(double column, double t, double sigma, double peak)
{
    const double d = column - t;
    if (std::fabs(d) > 8.0 * sigma)
        return 0;  // below half a grey level
    return static_cast<int>(std::lround(peak * std::exp(-d * d / (2.0 * sigma * sigma))));
}

struct Peak {
    int i = 0, j = 0;
    float value = 0.0f;
};

Peak FindPeak(const std::vector<float>& slice, int N)
{
    Peak p;
    p.value = -1e30f;
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i)
            if (slice[static_cast<std::size_t>(j * N + i)] > p.value)
                p = {i, j, slice[static_cast<std::size_t>(j * N + i)]};
    return p;
}

// Mean of |value| on the circle of radius r around (i0, j0).
double RingMean(const std::vector<float>& slice, int N, int i0, int j0, double r)
{
    double sum = 0.0;
    int n = 0;
    for (int a = 0; a < 72; ++a) {
        const double phi = a * 2.0 * M_PI / 72.0;
        const int i = i0 + static_cast<int>(std::lround(r * std::cos(phi)));
        const int j = j0 + static_cast<int>(std::lround(r * std::sin(phi)));
        sum += std::fabs(slice[static_cast<std::size_t>(j * N + i)]);
        ++n;
    }
    return sum / n;
}

class CtParallel : public ::testing::Test {
protected:
    // A point (Gaussian, sigma 2 pixels) at (x0, y0) pixels from the axis,
    // the same in every row: projection n at angle theta has it at detector
    // coordinate t = x0 cos(theta) + y0 sin(theta) (clockwise rotation, the
    // dialog's default).
    static constexpr int kX0 = 30, kY0 = -45;
    static constexpr double kSigma = 2.0;
    void SetUp() override
    {
        WriteProjections(dir.path(), kCtDataTem, 512, 260, [](int n) {
            const double th = n * M_PI / 180.0, t = 256.0 + kX0 * std::cos(th) + kY0 * std::sin(th);
            return [t](int, int c) { return GaussianProjection(c, t, kSigma, 200.0); };
        });
        ct.m_dataFolder = dir.path();
    }
    EmulatedDevices devices{1};
    ScopedDeviceTable table{1};
    TempDir dir;
    CtReconstruction ct;
};

} // namespace

TEST_F(CtParallel, BackProjectionPutsThePointInPlaceAndTheRampRemovesTheOneOverRBlur)
{
    ASSERT_EQ(ct.m_dataSet, kCtDataTem);
    ASSERT_EQ(ct.m_zPos, 256);
    const int N = 512, i0 = 256 + kX0, j0 = 256 + kY0;

    // Plain back-projection (no row filter): the point spread falls as 1/r.
    ct.m_rFilter = 0;
    ASSERT_TRUE(ct.Reconstruct_Slice(table.t));
    EXPECT_EQ(ct.m_angle, 359);
    const std::vector<float> plain = ct.m_slice;
    Peak p = FindPeak(plain, N);
    EXPECT_NEAR(p.i, i0, 1);
    EXPECT_NEAR(p.j, j0, 1);
    // 360 projections each give the projection's own peak at the point.
    // Each view reads its column at the truncated coordinate, up to a pixel
    // off the Gaussian's centre: on average exp(-d^2/8) ~ 1 - 1/24.
    EXPECT_NEAR(plain[static_cast<std::size_t>(j0 * N + i0)], 360 * 200 * (1.0 - 1.0 / 24.0), 360 * 200 * 0.03);
    // Far from the point the plain back-projection is sum over angles of
    // the projection: 360 / pi * integral / r.
    const double integral = 200.0 * std::sqrt(2.0 * M_PI) * kSigma;
    for (const double r : {20.0, 40.0, 80.0}) {
        const double want = 360.0 / M_PI * integral / r;
        EXPECT_NEAR(RingMean(plain, N, i0, j0, r), want, 0.1 * want) << r;
    }

    // The Fourier ramp of that slice undoes the blur: a sharp peak in place
    // and the tails gone.
    std::vector<float> ramped = plain;
    ASSERT_TRUE(ct.Filter_Slice(table.t, ramped.data()));
    p = FindPeak(ramped, N);
    EXPECT_NEAR(p.i, i0, 1);
    EXPECT_NEAR(p.j, j0, 1);
    for (const double r : {20.0, 40.0})
        EXPECT_LT(RingMean(ramped, N, i0, j0, r), 0.01 * p.value) << r;
    EXPECT_NEAR(std::accumulate(ramped.begin(), ramped.end(), 0.0) / ramped.size(), 0.0, 1e-3 * p.value);

    // The dialog's row filter does the same while back-projecting.
    ct.m_rFilter = 1;
    ASSERT_TRUE(ct.Reconstruct_Slice(table.t));
    p = FindPeak(ct.m_slice, N);
    EXPECT_NEAR(p.i, i0, 1);
    EXPECT_NEAR(p.j, j0, 1);
    for (const double r : {20.0, 40.0})
        EXPECT_LT(RingMean(ct.m_slice, N, i0, j0, r), 0.03 * p.value) << r;
    // Filtered back-projection reconstructs the density: the point's 2-D
    // Gaussian has peak 200 / (sqrt(2 pi) sigma); the seven taps are four
    // times the Ramachandran-Lakshminarayanan kernel and 360 views cover the
    // half turn twice: f = (pi / 180) / 2 / 4 times the sum, pi / 1440.
    const double density = 200.0 / (std::sqrt(2.0 * M_PI) * kSigma);
    EXPECT_NEAR(ct.m_slice[static_cast<std::size_t>(j0 * N + i0)] * M_PI / 1440.0, density, 0.12 * density);
    EXPECT_TRUE(Messages().Texts().empty());
}

namespace {

// A user who stops the reconstruction once it has done `units` of its
// `total` units of work, as its bar shows them (see StopAtWork).
struct CtUser : CtProgress {
    CtUser(long long units, long long total) : work(units, total) {}
    bool KeepRunning() override { return work.KeepRunning(); }
    void SetPosition(int p) override { work.SetPos(p); }
    orvane_test::StopAtWork work;
};

} // namespace

TEST_F(CtParallel, AStoppedReconstructionLeavesTheSliceAndTheVolumeAsTheyWere)
{
    // The user stops once 45 of the 360 projections are back-projected.
    ct.m_slice.assign(512u * 512u, 3.0f);
    CtUser user(45, 360);
    Messages().Clear();
    EXPECT_FALSE(ct.Reconstruct_Slice(table.t, &user));
    EXPECT_TRUE(user.work.stopped);
    EXPECT_EQ(user.work.askedAfterStop, 0);
    ASSERT_FALSE(user.work.positions.empty());
    EXPECT_EQ(user.work.positions.back(), RunPosition(45, 360));
    EXPECT_EQ(user.work.unwatchedMoves, 0);
    EXPECT_EQ(ct.m_slice, std::vector<float>(512u * 512u, 3.0f));
    EXPECT_TRUE(Messages().Texts().empty());

    // A volume stopped halfway through its back-projection.
    ct.m_nz = 40;
    ct.m_bottom = 10;
    ct.m_top = 13;
    std::fill(ct.Volume().begin(), ct.Volume().end(), 5.0f);
    CtUser again(1, 2);
    EXPECT_FALSE(ct.Reconstruct_Volume(table.t, &again));
    EXPECT_TRUE(again.work.stopped);
    EXPECT_EQ(again.work.askedAfterStop, 0);
    ASSERT_FALSE(again.work.positions.empty());
    EXPECT_GE(again.work.positions.back(), 100);
    EXPECT_LT(again.work.positions.back(), 200);
    EXPECT_EQ(std::count(ct.Volume().begin(), ct.Volume().end(), 5.0f),
              static_cast<std::ptrdiff_t>(ct.Volume().size()));
    EXPECT_TRUE(Messages().Texts().empty());
    // Never stopped (a point past the end): asked at every angle, the whole slice.
    CtUser never(2, 1);
    EXPECT_TRUE(ct.Reconstruct_Slice(table.t, &never));
    EXPECT_FALSE(never.work.stopped);
    EXPECT_GE(never.work.asked, 360);
    EXPECT_EQ(never.work.unwatchedMoves, 0);
    EXPECT_EQ(never.work.positions.back(), 200);
    // A volume is asked before every slice of every projection; its bar
    // starts empty, never goes back, shows every slice of every projection
    // back-projected, moves after a check point only and ends full.
    CtUser whole(2, 1);
    EXPECT_TRUE(ct.Reconstruct_Volume(table.t, &whole));
    const std::vector<int>& bar = whole.work.positions;
    EXPECT_GE(whole.work.asked, 360 * 3);
    EXPECT_EQ(whole.work.unwatchedMoves, 0);
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar.front(), 0);
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
    for (int k = 0; k < 360 * 3; ++k)
        EXPECT_NE(std::find(bar.begin(), bar.end(), k * 200 / (360 * 3)), bar.end()) << k;
    EXPECT_EQ(bar.back(), 200);
}

// A first reconstruction makes its volume (hundreds of megabytes) a part at
// a time: a check point after every part, the bar moving with the parts and
// going on with the slices, never back; a stop while it is made leaves no
// volume in use and says nothing.
TEST_F(CtParallel, AFirstVolumeIsMadeWithCheckPointsAndTheBarMoving)
{
    struct Recording : CtProgress {
        explicit Recording(int stopAt) : stopAt(stopAt) {}
        bool KeepRunning() override { return ++asked <= stopAt; }
        void SetPosition(int p) override { positions.push_back({asked, p}); }
        int stopAt, asked = 0;
        std::vector<std::pair<int, int>> positions;  // (check points asked before, position)
    };
    ct.m_nz = 40;
    ct.m_bottom = 10;
    ct.m_top = 11;
    Messages().Clear();
    CtReconstruction fresh = ct;  // no volume made yet
    // Stopped at the first check point after the bar has moved: while the
    // volume is made, before any projection is back-projected.
    CtUser early(0, 1);
    EXPECT_FALSE(ct.Reconstruct_Volume(table.t, &early));
    EXPECT_TRUE(early.work.stopped);
    EXPECT_EQ(early.work.askedAfterStop, 0);
    ASSERT_FALSE(early.work.positions.empty());
    EXPECT_GT(early.work.positions.back(), 0);
    EXPECT_LT(early.work.positions.back(), 200);
    EXPECT_TRUE(Messages().Texts().empty());

    Recording whole(1 << 30);
    ASSERT_TRUE(fresh.Reconstruct_Volume(table.t, &whole));
    ASSERT_FALSE(whole.positions.empty());
    // The bar has moved before the first projection is back-projected (the
    // volume's parts are work too), and never goes back.
    const int backProjections = kCtProjectionCount;
    EXPECT_GT(whole.asked, backProjections);
    EXPECT_TRUE(std::any_of(whole.positions.begin(), whole.positions.end(), [&](const auto& p) {
        return p.second > 0 && p.first < whole.asked - backProjections;
    }));
    for (std::size_t k = 1; k < whole.positions.size(); ++k)
        EXPECT_LE(whole.positions[k - 1].second, whole.positions[k].second) << k;
    EXPECT_EQ(whole.positions.back().second, 200);
}

TEST(CtConeBeam, APointOffTheAxisIsReconstructedWhereItIs)
{
    EmulatedDevices devices(1);
    ScopedDeviceTable table(1);
    TempDir dir;
    CtReconstruction ct;
    ct.m_dataSet = kCtDataA;
    ct.SetXrayPreset();
    ct.m_dataFolder = dir.path();
    // Source 100 mm from the axis; voxels of 0.01953125 mm; detector pixels
    // as large as voxels on the axis. The point at (x0, y0, z0) voxels.
    const double D = ct.m_srcObj / ct.m_dx;
    const int x0 = -70, y0 = 110, z0 = 60;
    int centreHigh = 0, centreLow = 0;
    CtAutoAxisShifts(kCtDataA, centreHigh, centreLow);
    ct.m_zPos = 320 + z0;
    ct.m_centreHigh = centreHigh;
    ct.m_centreLow = centreLow;
    const int shift = ct.ShiftOf2DSlice();
    EXPECT_EQ(shift, ((320 + z0) * (centreHigh - centreLow)) / 640 + centreLow);
    // Cone beam: seen from the source, the point at depth d (towards the
    // detector) is magnified by D / (D + d) on the detector plane.
    WriteProjections(dir.path(), kCtDataA, 480, 640, [&](int n) {
        const double th = n * M_PI / 180.0;
        const double t = x0 * std::cos(th) + y0 * std::sin(th);
        const double d = -x0 * std::sin(th) + y0 * std::cos(th);
        const double m = D / (D + d);
        const double u = 240.0 + shift + m * t, w = 320.0 + m * z0;
        return [u, w](int r, int c) {
            const double dc = c - u, dr = r - w;
            if (std::fabs(dc) > 16.0 || std::fabs(dr) > 16.0)
                return 0;
            return static_cast<int>(std::lround(200.0 * std::exp(-(dc * dc + dr * dr) / (2.0 * 2.0 * 2.0))));
        };
    });
    ASSERT_TRUE(ct.Reconstruct_Slice(table.t));
    const Peak p = FindPeak(ct.m_slice, 480);
    EXPECT_NEAR(p.i, 240 + x0, 1);
    EXPECT_NEAR(p.j, 240 + y0, 1);
    // The same rows read as parallel projections (no magnification) smear
    // the point: the cone geometry gives a clearly higher peak.
    const float conePeak = p.value;
    ct.m_srcObj = 1e10f;
    ASSERT_TRUE(ct.Reconstruct_Slice(table.t));
    EXPECT_LT(FindPeak(ct.m_slice, 480).value, 0.8f * conePeak);
}

TEST(CtSliceFilter, FrequencyResponseMatchesTheClosedForms)
{
    EmulatedDevices devices(1);
    ScopedDeviceTable table(1);
    CtReconstruction ct;  // TEM preset, N = 512 (FFT)
    const int N = 512;
    struct Case {
        int kx, ky;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {0, 7}, {12, -5}, {100, 100}, {-200, 60}, {255, 0}};
    for (const int sine : {0, 1}) {
        ct.m_rlSin = sine;
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "sine " << sine << " k " << k.kx << "," << k.ky);
            std::vector<float> slice(static_cast<std::size_t>(N * N));
            for (int j = 0; j < N; ++j)
                for (int i = 0; i < N; ++i)
                    slice[static_cast<std::size_t>(j * N + i)] =
                        static_cast<float>(std::cos(2.0 * M_PI * (k.kx * i + k.ky * j) / N));
            ASSERT_TRUE(ct.Filter_Slice(table.t, slice.data()));
            const double r = std::sqrt(double(k.kx) * k.kx + double(k.ky) * k.ky);
            const double gain = sine ? (r < N / 2 ? std::sin(3.14159 * std::floor(r) / (N / 2)) : 0.0) : r / N;
            double worst = 0.0;
            for (int j = 0; j < N; j += 3)
                for (int i = 0; i < N; i += 5)
                    worst = std::max(worst, std::fabs(slice[static_cast<std::size_t>(j * N + i)] -
                                                      gain * std::cos(2.0 * M_PI * (k.kx * i + k.ky * j) / N)));
            EXPECT_LT(worst, 2e-4);
        }
    }
}

TEST(CtSliceFilter, TheXrayPresetFiltersThroughTheDftWithTheSameResponse)
{
    EmulatedDevices devices(1);
    ScopedDeviceTable table(1);
    CtReconstruction ct;
    ct.m_dataSet = kCtDataB;
    ct.SetXrayPreset();
    const int N = 480, kx = 30, ky = -16;
    std::vector<float> slice(static_cast<std::size_t>(N * N));
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i)
            slice[static_cast<std::size_t>(j * N + i)] =
                2.0f + static_cast<float>(std::sin(2.0 * M_PI * (kx * i + ky * j) / N));
    ASSERT_TRUE(ct.Filter_Slice(table.t, slice.data()));
    const double gain = std::sqrt(double(kx * kx + ky * ky)) / N;  // and 0 for the constant
    for (int j = 0; j < N; j += 17)
        for (int i = 0; i < N; i += 13)
            ASSERT_NEAR(slice[static_cast<std::size_t>(j * N + i)], gain * std::sin(2.0 * M_PI * (kx * i + ky * j) / N),
                        1e-3)
                << i << "," << j;
}

TEST(CtFactors, RampAndSineFactorsAtTheirLandmarks)
{
    const int N = 512;
    EXPECT_EQ(CtRampFactor(0, 0, N), 0.0f);
    EXPECT_FLOAT_EQ(CtRampFactor(N - 3, 4, N), 5.0f / N);  // kx = -3, ky = 4
    EXPECT_FLOAT_EQ(CtRampFactor(N / 2, 0, N), 0.5f);      // the Nyquist column is -N/2
    const std::vector<float> t = CtSineTable(N);
    ASSERT_EQ(t.size(), static_cast<std::size_t>(2 * N));
    EXPECT_EQ(CtSineFactor(t, 0, 0, N), 0.0f);
    EXPECT_NEAR(CtSineFactor(t, N / 4, 0, N), 1.0f, 1e-5);  // the top of the sine at N/4
    EXPECT_EQ(CtSineFactor(t, N / 2, N / 2, N), 0.0f);      // beyond N/2: removed
}

TEST(CtRender, EightBitRenderingScalesClampsAndBlanksAFlatSlice)
{
    const std::vector<float> v = {-1.0f, 0.0f, 1.0f, 3.0f};  // min -1, max 3
    struct Case {
        float contrast, brightness;
        std::vector<int> want;
    };
    const Case cases[] = {
        {1.0f, 0.0f, {0, 63, 127, 255}},
        {2.0f, 0.0f, {0, 127, 255, 255}},
        {1.0f, -70.0f, {0, 0, 57, 185}},
        {-1.0f, 300.0f, {255, 236, 172, 45}},
    };
    for (const Case& c : cases) {
        CDIB image;
        ASSERT_TRUE(image.Create(2, 2));
        CtRender8(v.data(), 2, 2, c.contrast, c.brightness, image);
        for (int r = 0; r < 2; ++r)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(image.GetBits()[r * image.Stride() + x], c.want[static_cast<std::size_t>(r * 2 + x)])
                    << c.contrast << " " << c.brightness << " " << r << "," << x;
    }
    CDIB flat;
    ASSERT_TRUE(flat.Create(2, 2));
    std::fill(flat.GetBits(), flat.GetBits() + flat.Stride() * 2, uint8_t{99});
    const std::vector<float> same(4, 7.0f);
    CtRender8(same.data(), 2, 2, 1.0f, 40.0f, flat);
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(flat.GetBits()[r * flat.Stride() + x], 0);
}

namespace {

// A small volume: the TEM preset with three slices.
void SmallVolume(CtReconstruction& ct, int nz)
{
    ct.m_nz = nz;
    std::vector<float>& v = ct.Volume();
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(i % 1000) - 200.0f;
}

} // namespace

TEST(CtVolumeFile, SaveWritesTheSixteenBitRenderingAndLoadReadsItBack)
{
    TempDir dir;
    CtReconstruction ct;
    SmallVolume(ct, 3);
    const std::filesystem::path file = dir / "vol.dat";
    ASSERT_TRUE(ct.SaveVolume(file));
    const std::string bytes = orvane_test::ReadFileBytes(file);
    ASSERT_EQ(bytes.size(), 512u * 512u * 3u * 2u);
    // min -200 -> 0, max 799 -> 65535, little-endian, x fastest.
    const auto at = [&](std::size_t i) {
        return static_cast<int>(static_cast<unsigned char>(bytes[2 * i]) |
                                (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{999}, std::size_t{512 * 512 + 17}}) {
        const double v = static_cast<double>(i % 1000);
        EXPECT_EQ(at(i), static_cast<int>(static_cast<float>(65535.0f / 999.0f) * static_cast<float>(v))) << i;
    }
    CtReconstruction other;
    other.m_nz = 3;
    ASSERT_TRUE(other.LoadVolume(file));
    const std::vector<float>& loaded = other.Volume();
    ASSERT_EQ(loaded.size(), 512u * 512u * 3u);
    for (std::size_t i = 0; i < loaded.size(); i += 997)
        ASSERT_EQ(loaded[i], static_cast<float>(at(i))) << i;
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(CtVolumeFile, RefusesFilesTooShortAndLeavesTheVolume)
{
    TempDir dir;
    CtReconstruction ct;
    SmallVolume(ct, 2);
    const std::vector<float> before = ct.Volume();
    const std::size_t length = 512u * 512u * 2u * 2u;
    const std::pair<const char*, std::size_t> files[] = {{"short.dat", length - 2}, {"odd.dat", length - 1},
                                                         {"empty.dat", 0}};
    for (const auto& [name, size] : files) {
        orvane_test::WriteFileBytes(dir / name, std::string(size, '\x11'));
        Messages().Clear();
        EXPECT_FALSE(ct.LoadVolume(dir / name)) << name;
        EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Can't open the File...."}) << name;
        EXPECT_EQ(ct.Volume(), before) << name;
    }
    Messages().Clear();
    EXPECT_FALSE(ct.LoadVolume(dir / "missing.dat"));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Can't open the File...."});
    EXPECT_EQ(ct.Volume(), before);
}

// A named pipe is refused by its kind: opening it would wait for a writer.
TEST(CtVolumeFile, ANamedPipeIsRefusedWithoutWaiting)
{
    TempDir dir;
    CtReconstruction ct;
    SmallVolume(ct, 2);
    const std::vector<float> before = ct.Volume();
    orvane_test::NamedPipe pipe(dir / "pipe.dat");
    ASSERT_TRUE(pipe.made());
    Messages().Clear();
    EXPECT_FALSE(ct.LoadVolume(pipe.path()));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kNotRegularFileMessage});
    EXPECT_EQ(ct.Volume(), before);
}

// Without a single projection file nothing is reconstructed, and the user is told.
TEST(CtProjections, NoProjectionFileAtAllIsAFailureWithItsMessage)
{
    EmulatedDevices devices{1};
    ScopedDeviceTable table{1};
    TempDir dir;
    CtReconstruction ct;
    ct.m_dataFolder = dir.path();
    ct.m_slice.assign(512u * 512u, 3.0f);
    Messages().Clear();
    EXPECT_FALSE(ct.Reconstruct_Slice(table.t));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kCtNoProjectionsMessage});
    EXPECT_EQ(ct.m_slice, std::vector<float>(512u * 512u, 3.0f));
}

// The file does not hold its size: it is read with the sizes of the current
// preset, so a longer file (a volume saved under the X-ray preset, read
// under the TEM preset) gives its first values.
TEST(CtVolumeFile, ALongerFileGivesItsFirstValues)
{
    TempDir dir;
    CtReconstruction xray;
    xray.SetXrayPreset();
    SmallVolume(xray, 3);  // 480 x 480 x 3 values
    ASSERT_TRUE(xray.SaveVolume(dir / "xray.dat"));
    const std::string bytes = orvane_test::ReadFileBytes(dir / "xray.dat");
    ASSERT_EQ(bytes.size(), 480u * 480u * 3u * 2u);
    CtReconstruction tem;  // 512 x 512 x 2 values, fewer than the file holds
    tem.m_nz = 2;
    Messages().Clear();
    ASSERT_TRUE(tem.LoadVolume(dir / "xray.dat"));
    EXPECT_TRUE(Messages().Texts().empty());
    const std::vector<float>& loaded = tem.Volume();
    ASSERT_EQ(loaded.size(), 512u * 512u * 2u);
    for (std::size_t i = 0; i < loaded.size(); i += 331) {
        const int want = static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
        ASSERT_EQ(loaded[i], static_cast<float>(want)) << i;
    }
    // The other way round the file is too short for the volume.
    ASSERT_TRUE(tem.SaveVolume(dir / "tem.dat"));
    xray.m_nz = 3;
    const std::vector<float> before = xray.Volume();
    Messages().Clear();
    EXPECT_FALSE(xray.LoadVolume(dir / "tem.dat"));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Can't open the File...."});
    EXPECT_EQ(xray.Volume(), before);
}

TEST(CtVolumeFile, AFailedSaveKeepsTheOldFile)
{
    TempDir dir;
    CtReconstruction ct;
    SmallVolume(ct, 1);
    Messages().Clear();
    EXPECT_FALSE(ct.SaveVolume(dir / "no such folder" / "v.dat"));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Can't open the File....\n" +
                                                           (dir / "no such folder" / "v.dat").string() + "\nNo such file or directory"});
    // The temporary file cannot be made: the old file stays as it was.
    const std::filesystem::path file = dir / "v.dat";
    orvane_test::WriteFileBytes(file, "old volume");
    AtomicWriteCalls calls;
    calls.makeTemporary = [](char*) {
        errno = EIO;
        return -1;
    };
    SetAtomicWriteCallsForTest(calls);
    Messages().Clear();
    EXPECT_FALSE(ct.SaveVolume(file));
    SetAtomicWriteCallsForTest(AtomicWriteCalls{});
    EXPECT_EQ(Messages().Texts().size(), 1u);
    EXPECT_EQ(orvane_test::ReadFileBytes(file), "old volume");
}

TEST(CtProjections, FileNamesOfTheDataSets)
{
    const std::filesystem::path d = "/data";
    EXPECT_EQ(CtProjectionPath(d, kCtDataA, 7), d / "Data a" / "Proj.007.bmp");
    EXPECT_EQ(CtProjectionPath(d, kCtDataB, 42), d / "Data b" / "Proj.042.bmp");
    EXPECT_EQ(CtProjectionPath(d, kCtDataC, 359), d / "Data c" / "Proj.359.bmp");
    EXPECT_EQ(CtProjectionPath(d, 9, 0), d / "Data a" / "Proj.000.bmp");
    EXPECT_EQ(CtProjectionPath(d, kCtDataTem, 5), d / "TEM_CT" / "Image_Lg_0.00_Lt_5.00.bmp");
}

TEST(CtProjections, AnglesWrapMissingFilesKeepThePreviousAndInverseFlips)
{
    TempDir dir;
    WriteProjections(dir.path(), kCtDataB, 480, 640, [](int n) { return [n](int, int) { return n * 10 + 3; }; }, 6);
    std::filesystem::rename(CtProjectionPath(dir.path(), kCtDataB, 5), CtProjectionPath(dir.path(), kCtDataB, 359));
    CtReconstruction ct;
    ct.m_dataSet = kCtDataB;
    ct.SetXrayPreset();
    ct.m_dataFolder = dir.path();
    ct.m_angle = -1;
    ASSERT_TRUE(ct.Load_Projection());
    EXPECT_EQ(ct.m_angle, 359);
    EXPECT_EQ(ct.m_centreHigh, 15);
    EXPECT_EQ(ct.m_centreLow, 11);
    EXPECT_EQ(ct.m_prjRe[0], 53.0f);
    EXPECT_EQ(ct.m_prjRe[480 * 640 - 1], 53.0f);
    // 725 is projection 5, whose file is missing: the previous one stays.
    ct.m_angle = 725;
    EXPECT_FALSE(ct.Load_Projection());
    EXPECT_EQ(ct.m_angle, 5);
    EXPECT_EQ(ct.m_prjRe[0], 53.0f);
    ct.m_angle = 2;
    ct.m_inverse = 1;
    ASSERT_TRUE(ct.Load_Projection());
    EXPECT_EQ(ct.m_prjRe[0], 255.0f - 23.0f);
    EXPECT_EQ(ct.m_prjDib.GetBits()[0], 255 - 23);
    // A projection larger than the data set's is not taken.
    CDIB big;
    ASSERT_TRUE(big.Create(484, 640));
    ASSERT_TRUE(big.Write(CtProjectionPath(dir.path(), kCtDataB, 3)));
    ct.m_angle = 3;
    EXPECT_FALSE(ct.Load_Projection());
    EXPECT_EQ(ct.m_prjRe[0], 232.0f);
    EXPECT_EQ(ct.m_prjDib.Width(), 480);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(CtRanges, GetThreeDRangeClampsAsTheDialogDoes)
{
    CtReconstruction ct;  // m_nz 512
    struct Case {
        int bottom, top, wantBottom, wantTop;
    };
    const Case cases[] = {{200, 300, 200, 300}, {200, 100, 300, 350}, {5, 50, 10, 50}, {100, 630, 100, 492}};
    for (const Case& c : cases) {
        ct.m_bottom = c.bottom;
        ct.m_top = c.top;
        ct.ClampVolumeRange();
        EXPECT_EQ(ct.m_bottom, c.wantBottom) << c.bottom << " " << c.top;
        EXPECT_EQ(ct.m_top, c.wantTop) << c.bottom << " " << c.top;
    }
    CtReconstruction xray;
    xray.SetXrayPreset();
    xray.m_top = 630;
    xray.ClampVolumeRange();
    EXPECT_EQ(xray.m_top, 620);
}

TEST(CtWheel, SteppingKeepsTheFieldsInTheirRanges)
{
    CtReconstruction ct;
    ct.m_dataFolder = "/nonexistent";
    ct.m_bottom = 200;
    ct.m_top = 210;
    ct.m_focusField = 5;  // top below bottom
    ct.WheelStep(-50);
    EXPECT_EQ(ct.m_top, 201);
    ct.WheelStep(1000);
    EXPECT_EQ(ct.m_top, 492);
    ct.m_focusField = 6;  // bottom above top
    ct.WheelStep(400);
    EXPECT_EQ(ct.m_bottom, 491);
    ct.WheelStep(-1000);
    EXPECT_EQ(ct.m_bottom, 20);
    ct.m_focusField = 4;
    ct.WheelStep(-1000);
    EXPECT_EQ(ct.m_zPos, 20);
    ct.WheelStep(2000);
    EXPECT_EQ(ct.m_zPos, 492);
    ct.m_focusField = 0;
    ct.m_angle = 358;
    ct.WheelStep(3);
    EXPECT_EQ(ct.m_angle, 1);
    EXPECT_EQ(ct.m_prjShown, 1);
    EXPECT_EQ(ct.m_shownDib, &ct.m_prjDib);
    ct.m_focusField = 2;
    ct.WheelStep(-3);
    EXPECT_FLOAT_EQ(ct.m_contrast, 0.7f);
    ct.m_focusField = 1;
    ct.WheelStep(2);
    EXPECT_EQ(ct.m_brightness, 4.0f);
    ct.m_focusField = 3;
    ct.m_display = 2;
    ct.WheelStep(-5);
    EXPECT_EQ(ct.m_sliceIndex, 0);
    EXPECT_EQ(ct.m_zPos, 0);
    EXPECT_EQ(ct.m_shownDib, &ct.m_sliceDib);
    ct.m_focusField = -1;
    EXPECT_FALSE(ct.WheelStep(1));
}

// The fields are typed in without limits: the axis shift and the wheel are
// worked out without overflowing int.
TEST(CtWheel, FarOutFieldsDoNotOverflow)
{
    CtReconstruction ct;  // m_nz 512, row centre 256
    ct.m_centreHigh = 5;
    ct.m_centreLow = 0;
    ct.m_zPos = 1 << 30;
    EXPECT_EQ(ct.ShiftOf2DSlice(), 5 * (1 << 21));  // (2^30 * 5) / 512
    ct.m_centreHigh = INT_MAX;
    ct.m_centreLow = -INT_MAX;
    // high - low is beyond int; the shift itself is not.
    EXPECT_EQ(ct.ShiftOfSlice(511), static_cast<int>((511LL * (2LL * INT_MAX)) / 512 - INT_MAX));
    EXPECT_EQ(ct.ShiftOfSlice(0), -INT_MAX);
    ct.m_centreLow = 0;
    ct.m_zPos = INT_MAX;
    EXPECT_EQ(ct.ShiftOf2DSlice(), INT_MAX);  // beyond int: as far as int goes
    ct.m_dataFolder = "/nonexistent";
    ct.m_focusField = 5;
    ct.m_bottom = 200;
    ct.m_top = INT_MAX;
    ct.WheelStep(1);
    EXPECT_EQ(ct.m_top, 492);
    ct.m_focusField = 6;
    ct.m_top = 300;
    ct.m_bottom = INT_MIN;
    ct.WheelStep(-1);
    EXPECT_EQ(ct.m_bottom, 20);
    ct.m_focusField = 4;
    ct.m_zPos = INT_MAX;
    ct.WheelStep(3);
    EXPECT_EQ(ct.m_zPos, 492);
    ct.m_focusField = 0;
    ct.m_angle = INT_MAX;  // 2147483647 = 5965232 * 360 + 127
    ct.WheelStep(1);
    EXPECT_EQ(ct.m_angle, 128);
}

TEST(CtPoints, BothWaitingPointsTakeOneClickAndTheirDistanceIsZero)
{
    CtReconstruction ct;
    ct.m_p1State = 1;
    ct.m_p2State = 1;
    EXPECT_TRUE(ct.PickPoint(12, -7));
    EXPECT_EQ(ct.m_p1State, 0);
    EXPECT_EQ(ct.m_p2State, 0);
    EXPECT_EQ(ct.m_distance, 0.0f);
    ct.m_p2State = 1;
    ct.m_zPos = 256 + 4;
    EXPECT_TRUE(ct.PickPoint(12 + 3, -7));
    // 3 pixels across and 4 slices up, 0.01953125 mm each: a 3-4-5 triangle.
    EXPECT_FLOAT_EQ(ct.m_distance, 5.0f * 0.01953125f);
    EXPECT_FALSE(ct.PickPoint(0, 0));  // nobody waits
}

TEST(CtPoints, APointProjectsOntoThePictureAtTheProjectionAngle)
{
    CtReconstruction ct;  // parallel, no axis shift
    const int p[3] = {256 + 10, 40, 0};
    int out[2];
    ct.m_angle = 0;
    ct.ProjectPoint(p, 600, 600, out);
    EXPECT_EQ(out[0], 300 + 40);
    EXPECT_EQ(out[1], 300 - 10);
    ct.m_angle = 90;
    ct.ProjectPoint(p, 600, 600, out);
    EXPECT_NEAR(out[0], 300, 1);
}

TEST(CtVolume, GetThreeDFillsItsRangeAndPutsThePointInItsSlice)
{
    EmulatedDevices devices(1);
    ScopedDeviceTable table(1);
    TempDir dir;
    // A point at (x0, y0) pixels and projection row 247 (rows spread with
    // sigma 0.7): with a volume of 40 slices, slice k reads row
    // k - 20 + 256, so the point belongs to slice 11.
    const int x0 = -25, y0 = 60;
    WriteProjections(dir.path(), kCtDataTem, 512, 260, [&](int n) {
        const double th = n * M_PI / 180.0, u = 256.0 + x0 * std::cos(th) + y0 * std::sin(th);
        return [u](int r, int c) {
            const double dc = c - u, dr = r - 247.0;
            if (std::fabs(dc) > 16.0 || std::fabs(dr) > 6.0)
                return 0;
            return static_cast<int>(std::lround(200.0 * std::exp(-dc * dc / 8.0 - dr * dr / (2.0 * 0.49))));
        };
    });
    CtReconstruction ct;
    ct.m_dataFolder = dir.path();
    ct.m_nz = 40;
    ct.m_bottom = 10;
    ct.m_top = 13;
    const std::size_t S = 512u * 512u;
    std::fill(ct.Volume().begin(), ct.Volume().end(), 5.0f);
    ASSERT_TRUE(ct.Reconstruct_Volume(table.t));
    const std::vector<float>& v = ct.Volume();
    // Outside the range the volume keeps what it held; inside it is new.
    EXPECT_EQ(v[9 * S + 1000], 5.0f);
    EXPECT_EQ(v[13 * S + 77], 5.0f);
    const auto value = [&](int k) { return v[static_cast<std::size_t>(k) * S + (256 + y0) * 512 + 256 + x0]; };
    EXPECT_GT(value(11), 2.0f * value(10));
    EXPECT_GT(value(11), 2.0f * value(12));
    const std::vector<float> slice11(v.begin() + static_cast<std::ptrdiff_t>(11 * S),
                                     v.begin() + static_cast<std::ptrdiff_t>(12 * S));
    const Peak p = FindPeak(slice11, 512);
    EXPECT_NEAR(p.i, 256 + x0, 1);
    EXPECT_NEAR(p.j, 256 + y0, 1);
    // Slice "bottom" is shown.
    EXPECT_EQ(ct.m_sliceIndex, 10);
    EXPECT_EQ(ct.m_display, 2);
    EXPECT_EQ(ct.m_shownDib, &ct.m_sliceDib);
    EXPECT_EQ(ct.m_slice[static_cast<std::size_t>((256 + y0) * 512 + 256 + x0)], value(10));

    // "Clear 3D Memory" and " u filter": everything else zero, every slice of
    // the range ramp-filtered (mean 0).
    ct.m_clear3d = 1;
    ct.m_uFilter = 1;
    ASSERT_TRUE(ct.Reconstruct_Volume(table.t));
    EXPECT_EQ(v[9 * S + 1000], 0.0f);
    EXPECT_EQ(v[13 * S + 77], 0.0f);
    for (int k = 10; k < 13; ++k) {
        const double mean = std::accumulate(v.begin() + static_cast<std::ptrdiff_t>(k * S),
                                            v.begin() + static_cast<std::ptrdiff_t>((k + 1) * S), 0.0) / S;
        EXPECT_NEAR(mean, 0.0, 1e-3 * value(11)) << k;
    }
    EXPECT_GT(value(11), 2.0f * std::fabs(value(10)));
    EXPECT_TRUE(Messages().Texts().empty());
}

// A device that cannot allocate: Get 2D and Get 3D both stop with the
// failure reported, the slice and the volume as they were.
TEST(CtReconstructionOnAFailingDevice, BothRunsReportTheFailureAndLeaveTheResultsAlone)
{
    gpuhost::EmulatedDevice device;
    device.allocationFails = true;
    EmulatedDevices devices({device});
    ScopedDeviceTable table{1};
    TempDir dir;
    CtReconstruction ct;
    ct.m_dataFolder = dir.path();
    ct.m_slice.assign(512u * 512u, 3.0f);
    Messages().Clear();
    EXPECT_FALSE(ct.Reconstruct_Slice(table.t));
    EXPECT_FALSE(Messages().Texts().empty());
    EXPECT_EQ(ct.m_slice, std::vector<float>(512u * 512u, 3.0f));

    ct.m_nz = 40;
    ct.m_bottom = 10;
    ct.m_top = 13;
    std::fill(ct.Volume().begin(), ct.Volume().end(), 5.0f);
    Messages().Clear();
    EXPECT_FALSE(ct.Reconstruct_Volume(table.t));
    EXPECT_FALSE(Messages().Texts().empty());
    EXPECT_EQ(std::count(ct.Volume().begin(), ct.Volume().end(), 5.0f),
              static_cast<std::ptrdiff_t>(ct.Volume().size()));
}
