// Every TCC image a command forms is part of the command's run: Cluster
// Image Calc, "Image" of a pattern, Crystal Image Calc and every n-Images
// frame. While the image's pairs are summed the run guard holds, the
// progress dialog shows, the bar moves on (never back) and the abort box
// takes its Cancel; a stop there opens no image window and keeps what was
// whole before it, and once the run has ended a note at the mouse says what
// was kept.
// The engine's header before any Qt header (its records use the word "slots").
#include "havrel/imaging/cluster_image_calc.h"

#include <QMdiSubWindow>
#include <QPointer>
#include <QProgressBar>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/imaging/ui/clustercalcservice.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/clstrprcs.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "tests/core/ui/context_menu_driver.h"
#include "tests/core/ui/gold_cluster.h"
#include "tests/core/ui/menu_items.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/imaging/ui/crystal_road_program.h"
#include "tests/support/tcc_block.h"

using orvane_test::AtCheckPoints;
using orvane_test::ExpectEndNote;
using orvane_test::ExpectNoEndNote;
using orvane_test::Messages;
using orvane_test::NotesBefore;

namespace {

// What the user sees at one check point of a run.
struct Look {
    bool busy = false;
    bool progress = false;  // the progress dialog shows
    int bar = -1;           // its bar, 0..200 (-1 without a dialog)
    bool forming = false;   // the check point lies in the image's formation
};

// Looks at every check point of the run (every one lets events through);
// `forming` tells the formation's check points. At the formation's check
// point `cancelAt` (1 = its first; 0 never) the user clicks Cancel in the
// abort box.
class Watcher {
public:
    Watcher(std::function<bool()> forming, int cancelAt)
        : forming_(std::move(forming)), cancelAt_(cancelAt), check_([this](int) { Take(); })
    {
    }
    std::vector<Look> looks;
    bool clicked = false;
    int Forming() const
    {
        return static_cast<int>(std::count_if(looks.begin(), looks.end(), [](const Look& l) { return l.forming; }));
    }
    std::vector<int> Bars() const
    {
        std::vector<int> bars;
        for (const Look& l : looks)
            if (l.bar >= 0)
                bars.push_back(l.bar);
        return bars;
    }

private:
    void Take()
    {
        // What follows the user's Cancel is the run ending, not its formation.
        if (clicked)
            return;
        Look l;
        l.busy = CRunGuard::Instance().Busy();
        if (CPrgrsDialog* d = orvane_test::ShownProgress()) {
            l.progress = true;
            l.bar = d->m_progress->value() * 200 / d->m_progress->maximum();
        }
        l.forming = forming_();
        looks.push_back(l);
        if (l.forming && Forming() == cancelAt_)
            if (QMessageBox* box = orvane_test::ShownCalcBox()) {
                QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
                clicked = true;
            }
    }
    std::function<bool()> forming_;
    int cancelAt_;
    orvane_test::PumpAtEveryCheckPoint pump_;
    AtCheckPoints check_;
};

// The pattern's image is being formed: it has taken its image slot, and its
// window is not there yet.
bool FormingIn(CDiffView* d)
{
    return d && d->imaging.imageSlots.OpenCount() > static_cast<int>(ImageWindows(*d).size());
}

// Every formation check point with the guard held and the progress shown;
// the bar never goes back while the image is formed.
void ExpectFormedInsideTheRun(const Watcher& w, int atLeast)
{
    EXPECT_GE(w.Forming(), atLeast) << "the image was formed without the run's check points";
    for (const Look& l : w.looks) {
        if (!l.forming)
            continue;
        EXPECT_TRUE(l.busy);
        EXPECT_TRUE(l.progress);
    }
    std::vector<int> bars;
    for (const Look& l : w.looks)
        if (l.forming && l.bar >= 0)
            bars.push_back(l.bar);
    EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end())) << "the bar went back";
}

void ExpectNoRunLeft()
{
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
}

// ---- Cluster Image Calc ----

