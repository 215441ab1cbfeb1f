/*
 * Implements the structure-factor map window. SetStructureFactors stores the record, copies its
 * size, slot and name and builds the title. Draw_Fhkl_Map paints the spots that FhklMapSpots
 * yields for the current magnification, minimum intensity and label mode into an off-screen
 * QImage, converts that into m_dib, and paintEvent blits m_dib. The wheel and ApplyDiffCondition
 * change those settings and redraw. The context menu and registered commands lead to the Diff
 * Condition panel, the phase-grating cluster window and BMP export.
 */
#include "havrel/imaging/ui/fhklvew.h"

#include <QContextMenuEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QWheelEvent>

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/context_menu.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/imaging/ui/bmpexport.h"
#include "havrel/imaging/ui/dialogdff.h"
#include "havrel/imaging/ui/label_font.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"

CFhklVew::CFhklVew(CHavrelView* mainView, CView* owner)
    : FhklWindow(mainView, owner), m_diffDlg(new CDialogDff(this))
{
    setObjectName("fhklView");
    // Without a main view, m_mag and m_minIntensity keep their defaults of 80 and 1.
    if (mainView) {
        m_mag = mainView->App().diffMag;
        m_minIntensity = mainView->App().minIntensity;
    }
    // Wheel focus lets the wheel, which zooms, also give the window focus.
    setFocusPolicy(Qt::WheelFocus);
    AddCommand(ID_CALC_PHASE_GRATING, [this] { Show_Phase_Grating(); });
    AddCommand(ID_CONDITION_DIFF_INDEX, [this] { OnDiffIndex(); });
    AddCommand(ID_EXPORT_BMP, [this] { ExportBmp(); });
}

CFhklVew::~CFhklVew() = default;

void CFhklVew::SetStructureFactors(StructureFactorMap map)
{
    map_ = std::move(map);
    m_isCluster = map_.clusterFlag;
    m_nx = map_.nx;
    m_ny = map_.ny;
    m_maxH = map_.nxQuarter;
    m_maxK = map_.nyQuarter;
    m_dispSize = map_.displaySize;
    m_slot = map_.slot;
    m_name = map_.structureFile;
    // Must come after m_name is set, which the title reads.
    Build_Title();
}

void CFhklVew::Build_Title()
{
    // The three indices are printed with no separator: zone (1,1,0) gives " [110]" and (1,-1,0)
    // gives " [1-10]".
    m_zoneLabel = StrPrintf(" [%d%d%d]", map_.zoneAxis.u, map_.zoneAxis.v, map_.zoneAxis.w);
    m_title = "Fhkl: " + m_name + m_zoneLabel;
}

void CFhklVew::Draw_Fhkl_Map()
{
    const int size = m_dispSize;
    // A display size below 1 draws nothing and leaves m_dib and the window as they were.
    if (size < 1)
        return;
    QImage picture(size, size, QImage::Format_RGB32);
    // When the picture cannot be allocated, drawing is skipped, and a second message follows at
    // the conversion below.
    if (picture.isNull())
        AfxMessageBox("Bit set failed");
    else
        picture.fill(Qt::white);

    if (!picture.isNull()) {
        QPainter dc(&picture);
        dc.setRenderHint(QPainter::Antialiasing, false);
        dc.setRenderHint(QPainter::TextAntialiasing, false);
        // Blue text unless a main view supplies entry 3 of its colour table.
        RgbColour text{0, 0, 255};
        if (CHavrelView* view = MainView())
            text = view->App().colourTable[3];
        const QColor textColour(text.red, text.green, text.blue);
        dc.setFont(PatternLabelFont());
        dc.setBackgroundMode(Qt::TransparentMode);
        dc.setBrush(QBrush(Qt::black));

        FhklMapView v;
        v.mag = m_mag;
        v.minIntensity = m_minIntensity;
        v.labelMode = m_labelMode;
        v.size = size;
        // Spot offsets are taken from the centre with y flipped, because image rows grow downward:
        // size 512 and a spot at (10,20) give (266,236).
        const int half = size / 2;
        for (const FhklSpot& s : FhklMapSpots(map_, v)) {
            const int cx = half + s.x, cy = half - s.y;
            if (!s.label.empty()) {
                dc.setPen(textColour);
                // The label box starts 16 pixels left of and 3 below the spot centre; TextDontClip
                // lets a longer label run past its 400x40 box.
                dc.drawText(QRect(cx - 16, cy + 3, 400, 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                            QString::fromStdString(s.label));
            }
            // The pen goes back to black for every spot, because a label before it set the text
            // colour.
            dc.setPen(QPen(Qt::black, 1));
            // With the black brush set above, each spot is a filled disc of s.radius about its
            // centre.
            dc.drawEllipse(QRect(cx - s.radius, cy - s.radius, 2 * s.radius, 2 * s.radius));
        }
    }

    if (picture.isNull() || !FhklPictureToDib(picture.constBits(), size, static_cast<int>(picture.bytesPerLine()), m_dib))
        AfxMessageBox("Bit get failed");
    // A repaint is asked for even after a failure, and shows whatever m_dib holds.
    update();
    if (CHavrelView* view = MainView())
        view->App().ActivateView(this);
}

void CFhklVew::ApplyDiffCondition(double mag, double minIntensity, int labelMode)
{
    m_mag = mag;
    m_minIntensity = minIntensity;
    m_labelMode = labelMode;
    Draw_Fhkl_Map();
}

void CFhklVew::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    m_dib.Draw(&p, 0, 0);
}

