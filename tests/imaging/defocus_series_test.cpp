// The defocus series without windows: the plan of frames, the names of the
// saved frames and their one side text, the stop on a failed TIFF, and the
// per-slice wave copies a thickness series steps through.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "havrel/imaging/defocus_series.h"
#include "havrel/imaging/diffraction_record.h"
#include "tests/support/recording_message_sink.h"

using orvane_test::ScopedMessageRecorder;

TEST(DefocusSeries, ThePlanOfFrames)
{
    struct Case {
        double begin, end, inc;
        int size;
        int count;
        double step;
        int roundedSize;
    } cases[] = {
        {0, 1000, 0, 512, 1, 100000, 512},       // increment 0: one frame at the beginning
        {500, -500, 100, 514, 11, -100, 512},    // direction sets the sign; 514 rounds down to 512
        {500, -500, -100, 256, 11, -100, 256},
        {0, 250, 100, 10, 3, 100, 8},            // no frame at 250; a dwell of 10 ms becomes 8
        {-200, 200, -100, 3, 5, 100, 0},         // a negative step upwards is made positive; 3 ms becomes 0
        {100, 100, 50, 64, 1, 50, 64},
        {-10000, 10000, 1e-9, 64, kSeriesMaxFrames, 1e-9, 64},  // bounded, not an overflow
    };
    for (const Case& c : cases) {
        const DefocusSeriesPlan p = PlanDefocusSeries(c.begin, c.end, c.inc, c.size);
        EXPECT_EQ(p.count, c.count) << c.begin << " " << c.end << " " << c.inc;
        EXPECT_EQ(p.inc, c.step) << c.begin << " " << c.end << " " << c.inc;
        EXPECT_EQ(p.size, c.roundedSize) << c.size;
        EXPECT_EQ(p.Defocus(0), c.begin);
    }
    const DefocusSeriesPlan down = PlanDefocusSeries(500, -500, 100, 512);
    std::vector<double> frames;
    for (int f = 0; f < down.count; ++f)
        frames.push_back(down.Defocus(f));
    EXPECT_EQ(frames, (std::vector<double>{500, 400, 300, 200, 100, 0, -100, -200, -300, -400, -500}));
    const DefocusSeriesPlan up = PlanDefocusSeries(0, 250, 100, 512);
    EXPECT_EQ(up.Defocus(2), 200.0);
}

TEST(DefocusSeries, TheBaseNameEndsAtTheFileNamesOwnExtension)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/data/run.2/series.v1.BMP", "/data/run.2/series.v1"},  // dots in the folder and the name stay
        {"/data/run.2/series", "/data/run.2/series"},            // no extension: nothing is cut
        {"series.TIF", "series"},
        {"/data/.hidden", "/data/.hidden"},                       // a leading dot is no extension
        {"C:\\img\\a.b\\shot.TIF", "C:\\img\\a.b\\shot"},
    };
    for (const auto& [chosen, base] : cases)
        EXPECT_EQ(SeriesBaseName(chosen), base) << chosen;
}

TEST(DefocusSeries, FrameNamesAndTheSingleSideText)
{
    EXPECT_EQ(SeriesFrameName("/t/s.v1", 100.0, kSeriesSaveBmp), "/t/s.v1_df 100.00 A_.BMP");
    EXPECT_EQ(SeriesFrameName("/t/s", -50.5, kSeriesSaveTif16), "/t/s_df -50.50 A_.TIF");
    EXPECT_EQ(SeriesFrameName("/t/s", 0.0, kSeriesSaveNone), "");
    EXPECT_EQ(SeriesSideTextName("/t/s.v1"), "/t/s.v1.txt");

    std::vector<std::string> written;
    SeriesFrameWriters w;
    bool bmpWritten = true;
    // Each frame with the side text that goes with it (none after frame 0).
    w.bmp = [&](const std::string& p, const std::string& text) {
        written.push_back("bmp " + p + (text.empty() ? "" : " + " + text));
        return bmpWritten;
    };
    w.tif16 = [&](const std::string& p, const std::string& text) {
        written.push_back("tif " + p + (text.empty() ? "" : " + " + text));
        return true;
    };
    const DefocusSeriesPlan p = PlanDefocusSeries(0, 250, 100, 512);
    for (int f = 0; f < p.count; ++f)
        EXPECT_TRUE(SaveSeriesFrame("/t/s", kSeriesSaveBmp, f, p.Defocus(f), w));
    EXPECT_EQ(written, (std::vector<std::string>{"bmp /t/s_df 0.00 A_.BMP + /t/s.txt", "bmp /t/s_df 100.00 A_.BMP",
                                                 "bmp /t/s_df 200.00 A_.BMP"}));
    // A failed BMP does not stop the series.
    written.clear();
    bmpWritten = false;
    for (int f = 0; f < p.count; ++f)
        EXPECT_TRUE(SaveSeriesFrame("/t/s", kSeriesSaveBmp, f, p.Defocus(f), w));
    EXPECT_EQ(written.size(), 3u);
    written.clear();
    EXPECT_TRUE(SaveSeriesFrame("", kSeriesSaveTif16, 0, 0.0, w));          // no file chosen
    EXPECT_TRUE(SaveSeriesFrame("/t/s", kSeriesSaveNone, 0, 0.0, w));      // "None"
    EXPECT_TRUE(written.empty());

    // A TIFF that is not written (with its side text) stops the series there.
    w.tif16 = [&](const std::string& p, const std::string& text) {
        written.push_back("tif " + p + (text.empty() ? "" : " + " + text));
        return false;
    };
    EXPECT_FALSE(SaveSeriesFrame("/t/s", kSeriesSaveTif16, 0, 500.0, w));
    EXPECT_EQ(written, (std::vector<std::string>{"tif /t/s_df 500.00 A_.TIF + /t/s.txt"}));
}