struct ClusterProgram {
    ClusterProgram()
    {
        ProgramOptions o;
        o.services.multislice = &service;
        run = std::make_unique<StartedProgram>(o);
        run->Frame().resize(1400, 900);
        run->Frame().show();
        LoadGoldCluster(*run, 64);
        // A cluster read: the menus offer Cluster Image Calc.
        run->Frame().SetClusterModeOn();
        app().imageWindowSize = 64;
        app().diffWindowSize = 128;
        app().imagingMode = 0;  // TCC
        app().tem.objAperture = 2.0;
        app().abortMode = 2;  // the box
        ReplaceClusterCalcDialogForTests([](CClstrPrcs& d) {
            d.m_sliceThickness = 2.0;
            return IDOK;
        });
    }
    ~ClusterProgram() { ReplaceClusterCalcDialogForTests({}); }
    CHavrelApp& app() { return run->app; }
    bool Choose(int id) { return ChooseFromMenuBar(*run->Frame().menuBar(), id); }
    CPrptView* Cluster(int slot) { return dynamic_cast<CPrptView*>(run->View().clusterWindows.At(slot)); }
    CDiffView* Result(int slot)
    {
        CPrptView* w = Cluster(slot);
        return w ? dynamic_cast<CDiffView*>(w->resultView.data()) : nullptr;
    }
    CClusterCalcService service;
    std::unique_ptr<StartedProgram> run;
};

TEST(ImageFormedInRun, ClusterImageCalcFormsItsTccImageInsideItsRunWithTheBarMovingOn)
{
    ClusterProgram p;
    const orvane_test::TccPairsPerBlock blocks(20);
    const NotesBefore notes;
    Watcher user([&] { return FormingIn(p.Result(0)); }, 0);
    ASSERT_TRUE(p.Choose(ID_CALC_CLUSTER_IMAGE));
    ExpectNoEndNote(notes);
    CDiffView* result = p.Result(0);
    ASSERT_NE(result, nullptr);
    CImgView* image = result->ImageView(result->imaging.lastImageSlot);
    ASSERT_NE(image, nullptr);
    ASSERT_GT(image->State()->beams.count, 20);
    EXPECT_GT(image->State()->maxIntensity, 0.0);
    EXPECT_NE(image->Panel(), nullptr);
    ExpectFormedInsideTheRun(user, 3);
    // The multislice takes the bar to where the image's pairs begin (the
    // two share the bar by their work, neither gets all of it), the image's
    // pairs on to the end; the bar never goes back in the whole run.
    const int imageStart = ClusterRunImageStart(result->record, p.app().c, 2.0);
    EXPECT_GT(imageStart, kClusterStageLeast);
    EXPECT_LT(imageStart, 200 - kClusterStageLeast);
    const std::vector<int> bars = user.Bars();
    ASSERT_FALSE(bars.empty());
    EXPECT_EQ(bars.front(), 0);
    EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end()));
    int formingFirst = -1, formingLast = -1, multisliceLast = -1;
    for (const Look& l : user.looks) {
        if (l.forming && l.bar >= 0) {
            formingFirst = formingFirst < 0 ? l.bar : formingFirst;
            formingLast = l.bar;
        }
        if (!l.forming && l.bar >= 0 && formingFirst < 0)
            multisliceLast = l.bar;
    }
    EXPECT_EQ(multisliceLast, imageStart);
    EXPECT_GE(formingFirst, imageStart);
    EXPECT_LT(formingFirst, formingLast);
    EXPECT_GE(formingLast, 190);
    ExpectNoRunLeft();
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(ImageFormedInRun, CancelWhileTheClusterImageIsFormedKeepsThePatternAndOpensNoImageWindow)
{
    ClusterProgram p;
    const orvane_test::TccPairsPerBlock blocks(20);
    const int windows = static_cast<int>(p.run->View().subWindowList().size());
    {
        const NotesBefore notes;
        Watcher user([&] { return FormingIn(p.Result(0)); }, 3);
        ASSERT_TRUE(p.Choose(ID_CALC_CLUSTER_IMAGE));
        ASSERT_TRUE(user.clicked) << "no Cancel while the image was formed";
        ExpectFormedInsideTheRun(user, 3);
        ExpectEndNote(notes, "Stopped: the cluster and result windows are kept; no image was formed.");
    }
    // The cluster window and the result window with its pattern stay; no
    // image window is opened and no image slot is taken.
    CPrptView* cluster = p.Cluster(0);
    ASSERT_NE(cluster, nullptr);
    EXPECT_GT(cluster->specimen.potentialMax, 0.0);
    CDiffView* result = p.Result(0);
    ASSERT_NE(result, nullptr);
    EXPECT_FALSE(result->record.waveRe.empty());
    EXPECT_EQ(result->imaging.imageSlots.OpenCount(), 0);
    for (int i = 0; i < ImageWindowSlots::kSlots; ++i)
        EXPECT_EQ(result->ImageView(i), nullptr) << i;
    EXPECT_EQ(static_cast<int>(p.run->View().subWindowList().size()), windows + 2);
    for (float t : p.app().clusterTilt)
        EXPECT_EQ(t, 0.0f);
    ExpectNoRunLeft();
    EXPECT_TRUE(Messages().Texts().empty());

    // "Image" of the kept pattern afterwards forms the whole image.
    p.app().ActivateView(result);
    {
        const NotesBefore notes;
        Watcher nobody([&] { return FormingIn(result); }, 0);
        ASSERT_TRUE(p.Choose(ID_CALC_IMAGE));
        ExpectFormedInsideTheRun(nobody, 3);
        ExpectNoEndNote(notes);
    }
    CImgView* image = result->ImageView(result->imaging.lastImageSlot);
    ASSERT_NE(image, nullptr);
    EXPECT_GT(image->State()->maxIntensity, 0.0);
    EXPECT_EQ(result->imaging.imageSlots.OpenCount(), 1);
    ExpectNoRunLeft();
}

