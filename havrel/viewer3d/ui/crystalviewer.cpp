/*
 * Links the main view to its 3-D crystal window, holding the view model and a guarded pointer to
 * the window, which is made on first request and refilled and redrawn when the crystal, the
 * structure or the cluster runs change. Most calls return at once when no window is open, because
 * the QPointer turns null once the window is deleted. Edits are pulled into model_.t with
 * UpdateData(true) before any rebuild and pushed back with UpdateData(false) afterwards. An open
 * New Cluster window is quit before each refill, so its cut-out is not left over the rebuilt
 * model.
 */
#include "havrel/viewer3d/ui/crystalviewer.h"

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/viewer3d/ui/crystalviewdlg.h"
#include "havrel/viewer3d/ui/newclusterdialog.h"

#include <chrono>
#include <thread>

CCrystalViewer::CCrystalViewer(CHavrelView& view) : view_(view) {}

CCrystalViewer::~CCrystalViewer()
{
    // The QPointer is null once the window has been deleted, so the delete happens only while it
    // still exists.
    if (dialog_)
        delete dialog_.data();
}

QWidget* CCrystalViewer::ViewerWindow() const { return dialog_.data(); }

// The New Cluster window is reached only through the viewer window, so it is null when no viewer
// is open.
QWidget* CCrystalViewer::NewClusterWindow() const { return dialog_ ? dialog_->ClusterDialog() : nullptr; }

void CCrystalViewer::BuildCrystal3DAtomList()
{
    CHavrelApp& app = view_.App();
    // The model asks the application for the parameters of each element name through this lambda.
    model_.FillFromModel(app, [&app](const std::string& name) { return app.LookUpDoyleTurnerParams(name); });
}

void CCrystalViewer::OnCrystal3DView()
{
    if (!dialog_) {
        CHavrelApp& app = view_.App();
        // Spheres are the default, and the switch below may turn them off or cancel the opening.
        model_.m_sphere = 1;
        switch (OpeningStyleFor(ModelPositionCount(app))) {
        case ViewOpenStyle::AskVeryHeavy:
            // Cancel returns before a window is made, so nothing else is set up.
            if (AfxMessageBox(kVeryHeavyJobText, MB_OKCANCEL) == IDCANCEL)
                return;
            model_.m_sphere = 0;
            break;
        case ViewOpenStyle::AskHeavy:
            if (AfxMessageBox(kHeavyJobText, MB_OKCANCEL) == IDCANCEL)
                return;
            model_.m_sphere = 0;
            break;
        case ViewOpenStyle::Circles:
            model_.m_sphere = 0;
            break;
        case ViewOpenStyle::Spheres:
            break;
        }
        // Empty application texts give the defaults "0.3" and "3".
        model_.t.mag = app.viewerMagText.empty() ? "0.3" : app.viewerMagText;
        model_.t.size = app.viewerSizeText.empty() ? "3" : app.viewerSizeText;
        // The atom list is filled before the window is constructed from model_.
        BuildCrystal3DAtomList();
        dialog_ = new CCrystalViewDlg(model_, view_, &view_);
        // Centred on the main window where that leaves the other windows'
        // captions and close boxes in sight, else the nearest place that
        // does; placed before it shows, it opens there.
        // (Before the main window shows, the toolkit centres it.)
        if (view_.window()->isVisible()) {
            // The top-left corner is set so that both centres meet: a main centre at (800,450) and
            // a 400x300 frame give (600,300).
            const QRect main = ScreenFrameOf(view_.window());
            const QSize size = FramedSizeOf(dialog_);
            PlaceFrameAlone(dialog_, main.center() - QPoint(size.width() / 2, size.height() / 2));
        }
        // The window is shown before the first Apply_And_Redraw, and then the selection labels are
        // set to their plain texts.
        dialog_->show();
        dialog_->Apply_And_Redraw();
        dialog_->Set_Select1_Label("Select 1");
        dialog_->Set_Select2_Label("Select 2");
        // An open STEM panel shows its scan area on the new view.
        if (view_.beamView)
            view_.beamView->ShowScanAreaInViewer();
    } else if (dialog_->isMinimized()) {
        CHavrelView::RestoreWithOwned(dialog_);
    }
    // The memory load is updated on every path, including when the window was already open and not
    // minimised.
    view_.ShowMemoryLoad();
}

void CCrystalViewer::PrepareCrystal3DView()
{
    if (!dialog_)
        return;
    CHavrelApp& app = view_.App();
    // The choice depends on the position count alone, and no question is asked: 7999 positions
    // give spheres (1), while 8000 give 0.
    model_.m_sphere = ModelPositionCount(app) < 8000 ? 1 : 0;
    // The old lists are freed first so that no sites from the previous model remain.
    model_.Free_Lists();
    BuildCrystal3DAtomList();
    model_.Reset_View_Settings();
    dialog_->Set_Select1_Label("Select 1");
    dialog_->Set_Select2_Label("Select 2");
    dialog_->Enable_Edit1_Button(false);
    dialog_->Enable_Edit2_Button(false);
    // An empty application text leaves the reset model text as it is.
    if (!app.viewerMagText.empty())
        model_.t.mag = app.viewerMagText;
    if (!app.viewerSizeText.empty())
        model_.t.size = app.viewerSizeText;
    dialog_->UpdateData(false);
    dialog_->Redraw();
}

void CCrystalViewer::OnCrystalEdited()
{
    if (!dialog_)
        return;
    dialog_->UpdateData(true);
    // The rotation texts are saved here because PrepareCrystal3DView resets the view, and they are
    // put back below so that the orientation typed in survives the edit.
    const std::string amp = model_.t.amp, dir = model_.t.dir, rot = model_.t.rot;
    if (CNewClusterDialog* cluster = dialog_->ClusterDialog())
        cluster->OnQuit();
    PrepareCrystal3DView();
    dialog_->Set_Rotation_Texts(amp, dir, rot);
}

