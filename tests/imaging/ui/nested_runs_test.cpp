// Commands that run other commands' steps inside their own run, chosen
// from the real menus in every abort mode ("Not use", "Shift key catch",
// "Message Box") on both image roads (the TCC, |Wave|2): the thickness
// series of the four exports (Shift held as the command starts, each frame
// formed by the Image Control panel's apply), the pattern's n-Images, the
// image window's dwell-time series and Crystal Image Calc. Run to their end
// they write every frame and say nothing; stopped by the user (Shift held,
// or Cancel in the box) they write whole frames only, fewer than all, and
// a note at the mouse says how many.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>

#include "havrel/core/dib.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/imaging/defocus_series.h"
#include "havrel/imaging/image_export.h"
#include "havrel/imaging/thickness_series.h"
#include "havrel/imaging/ui/bmpexport.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/dlgnimg.h"
#include "havrel/res/command_ids.h"
#include "python_reader.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "tests/core/ui/menu_items.h"
#include "tests/imaging/ui/crystal_road_program.h"
#include "tests/support/tcc_block.h"

using orvane_test::Messages;

namespace {

namespace fs = std::filesystem;

// The abort modes and the image roads.
struct Mode {
    const char* name;
    int abortMode;
};
const Mode kModes[] = {{"NotUse", 0}, {"ShiftKeyCatch", 1}, {"MessageBox", 2}};
struct Road {
    const char* name;
    int imagingMode;
};
const Road kRoads[] = {{"Tcc", 0}, {"Wave2", 1}};

struct Program : CrystalRoadProgram {
    Program(int abortMode, int imagingMode) : CrystalRoadProgram(1400, 900, 64)
    {
        app.thickness = 20.0;
        app.tem.defocus = -400.0;
        app.abortMode = abortMode;
        app.imagingMode = imagingMode;
        SetShiftKeySource([this] { return shift.load(); });
    }
    ~Program()
    {
        SetSaveFileChooser({});
        SetShiftKeySource({});
    }
    // The save dialog answered with `path`; the user lets go of Shift as
    // they answer it.
    void ChooseFile(const fs::path& path)
    {
        SetSaveFileChooser([this, path](QWidget*, const std::string&, const SaveFileSpec&) {
            shift = false;
            return path.string();
        });
    }
    bool Choose(int id) { return ChooseFromMenuBar(*run.Frame().menuBar(), id); }

    std::atomic<bool> shift{false};
    orvane_test::TempDir dir;
};

// Files in `folder` whose extension is `extension`.
int FilesWith(const fs::path& folder, const std::string& extension)
{
    int n = 0;
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder))
            n += e.path().extension() == extension;
    return n;
}