// Cancel in the multislice, before the pattern is whole: no window opens,
// and the note says that nothing was kept.
TEST(ImageFormedInRun, CancelInTheClusterMultisliceOpensNoWindowAndSaysSo)
{
    ClusterProgram p;
    const int windows = static_cast<int>(p.run->View().subWindowList().size());
    const NotesBefore notes;
    {
        Watcher user([&] { return p.Result(0) == nullptr && orvane_test::ShownProgress() != nullptr; }, 3);
        ASSERT_TRUE(p.Choose(ID_CALC_CLUSTER_IMAGE));
        ASSERT_TRUE(user.clicked) << "no Cancel in the multislice";
    }
    EXPECT_EQ(p.Cluster(0), nullptr);
    EXPECT_EQ(static_cast<int>(p.run->View().subWindowList().size()), windows);
    ExpectNoRunLeft();
    ExpectEndNote(notes, "Stopped: nothing was kept; no window was opened.");
    EXPECT_TRUE(Messages().Texts().empty());
}

// ---- The crystal road: Crystal Image Calc, "Image" and n-Images ----

struct RoadProgram : CrystalRoadProgram {
    RoadProgram() : CrystalRoadProgram(1400, 900, 64)
    {
        app.imagingMode = 0;  // TCC
        app.tem.objAperture = 2.0;
        app.abortMode = 2;
    }
    bool Choose(int id) { return ChooseFromMenuBar(*run.Frame().menuBar(), id); }
    // The road's pattern once the road has made its image.
    CDiffView* Pattern()
    {
        CImgView* img = Image();
        return img ? img->DiffView() : nullptr;
    }
};

// Crystal Image Calc forms its image after the multislice, inside the
// command's run; stopped there, the pattern stays and no image window opens.
TEST(ImageFormedInRun, CrystalImageCalcFormsItsImageInsideItsRunAndAStopThereKeepsThePattern)
{
    RoadProgram p;
    const orvane_test::TccPairsPerBlock blocks(20);
    auto pattern = [&]() -> CDiffView* {
        for (QMdiSubWindow* sub : p.run.View().subWindowList())
            if (auto* d = dynamic_cast<CDiffView*>(sub->widget()))
                return d;
        return nullptr;
    };
    auto forming = [&] { return FormingIn(pattern()); };
    {
        const NotesBefore notes;
        Watcher user(forming, 3);
        ASSERT_TRUE(p.Choose(ID_CALC_CRYSTAL_IMAGE));
        ASSERT_TRUE(user.clicked) << "no Cancel while the image was formed";
        ExpectFormedInsideTheRun(user, 3);
        ExpectEndNote(notes, "Stopped: the pattern is kept; no image was formed.");
    }
    CDiffView* diff = pattern();
    ASSERT_NE(diff, nullptr);
    EXPECT_FALSE(diff->record.waveRe.empty());
    EXPECT_EQ(p.Image(), nullptr);
    EXPECT_EQ(diff->imaging.imageSlots.OpenCount(), 0);
    ExpectNoRunLeft();
    EXPECT_TRUE(Messages().Texts().empty());
}

