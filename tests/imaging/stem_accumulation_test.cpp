// The accumulation tables, detector pixel list and STEM statistics of a
// CBED or STEM result record, against sums written out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "havrel/imaging/stem_accumulation.h"

namespace {

DiffractionRecord Record(int nx, int ny, int slots)
{
    DiffractionRecord d;
    d.nx = nx;
    d.ny = ny;
    EXPECT_TRUE(d.AllocWaveArrays());
    EXPECT_TRUE(d.AllocAccumA(slots));
    EXPECT_TRUE(d.AllocAccumB(slots));
    for (int p = 0; p < nx * ny; ++p) {
        d.waveRe[static_cast<std::size_t>(p)] = 0.25f * static_cast<float>(p % 7) - 0.5f;
        d.waveIm[static_cast<std::size_t>(p)] = 0.125f * static_cast<float>(p % 5);
    }
    return d;
}

float I(const DiffractionRecord& d, std::size_t p) { return d.waveRe[p] * d.waveRe[p] + d.waveIm[p] * d.waveIm[p]; }

TEST(StemAccumulation, WeightZeroChangesNothingAndWeightsAdd)
{
    DiffractionRecord d = Record(8, 4, 3);
    ASSERT_TRUE(Accumulate_Intensity(d, 1, 0.0));
    ASSERT_TRUE(Accumulate_Centred(d, 1, 0.0));
    for (std::size_t p = 0; p < 32; ++p) {
        EXPECT_EQ(d.accumA[1][p], 0.0f);
        EXPECT_EQ(d.accumB[1][p], 0.0f);
    }
    ASSERT_TRUE(Accumulate_Intensity(d, 2, 0.25));
    ASSERT_TRUE(Accumulate_Intensity(d, 2, 0.5));
    for (std::size_t p = 0; p < 32; ++p)
        EXPECT_NEAR(d.accumA[2][p], 0.75 * I(d, p), 1e-6) << p;
    // Other slots untouched.
    for (std::size_t p = 0; p < 32; ++p)
        EXPECT_EQ(d.accumA[0][p], 0.0f);
    // A slot without a buffer is refused.
    EXPECT_FALSE(Accumulate_Intensity(d, 3, 1.0));
    EXPECT_FALSE(Accumulate_Centred(d, -1, 1.0));
}

TEST(StemAccumulation, CentredTableIsTheFftOrderTableWithQuadrantsSwapped)
{
    for (auto [nx, ny] : {std::pair{8, 4}, std::pair{16, 16}}) {
        DiffractionRecord d = Record(nx, ny, 1);
        ASSERT_TRUE(Accumulate_Intensity(d, 0, 2.0));
        ASSERT_TRUE(Accumulate_Centred(d, 0, 2.0));
        // The zero frequency at (ny/2, nx/2).
        EXPECT_EQ(d.accumB[0][static_cast<std::size_t>(ny / 2 * nx + nx / 2)], d.accumA[0][0]);
        for (int r = 0; r < ny; ++r)
            for (int c = 0; c < nx; ++c) {
                const std::size_t a = static_cast<std::size_t>(r * nx + c);
                const std::size_t b = static_cast<std::size_t>(((r + ny / 2) % ny) * nx + (c + nx / 2) % nx);
                EXPECT_EQ(d.accumB[0][b], d.accumA[0][a]) << r << "," << c;
            }
    }
}

TEST(StemAccumulation, DetectorListHoldsBothBoundaryCircles)
{
    DiffractionRecord d;
    d.nx = d.ny = 16;
    // lambda dx 1000 = 1 mrad per pixel.
    d.axisX.step = d.axisY.step = 0.04;
    Build_Detector_Pixel_List(d, {3.0f, 5.0f, 0.0, 0.0}, 0.025);
    auto listed = [&](int h, int k) {
        const int p = ((k + 16) % 16) * 16 + (h + 16) % 16;
        return std::find(d.detectorPixels.begin(), d.detectorPixels.end(), p) != d.detectorPixels.end();
    };
    EXPECT_TRUE(listed(3, 0));    // on the inner circle
    EXPECT_TRUE(listed(0, -3));
    EXPECT_TRUE(listed(3, 4));    // on the outer circle
    EXPECT_TRUE(listed(-5, 0));
    EXPECT_FALSE(listed(2, 2));   // inside the hole
    EXPECT_FALSE(listed(4, 4));   // outside
    EXPECT_FALSE(listed(0, 0));
    EXPECT_TRUE(std::is_sorted(d.detectorPixels.begin(), d.detectorPixels.end()));
    // Count by hand.
    int count = 0;
    for (int k = -8; k < 8; ++k)
        for (int h = -8; h < 8; ++h)
            count += (h * h + k * k >= 9 && h * h + k * k <= 25) ? 1 : 0;
    EXPECT_EQ(d.detectorPixelCount, count);
    // Inner radius 0 lists the zero frequency; a shifted detector moves.
    Build_Detector_Pixel_List(d, {0.0f, 1.0f, 2.0, 0.0}, 0.025);
    EXPECT_FALSE(listed(0, 0));
    EXPECT_TRUE(listed(2, 0));
    EXPECT_TRUE(listed(3, 0));
    EXPECT_EQ(d.detectorPixelCount, 5);
    Build_Detector_Pixel_List(d, {0.0f, 100.0f, 0.0, 0.0}, 0.025);
    EXPECT_EQ(d.detectorPixelCount, 256);  // 0..max takes every pixel
}

TEST(StemAccumulation, StatisticsStartFromTheData)
{
    DiffractionRecord d;
    // Every value above 100 and every value below -2: the extremes are the data's.
    const std::vector<float> high = {150.0f, 200.0f, 250.0f, 300.0f};
    EXPECT_EQ(Stem_Image_Stats(d, high.data(), 2, 2, 1, 0.0), 300.0);
    EXPECT_EQ(d.stemMin[0], 150.0);
    EXPECT_EQ(d.stemMean[0], 225.0);
    const std::vector<float> low = {-5.0f, -4.0f, -3.0f, -8.0f};
    EXPECT_EQ(Stem_Image_Stats(d, low.data(), 2, 2, 4, 0.0), -3.0);
    EXPECT_EQ(d.stemMax[1], -3.0);
    EXPECT_EQ(d.stemMin[1], -8.0);
    // A positive display maximum is returned; the statistics still stored.
    EXPECT_EQ(Stem_Image_Stats(d, high.data(), 2, 2, 5, 42.0), 42.0);
    EXPECT_EQ(d.stemMax[2], 300.0);
    // All zero: 0, 0, 0.
    const std::vector<float> zero(6, 0.0f);
    EXPECT_EQ(Stem_Image_Stats(d, zero.data(), 3, 2, 1, 0.0), 0.0);
    EXPECT_EQ(d.stemMin[0], 0.0);
    EXPECT_EQ(d.stemMax[0], 0.0);
    // Another kind stores nothing.
    d.stemMax[1] = 7.0;
    EXPECT_EQ(Stem_Image_Stats(d, high.data(), 2, 2, 3, 0.0), 300.0);
    EXPECT_EQ(d.stemMax[1], 7.0);
}

// A STEM image of w x h with distinct values.
DiffractionRecord StemRecord(int n, int w, int h, double step, double pixel, std::vector<float>& image)
{
    DiffractionRecord d;
    d.nx = d.ny = n;
    d.stemWidth = w;
    d.stemHeight = h;
    d.scanStep = step;
    d.scanPixel = pixel;
    d.cosGammaStar = 0.0;
    d.sinGammaStar = 1.0;
    image.resize(static_cast<std::size_t>(w * h));
    for (int i = 0; i < w * h; ++i)
        image[static_cast<std::size_t>(i)] = static_cast<float>(i % 251);
    return d;
}

// The image of a stopped scan: the lines not whole (zero) leave the
// statistics alone.
TEST(StemAccumulation, StatisticsOfAStoppedScanAreOfItsWholeLines)
{
    DiffractionRecord d;
    const std::vector<float> image = {4.0f, 6.0f, 0.0f, 0.0f, 2.0f, 8.0f};  // 2 x 3, line 1 not scanned
    d.stemRun.wholeRows = {1, 0, 1};
    EXPECT_EQ(Stem_Image_Stats(d, image.data(), 2, 3, 1, 0.0), 8.0);
    EXPECT_EQ(d.stemMin[0], 2.0);
    EXPECT_EQ(d.stemMean[0], 5.0);
    d.stemRun.wholeRows.clear();  // a whole scan: every line
    Stem_Image_Stats(d, image.data(), 2, 3, 1, 0.0);
    EXPECT_EQ(d.stemMin[0], 0.0);
    EXPECT_DOUBLE_EQ(d.stemMean[0], 20.0 / 6.0);
}

TEST(StemRenderers, ZoomOneOnA256GridCopiesTheSquareScanOneToOneCentred)
{
    std::vector<float> image;
    const DiffractionRecord d = StemRecord(256, 40, 30, 0.2, 0.2, image);
    std::vector<float> f(256 * 256);
    ASSERT_TRUE(Resample_Stem_Image(d, f.data(), image.data(), 1.0));
    std::vector<uint16_t> s16(256 * 256);
    ASSERT_TRUE(Render_Stem_16bit(d, s16.data(), image.data(), 1.0, 2.0));
    CDIB dib;
    ASSERT_TRUE(Render_Stem_8bit(d, image.data(), 1.0, 1.0, dib));
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c) {
            const int y = ((r - 128 + 15) % 30 + 30) % 30, x = ((c - 128 + 20) % 40 + 40) % 40;
            const float v = image[static_cast<std::size_t>(y * 40 + x)];
            ASSERT_EQ(f[static_cast<std::size_t>((255 - r) * 256 + c)], v) << r << "," << c;
            ASSERT_EQ(s16[static_cast<std::size_t>((255 - r) * 256 + c)], static_cast<uint16_t>(2 * v));
            ASSERT_EQ(dib.GetBits()[static_cast<std::size_t>(r) * dib.Stride() + c], static_cast<uint8_t>(v));
        }
    // The centre of the display is the centre of the scan.
    EXPECT_EQ(f[static_cast<std::size_t>(127 * 256 + 128)], image[static_cast<std::size_t>(15 * 40 + 20)]);
}

