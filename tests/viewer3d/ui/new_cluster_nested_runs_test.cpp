// The New Cluster series ("Imaging and Save", "Imaging Test") run the
// cluster calculation and its image for every member inside their own run.
// Clicked in every abort mode ("Not use", "Shift key catch", "Message Box")
// on both image roads (the TCC, |Wave|2), a series makes every member (the
// saved one writes every picture with its side file) and says nothing;
// stopped by the user between two members (Shift held, or Cancel in the
// box) it ends there, keeps the whole members and a note says how many.
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>

#include "havrel/core/ui/key_state.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/prptview.h"
#include "new_cluster_fixture.h"
#include "run_check_points.h"

using new_cluster_test::Program;
using orvane_test::Messages;

namespace {

namespace fs = std::filesystem;

struct Mode {
    const char* name;
    int abortMode;
};
struct Road {
    const char* name;
    int imagingMode;
};
struct Series {
    const char* name;
    int button;
    bool save;
};
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }
void PrintTo(const Road& r, std::ostream* os) { *os << r.name; }
void PrintTo(const Series& s, std::ostream* os) { *os << s.name; }

const Mode kModes[] = {{"NotUse", 0}, {"ShiftKeyCatch", 1}, {"MessageBox", 2}};
const Road kRoads[] = {{"Tcc", 0}, {"Wave2", 1}};
const Series kSeries[] = {{"ImagingAndSave", IDC_CLUSTER_IMAGING_SAVE, true},
                          {"ImagingTest", IDC_CLUSTER_IMAGING_TEST, false}};
constexpr int kMembers = 3;

using Case = std::tuple<Mode, Road, Series>;

std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name + "_" +
           std::get<2>(info.param).name;
}

int FilesWith(const fs::path& folder, const char* extension)
{
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        n += e.path().extension() == extension;
    return n;
}

// The image window of the series' result window, or null.
CImgView* SeriesImage(Program& p)
{
    for (int i = 0; i < p.run->View().clusterWindows.Capacity(); ++i)
        if (auto* w = dynamic_cast<CPrptView*>(p.run->View().clusterWindows.At(i)))
            if (auto* r = dynamic_cast<CDiffView*>(w->resultView.data()))
                return r->ImageView(r->imaging.lastImageSlot);
    return nullptr;
}

// A random series of kMembers members into `folder` (img_*.BMP when saved).
struct SeriesRun {
    SeriesRun(Program& p, const Mode& mode, const Road& road, const fs::path& folder) : p_(p)
    {
        p.app().abortMode = mode.abortMode;
        p.app().imagingMode = road.imagingMode;
        SetShiftKeySource([this] { return shift.load(); });
        SetClusterSeriesChooser([folder](QWidget*, int) { return (folder / "img.BMP").string(); });
        p.Dialog().Control(IDC_CLUSTER_RANDOM)->click();
        p.Dialog().Field(IDC_CLUSTER_RANDOM_COUNT)->setText(QString::number(kMembers));
        Messages().Clear();
    }
    ~SeriesRun() { SetShiftKeySource({}); }
    void Click(const Series& s) { QTest::mouseClick(p_.Dialog().Button(s.button), Qt::LeftButton); }

    Program& p_;
    std::atomic<bool> shift{false};
};

class NewClusterNestedRuns : public testing::TestWithParam<Case> {};
class NewClusterNestedRunStop : public testing::TestWithParam<Case> {};

} // namespace

TEST_P(NewClusterNestedRuns, EveryMemberIsMadeAndNothingIsSaid)
{
    const auto& mode = std::get<0>(GetParam());
    const auto& road = std::get<1>(GetParam());
    const auto& series = std::get<2>(GetParam());
    Program p;
    ASSERT_TRUE(p.Made());
    const fs::path folder = p.run->dir / "members";
    fs::create_directories(folder);
    SeriesRun run(p, mode, road, folder);
    const orvane_test::NotesBefore notes;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        run.Click(series);
    }
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_EQ(FilesWith(folder, ".BMP"), series.save ? kMembers : 0);
    EXPECT_EQ(FilesWith(folder, ".txt"), series.save ? kMembers : 0);
    CImgView* img = SeriesImage(p);
    ASSERT_NE(img, nullptr);
    EXPECT_GT(img->State()->maxIntensity, 0.0);
    EXPECT_EQ(p.run->View().runFlag.load(), 0);
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    orvane_test::ExpectNoEndNote(notes);
    Program::ExpectNoMessages();
    p.ExpectModelBack();
}

INSTANTIATE_TEST_SUITE_P(Table, NewClusterNestedRuns,
                         testing::Combine(testing::ValuesIn(kModes), testing::ValuesIn(kRoads),
                                          testing::ValuesIn(kSeries)),
                         CaseName);

// Stopped once the first member's image shows (the series' check point
// between two members), the series keeps that member whole and says so.
TEST_P(NewClusterNestedRunStop, StoppedBetweenMembersItKeepsTheWholeOnesAndSaysHowMany)
{
    const auto& mode = std::get<0>(GetParam());
    const auto& road = std::get<1>(GetParam());
    const auto& series = std::get<2>(GetParam());
    Program p;
    ASSERT_TRUE(p.Made());
    const fs::path folder = p.run->dir / "members";
    fs::create_directories(folder);
    SeriesRun run(p, mode, road, folder);
    const orvane_test::NotesBefore notes;
    bool asked = false;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        orvane_test::AtCheckPoints user([&](int) {
            if (asked || !SeriesImage(p))
                return;
            if (mode.abortMode == 1) {
                run.shift = true;
                asked = true;
            } else if (QMessageBox* box = orvane_test::ShownCalcBox()) {
                QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
                asked = true;
            }
        });
        run.Click(series);
    }
    run.shift = false;
    ASSERT_TRUE(asked);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_EQ(FilesWith(folder, ".BMP"), series.save ? 1 : 0);
    EXPECT_EQ(FilesWith(folder, ".txt"), series.save ? 1 : 0);
    CImgView* img = SeriesImage(p);
    ASSERT_NE(img, nullptr);
    EXPECT_GT(img->State()->maxIntensity, 0.0);
    EXPECT_EQ(p.run->View().runFlag.load(), 0);
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    orvane_test::ExpectEndNote(notes, series.save ? "Stopped: 1 of 3 images formed and saved."
                                                  : "Stopped: 1 of 3 images formed.");
    Program::ExpectNoMessages();
    p.ExpectModelBack();
}

INSTANTIATE_TEST_SUITE_P(Table, NewClusterNestedRunStop,
                         testing::Combine(testing::Values(kModes[1], kModes[2]), testing::ValuesIn(kRoads),
                                          testing::ValuesIn(kSeries)),
                         CaseName);