// Lets events through until `done`, for at most two minutes (the bound
// only keeps a broken build from hanging).
bool LetEventsThroughUntil(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// One nested command: how it is chosen, what it writes, what a stop says.
struct Command {
    const char* name;
    // Starts the command from the menus, its questions answered to write
    // into `out`; the image window of the road is active.
    std::function<bool(Program&, CImgView&, const fs::path& out)> start;
    // The frames the whole command makes (0: it writes no file).
    std::function<int(Program&, CImgView&)> frames;
    // The extension of its frames.
    const char* extension;
    // The note of a stop after `written` of `frames` frames.
    std::function<std::string(int written, int frames)> stopped;
    // Checks that the first `written` frames in `out` are whole.
    std::function<void(CImgView&, const fs::path& out, int written)> whole;
};

// A BMP frame of the window's size, or a raw one of 4 N^2 bytes.
void ExpectWholeFrame(const fs::path& frame, int N)
{
    ASSERT_TRUE(fs::exists(frame)) << frame;
    if (frame.extension() == ".Raw") {
        EXPECT_EQ(fs::file_size(frame), static_cast<std::uintmax_t>(4) * N * N) << frame;
    } else if (frame.extension() == ".BMP") {
        CDIB dib;
        ASSERT_TRUE(dib.Read(frame)) << frame;
        EXPECT_EQ(dib.Width(), N) << frame;
        EXPECT_EQ(dib.Height(), N) << frame;
    } else {
        // A TIFF: its header, and its pixels when a reader is at hand.
        const std::string bytes = orvane_test::ReadFileBytes(frame);
        ASSERT_GE(bytes.size(), 8u) << frame;
        EXPECT_EQ(bytes.substr(0, 4), std::string("II*\0", 4)) << frame;
        if (orvane_test::HavePil()) {
            EXPECT_EQ(orvane_test::ReadPixelsWithPil(frame).size(), static_cast<std::size_t>(N) * N) << frame;
        }
    }
}

Command ThicknessSeries(const char* name, int id, const char* chosen, SeriesFormat format)
{
    return {name,
            [id, chosen](Program& p, CImgView& img, const fs::path& out) {
                p.app.ActivateView(&img);
                p.ChooseFile(out / chosen);
                // Shift held as the export is chosen: the thickness series.
                p.shift = true;
                return p.Choose(id);
            },
            [](Program&, CImgView& img) { return StoredSliceCount(img.DiffView()->record); },
            SeriesExtension(format),
            [](int written, int frames) { return ThicknessSeriesStoppedNote(written, frames); },
            [chosen, format](CImgView& img, const fs::path& out, int written) {
                // Frames 1 .. written, each with its side text.
                const std::string base = ChosenBase((out / chosen).string());
                for (int k = 1; k <= written; ++k) {
                    const std::string frame =
                        ThicknessFrameName(base, img.DiffView()->record.sliceThickness * k, format);
                    ExpectWholeFrame(frame, img.State()->dispSize);
                    EXPECT_TRUE(fs::exists(SideTextPath(frame))) << frame;
                }
            }};
}

// The first `written` frames of a saved defocus series from 0 in steps of
// 100, and its side text.
void ExpectWholeDefocusFrames(const fs::path& chosen, int written)
{
    const std::string base = SeriesBaseName(chosen.string());
    for (int f = 0; f < written; ++f)
        ExpectWholeFrame(SeriesFrameName(base, 100.0 * f, kSeriesSaveBmp), 64);
    EXPECT_TRUE(fs::exists(SeriesSideTextName(base)));
}

// The n-Images box answered: defocus 0 to 300 in steps of 100 (four
// frames), size or dwell 64 (ms), saved as BMP, earlier images kept.
void AnswerSavedNImages()
{
    ReplaceNImgDialogForTests([](CDlgNImg& d) {
        d.m_begin = 0.0;
        d.m_end = 300.0;
        d.m_inc = 100.0;
        d.m_imageSize = 64;
        d.m_deletePrevious = 0;
        d.m_saveMode = kSeriesSaveBmp;
        return IDOK;
    });
}

const Command kCommands[] = {
    ThicknessSeries("ThicknessBmp", ID_EXPORT_BMP, "b.BMP", SeriesFormat::Bmp),
    ThicknessSeries("ThicknessTif8", ID_EXPORT_TIFF_8, "t.TIF", SeriesFormat::Tif8),
    ThicknessSeries("ThicknessTif16", ID_EXPORT_TIFF_16, "s.TIF", SeriesFormat::Tif16),
    ThicknessSeries("ThicknessRaw", ID_EXPORT_RAW, "r.Raw", SeriesFormat::Raw32),
    {"PatternNImages",
     [](Program& p, CImgView& img, const fs::path& out) {
         AnswerSavedNImages();
         p.ChooseFile(out / "n.BMP");
         p.app.ActivateView(img.DiffView());
         return p.Choose(ID_CALC_N_IMAGES);
     },
     [](Program&, CImgView&) { return 4; }, ".BMP",
     [](int written, int frames) {
         return written > 0 ? StrPrintf("Stopped: %d of %d images formed and kept.", written, frames)
                            : std::string("Stopped: the pattern is kept; no image was formed.");
     },
     [](CImgView&, const fs::path& out, int written) { ExpectWholeDefocusFrames(out / "n.BMP", written); }},
    {"DwellSeries",
     [](Program& p, CImgView& img, const fs::path& out) {
         AnswerSavedNImages();
         p.ChooseFile(out / "d.BMP");
         p.app.ActivateView(&img);
         if (!p.Choose(ID_CALC_N_IMAGES))
             return false;
         // The series plays on a timer: it has ended when its run has.
         return LetEventsThroughUntil([] { return !CRunGuard::Instance().Busy(); });
     },
     [](Program&, CImgView&) { return 4; }, ".BMP",
     [](int written, int frames) { return DwellSeriesStoppedNote(written, frames, true); },
     [](CImgView&, const fs::path& out, int written) { ExpectWholeDefocusFrames(out / "d.BMP", written); }},
    {"CrystalImageCalc",
     [](Program& p, CImgView&, const fs::path&) { return p.Choose(ID_CALC_CRYSTAL_IMAGE); },
     [](Program&, CImgView&) { return 0; }, "", nullptr, nullptr},
};

void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }
void PrintTo(const Road& r, std::ostream* os) { *os << r.name; }
void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }

