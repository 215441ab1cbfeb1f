#include "havrel/imaging/ui/ctfdisplay.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPolygon>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/replaceable.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/imaging/ui/ctfcontdlg.h"
#include "havrel/imaging/ui/ctfwnd.h"

namespace {

std::string AskWithFileDialog(QWidget* parent)
{
    return AskSaveFileName(parent, "txt Files (*.txt)", "txt");
}

using Chooser = Replaceable<&AskWithFileDialog>;

// The CTF window's place in the main view: (10, 10)-(610, 410).
const QRect kCtfWindowRect(10, 10, 600, 400);

// Labels are placed by their top-left corner.
void Label(QPainter& p, int x, int y, const QString& text)
{
    p.drawText(QRect(x, y, 200, 40), Qt::AlignLeft | Qt::AlignTop, text);
}

QPen Dotted(const QColor& c)
{
    QPen pen(c, 1, Qt::DotLine);
    return pen;
}

} // namespace

void CCtfDisplay::SetTextFileChooser(TextFileChooser chooser) { Chooser::Install(std::move(chooser)); }

CCtfDisplay::CCtfDisplay(CHavrelView& view)
    : m_view(view), m_app(view.App()), m_ctfDlg(std::make_unique<CCtfContDlg>(this, &view))
{
    InitCtfConditions();
    CalcCtfCoefficients();
}

CCtfDisplay::~CCtfDisplay()
{
    m_ctfShown = 0;
    if (m_ctfFrame)
        delete m_ctfFrame.data();
}

void CCtfDisplay::InitCtfConditions() { m_ctfAperture = ::InitCtfConditions(m_app); }

void CCtfDisplay::CalcCtfCoefficients() { ::CalcCtfCoefficients(m_app.ctfAberrations, m_app.ctfImaging); }

CtfValues CCtfDisplay::Values() const
{
    return m_showsCondition ? CtfValuesOfCondition(m_app, m_ctfAperture) : CtfValuesFrom(m_app, m_ctfAperture);
}

void CCtfDisplay::TemConditionChanged()
{
    if (!m_ctfShown || !m_showsCondition)
        return;
    m_ctfAperture = m_app.tem.objAperture;
    DrawCtfDisplay();
    PaintCtfWindow();
}

int CCtfDisplay::Mode() const { return m_ctfDlg->m_mode; }

void CCtfDisplay::OnShowCtf() { Toggle(true); }

int CCtfDisplay::ShowCtfWindow() { return Toggle(false); }

int CCtfDisplay::Toggle(bool compute)
{
    if (m_ctfShown) {
        CloseWindows();
        return 0;
    }
    OpenWindows();
    // From the main view the display shows the TEM condition; the image
    // window's toggle stores that window's copies and shows them.
    m_showsCondition = compute;
    if (compute) {
        InitCtfConditions();
        CalcCtfCoefficients();
        DrawCtfDisplay();
        PaintCtfWindow();
    }
    if (m_ctfFrame)
        m_ctfFrame->raise();
    return 1;
}

