/*
 * Plans a defocus series from the dialog's begin, end, increment and size, and names and saves its
 * frames. PlanDefocusSeries fixes the signed increment and the frame count. DefocusSeriesFiles and
 * SaveSeriesFrame then build each frame's name from the same base and the frame's defocus, so the
 * listed names match the written files. SeriesWindowSpot places the frame windows in rows.
 */
#include "havrel/imaging/defocus_series.h"

#include <algorithm>
#include <cmath>

#include "havrel/core/file_util.h"
#include "havrel/core/text_format.h"

DefocusSeriesPlan PlanDefocusSeries(double begin, double end, double inc, int size)
{
    DefocusSeriesPlan p;
    p.begin = begin;
    if (inc == 0.0)
        inc = kSeriesZeroIncrement;
    // The sign follows the direction, so (end - begin)/inc is never negative for a finite range:
    // begin 1000, end 0, inc 300 gives inc -300.
    p.inc = begin > end ? -std::fabs(inc) : std::fabs(inc);
    // A size of 514 becomes 512.
    p.size = size / 4 * 4;
    // For begin 0, end 1000 and inc 300, 3.33 truncates to 3, giving 4 frames at 0, 300, 600 and
    // 900; an increment of 0 (so 100000) over 0..100 gives 1 frame.
    const double frames = std::trunc((end - begin) / p.inc) + 1.0;
    // Written as !(>= 1) so that a NaN count also falls back to one frame.
    if (!(frames >= 1.0))
        p.count = 1;
    else if (frames > kSeriesMaxFrames)
        p.count = kSeriesMaxFrames;
    else
        p.count = static_cast<int>(frames);
    return p;
}

std::string SeriesBaseName(const std::string& chosenPath) { return PathWithoutExtension(chosenPath); }

std::string SeriesFrameName(const std::string& base, double df, int saveMode)
{
    const char* extension = saveMode == kSeriesSaveBmp ? ".BMP" : saveMode == kSeriesSaveTif16 ? ".TIF" : nullptr;
    if (!extension)
        return {};
    return base + StrPrintf("_df %.2lf A_", df) + extension;
}

std::string SeriesSideTextName(const std::string& base) { return base + ".txt"; }

std::vector<std::string> DefocusSeriesFiles(const DefocusSeriesPlan& plan, const std::string& chosenPath,
                                            int saveMode)
{
    const std::string base = SeriesBaseName(chosenPath);
    std::vector<std::string> files;
    for (int f = 0; f < plan.count; ++f) {
        const std::string name = SeriesFrameName(base, plan.Defocus(f), saveMode);
        // A mode with no extension gives no names at all, not even the side text.
        if (name.empty())
            return {};
        files.push_back(name);
    }
    files.push_back(SeriesSideTextName(base));
    return files;
}

std::string DwellSeriesStoppedNote(int shown, int frames, bool saving)
{
    if (shown <= 0)
        return "Stopped: no frame was shown.";
    return StrPrintf("Stopped: %d of %d frames shown", shown, frames) + (saving ? " and saved." : ".");
}

bool SaveSeriesFrame(const std::string& base, int saveMode, int frame, double df, const SeriesFrameWriters& w)
{
    if (base.empty() || (saveMode != kSeriesSaveBmp && saveMode != kSeriesSaveTif16))
        return true;
    const std::string name = SeriesFrameName(base, df, saveMode);
    // The side text goes with the first frame, replaced with it or not at all.
    const std::string text = frame == 0 ? SeriesSideTextName(base) : std::string();
    if (saveMode == kSeriesSaveBmp) {
        if (w.bmp)
            w.bmp(name, text);
        // The BMP writer's result is not returned; only a TIFF write that fails stops the series.
        return true;
    }
    return w.tif16 && w.tif16(name, text);
}

SeriesSpot SeriesWindowSpot(int x0, int y0, int f, int W, int H, int R)
{
    constexpr int kGap = 5;
    W = std::max(W, 1);
    if (static_cast<long long>(x0) + W > R)
        x0 = std::max(0, R - W);
    const long long room = static_cast<long long>(R) - x0 + kGap;
    // room adds one gap because the last window needs none after it: x0 = 0, R = 1000 and W = 200
    // give 1005/205 = 4 per row, so frame 5 sits at x = 205 on the second row.
    const int perRow = static_cast<int>(std::max(1LL, room / (W + kGap)));
    f = std::max(f, 0);
    SeriesSpot s;
    s.x = x0 + (f % perRow) * (W + kGap);
    s.y = y0 + (f / perRow) * (H + kGap);
    return s;
}
