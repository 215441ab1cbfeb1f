// The TCC image of every member of a New Cluster "Imaging & Save" series is
// formed inside the series' run: its pairs have the series' check points
// (the guard holds, the abort box takes its Cancel), and a Cancel while a
// member's image is formed leaves no image of that member shown and no file
// written for it, and says so in a note once the series has ended; the
// members before it keep their images and files. Every member's image
// carries the shot noise the dialog asks for.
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

struct Case {
    const char* name;
    int member;        // the member (from 1) whose image is being formed at the Cancel
    const char* note;  // what the note at the mouse says once the series has ended
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NewClusterImageInRun : public ::testing::TestWithParam<Case> {};

TEST_P(NewClusterImageInRun, CancelWhileAMembersImageIsFormedKeepsTheMembersBeforeIt)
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
    d.Field(IDC_CLUSTER_RANDOM_COUNT)->setText("3");
    const orvane_test::TccPairsPerBlock blocks(20);

    // The member whose image is being formed: member 1 while its image has
    // taken its slot without a window; a later member once the pattern
    // window shows its wave (it changes as the member's image starts) and
    // the members before it are on disk.
    std::vector<float> earlierWave, earlierImage;
    auto forming = [&]() -> bool {
        CDiffView* r = SeriesResult(p);
        if (!r)
            return false;
        if (c.member == 1)
            return r->imaging.imageSlots.OpenCount() == 1 && !r->ImageView(r->imaging.lastImageSlot);
        if (FilesWith(folder, ".BMP") != c.member - 1)
            return false;
        if (earlierWave.empty()) {
            earlierWave = r->record.waveRe;
            if (CImgView* img = r->ImageView(r->imaging.lastImageSlot))
                earlierImage = img->State()->waveRe;
            return false;
        }
        return r->record.waveRe != earlierWave;
    };
    int formingSeen = 0;
    bool busyThroughout = true, clicked = false;
    const orvane_test::NotesBefore notes;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        orvane_test::AtCheckPoints check([&](int) {
            if (clicked || !forming())
                return;
            ++formingSeen;
            busyThroughout = busyThroughout && CRunGuard::Instance().Busy();
            if (formingSeen == 3)
                if (QMessageBox* box = orvane_test::ShownCalcBox()) {
                    QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
                    clicked = true;
                }
        });
        d.Button(IDC_CLUSTER_IMAGING_SAVE)->click();
    }
    ASSERT_TRUE(clicked) << "no Cancel while member " << c.member << "'s image was formed";
    EXPECT_TRUE(busyThroughout);
    EXPECT_EQ(p.run->View().runFlag.load(), 0);
    // Nothing of the member cut short is on disk; those before it are.
    EXPECT_EQ(FilesWith(folder, ".BMP"), c.member - 1);
    EXPECT_EQ(FilesWith(folder, ".txt"), c.member - 1);
    CDiffView* r = SeriesResult(p);
    ASSERT_NE(r, nullptr);
    CImgView* img = r->ImageView(r->imaging.lastImageSlot);
    if (c.member == 1) {
        EXPECT_EQ(img, nullptr);
        EXPECT_EQ(r->imaging.imageSlots.OpenCount(), 0);
    } else {
        // The image shown is the member before's, whole.
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->State()->waveRe, earlierImage);
        EXPECT_GT(img->State()->maxIntensity, 0.0);
    }
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    orvane_test::ExpectEndNote(notes, c.note);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    p.ExpectModelBack();
}

INSTANTIATE_TEST_SUITE_P(Members, NewClusterImageInRun,
                         ::testing::Values(Case{"TheFirst", 1,
                                                "Stopped: the cluster and result windows of this image are kept; no "
                                                "image was formed or saved."},
                                           Case{"TheSecond", 2,
                                                "Stopped: no image of this member was formed or saved; the image "
                                                "window keeps the one before."}),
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