TEST(DefocusSeries, WaveCopiesStoreAndRestoreByOneBasedIndex)
{
    ScopedMessageRecorder messages;
    DiffractionRecord d;
    d.nx = 4;
    d.ny = 2;
    ASSERT_TRUE(d.AllocWaveArrays());
    ASSERT_TRUE(d.AllocWaveCopies(3));
    for (int i = 0; i < 3; ++i) {
        std::fill(d.waveRe.begin(), d.waveRe.end(), 10.0f + i);
        std::fill(d.waveIm.begin(), d.waveIm.end(), -1.0f - i);
        ASSERT_TRUE(d.Store_Wave_Copy(i));
    }
    EXPECT_FALSE(d.Store_Wave_Copy(3));
    EXPECT_FALSE(d.Store_Wave_Copy(-1));
    d.sliceIndex = 3;  // slice 3 is copy 2
    std::fill(d.waveRe.begin(), d.waveRe.end(), 0.0f);
    ASSERT_TRUE(d.Restore_Wave_Copy());
    EXPECT_EQ(d.waveRe, std::vector<float>(8, 12.0f));
    EXPECT_EQ(d.waveIm, std::vector<float>(8, -3.0f));
    d.sliceIndex = 1;
    ASSERT_TRUE(d.Restore_Wave_Copy());
    EXPECT_EQ(d.waveRe[5], 10.0f);
    // No copy 0 or 4: the wave stays.
    for (int index : {0, 4, -1}) {
        d.sliceIndex = index;
        EXPECT_FALSE(d.Restore_Wave_Copy()) << index;
        EXPECT_EQ(d.waveRe[5], 10.0f);
    }
}

TEST(DefocusSeries, NewWindowsLineUpInRows)
{
    struct Case {
        int x0, f, W, R;
        int x, y;
        const char* what;
    };
    // Frames 136 x 150 from (100, 40); 5 pixels apart across and down.
    const Case cases[] = {
        {100, 0, 136, 1000, 100, 40, "the first at the start"},
        {100, 2, 136, 1000, 100 + 2 * 141, 40, "in the row, 5 pixels apart"},
        // (1000 - 100 + 5) / 141 = 6 in a row.
        {100, 5, 136, 1000, 100 + 5 * 141, 40, "the last that fits"},
        {100, 6, 136, 1000, 100, 40 + 155, "the next row"},
        {100, 10, 136, 1000, 100 + 4 * 141, 40 + 155, "eleven frames: the fifth of the second row"},
        {100, 13, 136, 1000, 100 + 1 * 141, 40 + 2 * 155, "a third row"},
        // A row that ends exactly at the edge.
        {100, 1, 450, 1005, 555, 40, "two fit exactly"},
        // No room for one at the start: at the right edge, one a row.
        {900, 0, 256, 1000, 744, 40, "moved left to fit"},
        {900, 2, 256, 1000, 744, 40 + 2 * 155, "one a row"},
        {100, 1, 1200, 1000, 0, 40 + 155, "wider than the area: at its left edge, one a row"},
    };
    for (const Case& c : cases) {
        const SeriesSpot s = SeriesWindowSpot(c.x0, 40, c.f, c.W, 150, c.R);
        EXPECT_EQ(s.x, c.x) << c.what;
        EXPECT_EQ(s.y, c.y) << c.what;
    }
    // However many frames, none overlaps another and each lies whole in the
    // width of the area when it fits.
    for (int n : {1, 3, 11, 30}) {
        std::vector<std::pair<int, int>> spots;
        for (int f = 0; f < n; ++f) {
            const SeriesSpot s = SeriesWindowSpot(180, 0, f, 136, 150, 1600);
            EXPECT_LE(s.x + 136, 1600) << n << " " << f;
            for (const auto& [x, y] : spots)
                EXPECT_TRUE(s.x >= x + 141 || x >= s.x + 141 || s.y >= y + 155 || y >= s.y + 155) << n << " " << f;
            spots.emplace_back(s.x, s.y);
        }
    }
}
