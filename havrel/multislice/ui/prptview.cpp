/*
 * Implements the cluster window. It registers its menu commands and hands Diff(MSS) and
 * n-Diff(MSS) to the cluster diffraction service when one exists. It also edits the specimen's
 * tilts through the MisTilt dialog, exports its picture and lines up its diffraction windows.
 * Diffraction windows sit in the diffViews slot registry and the cluster result in resultView;
 * both are deleted here with their MDI frames, except while the main view is closing, when the
 * main view deletes them itself. OpenCrystalClusterWindow builds the specimen before it makes the
 * window, so a failed build shows nothing.
 */
#include "havrel/multislice/ui/prptview.h"

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QStringList>
#include <cmath>
#include <filesystem>
#include <vector>

#include "havrel/core/file_set.h"
#include "havrel/core/file_util.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/context_menu.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/replaceable.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/multislice/ui/cluster_diffraction_service.h"
#include "havrel/multislice/cluster_window_display.h"
#include "havrel/multislice/ui/dlgcrtilt.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/res/command_ids.h"

namespace {

std::string AskWithFileDialog(QWidget* parent, const std::string& folder)
{
    // One question about the picture and its side text, whichever exist.
    return AskSaveFileName(parent, "BMP Files (*.BMP *.bmp)", "BMP", folder, std::string(), PictureAndSideText);
}

using Chooser = Replaceable<&AskWithFileDialog>;

// The sub-window that frames a result window, or the window itself.
QWidget* OuterFrame(QWidget* w)
{
    // Positioning, stacking and deleting act on the QMdiSubWindow frame when there is one, so the
    // frame and its contents go together.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
        return sub;
    return w;
}

} // namespace

CPrptView::CPrptView(CHavrelView* mainView, CView* owner) : ClusterWindow(mainView, owner)
{
    setObjectName("clusterWindow");
    AddCommand(ID_CALC_DIFF_MSS, [this] { RunDiffMss(); });
    AddCommand(ID_CALC_N_DIFF_MSS, [this] { OnNDiffMss(); });
    AddCommand(ID_CONDITION_MIS_UVW, [this] { OnMisUvw(); });
    AddCommand(ID_EXPORT_BMP, [this] { OnExportBmp(); });
    // The TEM dialog runs from here with its voltage lock argument 1.
    AddCommand(ID_CONDITION_TEM, [this] {
        if (CHavrelView* view = MainView())
            view->RunTemConditionsDialog(1);
    });
}

CPrptView::~CPrptView()
{
    BeginTeardown();
    // A window of this one that holds the active-view role would hand it
    // back to this window while it goes: the role goes to this window's
    // owner first.
    CHavrelView* view = MainView();
    if (view && !view->IsClosing()) {
        CMainFrame* frame = view->GetParentFrame();
        const CView* active = frame ? frame->GetActiveView() : nullptr;
        bool ours = active && active == static_cast<const CView*>(resultView.data());
        // The search stops at the first match and is skipped when there is no active view.
        for (int i = 0; i < diffViews.Capacity() && active && !ours; ++i)
            ours = active == static_cast<const CView*>(diffViews.At(i));
        if (ours)
            view->App().ActivateView(Owner());
    }
    // The result window goes with this window (the main view deletes it
    // itself while it closes).
    if (DiffractionWindow* result = resultView.data(); result && view && !view->IsClosing()) {
        // Deleting the frame deletes the window it holds; QPointer reads null once the result
        // window is gone, so nothing is deleted twice.
        if (auto* sub = qobject_cast<QMdiSubWindow*>(result->parentWidget()))
            delete sub;
        else
            delete result;
    }
    // Runs even while the main view closes, so the registry is emptied before the main view
    // deletes those windows.
    CloseDiffractionWindows();
}

void CPrptView::RunDiffMss()
{
    // Without the service nothing runs and only a log line records it; the asked and n-Diff
    // variants below do the same.
    if (ClusterDiffractionService* s = GetClusterDiffractionService())
        s->RunDiffMss(*this);
    else
        LogLine("Diff(MSS): the diffraction windows are missing; nothing done");
}

void CPrptView::RunAskedDiffMss(bool keepSliceRecords)
{
    if (ClusterDiffractionService* s = GetClusterDiffractionService())
        s->RunAskedDiffMss(*this, keepSliceRecords);
    else
        LogLine("Diff(MSS): the diffraction windows are missing; nothing done");
}

