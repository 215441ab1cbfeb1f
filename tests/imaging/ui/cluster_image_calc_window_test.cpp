// Cluster Image Calc from the main menu: the dialog's values reach the run,
// Quit changes nothing, and a run of an .xyz cluster opens the cluster window
// over its result window with the pattern drawn, in the view's first free
// cluster slot.

#include <QImage>
#include <QMdiSubWindow>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "havrel/imaging/ui/clustercalcservice.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/clstrprcs.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "havrel/core/crystal_model.h"
#include "recording_message_sink.h"
#include "machine_memory.h"
#include "run_window_sink.h"
#include "tests/core/ui/gold_cluster.h"
#include "tests/core/ui/program_fixture.h"

using orvane_test::Messages;

namespace {

struct Program {
    explicit Program(int grid = 128)
    {
        ProgramOptions o;
        o.services.multislice = &service;
        run = std::make_unique<StartedProgram>(o);
        run->Frame().resize(1400, 900);
        run->Frame().show();
        LoadGoldCluster(*run, grid);
    }
    ~Program() { ReplaceClusterCalcDialogForTests({}); }
    CHavrelApp& app() { return run->app; }
    void Shot(const char* name)
    {
        if (const char* dir = std::getenv("ORVANE_SHOT_DIR"))
            run->Frame().grab().save(QString("%1/%2.png").arg(dir, name));
    }
    CClusterCalcService service;
    std::unique_ptr<StartedProgram> run;
};

TEST(ClusterImageCalcWindows, QuitChangesNothing)
{
    Program p;
    p.run->View().currentClusterWindow = 5;
    double shown = 0.0;
    ReplaceClusterCalcDialogForTests([&](CClstrPrcs& d) {
        shown = d.m_sliceThickness;
        return IDCANCEL;
    });
    p.app().sliceDz = 3.5;
    ASSERT_TRUE(p.run->Frame().Dispatch(ID_CALC_CLUSTER_IMAGE));
    EXPECT_EQ(shown, 3.5);
    EXPECT_EQ(p.run->View().currentClusterWindow, -1);
    EXPECT_EQ(p.run->View().clusterWindows.OpenCount(), 0);
    EXPECT_EQ(p.app().sliceDz, 3.5);
}

TEST(ClusterImageCalcWindows, RunOpensClusterAndResultWindows)
{
    Program p(std::getenv("ORVANE_SHOT_DIR") ? 512 : 128);
    ReplaceClusterCalcDialogForTests([](CClstrPrcs& d) {
        d.m_sliceThickness = 2.0;
        d.m_tiltAmplitude = 5.0;
        d.m_tiltDirection = 30.0;
        return IDOK;
    });
    // Cluster orientation values a New Cluster run left behind.
    p.app().clusterTilt[0] = 12.0f;
    p.app().clusterTilt[1] = 45.0f;
    p.app().clusterTilt[2] = 7.0f;
    ASSERT_TRUE(p.run->Frame().Dispatch(ID_CALC_CLUSTER_IMAGE));
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(p.app().sliceDz, 2.0);
    for (float t : p.app().clusterTilt)
        EXPECT_EQ(t, 0.0f);
    auto* cluster = dynamic_cast<CPrptView*>(p.run->View().clusterWindows.At(0));
    ASSERT_NE(cluster, nullptr);
    EXPECT_EQ(p.run->View().currentClusterWindow, 0);
    EXPECT_EQ(cluster->windowTitle().toStdString(), "Cluster" + cluster->specimen.name);
    EXPECT_GT(cluster->specimen.potentialMax, 0.0);
    auto* result = dynamic_cast<CDiffView*>(cluster->resultView.data());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->windowTitle().toStdString(), result->record.caption);
    EXPECT_NE(result->record.caption.find("Cluster: "), std::string::npos);
    // The cluster window lies over its result window, a caption lower and
    // to the right, so that both captions show.
    auto* cf = qobject_cast<QMdiSubWindow*>(cluster->parentWidget());
    auto* rf = qobject_cast<QMdiSubWindow*>(result->parentWidget());
    ASSERT_TRUE(cf && rf);
    EXPECT_EQ(cf->pos(), rf->pos() + QPoint(24, 24));
    // The pattern is drawn: its brightest pixel is not black.
    const CDIB& pic = result->Picture();
    ASSERT_EQ(pic.Width(), p.app().diffWindowSize);
    int brightest = 0;
    for (int y = 0; y < pic.Height(); ++y)
        for (int x = 0; x < pic.Width(); ++x)
            brightest = std::max<int>(brightest, pic.GetBits()[static_cast<std::size_t>(y) * pic.Stride() + x]);
    EXPECT_GT(brightest, 100);
    // The first image in its own window over the result window, the
    // Image Control panel open.
    CImgView* image = result->ImageView(result->imaging.lastImageSlot);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->State(), nullptr);
    EXPECT_GT(image->State()->maxIntensity, 0.0);
    EXPECT_NE(image->Panel(), nullptr);
    auto* imf = qobject_cast<QMdiSubWindow*>(image->parentWidget());
    ASSERT_NE(imf, nullptr);
    // Over the result window, down the diagonal from it, where it leaves
    // the captions of the windows before it in sight.
    EXPECT_GT(imf->x(), rf->x());
    EXPECT_GT(imf->y(), rf->y());
    for (const QMdiSubWindow* other : {rf, cf})
        EXPECT_FALSE(imf->geometry().intersects(QRect(other->pos(), QSize(other->width(), other->contentsMargins().top()))))
            << "a caption under the image window";
    // The image window is the active window once the run is over.
    EXPECT_EQ(p.run->Active(), image);
    p.Shot("cluster_image_calc");
    if (std::getenv("ORVANE_SHOT_DIR")) {
        // The three windows side by side for a look.
        cf->move(rf->pos() + QPoint(rf->width() + 10, 0));
        imf->move(rf->pos() + QPoint(0, rf->height() + 10));
        p.Shot("cluster_image_calc_side_by_side");
        cf->move(rf->pos());
    }
    // A second run takes the next slot.
    ASSERT_TRUE(p.run->Frame().Dispatch(ID_CALC_CLUSTER_IMAGE));
    EXPECT_NE(p.run->View().clusterWindows.At(1), nullptr);
}

