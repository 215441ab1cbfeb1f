#include "havrel/probe/ui/ronchiview.h"

#include <QFileDialog>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPen>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "havrel/core/leading_number.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/replaceable.h"
#include "havrel/core/file_util.h"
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

QRect CRonchiView::PictureRect(int width, int height, const QSize& client)
{
    if (width < 1 || height < 1 || client.width() < 1 || client.height() < 1)
        return QRect(0, 0, std::max(width, 0), std::max(height, 0));
    const double scale = std::min(static_cast<double>(client.width()) / width,
                                  static_cast<double>(client.height()) / height);
    const int w = std::max(1, static_cast<int>(width * scale + 0.5));
    const int h = std::max(1, static_cast<int>(height * scale + 0.5));
    return QRect((client.width() - w) / 2, (client.height() - h) / 2, w, h);
}

QSize CRonchiView::sizeHint() const
{
    const QSize picture(m_ronchiDib.Width(), m_ronchiDib.Height());
    return picture.isEmpty() ? CResultView::sizeHint() : picture;
}

QSize CRonchiView::minimumSizeHint() const
{
    const int W = m_ronchiDib.Width();
    if (W < 1)
        return CResultView::minimumSizeHint();
    // The widest label the panel's half angle gives, and one of two whole
    // digits before the point.
    const QFontMetrics metrics(font());
    int text = metrics.horizontalAdvance(QStringLiteral("radius = 00.00 mrad"));
    if (m_beamView) {
        const double halfAngle = LeadingDouble(m_beamView->BeamPanelText(kFieldHalfAngle));
        text = std::max(text,
                        metrics.horizontalAdvance(QString::fromStdString(StrPrintf("radius = %.2lf mrad", halfAngle))));
    }
    const int box = text + 2;
    // On a square client of side c the label starts c (W/2 - 70) / W from
    // the left (OnDraw) and must end by c: c >= box W / (W/2 + 70).
    const int side = static_cast<int>(std::ceil(static_cast<double>(box) * W / (W / 2 + 70))) + 1;
    return QSize(side, std::max(side, metrics.height() + 2));
}

void CRonchiView::OnDraw(QPainter& dc)
{
    const int W = m_ronchiDib.Width(), H = m_ronchiDib.Height();
    const QRect pic = PictureRect(W, H, size());
    dc.save();
    dc.setRenderHint(QPainter::SmoothPixmapTransform, true);
    m_ronchiDib.DrawStretched(&dc, pic.x(), pic.y(), pic.width(), pic.height());
    dc.restore();
    if (!m_beamView || !m_beamView->ApShowInRonchi())
        return;
    const ProbeParameters& p = m_beamView->Parameters();
    // The circle and the label's corner in picture pixels, then on screen.
    const double k = W > 0 ? static_cast<double>(pic.width()) / W : 1.0;
    const int r0 = ApertureRadius(p.m_ronchiLength, p.m_alpha, p.m_lambda);
    const int cx = pic.x() + static_cast<int>(k * (W / 2) + 0.5);
    const int cy = pic.y() + static_cast<int>(k * (H / 2) + 0.5);
    const int r = static_cast<int>(k * r0 + 0.5);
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
    // Below the circle; kept inside the window when the circle reaches its
    // lower edge.
    const int y = std::max(0, std::min(cy + r, height() - box.height()));
    dc.drawText(QRect(QPoint(cx - static_cast<int>(k * 70 + 0.5), y), box), Qt::AlignLeft | Qt::AlignTop, text);
    dc.restore();
}

void CRonchiView::OnExportBmp256gray()
{
    const std::string path = BmpChooser::Call(this);
    if (path.empty())
        return;
    if (!CanOpenForWriting(path)) {
        AfxMessageBox(CantOpenMessage("Can't open the File....", path));
        return;
    }
    // The file is replaced as a whole: afterwards it holds exactly this
    // image, or, when the write fails (a full disk), the old one.
    AtomicWriteFailure failure = AtomicWriteFailure::None;
    int error = 0;
    if (!m_ronchiDib.Write(std::filesystem::path(path), &failure, &error))
        AfxMessageBox(SaveFailureMessage(failure, kCantWriteFileMessage, path, error));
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
