#include "havrel/imaging/ui/diffview.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "havrel/core/message_sink.h"
#include "havrel/imaging/stem_accumulation.h"
#include "havrel/multislice/crystal_grating.h"
#include "havrel/multislice/ui/prptview.h"

CDiffView::CDiffView(CHavrelView* mainView, CPrptView* owner, DiffractionRecord r)
    : DiffractionWindow(mainView, owner), record(std::move(r)), owner_(owner)
{
    setObjectName("diffractionWindow");
}

CDiffView::~CDiffView()
{
    if (owner_ && record.slot >= 0 && owner_->diffViews.At(record.slot) == this)
        owner_->DiffractionWindowClosed(record.slot);
}

void CDiffView::Calc_Image_Now() { LogLine("Image: the image formation of a diffraction window is not built yet"); }

void CDiffView::Draw_Pattern()
{
    const DiffractionRecord& d = record;
    const int S = d.dispSize;
    if (d.resultKind == 2) {
        // A CBED result: the centred pattern of the shown slice.
        if (Render_Centred_Pattern(d, d.accumIndex, S, m_dib))
            update();
        return;
    }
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