using Case = std::tuple<Mode, Road, Command>;

std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name + "_" +
           std::get<2>(info.param).name;
}

class NestedRuns : public testing::TestWithParam<Case> {};
class NestedRunStop : public testing::TestWithParam<Case> {};

// The road's image window with its panel open, or null.
CImgView* RoadImage(Program& p)
{
    CImgView* img = p.Road();
    if (!img || !img->Panel())
        return nullptr;
    Messages().Clear();
    return img;
}

} // namespace

TEST_P(NestedRuns, EveryFrameIsWrittenAndNothingIsSaid)
{
    const auto& mode = std::get<0>(GetParam());
    const auto& road = std::get<1>(GetParam());
    const auto& command = std::get<2>(GetParam());
    Program p(mode.abortMode, road.imagingMode);
    CImgView* img = RoadImage(p);
    ASSERT_NE(img, nullptr);
    const int frames = command.frames(p, *img);
    const int slice = img->DiffView()->record.sliceIndex;
    const int imagesBefore = static_cast<int>(ImageWindows(*img->DiffView()).size());
    const fs::path out = p.dir / "out";
    fs::create_directory(out);
    const orvane_test::NotesBefore notes;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        ASSERT_TRUE(command.start(p, *img, out));
    }
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    if (frames > 0) {
        EXPECT_GE(frames, 3);
        EXPECT_EQ(FilesWith(out, command.extension), frames);
    } else {
        // Crystal Image Calc made every step: a second road, its image too.
        EXPECT_EQ(p.run.View().fhklWindows.OpenCount(), 2);
    }
    if (std::string(command.name).rfind("Thickness", 0) == 0) {
        // Each frame with its side text; the window shows the slice of before.
        EXPECT_EQ(FilesWith(out, ".txt"), frames);
        EXPECT_EQ(img->DiffView()->record.sliceIndex, slice);
    }
    if (std::string(command.name) == "PatternNImages") {
        EXPECT_EQ(static_cast<int>(ImageWindows(*img->DiffView()).size()), imagesBefore + frames);
    }
    EXPECT_EQ(p.run.View().runFlag.load(), 0);
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    orvane_test::ExpectNoEndNote(notes);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
}

INSTANTIATE_TEST_SUITE_P(Table, NestedRuns,
                         testing::Combine(testing::ValuesIn(kModes), testing::ValuesIn(kRoads),
                                          testing::ValuesIn(kCommands)),
                         CaseName);