// A stopped scan split over two devices keeps the first lines of each
// device's block: at zoom 1 those lines sit where the complete scan has
// them, once (no repeat), and every other pixel of all three renderers is 0;
// at zoom 8 (8 rows a line, 240 of the 256 rows) the rows of the whole
// lines show and no others.
TEST(StemRenderers, AStoppedScanShowsItsWholeLinesOnceAndNothingElse)
{
    std::vector<float> image;
    DiffractionRecord d = StemRecord(256, 40, 30, 0.2, 0.2, image);
    d.stemRun.wholeRows.assign(30, 0);
    for (int y : {0, 1, 2, 3, 15, 16, 17})
        d.stemRun.wholeRows[static_cast<std::size_t>(y)] = 1;
    std::vector<float> f(256 * 256);
    ASSERT_TRUE(Resample_Stem_Image(d, f.data(), image.data(), 1.0));
    std::vector<uint16_t> s16(256 * 256);
    ASSERT_TRUE(Render_Stem_16bit(d, s16.data(), image.data(), 1.0, 2.0));
    CDIB dib;
    ASSERT_TRUE(Render_Stem_8bit(d, image.data(), 1.0, 1.0, dib));
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c) {
            const int y = r - 128 + 15, x = c - 128 + 20;
            const bool shown = y >= 0 && y < 30 && x >= 0 && x < 40 && d.stemRun.wholeRows[static_cast<std::size_t>(y)];
            const float v = shown ? image[static_cast<std::size_t>(y * 40 + x)] : 0.0f;
            ASSERT_EQ(f[static_cast<std::size_t>((255 - r) * 256 + c)], v) << r << "," << c;
            ASSERT_EQ(s16[static_cast<std::size_t>((255 - r) * 256 + c)], static_cast<uint16_t>(2 * v));
            ASSERT_EQ(dib.GetBits()[static_cast<std::size_t>(r) * dib.Stride() + c], static_cast<uint8_t>(v));
        }

    // Zoom 8: line y covers the rows about 128 + 8 (y - 15).
    ASSERT_TRUE(Resample_Stem_Image(d, f.data(), image.data(), 8.0));
    std::vector<int> rowsOfLine(30, 0);
    for (int r = 0; r < 256; ++r) {
        const double at = (r - 128) / 8.0 + 15.0;
        const int y = static_cast<int>(std::floor(at + 0.5));
        const float* row = f.data() + static_cast<std::size_t>(255 - r) * 256;
        const bool blank = std::all_of(row, row + 256, [](float v) { return v == 0.0f; });
        if (at - std::floor(at) == 0.5)
            continue;  // a row on a boundary between two lines
        if (y >= 0 && y < 30 && d.stemRun.wholeRows[static_cast<std::size_t>(y)]) {
            EXPECT_FALSE(blank) << r;
            ++rowsOfLine[static_cast<std::size_t>(y)];
        } else {
            EXPECT_TRUE(blank) << r << " line " << y;
        }
    }
    EXPECT_GE(rowsOfLine[15], 7);
    EXPECT_GE(rowsOfLine[3], 7);
    EXPECT_EQ(rowsOfLine[4], 0);
}