void CPrptView::OnNDiffMss()
{
    if (ClusterDiffractionService* s = GetClusterDiffractionService())
        s->OnNDiffMss(*this);
    else
        LogLine("n-Diff(MSS): the diffraction windows are missing; nothing done");
}

DiffractionWindow* CPrptView::DiffractionWindowAt(int slot) const { return diffViews.At(slot); }

void CPrptView::CloseDiffractionWindows()
{
    // While the main view goes, it deletes every window itself.
    CHavrelView* view = MainView();
    const bool viewClosing = !view || view->IsClosing();
    for (int i = 0; i < diffViews.Capacity(); ++i) {
        DiffractionWindow* w = diffViews.At(i);
        // The slot is freed before any deletion, and also when the window is left to the main
        // view, so the registry never keeps a pointer to a deleted window.
        diffViews.Release(i);
        if (!w || viewClosing)
            continue;
        // The window goes with its frame in the main view.
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
            delete sub;
        else
            delete w;
    }
}

void CPrptView::DiffractionWindowClosed(int slot)
{
    // Only the slot is freed; no window is deleted here.
    diffViews.Release(slot);
}

void CPrptView::SetPhaseGratingTitle(double voltage)
{
    specimen.title = PhaseGratingTitle(specimen.name, specimen.zoneLabel, voltage);
}

void CPrptView::RenderProjectedPotential()
{
    ::RenderProjectedPotential(specimen, m_dib);
    update();
}

void CPrptView::OnMisUvw()
{
    CDlgCrtilt dlg(this);
    dlg.m_crystalTilt = specimen.crystalTiltDeg;
    dlg.m_crystalTiltAz = specimen.crystalTiltAzDeg;
    // The beam values narrow to float for the dialog and widen back when OK stores them.
    dlg.m_beamTilt = static_cast<float>(specimen.beamTiltMrad);
    dlg.m_beamTiltAz = static_cast<float>(specimen.beamTiltAzDeg);
    dlg.m_texts = MisTiltTexts(specimen);
    const QWidget* outer = OuterFrame(this);
    // Maps the frame's local top-right corner to screen coordinates: a frame 300 pixels wide maps
    // (300, 0).
    dlg.m_pos = outer->mapToGlobal(QPoint(outer->width(), 0));
    // Any result other than IDOK, a test hook's included, leaves the specimen unchanged.
    if (RunMisTiltDialog(dlg) != IDOK)
        return;
    specimen.crystalTiltDeg = dlg.m_crystalTilt;
    specimen.crystalTiltAzDeg = dlg.m_crystalTiltAz;
    specimen.beamTiltMrad = dlg.m_beamTilt;
    specimen.beamTiltAzDeg = dlg.m_beamTiltAz;
}

void CPrptView::SetExportChooser(ExportChooser chooser) { Chooser::Install(std::move(chooser)); }

void CPrptView::OnExportBmp()
{
    CHavrelView* view = MainView();
    // Without a main view the chooser starts from an empty folder, and the chosen folder is not
    // remembered.
    const std::string folder = view ? view->App().exportFolder : std::string();
    const std::string chosen = Chooser::Call(this, folder);
    if (chosen.empty())
        return;
    const std::filesystem::path path(chosen);
    // The folder is remembered even when the file then cannot be opened, so the next export starts
    // there.
    if (view)
        view->App().exportFolder = path.parent_path().string();
    // The check comes before anything is written, so an unopenable path leaves both files as they
    // were.
    if (!CanOpenForWriting(path)) {
        AfxMessageBox(CantOpenMessage("Can't open the File....", chosen));
        return;
    }
    // The picture and the text that describes it are replaced together, or
    // neither.
    const std::filesystem::path text = PotentialTextPath(path);
    // The BMP goes to the chosen path and the text to the path PotentialTextPath derives from it.
    WriteFileSet({{chosen, m_dib.ToBmpString(), "Falied to save DIB", {}, true},
                  {text.string(), PotentialText(specimen), kCantWriteFileMessage, "Can't open the File.", false}});
}