// Stopped once its first frame is on disk (Shift held in the Shift mode,
// Cancel in the box in the box mode), a series ends: fewer frames than all,
// each whole, and a note that counts them.
TEST_P(NestedRunStop, AStoppedSeriesWritesWholeFramesAndSaysHowMany)
{
    const auto& mode = std::get<0>(GetParam());
    const auto& road = std::get<1>(GetParam());
    const auto& command = std::get<2>(GetParam());
    Program p(mode.abortMode, road.imagingMode);
    CImgView* img = RoadImage(p);
    ASSERT_NE(img, nullptr);
    const int frames = command.frames(p, *img);
    const int slice = img->DiffView()->record.sliceIndex;
    const fs::path out = p.dir / "out";
    fs::create_directory(out);
    const orvane_test::NotesBefore notes;
    bool asked = false;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        orvane_test::AtCheckPoints user([&](int) {
            if (asked || FilesWith(out, command.extension) < 1)
                return;
            if (mode.abortMode == 1) {
                p.shift = true;
                asked = true;
            } else if (QMessageBox* box = orvane_test::ShownCalcBox()) {
                QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
                asked = true;
            }
        });
        ASSERT_TRUE(command.start(p, *img, out));
    }
    p.shift = false;
    ASSERT_TRUE(asked) << "no check point with a frame on disk";
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    const int written = FilesWith(out, command.extension);
    EXPECT_GE(written, 1);
    EXPECT_LT(written, frames);
    command.whole(*img, out, written);
    if (std::string(command.name).rfind("Thickness", 0) == 0) {
        // No side text without its frame; the window shows the slice of
        // before again.
        EXPECT_EQ(FilesWith(out, ".txt"), written);
        EXPECT_EQ(img->DiffView()->record.sliceIndex, slice);
    }
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    orvane_test::ExpectEndNote(notes, command.stopped(written, frames));
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
}

INSTANTIATE_TEST_SUITE_P(Table, NestedRunStop,
                         testing::Combine(testing::Values(kModes[1], kModes[2]), testing::ValuesIn(kRoads),
                                          testing::Values(kCommands[0], kCommands[1], kCommands[2], kCommands[3],
                                                          kCommands[4], kCommands[5])),
                         CaseName);

namespace {

class StopInsideAFrame : public testing::TestWithParam<Mode> {};

} // namespace

// With the TCC every frame's image has check points of its own (the pairs):
// stopped while the second frame's image is formed, the series writes the
// first frame only, whole, no part of the second, and says so; the image
// and the pattern are those of the slice shown before.
TEST_P(StopInsideAFrame, TheFrameWhoseImageWasStoppedIsNotWritten)
{
    const Mode mode = GetParam();
    Program p(mode.abortMode, 0);
    CImgView* img = RoadImage(p);
    ASSERT_NE(img, nullptr);
    CDiffView* diff = img->DiffView();
    const int frames = StoredSliceCount(diff->record);
    ASSERT_GE(frames, 3);
    const int slice = diff->record.sliceIndex;
    const std::vector<float> waveBefore = diff->record.waveRe;
    const std::vector<uint8_t> pictureBefore = img->State()->display;
    const fs::path out = p.dir / "out";
    fs::create_directory(out);
    const orvane_test::TccPairsPerBlock blocks(20);
    const orvane_test::NotesBefore notes;
    bool asked = false;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        orvane_test::AtCheckPoints user([&](int) {
            // The second slice's wave restored: its image is being formed.
            if (asked || FilesWith(out, ".Raw") != 1 || diff->record.waveRe != diff->record.sliceWaveRe[1])
                return;
            if (mode.abortMode == 1) {
                p.shift = true;
                asked = true;
            } else if (QMessageBox* box = orvane_test::ShownCalcBox()) {
                QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
                asked = true;
            }
        });
        p.app.ActivateView(img);
        p.ChooseFile(out / "r.Raw");
        p.shift = true;
        ASSERT_TRUE(p.Choose(ID_EXPORT_RAW));
    }
    p.shift = false;
    ASSERT_TRUE(asked);
    EXPECT_EQ(FilesWith(out, ".Raw"), 1);
    EXPECT_EQ(FilesWith(out, ".txt"), 1);
    ExpectWholeFrame(ThicknessFrameName((out / "r").string(), diff->record.sliceThickness, SeriesFormat::Raw32),
                     img->State()->dispSize);
    EXPECT_EQ(diff->record.sliceIndex, slice);
    EXPECT_EQ(diff->record.waveRe, waveBefore);
    EXPECT_EQ(img->State()->display, pictureBefore);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    orvane_test::ExpectEndNote(notes, ThicknessSeriesStoppedNote(1, frames));
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
}

INSTANTIATE_TEST_SUITE_P(Table, StopInsideAFrame, testing::Values(kModes[1], kModes[2]),
                         [](const testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });
