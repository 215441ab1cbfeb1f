// Matching over libraries runs the scan of every library inside its own
// run ("Img Match 1D folders": each library's scan is the step that "Img
// Match 1D" runs for its one library). Chosen from the menu in every abort
// mode ("Not use", "Shift key catch", "Message Box"), a match scores every
// library, opens its windows (and writes its report) and says nothing;
// stopped by the user (Shift held, or Cancel in the box) after its first
// library, it shows no partial ranking as a match and says how many whole
// libraries, library images or rotations it had scanned.
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>

#include "havrel/core/dib.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/imageproc/image_matching.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/imageproc/ui/matchcommands.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "tests/core/ui/menu_items.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/imageproc/blob_pictures.h"
#include "tests/imageproc/ui/imageproc_program.h"

using orvane_test::Messages;
namespace fs = std::filesystem;

namespace {

constexpr int kN = 512;
using Image = std::vector<uint8_t>;

Image Spots(unsigned seed) { return orvane_test::BlobPicture(kN, seed, 12, 6.0, 14.0, 4.0); }

void WriteBmp(const fs::path& p, const Image& img)
{
    CDIB d;
    d.Create(kN, kN);
    std::copy(img.begin(), img.end(), d.GetBits());
    ASSERT_TRUE(d.Write(p));
}

struct Mode {
    const char* name;
    int abortMode;
};
struct Match {
    const char* name;
    int command;
    bool folders;
    int stopAtBar;     // the bar (of 200) at which the user stops it
    const char* note;  // then said at the mouse
};
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }
void PrintTo(const Match& m, std::ostream* os) { *os << m.name; }

const Mode kModes[] = {{"NotUse", 0}, {"ShiftKeyCatch", 1}, {"MessageBox", 2}};
// Stopped inside the second of three libraries of one picture each (the
// bar past a third), and inside the one picture of one library.
const Match kMatches[] = {{"OverLibraries", ID_PROCESS_IMG_MATCH_1D_FOLDERS, true, 200 / 3 + 1,
                           "Stopped: 1 of 3 libraries scanned; no match was shown."},
                          {"OverOneLibrary", ID_PROCESS_IMG_MATCH_1D, false, 1,
                           "Stopped: no library image was scanned; no match was shown."}};

using Case = std::tuple<Mode, Match>;

std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// The experimental picture and, in the picked folder, three libraries of
// one picture each (the one-library match takes the first).
struct Program {
    explicit Program(int abortMode) : run({.services = ImageProcServices(imageproc)})
    {
        run.Frame().resize(1200, 900);
        run.Frame().show();
        run.app.abortMode = abortMode;
        SetShiftKeySource([this] { return shift.load(); });
        const Image exp = Spots(3);
        slot = OpenImageWindowFromData(run.View(), exp.data(), "exp", kN, kN);
        picked = run.dir / "pick";
        for (int k = 0; k < kLibraries; ++k) {
            const fs::path lib = picked / ("lib" + std::to_string(k));
            fs::create_directories(lib);
            WriteBmp(lib / "a.bmp", Spots(10 + k));
        }
        SetMatchFolderPicker([this](QWidget*) { return picked.string(); });
        SetMatchFileChooser([this](QWidget*, const std::string&) { return (picked / "lib0" / "a.bmp").string(); });
        SetMatchReportViewer([this](const std::string& path) {
            reports.push_back(path);
            return true;
        });
        Messages().Clear();
    }
    ~Program()
    {
        SetMatchFolderPicker(nullptr);
        SetMatchFileChooser(nullptr);
        SetMatchReportViewer(nullptr);
        SetShiftKeySource({});
    }
    int Windows() { return run.View().importWindows.OpenCount(); }
    bool Choose(int id)
    {
        run.app.ActivateView(run.View().importWindows.At(slot));
        return ChooseFromMenuBar(*run.Frame().menuBar(), id);
    }

    static constexpr int kLibraries = 3;
    CImageProcService imageproc;
    StartedProgram run;
    int slot = -1;
    fs::path picked;
    std::vector<std::string> reports;
    std::atomic<bool> shift{false};
};

class MatchNestedRuns : public testing::TestWithParam<Case> {};
class MatchNestedRunStop : public testing::TestWithParam<Case> {};

} // namespace

