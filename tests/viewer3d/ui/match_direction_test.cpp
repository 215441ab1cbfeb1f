// The direction an image match hands to the 3-D view: the UVW texts are set
// and the view is drawn along them; the double-click's form first quits an
// open New Cluster dialog.
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "havrel/viewer3d/ui/crystalviewdlg.h"
#include "havrel/viewer3d/ui/crystalviewer.h"
#include "havrel/viewer3d/ui/viewer3dservice.h"
#include "recording_message_sink.h"
#include "tests/core/ui/program_fixture.h"

namespace {

struct MatchViewer {
    CViewer3dService service;
    StartedProgram run{Options(service)};
    static ProgramOptions Options(CViewer3dService& s)
    {
        ProgramOptions o;
        o.services.viewer3d = &s;
        return o;
    }
    MatchViewer()
    {
        // Quit writes into the structure file: work on a copy.
        CHavrelApp& app = run.app;
        std::filesystem::copy_file(std::filesystem::path(app.crystalFolder) / app.currentFile,
                                   run.dir.path() / app.currentFile);
        app.crystalFolder = run.dir.path().string() + "/";
    }
    CrystalViewer* Viewer() { return run.View().GetCrystalView(); }
    CCrystalViewDlg* Dialog() { return dynamic_cast<CCrystalViewer*>(Viewer())->Dialog(); }
    QString Text(int id) { return Dialog()->Field(id)->text(); }
};

} // namespace

TEST(MatchDirectionInViewer, SetsTheUvwTextsAndDrawsAlongThem)
{
    MatchViewer v;
    // No window: nothing happens.
    v.Viewer()->ShowViewDirection("1.0000", "0.0000", "0.0000", false);
    EXPECT_EQ(v.Dialog(), nullptr);
    v.run.View().OnCrystal3DView();
    ASSERT_NE(v.Dialog(), nullptr);
    v.Viewer()->ShowViewDirection("1.0000", "1.0000", "1.0000", false);
    EXPECT_EQ(v.Text(IDC_V3D_U), "1.0000");
    EXPECT_EQ(v.Text(IDC_V3D_V), "1.0000");
    EXPECT_EQ(v.Text(IDC_V3D_W), "1.0000");
    // [1 1 1] of the cubic cell: tilt 54.74 degrees towards azimuth 225.
    EXPECT_EQ(v.Text(IDC_V3D_AMP), "54.74");
    EXPECT_EQ(v.Text(IDC_V3D_DIR), "225.00");
    if (const char* dir = std::getenv("ORVANE_SHOT_DIR")) {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        v.Dialog()->grab().save(QString("%1/match_direction_3d.png").arg(dir));
    }

    // The double-click's form quits an open New Cluster dialog first.
    v.Dialog()->Button(IDC_V3D_CLUSTER_SAVE)->click();
    ASSERT_NE(v.Viewer()->NewClusterWindow(), nullptr);
    v.Viewer()->ShowViewDirection("0.0000", "0.0000", "1.0000", true);
    EXPECT_EQ(v.Viewer()->NewClusterWindow(), nullptr);
    EXPECT_EQ(v.Text(IDC_V3D_W), "1.0000");
    EXPECT_EQ(v.Text(IDC_V3D_AMP), "0.00");
}