void CCrystalViewer::OnStructureOpened()
{
    if (!dialog_)
        return;
    CHavrelApp& app = view_.App();
    // The texts are copied as they are, even when empty.
    model_.t.mag = app.viewerMagText;
    model_.t.size = app.viewerSizeText;
    if (CNewClusterDialog* cluster = dialog_->ClusterDialog())
        cluster->OnQuit();
    // A newly opened structure starts without the scan-area marker.
    model_.m_boxShown = 0;
    PrepareCrystal3DView();
}

void CCrystalViewer::Build_Model_Depth_List() { model_.Build_Model_Depth_List(view_.App()); }

void CCrystalViewer::Store_Depth_Order_In_View() { model_.Store_Depth_Order(view_.DepthOrderLists); }

void CCrystalViewer::Mark_Selected_Atoms(int count, const std::vector<int>& sites, const std::vector<int>& positions)
{
    if (!dialog_)
        return;
    // Apply_And_Redraw rebuilds the drawing, and Repaint paints it at once.
    model_.Mark_Selected_Atoms(count, sites, positions);
    dialog_->Apply_And_Redraw();
    dialog_->Repaint();
}

bool CCrystalViewer::FillDepthOrderLists()
{
    if (!dialog_)
        return false;
    // Without a cut-out the view turns back to [0 0 1].
    dialog_->UpdateData(true);
    // With a cut-out open, the current orientation is kept.
    if (!dialog_->ClusterDialog()) {
        model_.t.amp = model_.t.dir = "0.0";
        model_.t.u = "0";
        model_.t.v = "0";
        model_.t.w = "1";
        model_.t.rot = "0.0";
        dialog_->UpdateData(false);
    }
    Build_Model_Depth_List();
    Store_Depth_Order_In_View();
    return true;
}

bool CCrystalViewer::StoreDepthOrderLists()
{
    if (!dialog_)
        return false;
    dialog_->UpdateData(true);
    Build_Model_Depth_List();
    Store_Depth_Order_In_View();
    // The depth list has taken the draw records: the view as it was.
    dialog_->UpdateData(false);
    dialog_->Apply_And_Redraw();
    return true;
}

void CCrystalViewer::ClusterRunEnded()
{
    // The lists are cleared even when no window is open, because the check comes after.
    view_.DepthOrderLists[0].clear();
    view_.DepthOrderLists[1].clear();
    if (!dialog_)
        return;
    dialog_->UpdateData(false);
    dialog_->Redraw();
}

void CCrystalViewer::ShowScanArea(double left, double top, double width, double height)
{
    // The model keeps the marker even without a window, and only the redraw needs one.
    model_.Set_Scan_Area_Marker(left, top, width, height);
    model_.m_boxShown = 1;
    if (dialog_)
        dialog_->Apply_And_Redraw();
}

void CCrystalViewer::HideScanArea()
{
    model_.m_boxShown = 0;
    if (dialog_)
        dialog_->Apply_And_Redraw();
}

void CCrystalViewer::SeedNewClusterDialog()
{
    // The amorphous material starts as the application's (profile) values.
    CHavrelApp& app = view_.App();
    // These values are written to the model so that the New Cluster fields start from them, and
    // the application's tilt is zeroed.
    model_.m_newCluster.density = app.iceDensity;
    model_.m_newCluster.element = app.iceElement;
    model_.m_newCluster.bFactor = app.iceBFactor;
    model_.m_unit.typedSizes = 0;
    for (float& t : app.clusterTilt)
        t = 0.0f;
}

bool CCrystalViewer::ShownCellAB(double& a, double& b) const
{
    if (!dialog_)
        return false;
    // Without a window, the function returns false and leaves a and b untouched.
    a = model_.m_cell.a;
    b = model_.m_cell.b;
    return true;
}

bool CCrystalViewer::NewClusterEmbedding(ClusterEmbeddingValues& out)
{
    CNewClusterDialog* cluster = dialog_ ? dialog_->ClusterDialog() : nullptr;
    if (!cluster)
        return false;
    // The window's edits are brought into its fields before the copy.
    cluster->UpdateData(true);
    const NewClusterFields& f = model_.m_newCluster;
    out.lowerThickness = f.lowerThickness;
    out.upperThickness = f.upperThickness;
    out.ice = f.ice;
    out.pitch = f.pitch;
    out.density = f.density;
    out.element = f.element;
    out.bFactor = f.bFactor;
    return true;
}

void CCrystalViewer::EnableNewClusterStemButtons(int on)
{
    if (CNewClusterDialog* cluster = dialog_ ? dialog_->ClusterDialog() : nullptr) {
        cluster->EnableStemCbdButtons(on);
        // The fields are pushed back to the window after the buttons change.
        cluster->UpdateData(false);
    }
}

void CCrystalViewer::ShowViewDirection(const std::string& u, const std::string& v, const std::string& w,
                                       bool quitNewCluster)
{
    if (!dialog_)
        return;
    if (quitNewCluster) {
        if (CNewClusterDialog* cluster = dialog_->ClusterDialog()) {
            cluster->OnQuit();
            // The fixed 100 ms wait happens only when an open New Cluster window was quit.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // The direction texts are pushed into the window and drawn.
    model_.t.u = u;
    model_.t.v = v;
    model_.t.w = w;
    dialog_->UpdateData(false);
    dialog_->Redraw();
}