TEST_P(MatchNestedRuns, EveryLibraryIsScoredAndNothingIsSaid)
{
    const auto& mode = std::get<0>(GetParam());
    const auto& match = std::get<1>(GetParam());
    Program p(mode.abortMode);
    ASSERT_GE(p.slot, 0);
    const int windows = p.Windows();
    const orvane_test::NotesBefore notes;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        ASSERT_TRUE(p.Choose(match.command));
    }
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    // The best match's window (the folder match: of the best library; one
    // library holds one picture).
    EXPECT_EQ(p.Windows(), windows + 1);
    if (match.folders) {
        ASSERT_EQ(p.reports.size(), 1u);
        // Every library is in the report.
        const std::string text = orvane_test::ReadFileBytes(p.reports[0]);
        for (int k = 0; k < Program::kLibraries; ++k)
            EXPECT_NE(text.find((p.picked / ("lib" + std::to_string(k))).string() + "/\r\n"), std::string::npos) << k;
    }
    EXPECT_EQ(p.run.View().runFlag.load(), 0);
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    orvane_test::ExpectNoEndNote(notes);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
}

INSTANTIATE_TEST_SUITE_P(Table, MatchNestedRuns,
                         testing::Combine(testing::ValuesIn(kModes), testing::ValuesIn(kMatches)), CaseName);

TEST_P(MatchNestedRunStop, AStoppedMatchShowsNoPartialRankingAndSaysHowFarItGot)
{
    const auto& mode = std::get<0>(GetParam());
    const auto& match = std::get<1>(GetParam());
    Program p(mode.abortMode);
    ASSERT_GE(p.slot, 0);
    const int windows = p.Windows();
    const orvane_test::NotesBefore notes;
    bool asked = false;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        orvane_test::AtCheckPoints user([&](int) {
            if (asked || orvane_test::ShownBar() < match.stopAtBar)
                return;
            if (mode.abortMode == 1) {
                p.shift = true;
                asked = true;
            } else if (QMessageBox* box = orvane_test::ShownCalcBox()) {
                QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
                asked = true;
            }
        });
        ASSERT_TRUE(p.Choose(match.command));
    }
    p.shift = false;
    ASSERT_TRUE(asked);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_EQ(p.Windows(), windows);
    EXPECT_TRUE(p.reports.empty());
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    orvane_test::ExpectEndNote(notes, match.note);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
}

INSTANTIATE_TEST_SUITE_P(Table, MatchNestedRunStop,
                         testing::Combine(testing::Values(kModes[1], kModes[2]), testing::ValuesIn(kMatches)),
                         CaseName);

namespace {

// A library of four pictures matched by "Img Match 1D" and one of one
// picture by "Img Match 2D" (which turns the image 90 times over it).
struct LongMatch {
    const char* name;
    int command;
    int pictures;
    int stopAtBar;
    const char* note;
};
void PrintTo(const LongMatch& m, std::ostream* os) { *os << m.name; }

class LongMatchStop : public testing::TestWithParam<LongMatch> {};

} // namespace

// Stopped past half of its bar, a match over one library says how many of
// its whole units it had scanned: "Img Match 1D" its library images (two of
// four, each one a quarter of the bar), "Img Match 2D" the rotations of the
// image (46 of 90, the first to take the bar past 100 of 200). Nothing is
// shown.
TEST_P(LongMatchStop, StoppedHalfWayItSaysHowManyWholeUnitsItScanned)
{
    const LongMatch& m = GetParam();
    Program p(2);
    ASSERT_GE(p.slot, 0);
    const fs::path library = p.picked / "many";
    fs::create_directories(library);
    for (int k = 0; k < m.pictures; ++k)
        WriteBmp(library / ("p" + std::to_string(k) + ".bmp"), Spots(20 + static_cast<unsigned>(k)));
    SetMatchFileChooser([&](QWidget*, const std::string&) { return (library / "p0.bmp").string(); });
    const int windows = p.Windows();
    const orvane_test::NotesBefore notes;
    bool asked = false;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        orvane_test::AtCheckPoints user([&](int) {
            if (asked || orvane_test::ShownBar() < m.stopAtBar)
                return;
            if (QMessageBox* box = orvane_test::ShownCalcBox()) {
                QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
                asked = true;
            }
        });
        ASSERT_TRUE(p.Choose(m.command));
    }
    ASSERT_TRUE(asked);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_EQ(p.Windows(), windows);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    orvane_test::ExpectEndNote(notes, m.note);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
}

INSTANTIATE_TEST_SUITE_P(
    Table, LongMatchStop,
    testing::Values(LongMatch{"Match1D", ID_PROCESS_IMG_MATCH_1D, 4, 101,
                              "Stopped: 2 of 4 library images scanned; no match was shown."},
                    LongMatch{"Match2D", ID_PROCESS_IMG_MATCH_2D, 1, 101,
                              "Stopped: 46 of 90 rotations scanned; no match was shown."}),
    [](const testing::TestParamInfo<LongMatch>& i) { return std::string(i.param.name); });