TEST(StemRenderers, ScalesAreLimitedAndDegenerateInputsRenderNothing)
{
    std::vector<float> image;
    DiffractionRecord d = StemRecord(64, 8, 8, 0.5, 0.5, image);
    CDIB dib;
    ASSERT_TRUE(Render_Stem_8bit(d, image.data(), 2.0, 1000.0, dib));
    int saturated = 0;
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c)
            saturated += dib.GetBits()[static_cast<std::size_t>(r) * dib.Stride() + c] == 255;
    EXPECT_GT(saturated, 64 * 64 * 3 / 4);  // all but the zero pixels
    std::vector<uint16_t> s16(64 * 64);
    ASSERT_TRUE(Render_Stem_16bit(d, s16.data(), image.data(), 1.0, -5.0));
    EXPECT_EQ(*std::max_element(s16.begin(), s16.end()), 0);
    // Scale 0 (an all-zero image's display maximum): black.
    ASSERT_TRUE(Render_Stem_8bit(d, image.data(), 1.0, 0.0, dib));
    EXPECT_EQ(dib.GetBits()[0], 0);
    std::vector<float> f(64 * 64);
    EXPECT_FALSE(Resample_Stem_Image(d, f.data(), image.data(), 0.0));
    d.scanPixel = 0.0;
    EXPECT_FALSE(Resample_Stem_Image(d, f.data(), image.data(), 1.0));
    EXPECT_EQ(Round_Half_Away(2.5), 3);
    EXPECT_EQ(Round_Half_Away(-2.5), -3);
    EXPECT_EQ(Round_Half_Away(-0.4), 0);
}

TEST(StemRenderers, ClearingZeroFillsAllocatedImagesOnly)
{
    DiffractionRecord d;
    ASSERT_TRUE(d.SetStemImage1Size(3, 2));
    d.stemImage1.assign(6, 5.0f);
    Clear_Stem_Image_1(d);
    Clear_Stem_Image_2(d);  // not allocated: nothing happens
    EXPECT_EQ(d.stemImage1, std::vector<float>(6, 0.0f));
    EXPECT_TRUE(d.stemImage2.empty());
}

} // namespace
