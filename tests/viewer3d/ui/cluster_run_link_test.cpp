// Cluster Image Calc with the 3-D crystal view open: the view hands the run
// its atoms in depth order, the result keeps them with the per-slice counts,
// and paging the image window through the slices hides in the view every
// atom below the shown slice.
#include <QLineEdit>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "havrel/imaging/ui/clustercalcservice.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/clstrprcs.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "havrel/viewer3d/crystal_view_model.h"
#include "havrel/viewer3d/ui/crystalviewdlg.h"
#include "havrel/viewer3d/ui/crystalviewer.h"
#include "havrel/viewer3d/ui/viewer3dservice.h"
#include "recording_message_sink.h"
#include "tests/core/ui/gold_cluster.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/viewer3d/ui/shown_atoms.h"

namespace {

struct Program {
    Program()
    {
        ProgramOptions o;
        o.services.multislice = &cluster;
        o.services.viewer3d = &viewers;
        run = std::make_unique<StartedProgram>(o);
        LoadGoldCluster(*run, 64);
    }
    ~Program() { ReplaceClusterCalcDialogForTests({}); }
    CHavrelApp& app() { return run->app; }
    CCrystalViewer& Viewer() { return *dynamic_cast<CCrystalViewer*>(run->View().GetCrystalView()); }
    int Shown() { return ShownAtoms(Viewer()); }
    CClusterCalcService cluster;
    CViewer3dService viewers;
    std::unique_ptr<StartedProgram> run;
};

} // namespace

TEST(ClusterRunWithViewer, DepthOrderReachesTheResultAndSlicesHideAtoms)
{
    Program p;
    p.run->View().OnCrystal3DView();
    ASSERT_NE(p.Viewer().Dialog(), nullptr);
    ASSERT_EQ(p.Viewer().Model().DrawCount(), 27); // a cluster: no boundary images
    // A tilted view is turned back to [0 0 1] for the run.
    p.Viewer().Dialog()->Field(IDC_V3D_AMP)->setText("25");
    p.Viewer().Dialog()->OnOK();
    ReplaceClusterCalcDialogForTests([](CClstrPrcs& d) {
        d.m_sliceThickness = 2.88;
        return IDOK;
    });
    ASSERT_TRUE(p.run->Frame().Dispatch(ID_CALC_CLUSTER_IMAGE));
    EXPECT_EQ(p.Viewer().Dialog()->Field(IDC_V3D_AMP)->text(), "0.00");
    EXPECT_EQ(p.Viewer().Dialog()->Field(IDC_V3D_W)->text(), "1");
    // The main view's lists are freed after the run; the result keeps them.
    EXPECT_TRUE(p.run->View().DepthOrderLists[0].empty());
    auto* clusterWindow = dynamic_cast<CPrptView*>(p.run->View().clusterWindows.At(0));
    ASSERT_NE(clusterWindow, nullptr);
    auto* result = dynamic_cast<CDiffView*>(clusterWindow->resultView.data());
    ASSERT_NE(result, nullptr);
    const DiffractionRecord& d = result->record;
    ASSERT_EQ(d.sliceIndexA.size(), 28u);
    ASSERT_EQ(d.sliceIndexB.size(), 28u);
    // Deepest first: the nine atoms of the top layer (z = 5.76 A, file
    // positions 18 to 26) lead the list.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(d.sliceIndexB[static_cast<size_t>(i)], 0);
        EXPECT_GE(d.sliceIndexA[static_cast<size_t>(i)], 18) << i;
    }
    ASSERT_GE(d.sliceWaveCount, 2);
    ASSERT_GE(d.sliceIndexC.size(), 2u);
    EXPECT_EQ(d.sliceIndexC[static_cast<size_t>(d.sliceWaveCount - 1)], 27);

    // Paging the image window back one slice hides the atoms beyond it.
    CImgView* image = result->ImageView(result->imaging.lastImageSlot);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->Panel(), nullptr);
    EXPECT_EQ(p.Shown(), 27);
    const int last = d.sliceIndex;
    image->Panel()->Step_Thickness_Down();
    ASSERT_EQ(d.sliceIndex, last - 1);
    const int expected = d.sliceIndexC[static_cast<size_t>(d.sliceIndex - 1)];
    EXPECT_LT(expected, 27);
    EXPECT_EQ(p.Shown(), expected);
    int drawnShown = 0;
    for (const AtomDrawRecord& r : p.Viewer().Model().m_draw)
        drawnShown += r.flag == 0;
    EXPECT_EQ(drawnShown, expected);
    // Another structure's result does not touch the view.
    p.app().currentFile = "other.txt";
    image->Panel()->Step_Thickness_Up();
    EXPECT_EQ(p.Shown(), expected);
    p.app().currentFile = "gold.xyz";

    // Quit writes Mag and Size into the structure file; the coordinate file
    // still reads as before.
    p.Viewer().Dialog()->OnCancel();
    double ux = 0.0, uy = 0.0;
    EXPECT_EQ(p.app().ReadXyzFile((p.run->dir / "gold.xyz").string(), ux, uy), 1);
    EXPECT_EQ(p.app().elementCount, 1);
    EXPECT_EQ(p.app().elements[0].siteCount, 27);
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
}
