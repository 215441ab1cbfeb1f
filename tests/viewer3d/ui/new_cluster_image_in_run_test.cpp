// Every member of a New Cluster "Imaging & Save" series, its slices and its
// TCC image, is made inside the series' run: they have the series' check
// points (the guard holds, the abort box takes its Cancel), and a Cancel
// while a member is made leaves nothing of that member shown and no file
// written for it; the members before it keep their images and files, and
// once the series has ended a note says how many of them there are and what
// the windows show. Every member's image carries the shot noise the dialog
// asks for.
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "havrel/core/ui/runguard.h"
#include "havrel/imaging/dose_noise.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/prptview.h"
#include "new_cluster_fixture.h"
#include "run_check_points.h"
#include "tests/support/tcc_block.h"

using new_cluster_test::Program;
using orvane_test::Messages;

namespace {

CDiffView* SeriesResult(Program& p)
{
    for (int i = 0; i < p.run->View().clusterWindows.Capacity(); ++i)
        if (auto* w = dynamic_cast<CPrptView*>(p.run->View().clusterWindows.At(i)))
            return dynamic_cast<CDiffView*>(w->resultView.data());
    return nullptr;
}

int FilesWith(const std::filesystem::path& folder, const char* extension)
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        n += e.path().extension() == extension;
    return n;
}

enum class Stage {
    Slices,  // the member's slices and wave, before its pattern shows
    Image,   // the member's image, its pattern shown
};

struct Case {
    const char* name;
    int member;        // the member (from 1) being made at the Cancel
    Stage stage;       // what of it
    const char* note;  // what the note at the mouse says once the series has ended
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NewClusterImageInRun : public ::testing::TestWithParam<Case> {};

constexpr int kMembers = 3;

TEST_P(NewClusterImageInRun, CancelWhileAMemberIsMadeKeepsTheMembersBeforeItAndSaysHowMany)
{
    const Case c = GetParam();
    Program p;
    ASSERT_TRUE(p.Made());
    CNewClusterDialog& d = p.Dialog();
    p.app().imagingMode = 0;  // TCC
    p.app().tem.objAperture = 2.0;
    p.app().abortMode = 2;  // the box
    const std::filesystem::path folder = p.run->dir / "members";
    std::filesystem::create_directories(folder);
    SetClusterSeriesChooser([&](QWidget*, int) { return (folder / "img.BMP").string(); });
    d.Control(IDC_CLUSTER_RANDOM)->click();
    d.Field(IDC_CLUSTER_RANDOM_COUNT)->setText(QString::number(kMembers));
    const orvane_test::TccPairsPerBlock blocks(20);

    // The member being made: its share of the series' bar has begun (the
    // members before it are on disk), and then either its pattern does not
    // show yet (its slices) or it does (its image: member 1's image has
    // taken its slot without a window; a later member's pattern window shows
    // its wave, which changes as the member's image starts).
    std::vector<float> earlierWave, earlierImage;
    auto making = [&]() -> bool {
        if (FilesWith(folder, ".BMP") != c.member - 1)
            return false;
        CDiffView* r = SeriesResult(p);
        if (r && earlierWave.empty() && c.member > 1) {
            earlierWave = r->record.waveRe;
            if (CImgView* img = r->ImageView(r->imaging.lastImageSlot))
                earlierImage = img->State()->waveRe;
        }
        if (orvane_test::ShownBar() <= (c.member - 1) * 200 / kMembers + 1)
            return false;
        if (c.member == 1) {
            if (c.stage == Stage::Slices)
                return r == nullptr;
            return r && r->imaging.imageSlots.OpenCount() == 1 && !r->ImageView(r->imaging.lastImageSlot);
        }
        if (!r)
            return false;
        return (r->record.waveRe != earlierWave) == (c.stage == Stage::Image);
    };
    int makingSeen = 0;
    bool busyThroughout = true, clicked = false;
    const orvane_test::NotesBefore notes;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        orvane_test::AtCheckPoints check([&](int) {
            if (clicked || !making())
                return;
            ++makingSeen;
            busyThroughout = busyThroughout && CRunGuard::Instance().Busy();
            if (makingSeen == 2)
                if (QMessageBox* box = orvane_test::ShownCalcBox()) {
                    QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
                    clicked = true;
                }
        });
        d.Button(IDC_CLUSTER_IMAGING_SAVE)->click();
    }
    ASSERT_TRUE(clicked) << "no Cancel while member " << c.member << " was made";
    EXPECT_TRUE(busyThroughout);
    EXPECT_EQ(p.run->View().runFlag.load(), 0);
    // Nothing of the member cut short is on disk; those before it are.
    EXPECT_EQ(FilesWith(folder, ".BMP"), c.member - 1);
    EXPECT_EQ(FilesWith(folder, ".txt"), c.member - 1);
    CDiffView* r = SeriesResult(p);
    if (c.member == 1 && c.stage == Stage::Slices) {
        EXPECT_EQ(r, nullptr);
    } else if (c.member == 1) {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->ImageView(r->imaging.lastImageSlot), nullptr);
        EXPECT_EQ(r->imaging.imageSlots.OpenCount(), 0);
    } else {
        // The image shown is the member before's, whole; so is the pattern
        // when the member was stopped before its pattern.
        ASSERT_NE(r, nullptr);
        CImgView* img = r->ImageView(r->imaging.lastImageSlot);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->State()->waveRe, earlierImage);
        EXPECT_GT(img->State()->maxIntensity, 0.0);
        if (c.stage == Stage::Slices) {
            EXPECT_EQ(r->record.waveRe, earlierWave);
        }
    }
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    orvane_test::ExpectEndNote(notes, c.note);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    p.ExpectModelBack();
}