TEST(ClusterImageCalcWindows, SeriesReusesItsWindows)
{
    Program p;
    p.app().sliceDz = 2.0;
    p.service.CalcClusterImageSeries(p.run->View());
    auto* cluster = dynamic_cast<CPrptView*>(p.run->View().clusterWindows.At(0));
    ASSERT_NE(cluster, nullptr);
    auto* result = dynamic_cast<CDiffView*>(cluster->resultView.data());
    ASSERT_NE(result, nullptr);
    CImgView* image = result->ImageView(result->imaging.lastImageSlot);
    ASSERT_NE(image, nullptr);
    // Silent: no Image Control panel shown.
    EXPECT_TRUE(!image->Panel() || !image->Panel()->isVisible());
    const double df0 = image->State()->optics.aberr.df;
    // The next member: the same cluster 2 A lower.
    for (int e = 0; e < p.app().elementCount; ++e)
        for (int i = 0; i < p.app().elements[e].siteCount; ++i)
            p.app().elements[e].sites[i].z -= static_cast<float>(2.0 / p.app().c);
    p.service.CalcClusterImageSeries(p.run->View());
    EXPECT_EQ(p.run->View().clusterWindows.OpenCount(), 1);
    EXPECT_EQ(cluster->resultView.data(), result);
    EXPECT_EQ(result->ImageView(result->imaging.lastImageSlot), image);
    EXPECT_NEAR(image->State()->optics.aberr.df, df0 - 2.0, 1e-3);
}

// A site of the cluster whose name the tables do not know is told of (by
// the lookup, once) before the run shows its progress dialog or its abort
// box; nothing is computed, no window is made, and the cluster orientation
// a New Cluster run left does not stay.
TEST(ClusterImageCalcWindows, AnUnknownElementIsToldBeforeTheRunShowsItsProgress)
{
    Program p;
    p.app().abortMode = 2;
    ReplaceClusterCalcDialogForTests([](CClstrPrcs& d) {
        d.m_sliceThickness = 2.0;
        return IDOK;
    });
    ASSERT_GT(p.app().elementCount, 0);
    SetElementName(p.app().elements[0], "Qq");
    p.app().clusterTilt[0] = 12.0f;
    const int windows = static_cast<int>(p.run->View().subWindowList().size());
    {
        orvane_test::RunWindowSink sink;
        ASSERT_TRUE(p.run->Frame().Dispatch(ID_CALC_CLUSTER_IMAGE));
        const std::vector<orvane_test::MessageWithRunWindows> told{{"Undefined atomic element!!"}};
        EXPECT_EQ(sink.shown, told);
    }
    EXPECT_EQ(p.run->View().clusterWindows.OpenCount(), 0);
    EXPECT_EQ(static_cast<int>(p.run->View().subWindowList().size()), windows);
    EXPECT_EQ(p.app().clusterTilt[0], 0.0f);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
}

