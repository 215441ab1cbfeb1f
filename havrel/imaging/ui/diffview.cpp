#include "havrel/imaging/ui/diffview.h"

#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/imaging/image_control.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/imgview.h"

#include "havrel/core/message_sink.h"
#include "havrel/multislice/crystal_grating.h"
#include "havrel/multislice/ui/prptview.h"

CDiffView::CDiffView(CHavrelView* mainView, CPrptView* owner, DiffractionRecord r)
    : DiffractionWindow(mainView, owner), record(std::move(r)), owner_(owner)
{
    setObjectName("diffractionWindow");
}

CDiffView::~CDiffView()
{
    // Its image windows go with it (while the main view closes, it deletes
    // every window itself).
    CHavrelView* view = MainView();
    const bool viewClosing = !view || view->IsClosing();
    for (QPointer<CImgView>& w : imageViews_)
        if (w && !viewClosing) {
            QWidget* frame = qobject_cast<QMdiSubWindow*>(w->parentWidget());
            delete (frame ? frame : static_cast<QWidget*>(w.data()));
        }
    if (owner_ && record.slot >= 0 && owner_->diffViews.At(record.slot) == this)
        owner_->DiffractionWindowClosed(record.slot);
}

CPrptView* CDiffView::ClusterOwner() const { return owner_.data(); }

CImgView* CDiffView::ImageView(int slot) const
{
    return slot >= 0 && slot < ImageWindowSlots::kSlots ? imageViews_[static_cast<std::size_t>(slot)].data() : nullptr;
}

void CDiffView::Move_Image_Windows(int x, int y, CImgView* skip)
{
    QWidget* own = qobject_cast<QMdiSubWindow*>(parentWidget());
    for (QPointer<CImgView>& w : imageViews_) {
        if (!w || w.data() == skip)
            continue;
        QWidget* frame = qobject_cast<QMdiSubWindow*>(w->parentWidget());
        if (!frame)
            frame = w.data();
        frame->move(x + 10, y);
        if (own)
            frame->stackUnder(own);
        w->ImgViewRepositionImageControl();
    }
}

void CDiffView::ImageWindowClosed(int slot, CImgView* window)
{
    if (slot < 0 || slot >= ImageWindowSlots::kSlots || imageViews_[static_cast<std::size_t>(slot)] != window)
        return;
    imaging.imageSlots.MarkClosed(slot);
    imageViews_[static_cast<std::size_t>(slot)] = nullptr;
}

void CDiffView::Calc_Image_Now()
{
    CHavrelView* view = MainView();
    if (!view || record.waveRe.size() != record.GridSize() || record.GridSize() == 0)
        return;
    CHavrelApp& app = view->App();
    ImagingAppInputs inputs = ImagingAppInputs::FromSettings(app);
    inputs.imageAberrations = AppImagingCopies().imageAberrations;
    CalcImageOutcome out;
    {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        app.SelectCudaDevice();
        out = FormFirstImage(record, imaging, app, inputs, app);
        QGuiApplication::restoreOverrideCursor();
    }
    if (out.slot < 0)
        return;
    if (!out.imageValid) {
        // The failure has been reported; no picture is shown as an image.
        if (out.newWindow)
            imaging.imageSlots.MarkClosed(out.slot);
        return;
    }
    CImgView* w = ImageView(out.slot);
    if (!w) {
        w = new CImgView(view, this, out.slot);
        imageViews_[static_cast<std::size_t>(out.slot)] = w;
        const ImageWindowState* s = imaging.imageSlots.At(out.slot);
        QWidget* frame = qobject_cast<QMdiSubWindow*>(parentWidget());
        const QPoint at = (frame ? frame->pos() : pos()) + QPoint(10, 10);
        view->ShowResultWindow(w, s->title, at, QSize(s->dispSize, s->dispSize));
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
            sub->raise();
    } else {
        w->overlay = BuildOverlayTables(imaging.imageSlots.At(out.slot)->elements);
    }
    w->ImgViewUpdateTitle();
    w->RefreshPicture();
    app.ActivateView(w);
    if (out.openImageControl)
        w->Show_Image_Control();
}

void CDiffView::Draw_Pattern()
{
    const DiffractionRecord& d = record;
    const int S = d.dispSize;
    if (S < 1 || !m_dib.Create(S, S))
        return;
    if (d.intensity.size() != d.GridSize() || d.GridSize() == 0)
        return;
    double strongest = 0.0;
    for (std::size_t p = 1; p < d.intensity.size(); ++p)
        strongest = std::max(strongest, static_cast<double>(d.intensity[p]));
    const double floor = std::max(1e-12, strongest * 1e-4 * d.minIntensity);
    const double pi = 3.1415926535, rot = d.imageGeom.rotation() * pi / 180.0;
    uint8_t* bits = m_dib.GetBits();
    auto plot = [&](int x, int y, uint8_t level) {
        if (x < 0 || y < 0 || x >= S || y >= S)
            return;
        uint8_t& px = bits[static_cast<std::size_t>(S - 1 - y) * m_dib.Stride() + x];
        px = std::max(px, level);
    };
    const int hRange = std::min(d.maxH, d.nx / 2 - 1), kRange = std::min(d.maxK, d.ny / 2 - 1);
    for (int k = -kRange; k <= kRange; ++k)
        for (int h = -hRange; h <= hRange; ++h) {
            const std::size_t p = static_cast<std::size_t>((k + d.ny) % d.ny) * d.nx + (h + d.nx) % d.nx;
            const double I = d.intensity[p];
            if (!(I > floor))
                continue;
            // Oblique grid: g1 along x, g2 at gamma* from it.
            const double gx = h * d.axisX.step + k * d.axisY.step * d.cosGammaStar;
            const double gy = k * d.axisY.step * d.sinGammaStar;
            const double x = (gx * std::cos(rot) - gy * std::sin(rot)) * d.diffMag;
            const double y = (gx * std::sin(rot) + gy * std::cos(rot)) * d.diffMag;
            const double decades = std::log10(I / floor);
            const double radius = 1.0 + decades * 1.2;
            const uint8_t level = static_cast<uint8_t>(std::clamp(90.0 + decades * 40.0, 90.0, 255.0));
            const int cx = S / 2 + static_cast<int>(std::lround(x)), cy = S / 2 - static_cast<int>(std::lround(y));
            const int r = static_cast<int>(std::ceil(radius));
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx)
                    if (dx * dx + dy * dy <= radius * radius)
                        plot(cx + dx, cy + dy, level);
        }
    update();
}

void CDiffView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    m_dib.Draw(&p, 0, 0);
}

void CDiffView::OnActivateView(bool activate, CView* activateView, CView* deactiveView)
{
    DiffractionWindow::OnActivateView(activate, activateView, deactiveView);
    if (activate)
        raise();
}
