#pragma once
// The defocus series of a diffraction window's image: the plan of frames
// from the "n-Images" dialog's values, the names under which the frames and
// their one side text are saved, and the saving of one frame. The windows
// (CDiffView, CImgView) run the frames; nothing here needs a window.

#include <functional>
#include <string>
#include <vector>

inline constexpr const char* kSeriesKvChangedMessage = "Ignorred the kv changed !!";
// An increment of exactly 0 stands for this one (a single frame).
inline constexpr double kSeriesZeroIncrement = 100000.0;
// The most frames one series plans (a tiny increment over a wide range
// would otherwise overflow the count).
inline constexpr int kSeriesMaxFrames = 1000000;

// Save modes of the dialog's "Save image to" group.
enum SeriesSaveMode : int { kSeriesSaveNone = 0, kSeriesSaveBmp = 1, kSeriesSaveTif16 = 2 };

struct DefocusSeriesPlan {
    double begin = 0.0;
    double inc = 0.0;   // signed: negative when begin > end
    int size = 0;       // image size (or dwell time, ms) rounded down to a multiple of 4
    int count = 1;      // frames
    // The defocus of frame f: begin + f x inc.
    double Defocus(int f) const { return begin + f * inc; }
};

// The plan: an increment of 0 becomes 100000, its sign follows the direction
// (-|inc| when begin > end), the size is trunc(size / 4) x 4 and the frame
// count trunc((end - begin) / inc) + 1, at least 1 (and at most
// kSeriesMaxFrames).
DefocusSeriesPlan PlanDefocusSeries(double begin, double end, double inc, int size);

// The base name of the chosen file: the path without its file name's own
// extension (the last '.' of the file name; a dot in a folder name or at
// the start of the file name does not count).
std::string SeriesBaseName(const std::string& chosenPath);
// base + "_df %.2lf A_" of the frame's defocus + ".BMP" (mode 1) or ".TIF"
// (mode 2); empty for mode 0.
std::string SeriesFrameName(const std::string& base, double df, int saveMode);
// base + ".txt".
std::string SeriesSideTextName(const std::string& base);

// Every file the saved series of the plan writes for the chosen path: each
// frame, then the one side text.
std::vector<std::string> DefocusSeriesFiles(const DefocusSeriesPlan& plan, const std::string& chosenPath,
                                            int saveMode);

// What a dwell-time series the user stopped showed, as the note at the
// mouse says it: "Stopped: 2 of 5 frames shown and saved." (without "and
// saved" for a series that saves nothing; "no frame was shown" for none).
std::string DwellSeriesStoppedNote(int shown, int frames, bool saving);

// The writers a frame is saved with: the 8-bit BMP and 16-bit TIFF of the
// image window and, when the second path is not empty, its side text there,
// written together (neither replaced unless both are written); true when
// written.
struct SeriesFrameWriters {
    std::function<bool(const std::string& path, const std::string& sideTextPath)> bmp;
    std::function<bool(const std::string& path, const std::string& sideTextPath)> tif16;
};

// Saves frame f (defocus df): nothing with an empty base or mode 0; else the
// frame's file, frame 0 together with the series' side text. False when a
// 16-bit TIFF was not written: the series stops there.
bool SaveSeriesFrame(const std::string& base, int saveMode, int frame, double df, const SeriesFrameWriters& w);

// The top-left corner of frame f of n image windows, each W wide and H
// high with their frames, that "n-Images" lines up from (x0, y0): in rows,
// 5 pixels apart, as many in a row as fit between x0 and the right edge R
// of the area they are shown in (at least one), the next row 5 pixels below
// the last. A first frame that would not fit at x0 starts at R - W (not
// left of 0).
struct SeriesSpot {
    int x = 0;
    int y = 0;
};
SeriesSpot SeriesWindowSpot(int x0, int y0, int f, int W, int H, int R);
