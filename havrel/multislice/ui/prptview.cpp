#include "havrel/multislice/ui/prptview.h"

#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QPainter>
#include <cmath>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/multislice/ui/cluster_diffraction_service.h"
#include "havrel/res/command_ids.h"

CPrptView::CPrptView(CHavrelView* mainView, CView* owner) : ClusterWindow(mainView, owner)
{
    setObjectName("clusterWindow");
    AddCommand(ID_CALC_DIFF_MSS, [this] { RunDiffMss(); });
    AddCommand(ID_CALC_N_DIFF_MSS, [this] { OnNDiffMss(); });
}

CPrptView::~CPrptView()
{
    // A window of this one that holds the active-view role would hand it
    // back to this window while it goes: the role goes to this window's
    // owner first.
    CHavrelView* view = MainView();
    if (view && !view->IsClosing()) {
        CMainFrame* frame = view->GetParentFrame();
        const CView* active = frame ? frame->GetActiveView() : nullptr;
        bool ours = active && active == static_cast<const CView*>(resultView.data());
        for (int i = 0; i < diffViews.Capacity() && active && !ours; ++i)
            ours = active == static_cast<const CView*>(diffViews.At(i));
        if (ours)
            view->App().ActivateView(Owner());
    }
    // The result window goes with this window (the main view deletes it
    // itself while it closes).
    if (DiffractionWindow* result = resultView.data(); result && view && !view->IsClosing()) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(result->parentWidget()))
            delete sub;
        else
            delete result;
    }
    CloseDiffractionWindows();
}

void CPrptView::RunDiffMss()
{
    if (ClusterDiffractionService* s = GetClusterDiffractionService())
        s->RunDiffMss(*this);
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
    diffViews.Release(slot);
}

void CPrptView::SetPhaseGratingTitle(double voltage)
{
    std::string kv = StrPrintf("%.6g", voltage / 1000.0);
    if (kv.find_first_of(".eEnN") == std::string::npos)
        kv += '.';
    specimen.title = "Phase Grtng: " + specimen.name + specimen.zoneLabel + " kv=" + kv;
}

void CPrptView::RenderProjectedPotential()
{
    const ClusterSpecimen& s = specimen;
    const int S = s.dispSize;
    if (S < 1 || !m_dib.Create(S, S))
        return;
    if (s.potentialShown.size() != s.GridSize() || s.GridSize() == 0 || s.sinGammaStar == 0.0 || s.dispMag <= 0.0)
        return;
    const double pi = 3.1415926535;
    const double rho = s.zone.rotation * pi / 180.0;
    const double gs = std::atan2(s.sinGammaStar, s.cosGammaStar);
    const double px = 1.0 / (s.g1.length * s.sinGammaStar) / s.nx, py = 1.0 / (s.g2.length * s.sinGammaStar) / s.ny;
    const double ax = px * s.dispMag * s.sinGammaStar, ay = py * s.dispMag * s.sinGammaStar;
    const double a = std::sin(gs - rho) / ax, b = std::cos(gs - rho) / ax, c = -std::sin(rho) / ay,
                 e = std::cos(rho) / ay;
    const double scale = s.potentialMax > 0.0 ? 255.0 / s.potentialMax : 0.0;
    auto wrap = [](long v, int n) {
        v %= n;
        return static_cast<int>(v < 0 ? v + n : v);
    };
    uint8_t* bits = m_dib.GetBits();
    for (int r = 0; r < S; ++r) {
        const int dr = r - S / 2;
        // Rows are stored bottom-up; image row r is shown r-th from the top.
        uint8_t* row = bits + static_cast<std::size_t>(S - 1 - r) * m_dib.Stride();
        for (int q = 0; q < S; ++q) {
            const int dq = q - S / 2;
            const int j = wrap(static_cast<long>(e * dr + c * dq - s.shiftY - s.ny / 2), s.ny);
            const int i = wrap(static_cast<long>(b * dr + a * dq - s.shiftX - s.nx / 2), s.nx);
            const double v = std::abs(s.potentialShown[static_cast<std::size_t>(j) * s.nx + i]);
            const int level = 255 - static_cast<int>(std::min(255.0, scale * v));
            row[q] = static_cast<uint8_t>(std::max(0, level));
        }
    }
    update();
}

void CPrptView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0x20, 0x20, 0x20));
    m_dib.Draw(&p, 0, 0);
}

void CPrptView::OnActivateView(bool activate, CView* activateView, CView* deactiveView)
{
    ClusterWindow::OnActivateView(activate, activateView, deactiveView);
    CHavrelView* view = MainView();
    if (!view || view->IsClosing())
        return;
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
    if (!MakeSpecimenFromStructureFactors(map, app, s))
        return nullptr;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = TakeStructureFactorPotential(s, app);
    QGuiApplication::restoreOverrideCursor();
    if (!ok)
        return nullptr;
    auto* w = new CPrptView(&view, owner ? owner : &view);
    w->specimen = std::move(s);
    w->SetPhaseGratingTitle(app.tem.accVoltage);
    w->RenderProjectedPotential();
    const int size = w->specimen.dispSize;
    view.ShowResultWindow(w, w->specimen.title, topLeft, QSize(size, size));
    return w;
}