// The memory of a Cluster Image Calc at thin slices is known before the run:
// slices that the machine cannot hold, with the margin it keeps for the
// rest of the machine, are refused once, before the progress dialog and the
// abort box show; nothing is computed and no window is made.
TEST(ClusterImageCalcWindows, SlicesThatDoNotFitAreRefusedOnceBeforeTheProgressShows)
{
    Program p;
    p.app().abortMode = 2;
    ReplaceClusterCalcDialogForTests([](CClstrPrcs& d) {
        d.m_sliceThickness = 0.1;
        return IDOK;
    });
    const int windows = static_cast<int>(p.run->View().subWindowList().size());
    // Room for 24 grids of 128 x 128 floats: the slices of a cluster many
    // angstroms thick at 0.1 A are hundreds of grids.
    orvane_test::MachineMemory memory(8 * orvane_test::kGiB, 24 * 128 * 128 * 4);
    {
        orvane_test::RunWindowSink sink;
        ASSERT_TRUE(p.run->Frame().Dispatch(ID_CALC_CLUSTER_IMAGE));
        const std::vector<orvane_test::MessageWithRunWindows> told{{"GPU memory over flow!!"}};
        EXPECT_EQ(sink.shown, told);
    }
    EXPECT_EQ(p.run->View().clusterWindows.OpenCount(), 0);
    EXPECT_EQ(static_cast<int>(p.run->View().subWindowList().size()), windows);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
}

// A member of a New Cluster series is refused the same way, once, before
// the series' abort box shows: the series ends with no window made.
TEST(ClusterImageCalcWindows, ASeriesMemberThatDoesNotFitIsRefusedOnce)
{
    Program p;
    p.app().sliceDz = 0.1;
    orvane_test::MachineMemory memory(8 * orvane_test::kGiB, 24 * 128 * 128 * 4);
    {
        orvane_test::RunWindowSink sink;
        p.service.CalcClusterImageSeries(p.run->View());
        const std::vector<orvane_test::MessageWithRunWindows> told{{"GPU memory over flow!!"}};
        EXPECT_EQ(sink.shown, told);
    }
    EXPECT_EQ(p.run->View().clusterWindows.OpenCount(), 0);
}

// Room for the run but not for its per-slice copies beside it: told before
// the progress shows, and the run goes on without them.
TEST(ClusterImageCalcWindows, CopiesThatDoNotFitBesideTheRunAreToldAndTheRunGoesOn)
{
    Program p;
    p.app().abortMode = 2;
    ReplaceClusterCalcDialogForTests([](CClstrPrcs& d) {
        d.m_sliceThickness = 0.1;
        return IDOK;
    });
    // With room enough, one copy of the wave per slice.
    ASSERT_TRUE(p.run->Frame().Dispatch(ID_CALC_CLUSTER_IMAGE));
    auto* first = dynamic_cast<CPrptView*>(p.run->View().clusterWindows.At(0));
    ASSERT_NE(first, nullptr);
    auto* firstResult = dynamic_cast<CDiffView*>(first->resultView.data());
    ASSERT_NE(firstResult, nullptr);
    const long long slices = firstResult->record.sliceWaveCount;
    ASSERT_GT(slices, 20);
    // The run holds its slices (real and imaginary parts) and a few grids;
    // the copies would add two grids per slice.
    const long long grid = 128 * 128 * 4;
    orvane_test::MachineMemory memory(8 * orvane_test::kGiB, (2 * slices + 24) * grid);
    {
        orvane_test::RunWindowSink sink;
        ASSERT_TRUE(p.run->Frame().Dispatch(ID_CALC_CLUSTER_IMAGE));
        const std::vector<orvane_test::MessageWithRunWindows> told{
            {"Not enough Momory to store Diffs of thickness variation."}};
        EXPECT_EQ(sink.shown, told);
    }
    auto* second = dynamic_cast<CPrptView*>(p.run->View().clusterWindows.At(1));
    ASSERT_NE(second, nullptr);
    auto* result = dynamic_cast<CDiffView*>(second->resultView.data());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->record.sliceWaveCount, -1);
    EXPECT_TRUE(result->record.sliceWaveRe.empty());
    EXPECT_GT(second->specimen.potentialMax, 0.0);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
}

} // namespace