// "Image" from the pattern's right-click menu: a run of its own with the
// progress dialog; Cancel leaves the earlier image windows as they were and
// opens none.
TEST(ImageFormedInRun, ImageFromThePatternsMenuIsARunAndCancelOpensNoWindow)
{
    RoadProgram p;
    p.app.imagingMode = 1;  // the road's image by |Wave|2
    ASSERT_NE(p.Road(), nullptr);
    p.app.imagingMode = 0;
    CDiffView* diff = p.Pattern();
    ASSERT_NE(diff, nullptr);
    CImgView* first = diff->ImageView(diff->imaging.lastImageSlot);
    ASSERT_NE(first, nullptr);
    const std::vector<float> firstImage = first->State()->waveRe;
    const int lastSlot = diff->imaging.lastImageSlot;
    const orvane_test::TccPairsPerBlock blocks(20);
    {
        const NotesBefore notes;
        Watcher user([&] { return FormingIn(diff); }, 3);
        EXPECT_TRUE(ChooseFromContextMenu(*diff, QPoint(20, 20), {"Calc", "Image"}).found);
        ASSERT_TRUE(user.clicked) << "no Cancel while the image was formed";
        ExpectFormedInsideTheRun(user, 3);
        ExpectEndNote(notes, "Stopped: the pattern is kept; no image was formed.");
    }
    EXPECT_EQ(ImageWindows(*diff).size(), 1u);
    EXPECT_EQ(diff->imaging.imageSlots.OpenCount(), 1);
    EXPECT_EQ(diff->imaging.lastImageSlot, lastSlot);
    EXPECT_EQ(first->State()->waveRe, firstImage);
    ExpectNoRunLeft();
    {
        const NotesBefore notes;
        Watcher nobody([&] { return FormingIn(diff); }, 0);
        EXPECT_TRUE(ChooseFromContextMenu(*diff, QPoint(20, 20), {"Calc", "Image"}).found);
        ExpectFormedInsideTheRun(nobody, 3);
        ExpectNoEndNote(notes);
    }
    EXPECT_EQ(ImageWindows(*diff).size(), 2u);
    ExpectNoRunLeft();
}

// Every n-Images frame is formed inside the series' run, its pairs moving
// the bar over the frame's share; Cancel inside a frame keeps the whole
// frames and opens no window for the one cut short.
TEST(ImageFormedInRun, NImagesFormsEveryFrameInsideTheSeriesAndCancelInAFrameKeepsTheWholeOnes)
{
    RoadProgram p;
    p.app.imagingMode = 1;  // the road's image by |Wave|2
    ASSERT_NE(p.Road(), nullptr);
    p.app.imagingMode = 0;
    CDiffView* diff = p.Pattern();
    ASSERT_NE(diff, nullptr);
    const int before = diff->imaging.imageSlots.OpenCount();
    const orvane_test::TccPairsPerBlock blocks(20);
    p.AnswerNImages(0.0, 300.0, 100.0, 64);  // 4 frames
    // Inside the second frame: the first frame's window is there, the
    // second's slot taken.
    auto inSecond = [&] { return FormingIn(diff) && static_cast<int>(ImageWindows(*diff).size()) == before + 1; };
    {
        const NotesBefore notes;
        Watcher user(inSecond, 100);
        p.app.ActivateView(diff);
        ASSERT_TRUE(p.Choose(ID_CALC_N_IMAGES));
        ASSERT_TRUE(user.clicked) << "no Cancel while the second frame was formed";
        // The first frame is whole and kept.
        ExpectEndNote(notes, "Stopped: 1 of 4 images formed and kept.");
        ExpectFormedInsideTheRun(user, 100);
        // The whole series' bar never goes back; at the Cancel it stood
        // inside the second frame's share (50..100 of 200), past its start.
        const std::vector<int> bars = user.Bars();
        EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end()));
        ASSERT_FALSE(bars.empty());
        EXPECT_GT(bars.back(), 50);
        EXPECT_LT(bars.back(), 100);
    }
    EXPECT_EQ(diff->imaging.imageSlots.OpenCount(), before + 1);
    const std::vector<QPointer<CImgView>> shown = ImageWindows(*diff);
    ASSERT_EQ(static_cast<int>(shown.size()), before + 1);
    for (const QPointer<CImgView>& w : shown) {
        ASSERT_TRUE(w);
        EXPECT_GT(w->State()->maxIntensity, 0.0);
    }
    ExpectNoRunLeft();

    // Let go on, the series forms every frame inside its run.
    {
        const NotesBefore notes;
        Watcher nobody([&] { return FormingIn(diff); }, 0);
        p.app.ActivateView(diff);
        ASSERT_TRUE(p.Choose(ID_CALC_N_IMAGES));
        ExpectFormedInsideTheRun(nobody, 4 * 3);
        ExpectNoEndNote(notes);
    }
    EXPECT_EQ(diff->imaging.imageSlots.OpenCount(), before + 1 + 4);
    ExpectNoRunLeft();
}

} // namespace
