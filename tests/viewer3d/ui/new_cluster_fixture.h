#pragma once
// A program with the cluster calculation, the STEM panel and the 3-D view,
// a 27-atom gold cluster loaded, the view tilted and a cut-out made (the New
// Cluster dialog open). The model as it was before the cut-out is kept for
// the checks after the runs.
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "havrel/core/crystal_model.h"
#include "havrel/imaging/ui/clustercalcservice.h"
#include "havrel/multislice/ui/clstrprcs.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/viewer3d/crystal_view_model.h"
#include "havrel/viewer3d/ui/crystalviewdlg.h"
#include "havrel/viewer3d/ui/crystalviewer.h"
#include "havrel/viewer3d/ui/newclusterdialog.h"
#include "havrel/viewer3d/ui/viewer3dservice.h"
#include "recording_message_sink.h"
#include "tests/core/ui/gold_cluster.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/viewer3d/ui/shown_atoms.h"

namespace new_cluster_test {

struct Program {
    Program()
    {
        ProgramOptions o;
        o.services.multislice = &cluster;
        o.services.viewer3d = &viewers;
        o.services.probe = &probe;
        run = std::make_unique<StartedProgram>(o);
        LoadGoldCluster(*run, 64);
        app().imageWindowSize = 128;
        ReplaceClusterCalcDialogForTests([](CClstrPrcs& d) {
            d.m_sliceThickness = 2.88;
            return IDOK;
        });
        run->View().OnCrystal3DView();
        // A tilted view, then the cut-out (what a refusal did not make,
        // Made() tells).
        auto* viewer = dynamic_cast<CCrystalViewer*>(run->View().GetCrystalView());
        CCrystalViewDlg* view = viewer ? viewer->Dialog() : nullptr;
        if (!view)
            return;
        view->Field(IDC_V3D_AMP)->setText("20");
        view->Field(IDC_V3D_DIR)->setText("30");
        view->OnOK();
        view->Button(IDC_V3D_CLUSTER_SAVE)->click();
        if (app().elementCount < 1 || app().elements[0].siteCount < 27)
            return;
        before.elements = app().elements;
        before.a = app().a;
        before.c = app().c;
        before.cluster = app().clusterFlag;
        for (int k = 0; k < 3; ++k)
            before.zone[k] = app().zoneAxis[k];
        before.firstZ = app().elements[0].sites[26].z;
    }
    ~Program()
    {
        ReplaceClusterCalcDialogForTests({});
        SetClusterSeriesChooser({});
    }
    // Whether the 3-D view, its cut-out and the New Cluster dialog were made
    // (every test asserts it first: the accessors below need them); where
    // one is missing, what the program said.
    ::testing::AssertionResult Made() const
    {
        auto* viewer = dynamic_cast<CCrystalViewer*>(run->View().GetCrystalView());
        std::string missing;
        if (!viewer || !viewer->Dialog())
            missing = "the 3-D view";
        else if (run->app.elementCount < 1 || run->app.elements[0].siteCount < 27)
            missing = "the 27-atom gold cluster";
        else if (!viewer->Dialog()->ClusterDialog())
            missing = "the New Cluster dialog";
        else
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << missing << " was not made; the program said "
                                             << orvane_test::SaidSoFar();
    }
    CHavrelApp& app() { return run->app; }
    CCrystalViewer& Viewer() { return *dynamic_cast<CCrystalViewer*>(run->View().GetCrystalView()); }
    CNewClusterDialog& Dialog() { return *Viewer().Dialog()->ClusterDialog(); }
    void ExpectModelBack()
    {
        EXPECT_EQ(app().elements, before.elements);
        EXPECT_EQ(app().a, before.a);
        EXPECT_EQ(app().c, before.c);
        EXPECT_EQ(app().clusterFlag, before.cluster);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(app().zoneAxis[k], before.zone[k]);
        EXPECT_EQ(app().elements[0].siteCount, 27);
        EXPECT_EQ(app().elements[0].sites[26].z, before.firstZ);
        for (float t : app().clusterTilt)
            EXPECT_EQ(t, 0.0f);
    }
    // Every message since the last Messages().Clear() is a failure.
    static void ExpectNoMessages()
    {
        for (const std::string& m : orvane_test::Messages().Texts())
            ADD_FAILURE() << m;
    }
    int Shown() { return ShownAtoms(Viewer()); }
    CClusterCalcService cluster;
    CViewer3dService viewers;
    CProbeService probe;
    std::unique_ptr<StartedProgram> run;
    struct {
        Element* elements;
        double a, c;
        int cluster;
        int zone[3];
        float firstZ;
    } before{};
};

} // namespace new_cluster_test