void CCtfDisplay::OpenWindows()
{
    if (CMainFrame* frame = m_view.GetParentFrame())
        frame->SetCtfShownOn();
    m_ctfShown = 1;
    auto* window = new CCtfWnd(this);
    m_ctfWnd = window;
    // Caption, sizing border and a close box; closing it is the same as
    // "Show CTF" again (see the destroyed handler below).
    QMdiSubWindow* frame =
        m_view.addSubWindow(window, Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                        Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setObjectName("ctfWindowFrame");
    frame->setWindowTitle(kCtfWindowTitle);
    m_ctfFrame = frame;
    CHavrelView::MarkOpenedNow(frame);
    // Where the windows in front of the view (the Image Control panels
    // among them) leave it whole, its caption and close box in sight, and
    // clear of the other windows' captions and icons.
    QRect at = kCtfWindowRect;
    if (m_view.isVisible())
        at = m_view.NewWindowRect(at.size(), at.topLeft(), frame);
    frame->setGeometry(at);
    frame->show();
    // Closed some other way (the sub-window's keyboard close, the main view
    // closing): the display is off again. CloseWindows clears the shown flag
    // first. The frame is half destroyed here, so m_ctfFrame is not read.
    QObject::connect(frame, &QObject::destroyed, m_ctfDlg.get(), [this] {
        if (m_ctfShown) {
            m_ctfShown = 0;
            m_ctfDlg->hide();
            CMainFrame* f = m_view.GetParentFrame();
            if (f && !m_view.IsClosing())
                f->SetCtfShownOff();
        }
    });
    // The panel beside the window, where it covers none of the windows in
    // front (the Image Control panels), no caption, no icon, not the Menus
    // panel and none of the CTF window; where that leaves no room, the place
    // that covers the fewest close boxes, then the least of the captions.
    if (m_view.isVisible()) {
        // Its size before its first showing is that of its controls.
        if (!m_ctfDlg->testAttribute(Qt::WA_Resized))
            m_ctfDlg->adjustSize();
        const QPoint origin = m_view.viewport()->mapToGlobal(QPoint(0, 0));
        PlaceFrameBeside(m_ctfDlg.get(), at.translated(origin), m_view.viewport()->rect().translated(origin), 12);
    } else {
        MoveFrameTo(m_ctfDlg.get(), m_view.mapToGlobal(QPoint(at.right() + 12, at.top())));
    }
    m_ctfDlg->show();
}

void CCtfDisplay::CloseWindows()
{
    if (CMainFrame* frame = m_view.GetParentFrame())
        frame->SetCtfShownOff();
    m_ctfShown = 0;
    if (m_ctfFrame) {
        QMdiSubWindow* frame = m_ctfFrame.data();
        m_ctfFrame.clear();
        m_ctfWnd.clear();
        delete frame;
    }
    m_ctfDlg->hide();
}

void CCtfDisplay::DrawCtfDisplay()
{
    if (!m_ctfShown || !m_ctfWnd)
        return;
    m_ctfWidth = m_ctfWnd->width();
    m_ctfHeight = m_ctfWnd->height();
    m_ctfPicture = QImage(std::max(m_ctfWidth, 1), std::max(m_ctfHeight, 1), QImage::Format_RGB32);
    m_ctfPicture.fill(Qt::white);
    QPainter p(&m_ctfPicture);
    QFont font = p.font();
    font.setPointSize(8);
    p.setFont(font);
    const int mode = Mode();
    if (mode == kCtfCurves)
        DrawCtfCurve(p);
    else
        DrawCtfImage(p, mode);
}

void CCtfDisplay::PaintCtfWindow()
{
    if (m_ctfWnd && !m_ctfPicture.isNull())
        m_ctfWnd->update();
}

void CCtfDisplay::DrawCtfCurve(QPainter& p)
{
    const CtfCurveFrame f = CurveFrame(m_ctfWidth, m_ctfHeight, m_ctfAperture);
    p.setBrush(Qt::NoBrush);
    // The zero line.
    p.setPen(QPen(QColor(100, 0, 100), 1));
    p.drawLine(f.left, f.y0, f.right, f.y0);
    // Resolution marks.
    p.setPen(Dotted(QColor(100, 100, 100)));
    const std::vector<CtfMark> marks = ResolutionMarks(f, m_ctfAperture);
    for (const CtfMark& m : marks)
        p.drawLine(m.x, f.y0 + f.h, m.x, f.y0 - f.h);
    // Labels where they do not run into one another.
    const QFontMetrics metrics = p.fontMetrics();
    for (std::size_t i : LabelledMarks(marks, [&metrics](const std::string& t) {
             return metrics.horizontalAdvance(QString::fromStdString(t));
         }))
        Label(p, marks[i].x - 5, f.y0 + f.h + 5, QString::fromStdString(marks[i].label));
    // Five lines above and five below the middle.
    for (int i = 1; i <= 5; ++i) {
        const int dy = static_cast<int>(f.h * i * 2 / 10.0);
        p.drawLine(f.left, f.y0 + dy, f.right, f.y0 + dy);
        p.drawLine(f.left, f.y0 - dy, f.right, f.y0 - dy);
    }
    // The axis is labelled in units of twice the computed value.
    p.setPen(Qt::black);
    Label(p, f.left - 25, f.y0, "0.");
    Label(p, f.left - 25, f.y0 + f.h, "-2.");
    Label(p, f.left - 25, f.y0 - f.h, "2.");
    // The unit under the right end of the axis, inside the window.
    const QString unit = "(1/A)";
    Label(p, f.right - p.fontMetrics().horizontalAdvance(unit), f.bottom + 25, unit);
    p.setPen(QPen(Qt::black, 2));
    p.drawRect(QRect(QPoint(f.left, f.top), QPoint(f.right, f.bottom)));

    const int count = f.right - f.left;
    const std::vector<std::array<double, 2>> curve = CtfCurve(Values(), count, f.dk);
    auto polyline = [&](int part, const QColor& colour) {
        // From the frame's top-left corner, where the pen stands after the frame.
        QPolygon line;
        line << QPoint(f.left, f.top);
        for (int i = 0; i < count; ++i) {
            const double v = curve[static_cast<std::size_t>(i)][static_cast<std::size_t>(part)];
            const double y = std::isfinite(v) ? std::clamp(f.h * v, -1e6, 1e6) : 0.0;
            line << QPoint(f.left + i, f.y0 - static_cast<int>(y));
        }
        p.setPen(QPen(colour, 1));
        p.drawPolyline(line);
    };
    polyline(1, QColor(100, 0, 100));
    polyline(0, QColor(100, 150, 200));
}

void CCtfDisplay::DrawCtfImage(QPainter& p, int mode)
{
    const CtfMapGeometry g = MapGeometry(m_ctfWidth, m_ctfHeight, m_ctfAperture);
    const std::vector<int> levels = CtfMapLevels(Values(), mode, g);
    QImage square(std::max(g.side, 1), std::max(g.side, 1), QImage::Format_RGB32);
    square.fill(Qt::white);
    for (int y = 0; y < g.side; ++y) {
        auto* row = reinterpret_cast<QRgb*>(square.scanLine(y));
        for (int x = 0; x < g.side; ++x) {
            const int v = levels[static_cast<std::size_t>(y) * g.side + x];
            if (v >= 0)
                row[x] = qRgb(v, v, v);
        }
    }
    if (g.side > 0)
        p.drawImage(g.left, g.top, square);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x55, 0x55, 0x55), 2));
    p.drawRect(QRect(g.left, g.top, g.side, g.side));
}

void CCtfDisplay::SaveCtfText()
{
    const std::string path = Chooser::Call(m_ctfDlg.get());
    if (path.empty())
        return;
    ::SaveCtfText(Values(), path);
}