void CFhklVew::wheelEvent(QWheelEvent* event)
{
    // Only the vertical wheel zooms; a purely horizontal scroll gives 0 and is accepted without a
    // redraw.
    const int delta = event->angleDelta().y();
    event->accept();
    if (delta == 0)
        return;
    m_mag = FhklWheelZoom(m_mag, delta);
    Draw_Fhkl_Map();
}

void CFhklVew::OnActivateView(bool activate, CView* activateView, CView* deactiveView)
{
    if (activate) {
        // Raises the MDI frame when the window sits in one, otherwise the window itself.
        QWidget* outer = qobject_cast<QMdiSubWindow*>(parentWidget());
        (outer ? outer : static_cast<QWidget*>(this))->raise();
    }
    FhklWindow::OnActivateView(activate, activateView, deactiveView);
}

void CFhklVew::BuildContextMenu(QMenu& menu) const
{
    // Each action carries its id as data, which RunContextCommand receives.
    auto add = [](QMenu* m, const char* text, int id) { m->addAction(text)->setData(id); };
    QMenu* condition = menu.addMenu("Condition");
    add(condition, "Diff.Index", kMenuDiffIndex);
    QMenu* calc = menu.addMenu("Calc");
    add(calc, "Fhkl", kMenuFhkl);
    add(calc, "Phase.Grtng", kMenuPhaseGrating);
    QMenu* exportMenu = menu.addMenu("Export");
    add(exportMenu, "Export BMP (256 gray)", kMenuExportBmp);
}

void CFhklVew::RunContextCommand(int id)
{
    switch (id) {
    case kMenuDiffIndex:
        OnDiffIndex();
        break;
    case kMenuFhkl:
        // "Fhkl" runs the main view's command and does nothing without a main view.
        if (CHavrelView* view = MainView())
            view->OnFhkl();
        break;
    case kMenuPhaseGrating:
        Show_Phase_Grating();
        break;
    case kMenuExportBmp:
        ExportBmp();
        break;
    // Ids outside the menu's four are ignored.
    default:
        break;
    }
}

void CFhklVew::contextMenuEvent(QContextMenuEvent* event)
{
    ExecContextMenu(*this, *event, [this](QMenu& m) { BuildContextMenu(m); },
                    [this](int id) { RunContextCommand(id); });
}

void CFhklVew::OnDiffIndex()
{
    CDialogDff& panel = *m_diffDlg;
    // Values are seeded only while the panel is not up; a panel already shown keeps the user's
    // edits and is only placed again.
    if (!panel.HasWindow()) {
        panel.m_ownerKind = CDialogDff::kOwnerFhklMap;
        panel.m_owner = this;
        panel.m_diffMag = m_mag;
        panel.m_minIntensity = m_minIntensity;
        panel.Disable_Overlay_Checks();
    }
    // Placed beside the MDI frame, not the inner widget, so the panel sits next to the window the
    // user sees.
    QWidget* frame = qobject_cast<QMdiSubWindow*>(parentWidget());
    panel.ShowBeside(frame ? frame : static_cast<QWidget*>(this));
}

void CFhklVew::ExportBmp()
{
    CHavrelView* view = MainView();
    if (!view)
        return;
    ExportDibAsBmp(view->App(), m_dib, this);
}

QPoint CFhklVew::PhaseWindowTopLeft() const
{
    const QWidget* outer = qobject_cast<QMdiSubWindow*>(parentWidget());
    // In the frame's parent coordinates: a frame at (100,50) gives (110,60).
    return (outer ? outer->pos() : pos()) + QPoint(10, 10);
}

void CFhklVew::Show_Phase_Grating()
{
    CHavrelView* view = MainView();
    if (!view)
        return;
    // One map keeps one cluster window: an earlier one goes first.
    if (ClusterWindow* old = m_phaseWindow.data()) {
        m_phaseWindow.clear();
        // Deleting the QMdiSubWindow also deletes the window it holds, so no empty frame remains.
        if (auto* sub = qobject_cast<QMdiSubWindow*>(old->parentWidget()))
            delete sub;
        else
            delete old;
    }
    // The projected potential of one period (the unscaled inverse transform
    // of F(hkl)) in a new cluster window 10 pixels right of and below the map.
    CPrptView* window = OpenCrystalClusterWindow(*view, map_, PhaseWindowTopLeft(), this);
    // On failure no phase window remains, because the earlier one is already gone.
    if (!window)
        return;
    // Kept as a QPointer, so OwnedClusterWindow and PhaseWindowOpen read null once the window
    // closes elsewhere.
    m_phaseWindow = window;
    view->App().ActivateView(window);
}
