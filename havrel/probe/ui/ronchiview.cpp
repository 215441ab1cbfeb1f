#include "havrel/probe/ui/ronchiview.h"

#include <QFileDialog>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPen>
#include <QStringList>

#include "havrel/core/leading_number.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/replaceable.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/probe/ronchigram_host.h"
#include "havrel/probe/ui/dlgronchi.h"
#include "havrel/res/command_ids.h"

namespace {

std::string AskForBmpFile(QWidget* parent)
{
    return AskSaveFileName(parent, "BMP Files (*.BMP)", "BMP");
}

using BmpChooser = Replaceable<&AskForBmpFile>;

} // namespace

void SetRonchiBmpChooser(RonchiBmpChooser chooser) { BmpChooser::Install(std::move(chooser)); }

CRonchiView::CRonchiView(CHavrelView* mainView, RonchigramHost* host)
    : CResultView(WindowKind::Ronchigram, mainView, nullptr), m_beamView(host)
{
    m_ronchiPanel = std::make_unique<CDlgRonchi>(this);
    setAttribute(Qt::WA_OpaquePaintEvent);
    AddCommand(ID_EXPORT_BMP, [this] { OnExportBmp256gray(); });
}

CRonchiView::~CRonchiView()
{
    m_ronchiPanel.reset();
    if (m_beamView)
        m_beamView->RonchiWindowDestroyed();
}

int CRonchiView::ApertureRadius(float ronchiLength, float alpha, float lambda)
{
    const float product = ronchiLength * 512.0f * 4.0f * alpha;
    return static_cast<int>(static_cast<double>(product) / 1000.0 / static_cast<double>(lambda));
}

void CRonchiView::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    dc.fillRect(rect(), Qt::black);
    OnDraw(dc);
}

void CRonchiView::OnDraw(QPainter& dc)
{
    m_ronchiDib.Draw(&dc, 0, 0);
    if (!m_beamView || !m_beamView->ApShowInRonchi())
        return;
    const ProbeParameters& p = m_beamView->Parameters();
    const int cx = m_ronchiDib.Width() / 2;
    const int cy = m_ronchiDib.Height() / 2;
    const int r = ApertureRadius(p.m_ronchiLength, p.m_alpha, p.m_lambda);
    dc.save();
    dc.setPen(QPen(QColor(0, 255, 0), 1));
    dc.setBrush(Qt::NoBrush);
    dc.drawEllipse(QPoint(cx, cy), r, r);
    dc.restore();
    const double halfAngle = LeadingDouble(m_beamView->BeamPanelText(kFieldHalfAngle));
    const std::string label = StrPrintf("radius = %.2lf mrad", halfAngle);
    // The device context's own text settings: black on an opaque white
    // background, the point given being the text's top-left corner.
    dc.save();
    dc.setPen(Qt::black);
    dc.setBackground(Qt::white);
    dc.setBackgroundMode(Qt::OpaqueMode);
    const QString text = QString::fromStdString(label);
    const QFontMetrics metrics(dc.font());
    const QSize box(metrics.horizontalAdvance(text) + 2, metrics.height());
    dc.drawText(QRect(QPoint(cx - 70, cy + r), box), Qt::AlignLeft | Qt::AlignTop, text);
    dc.restore();
}

void CRonchiView::OnExportBmp256gray()
{
    const std::string path = BmpChooser::Call(this);
    if (path.empty())
        return;
    // The file is replaced as a whole: afterwards it holds exactly this image.
    if (!m_ronchiDib.Write(std::filesystem::path(path)))
        AfxMessageBox("Can't open the File....");
}

void CRonchiView::OnActivateView(bool activate, CView* activateView, CView* deactiveView)
{
    if (activate) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
            sub->raise();
        else
            raise();
    }
    CResultView::OnActivateView(activate, activateView, deactiveView);
}