INSTANTIATE_TEST_SUITE_P(
    Members, NewClusterImageInRun,
    ::testing::Values(
        Case{"TheFirstsSlices", 1, Stage::Slices, "Stopped: no image was formed or saved; no window was opened."},
        Case{"TheFirstsImage", 1, Stage::Image,
             "Stopped: no image was formed or saved; the cluster and result windows of the first member are kept."},
        Case{"TheSecondsSlices", 2, Stage::Slices,
             "Stopped: 1 of 3 images formed and saved; the windows show the last of them."},
        Case{"TheSecondsImage", 2, Stage::Image,
             "Stopped: 1 of 3 images formed and saved; the image window shows the last of them."},
        Case{"TheThirdsSlices", 3, Stage::Slices,
             "Stopped: 2 of 3 images formed and saved; the windows show the last of them."}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// With "Add shot noise" every member's image carries the electron-dose
// noise of the dialog's dose: the first member's (a new image window) and a
// later member's (the same window formed again).
class NewClusterShotNoise : public ::testing::TestWithParam<int> {};

TEST_P(NewClusterShotNoise, EveryMembersImageCarriesTheDialogsDose)
{
    const int members = GetParam();
    Program p;
    ASSERT_TRUE(p.Made());
    CNewClusterDialog& d = p.Dialog();
    d.Control(IDC_CLUSTER_RANDOM)->click();
    d.Field(IDC_CLUSTER_RANDOM_COUNT)->setText(QString::number(members));
    d.Field(IDC_CLUSTER_DOSE)->setText("20");
    if (!d.Control(IDC_CLUSTER_SHOT_NOISE)->isChecked())
        d.Control(IDC_CLUSTER_SHOT_NOISE)->click();
    // The noise of each member as it is shown: its image window's dose at
    // the member's end (the defocus of a later member changes).
    d.Button(IDC_CLUSTER_IMAGING_TEST)->click();
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    CDiffView* r = SeriesResult(p);
    ASSERT_NE(r, nullptr);
    CImgView* img = r->ImageView(r->imaging.lastImageSlot);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(DoseApplied(img->State()->optics.tem), 20.0);
    // Counts of electrons: the noisy intensity takes few distinct values
    // compared with the smooth image of the same member.
    std::vector<float> values = img->State()->waveRe;
    std::sort(values.begin(), values.end());
    const auto distinct = std::unique(values.begin(), values.end()) - values.begin();
    EXPECT_LT(distinct, static_cast<long>(values.size() / 4));
    p.ExpectModelBack();
}

INSTANTIATE_TEST_SUITE_P(Members, NewClusterShotNoise, ::testing::Values(1, 2));

} // namespace
