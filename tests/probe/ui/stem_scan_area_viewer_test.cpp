// The STEM panel's scan area on the main view's 3-D crystal view: shown when
// the panel opens, taken off when "Show scan area on 3D crystal viewer" is
// cleared, shown again when the viewer opens while the panel is open.
#include <QAbstractButton>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/probe/ui/stemdlg.h"
#include "tests/core/ui/program_fixture.h"

namespace {

// A 3-D view that records what the panel tells it.
class RecordingViewer final : public CrystalViewer {
public:
    void SeedNewClusterDialog() override {}
    void OnCrystal3DView() override {}
    QWidget* ViewerWindow() const override { return nullptr; }
    QWidget* NewClusterWindow() const override { return nullptr; }
    void ShowScanArea(double left, double top, double width, double height) override
    {
        shown.push_back({left, top, width, height});
    }
    void HideScanArea() override { ++hidden; }
    std::vector<std::vector<double>> shown;
    int hidden = 0;
};

class RecordingViewerService final : public Viewer3dService {
public:
    std::unique_ptr<CrystalViewer> NewCrystalViewer(CHavrelView&) override
    {
        auto v = std::make_unique<RecordingViewer>();
        viewer = v.get();
        return v;
    }
    RecordingViewer* viewer = nullptr;
};

} // namespace

TEST(StemScanAreaOnViewer, ShownWhenThePanelOpensAndTakenOffByItsCheck)
{
    CProbeService probe;
    RecordingViewerService viewers;
    ProgramOptions o;
    o.services.probe = &probe;
    o.services.viewer3d = &viewers;
    StartedProgram run(o);
    ASSERT_NE(viewers.viewer, nullptr);
    run.View().unitX = 8.0;
    run.View().unitY = 6.0;
    run.View().OnProbeFormingStem();
    auto* view = dynamic_cast<CBeamDiaView*>(run.View().beamView.data());
    ASSERT_NE(view, nullptr);
    CSTEMdlg* dlg = view->StemDialog();
    ASSERT_TRUE(dlg && dlg->HasWindow());
    RecordingViewer& v = *viewers.viewer;
    ASSERT_FALSE(v.shown.empty());
    const std::vector<double> expected = {-4.0, -3.0, 8.0, 6.0};
    EXPECT_EQ(v.shown.back(), expected);
    // Clearing the check takes the box off the view.
    const size_t before = v.shown.size();
    dlg->Control(CSTEMdlg::IDC_SHOW_SCAN_AREA)->click();
    EXPECT_EQ(v.hidden, 1);
    EXPECT_EQ(v.shown.size(), before);
    // Set again, it is shown again.
    dlg->Control(CSTEMdlg::IDC_SHOW_SCAN_AREA)->click();
    EXPECT_EQ(v.shown.size(), before + 1);
    // The viewer opening while the panel is open asks for it once more.
    view->ShowScanAreaInViewer();
    EXPECT_EQ(v.shown.size(), before + 2);
}