void CPrptView::AlignDiffractionWindows()
{
    CHavrelView* view = MainView();
    QWidget* self = OuterFrame(this);
    // Offsets are measured from this window's frame: offset d puts a frame d pixels right of and
    // below it, and stackUnder keeps it behind this window.
    const QPoint corner = self->pos();
    auto place = [&](QWidget* window, int d) {
        QWidget* frame = OuterFrame(window);
        const QPoint at = corner + QPoint(d, d);
        MoveSubWindowTo(frame, at);
        frame->stackUnder(self);
        return frame->pos();
    };
    ClusterDiffractionService* service = GetClusterDiffractionService();
    if (!specimen.isCluster) {
        // k counts only occupied slots: with slots 0 and 3 filled, their windows go to 10 and 20,
        // and the owner map goes to 30.
        int k = 0;
        for (int i = 0; i < diffViews.Capacity(); ++i) {
            DiffractionWindow* d = diffViews.At(i);
            if (!d)
                continue;
            const QPoint at = place(d, 10 * (k + 1));
            if (service)
                service->MoveImageWindowsAlong(*d, at);
            ++k;
        }
        // The owner is placed only when it is a structure-factor map window that is not the main
        // view itself.
        if (auto* map = dynamic_cast<FhklWindow*>(Owner()); map && view && static_cast<CView*>(map) != view)
            place(map, 10 * (k + 1));
        return;
    }
    // In cluster mode only the result window is placed, with its image windows moved along.
    if (DiffractionWindow* result = resultView.data()) {
        const QPoint at = place(result, 10);
        if (service)
            service->MoveImageWindowsAlong(*result, at);
    }
}

void CPrptView::BuildContextMenu(QMenu& menu) const
{
    auto add = [](QMenu* m, const char* text, int id) { m->addAction(text)->setData(id); };
    QMenu* condition = menu.addMenu("Condition");
    add(condition, "Mis-uvw", kMenuMisUvw);
    if (!specimen.isCluster) {
        QMenu* calc = menu.addMenu("Calc");
        add(calc, "Fhkl", kMenuFhkl);
        add(calc, "Diff(MSS)", kMenuDiffMss);
        add(calc, "n-Diff(MSS)", kMenuNDiffMss);
    }
    QMenu* exportMenu = menu.addMenu("Export");
    add(exportMenu, "Export BMP (256 gray)", kMenuExportBmp);
    add(&menu, "Align", kMenuAlign);
}

void CPrptView::RunContextCommand(int id)
{
    // Ids outside the enum do nothing.
    switch (id) {
    case kMenuMisUvw:
        OnMisUvw();
        break;
    case kMenuFhkl:
        if (CHavrelView* view = MainView())
            view->OnFhkl();
        break;
    case kMenuDiffMss:
        RunDiffMss();
        break;
    case kMenuNDiffMss:
        OnNDiffMss();
        break;
    case kMenuExportBmp:
        OnExportBmp();
        break;
    case kMenuAlign:
        AlignDiffractionWindows();
        break;
    default:
        break;
    }
}

void CPrptView::contextMenuEvent(QContextMenuEvent* event)
{
    ExecContextMenu(*this, *event, [this](QMenu& m) { BuildContextMenu(m); },
                    [this](int id) { RunContextCommand(id); });
}

void CPrptView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The dark fill covers whatever the picture, drawn at the top-left, leaves uncovered.
    p.fillRect(rect(), QColor(0x20, 0x20, 0x20));
    m_dib.Draw(&p, 0, 0);
}

void CPrptView::OnActivateView(bool activate, CView* activateView, CView* deactiveView)
{
    ClusterWindow::OnActivateView(activate, activateView, deactiveView);
    CHavrelView* view = MainView();
    if (!view || view->IsClosing())
        return;
    // Only activating a non-cluster window clears the MSS-diffraction-off state; any deactivation,
    // and any cluster window, sets it.
    if (activate && !specimen.isCluster)
        view->ClearMssDiffractionOff();
    else
        view->SetMssDiffractionOff();
    if (activate)
        raise();
}

CPrptView* OpenCrystalClusterWindow(CHavrelView& view, const StructureFactorMap& map, QPoint topLeft, CView* owner)
{
    CHavrelApp& app = view.App();
    ClusterSpecimen s;
    // Nothing is created when the specimen cannot be made.
    if (!MakeSpecimenFromStructureFactors(map, app, s))
        return nullptr;
    // The wait cursor spans only the transform and is restored before the result is checked, so a
    // failure never leaves it on.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = TakeStructureFactorPotential(s, app);
    QGuiApplication::restoreOverrideCursor();
    if (!ok)
        return nullptr;
    auto* w = new CPrptView(&view, owner ? owner : &view);
    // The specimen is moved in first because the title and the rendering both read it.
    w->specimen = std::move(s);
    w->SetPhaseGratingTitle(app.tem.accVoltage);
    w->RenderProjectedPotential();
    const int size = w->specimen.dispSize;
    // The window is shown dispSize square, matching the rendered picture.
    view.ShowResultWindow(w, w->specimen.title, topLeft, QSize(size, size));
    return w;
}
