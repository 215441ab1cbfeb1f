// The steps over a whole large array (the picture into arrays, the
// spectrum, the real part, the shifted map, the grey pictures, the auto-
// correlation's product) go through it in bands of rows: with a run's
// control they give exactly what they give without one, ask it before every
// band, move the bar forward to its end, and a stop at any check point ends
// them with false.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/imageproc/ft_data.h"
#include "havrel/imageproc/imp_analysis.h"
#include "stop_after.h"

using orvane_test::StopAfter;

namespace {

// A control that never stops and notes what it was asked and shown.
struct Watching : RunControl {
    bool KeepRunning() override
    {
        ++asked;
        return true;
    }
    void SetPos(int pos) override { positions.push_back(pos); }
    int asked = 0;
    std::vector<int> positions;
};

// 1100 x 2100 values: three bands of rows and a bit.
constexpr int kNx = 1100, kNy = 2100;
constexpr int kBands = static_cast<int>((std::size_t{kNx} * kNy + kFtBandElements - 1) / kFtBandElements);

FtData Waves()
{
    FtData d;
    d.Alloc(kNx, kNy);
    for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kNx + x;
            d.re[i] = std::sin(0.013 * x + 0.007 * y) + 0.25 * std::cos(0.1 * x * y / kNx) + 1e-3 * ((x * 7 + y) % 13);
            d.im[i] = std::cos(0.011 * x - 0.017 * y);
        }
    d.displayGain = 1.5;
    d.displayOffset = 3;
    return d;
}

CDIB Picture()
{
    CDIB p;
    p.Create(kNx, kNy);
    for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x)
            p.GetBits()[static_cast<std::size_t>(y) * p.Stride() + x] = static_cast<uint8_t>((x * 3 + y * 5) % 251);
    return p;
}

std::vector<uint8_t> Bytes(const CDIB& d)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < d.Height(); ++y)
        out.insert(out.end(), d.GetBits() + static_cast<std::size_t>(y) * d.Stride(),
                   d.GetBits() + static_cast<std::size_t>(y) * d.Stride() + d.Width());
    return out;
}

// One step: runs on `d` (prepared by Waves) with `control`; its result.
struct Step {
    const char* name;
    std::function<bool(FtData& d, CDIB& picture, RunControl* control)> run;
    int bands;  // at least this many check points
};

void PrintTo(const Step& s, std::ostream* os) { *os << s.name; }

const Step kSteps[] = {
    {"PowerSpectrum", [](FtData& d, CDIB&, RunControl* c) { return Calc_Power_Spectrum(d, c); }, kBands},
    {"RealPart", [](FtData& d, CDIB&, RunControl* c) { return Copy_Real_Part(d, c); }, kBands},
    {"ShiftedPeak", [](FtData& d, CDIB&, RunControl* c) { return Shift_Real_Find_Peak(d, c); }, 4},
    {"LogPicture",
     [](FtData& d, CDIB& p, RunControl* c) {
         Calc_Power_Spectrum(d);
         return Display_Log_Spectrum(d, p, c);
     },
     kBands},
    {"LinearPicture",
     [](FtData& d, CDIB& p, RunControl* c) {
         Copy_Real_Part(d);
         return Display_Linear(d, p, c);
     },
     kBands},
    {"PictureIntoArrays",
     [](FtData& d, CDIB&, RunControl* c) {
         d = FtData{};
         return Load_Ft_Arrays(Picture(), d, c);
     },
     kBands},
};

class FtBands : public testing::TestWithParam<Step> {};

} // namespace

TEST_P(FtBands, WatchedGivesTheSameResultAskingBeforeEveryBand)
{
    const Step& step = GetParam();
    FtData plain = Waves(), watched = Waves();
    CDIB plainPicture, watchedPicture;
    ASSERT_TRUE(step.run(plain, plainPicture, nullptr));
    Watching control;
    ASSERT_TRUE(step.run(watched, watchedPicture, &control));
    EXPECT_EQ(watched.nx, plain.nx);
    EXPECT_EQ(watched.ny, plain.ny);
    EXPECT_EQ(watched.re, plain.re);
    EXPECT_EQ(watched.im, plain.im);
    EXPECT_EQ(watched.display, plain.display);
    EXPECT_EQ(watched.displayMax, plain.displayMax);
    EXPECT_EQ(watched.displayMin, plain.displayMin);
    EXPECT_EQ(watched.peakX, plain.peakX);
    EXPECT_EQ(watched.peakY, plain.peakY);
    EXPECT_EQ(Bytes(watchedPicture), Bytes(plainPicture));
    EXPECT_GE(control.asked, step.bands);
    ASSERT_FALSE(control.positions.empty());
    EXPECT_TRUE(std::is_sorted(control.positions.begin(), control.positions.end()));
    EXPECT_EQ(control.positions.back(), 200);
}

TEST_P(FtBands, AStopAtAnyCheckPointEndsTheStep)
{
    const Step& step = GetParam();
    Watching count;
    FtData d = Waves();
    CDIB picture;
    ASSERT_TRUE(step.run(d, picture, &count));
    for (int k : {0, count.asked / 2, count.asked - 1}) {
        StopAfter stop(k);
        FtData s = Waves();
        CDIB p;
        EXPECT_FALSE(step.run(s, p, &stop)) << "stopped at check point " << k + 1 << " of " << count.asked;
        EXPECT_EQ(stop.asked, k + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStep, FtBands, testing::ValuesIn(kSteps),
                         [](const testing::TestParamInfo<Step>& info) { return std::string(info.param.name); });

// Arrays of a picture stopped while they are filled stay as they were.
TEST(FtBandsStop, APictureStoppedWhileItsArraysAreFilledLeavesThemAsTheyWere)
{
    FtData d = Waves();
    const FtData before = d;
    StopAfter stop(1);
    EXPECT_FALSE(Load_Ft_Arrays(Picture(), d, &stop));
    EXPECT_EQ(d.nx, before.nx);
    EXPECT_EQ(d.re, before.re);
    EXPECT_EQ(d.im, before.im);
}

// Bands of rows: every row once, in order, each band asked before it is done.
TEST(FtBandsRows, EveryRowOnceInOrder)
{
    for (const auto& [rows, length] : {std::pair{1, std::size_t{5}}, std::pair{3000, std::size_t{1000}},
                                       std::pair{7, std::size_t{5} << 20}, std::pair{0, std::size_t{10}}}) {
        std::vector<int> done;
        Watching control;
        int askedBefore = 0;
        ASSERT_TRUE(ForRowBands(rows, length, &control, [&](int first, int last) {
            EXPECT_GT(control.asked, askedBefore);
            askedBefore = control.asked;
            for (int r = first; r < last; ++r)
                done.push_back(r);
        }));
        ASSERT_EQ(static_cast<int>(done.size()), rows);
        for (int r = 0; r < rows; ++r)
            EXPECT_EQ(done[static_cast<std::size_t>(r)], r);
        if (rows > 0) {
            const std::size_t bands = (static_cast<std::size_t>(rows) * length + kFtBandElements - 1) / kFtBandElements;
            EXPECT_GE(control.asked, static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(rows), bands)));
        }
    }
}
