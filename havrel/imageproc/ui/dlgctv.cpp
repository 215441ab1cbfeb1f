/*
 * Runs the CT reconstruction dialog. A 560 x 660 picture sits beside a column of controls. Each
 * control is named from its kind and id ("edit" for line edits, "button" for every button, check
 * or radio), and Field and Control find it again by that name. DoDataExchange binds the controls
 * to the m_ members. "Get 2D" and "Get 3D" reconstruct through the main view's application under a
 * run guard and a progress window. m_shownDib then points at the slice or projection picture,
 * which PaintPicture draws when the event filter receives the picture's paint event. The wheel
 * over a focused parameter field steps it, and P1/P2 arm a click on the picture to pick a point.
 */
#include "havrel/imageproc/ui/dlgctv.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cfloat>
#include <climits>

#include "havrel/core/ui/runguard.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/memory_status.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/runwatch.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imageproc/ui/impview.h"

namespace {

// For example, Name("edit", 7) gives "edit7". The id must be unique within its kind for findChild
// to return the intended widget.
QString Name(const char* kind, int id)
{
    return QString("%1%2").arg(kind).arg(id);
}

// The shared progress dialog during a reconstruction, and its abort
// (Shift or the box, by the abort mode).
class CtProgressDialog final : public CtProgress {
public:
    // The progress window is shown on construction, without a parent. It lasts as long as the
    // object, which is the reconstruction call in WithProgress.
    explicit CtProgressDialog(CHavrelView& view) : watch_(view.runFlag, view.App().abortMode, nullptr)
    {
        watch_.Show(kCtProgressText);
    }
    void SetPosition(int position) override { watch_.SetPos(position); }
    bool KeepRunning() override { return watch_.KeepRunning(); }

private:
    CRunWatch watch_;
};

// The application of the main view, whose device table runs a
// reconstruction; without a main view nothing runs (logged).
CHavrelApp* GpuOwner(CHavrelView* view)
{
    if (!view) {
        LogLine("CT: no main view to take the GPU from");
        return nullptr;
    }
    return &view->App();
}

// Runs `reconstruct` under the wait cursor with the progress dialog shown.
bool WithProgress(CHavrelView& view, const std::function<bool(CtProgress*)>& reconstruct)
{
    RunScope run("CT reconstruction");
    if (!run)
        return false;
    WaitCursor wait;
    CtProgressDialog progress(view);
    return reconstruct(&progress);
}

// Gives an empty string when the user cancels, which the caller takes as "do nothing".
std::string AskOpenDat(QWidget* parent)
{
    return QFileDialog::getOpenFileName(parent, QString(), QString(), "dat Files (*.dat)").toStdString();
}

} // namespace

CDlg_CT_V::CDlg_CT_V(QWidget* parent) : QDialog(parent)
{
    setObjectName("ctDialog105");
    setWindowTitle("CT");
    setModal(false);
    // close() frees the dialog.
    setAttribute(Qt::WA_DeleteOnClose);
    QFont f = font();
    f.setFamily("MS UI Gothic");
    f.setPointSize(9);
    setFont(f);

    auto* outer = new QHBoxLayout(this);
    picture_ = new QWidget(this);
    picture_->setObjectName(Name("static", IDC_PICTURE));
    picture_->setFixedSize(560, 660);
    // The picture paints nothing itself: the event filter draws it and takes its clicks.
    picture_->installEventFilter(this);
    outer->addWidget(picture_, 0, Qt::AlignTop);

    auto* side = new QVBoxLayout;
    outer->addLayout(side);
    const auto row = [&](std::initializer_list<QWidget*> widgets) {
        auto* h = new QHBoxLayout;
        for (QWidget* w : widgets)
            h->addWidget(w);
        h->addStretch(1);
        side->addLayout(h);
    };
    const auto label = [&](const char* text) { return new QLabel(text, this); };
    // With autoDefault off, no button becomes the dialog's default button, so Return in a field
    // presses none of them.
    const auto button = [&](int id, const char* text) {
        auto* b = new QPushButton(text, this);
        b->setAutoDefault(false);
        return static_cast<QPushButton*>(NewButton(b, id));
    };
    // Checks and radios are named as buttons, so Control finds them and the `on` helper can
    // connect their clicked signal.
    const auto check = [&](int id, const char* text) { return NewButton(new QCheckBox(text, this), id); };
    const auto radio = [&](int id, const char* text) { return NewButton(new QRadioButton(text, this), id); };

    // Data set.
    auto* dataBox = new QWidget(this);
    // The data-set radios get their own container widget, which makes them one exclusive group
    // apart from the display radios in the next box.
    auto* dataRow = new QHBoxLayout(dataBox);
    dataRow->setContentsMargins(0, 0, 0, 0);
    for (const auto& [id, text] : {std::pair{IDC_DATA_A, "a"}, std::pair{IDC_DATA_B, "b"}, std::pair{IDC_DATA_C, "c"},
                                   std::pair{IDC_DATA_TEM, "TEM_CT"}})
        dataRow->addWidget(radio(id, text));
    row({label("Data"), dataBox});
    row({check(IDC_AUTO, "Auto"), check(IDC_INVERSE, " Inverse"), check(IDC_CCW, "C.C"),
         check(IDC_FAN_TO_P, " fan_to p")});
    row({label("H-L Center "), NewEdit(IDC_CENTRE_LOW), label("H-U Center"), NewEdit(IDC_CENTRE_HIGH)});
    // Display.
    auto* displayBox = new QWidget(this);
    auto* displayRow = new QHBoxLayout(displayBox);
    displayRow->setContentsMargins(0, 0, 0, 0);
    displayRow->addWidget(radio(IDC_PRJ_DATA, " Prj Data"));
    displayRow->addWidget(radio(IDC_XY_FLT, "X-Y Flt"));
    displayRow->addWidget(radio(IDC_XY_RL, "X-Y R.L"));
    row({displayBox});
    row({label("Prj angle"), NewEdit(IDC_ANGLE)});
    row({label("brightness"), NewEdit(IDC_BRIGHTNESS), label("contrast"), NewEdit(IDC_CONTRAST)});
    // 2-D.
    row({label("z position "), NewEdit(IDC_Z_POS), check(IDC_SHOW_Z, "Show")});
    row({check(IDC_U_FILTER, " u filter"), check(IDC_RL_SIN, "R.L.sin"), check(IDC_R_FILTER, "r filter")});
    row({button(IDC_GET_2D, "Get 2D")});
    // 3-D.
    row({label("Top"), NewEdit(IDC_TOP), label("Bottom"), NewEdit(IDC_BOTTOM), check(IDC_SHOW_3D, "Show")});
    row({check(IDC_CLEAR_3D, "Clear 3D Memory"), button(IDC_GET_3D, "Get 3D")});
    row({label("Slice"), NewEdit(IDC_SLICE)});
    row({button(IDC_SAVE_3D, "Save 3D data"), button(IDC_LOAD_3D, "Load 3D data")});
    // Measuring.
    row({button(IDC_P1, "P1*"), button(IDC_P2, "P2*"), NewEdit(IDC_DISTANCE, 80), label("mm")});
    row({button(IDC_MEASURE, "Measure")});
    side->addStretch(1);
    row({button(IDC_BYE, "Bye")});

    // These controls stay disabled, but their states are still exchanged.
    for (int id : {IDC_FAN_TO_P, IDC_XY_FLT, IDC_CCW, IDC_R_FILTER})
        Control(id)->setEnabled(false);
    Field(IDC_DISTANCE)->setEnabled(false);

    const auto on = [&](int id, auto f) { connect(Control(id), &QAbstractButton::clicked, this, f); };
    on(IDC_GET_2D, [this] { OnGet2D(); });
    on(IDC_GET_3D, [this] { OnGet3D(); });
    on(IDC_BYE, [this] { OnBye(); });
    on(IDC_PRJ_DATA, [this] { OnPrjData(); });
    on(IDC_XY_RL, [this] { OnSliceDisplay(2); });
    on(IDC_XY_FLT, [this] { OnSliceDisplay(1); });
    on(IDC_DATA_A, [this] { OnDataSet(kCtDataA); });
    on(IDC_DATA_B, [this] { OnDataSet(kCtDataB); });
    on(IDC_DATA_C, [this] { OnDataSet(kCtDataC); });
    on(IDC_DATA_TEM, [this] { OnDataSet(kCtDataTem); });
    on(IDC_AUTO, [this] { OnAuto(); });
    on(IDC_INVERSE, [this] { OnInverse(); });
    on(IDC_P1, [this] { OnPoint(1); });
    on(IDC_P2, [this] { OnPoint(2); });
    on(IDC_MEASURE, [this] { OnMeasure(); });
    on(IDC_SAVE_3D, [this] { OnSave3D(); });
    on(IDC_LOAD_3D, [this] { OnLoad3D(); });
    UpdateData(false);
}

CDlg_CT_V::~CDlg_CT_V() = default;

QLineEdit* CDlg_CT_V::NewEdit(int id, int width)
{
    auto* e = new QLineEdit(this);
    e->setObjectName(Name("edit", id));
    e->setFixedWidth(width);
    e->installEventFilter(this);
    return e;
}

QAbstractButton* CDlg_CT_V::NewButton(QAbstractButton* b, int id)
{
    b->setObjectName(Name("button", id));
    return b;
}

QLineEdit* CDlg_CT_V::Field(int id) const
{
    return findChild<QLineEdit*>(Name("edit", id));
}

QAbstractButton* CDlg_CT_V::Control(int id) const
{
    return findChild<QAbstractButton*>(Name("button", id));
}

void CDlg_CT_V::DoDataExchange(CDataExchange& dx)
{
    // Integer and float fields accept any value of their type.
    const auto integer = [&](int id, int32_t& v) { dx.Integer(Field(id), v, INT_MIN, INT_MAX); };
    const auto real = [&](int id, float& v) { dx.Number(Field(id), v, -FLT_MAX, FLT_MAX); };
    integer(IDC_ANGLE, m_angle);
    dx.Check(Control(IDC_FAN_TO_P), m_fanToP);
    dx.Check(Control(IDC_U_FILTER), m_uFilter);
    integer(IDC_CENTRE_LOW, m_centreLow);
    integer(IDC_Z_POS, m_zPos);
    int32_t display = m_display;
    dx.Radio({Control(IDC_PRJ_DATA), Control(IDC_XY_FLT), Control(IDC_XY_RL)}, display);
    m_display = display;
    real(IDC_BRIGHTNESS, m_brightness);
    real(IDC_CONTRAST, m_contrast);
    integer(IDC_SLICE, m_sliceIndex);
    integer(IDC_BOTTOM, m_bottom);
    integer(IDC_TOP, m_top);
    dx.Check(Control(IDC_CLEAR_3D), m_clear3d);
    integer(IDC_CENTRE_HIGH, m_centreHigh);
    dx.Check(Control(IDC_INVERSE), m_inverse);
    dx.Check(Control(IDC_CCW), m_ccw);
    dx.Check(Control(IDC_R_FILTER), m_rFilter);
    dx.Check(Control(IDC_SHOW_3D), m_show3d);
    dx.Check(Control(IDC_SHOW_Z), m_showZ);
    dx.Check(Control(IDC_AUTO), m_auto);
    real(IDC_DISTANCE, m_distance);
    dx.Check(Control(IDC_RL_SIN), m_rlSin);
    dx.Radio({Control(IDC_DATA_A), Control(IDC_DATA_B), Control(IDC_DATA_C), Control(IDC_DATA_TEM)}, m_dataSet);
}

// Writing to the controls also repaints the picture. The result is false when any field failed to
// read.
bool CDlg_CT_V::UpdateData(bool saveAndValidate)
{
    CDataExchange dx(saveAndValidate);
    DoDataExchange(dx);
    if (!saveAndValidate && picture_)
        picture_->update();
    return !dx.Failed();
}

void CDlg_CT_V::Show()
{
    UpdateData(false);
}

void CDlg_CT_V::OnGet2D()
{
    if (!UpdateData(true))
        return;
    CHavrelApp* app = GpuOwner(m_mainView);
    if (!app)
        return;
    // A failure leaves the display mode and shown picture unchanged.
    bool ok = WithProgress(*m_mainView, [&](CtProgress* progress) { return Reconstruct_Slice(*app, progress); });
    // A failed reconstruction (no projection read, a GPU failure) has said
    // so; what is shown stays.
    if (!ok)
        return;
    // Mode 2 is the third display radio, "X-Y R.L".
    m_display = 2;
    m_prjShown = 0;
    // The slice is rendered only when the optional u filter succeeded. Otherwise the slice picture
    // keeps its last rendering but is still shown.
    if (ok && m_uFilter)
        ok = Filter_Slice(*app, m_slice.data());
    if (ok)
        Render_Slice();
    m_shownDib = &m_sliceDib;
    Show();
}

void CDlg_CT_V::OnGet3D()
{
    if (!UpdateData(true))
        return;
    m_prjShown = 0;
    CHavrelApp* app = GpuOwner(m_mainView);
    if (!app)
        return;
    // The memory before the progress: a refusal leaves the volume as it was.
    if (!MemoryForCommand(VolumeWhat("the reconstruction of"), Volume3DBytes()))
        return;
    const bool ok =
        WithProgress(*m_mainView, [&](CtProgress* progress) { return Reconstruct_Volume(*app, progress); });
    if (ok) {
        // The row centre is clamped to a valid plane of the volume. Plane k starts at element k *
        // nx * ny. With 512 x 512 planes and k = 10, elements 2621440 up to 2883584 (exclusive)
        // are copied. The arithmetic is done in size_t so the offsets do not overflow int.
        const int k = std::clamp(m_rowCentre, 0, std::max(m_nz - 1, 0));
        const std::vector<float>& v = Volume();
        const std::size_t size = static_cast<std::size_t>(m_nx) * static_cast<std::size_t>(m_ny);
        std::copy(v.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(k) * size),
                  v.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(k + 1) * size), m_slice.begin());
        Render_Slice();
    }
    m_shownDib = &m_sliceDib;
    Show();
}

void CDlg_CT_V::OnBye()
{
    // The base reject hides the dialog, and close() then closes it.
    QDialog::reject();
    close();
}

void CDlg_CT_V::OnPrjData()
{
    // Mode 0 is the first display radio, " Prj Data".
    m_display = 0;
    m_prjShown = 1;
    m_shownDib = &m_prjDib;
    Load_Projection();
    Show();
}

void CDlg_CT_V::OnSliceDisplay(int display)
{
    m_display = display;
    m_prjShown = 0;
    m_shownDib = &m_sliceDib;
    Show();
}

void CDlg_CT_V::OnDataSet(int dataSet)
{
    m_dataSet = dataSet;
    if (dataSet == kCtDataTem)
        SetTemPreset();
    else
        SetXrayPreset();
    Show();
}

// The member is toggled here to follow the click, since no read happens first. With Auto on and an
// X-ray data set, the axis shifts are recomputed into both centre fields, and Show writes them
// out.
void CDlg_CT_V::OnAuto()
{
    m_auto = m_auto ? 0 : 1;
    if (m_auto && m_dataSet != kCtDataTem)
        CtAutoAxisShifts(m_dataSet, m_centreHigh, m_centreLow);
    Show();
}

void CDlg_CT_V::OnInverse()
{
    // Unlike the other handlers this one does not redraw, because the check box already shows the
    // new state.
    m_inverse = m_inverse ? 0 : 1;
}

// State 1 means armed, and the button then shows "?". A press while armed sets 2 and restores the
// idle label. The sequence runs 0 → 1 → 2 → 1 ...
void CDlg_CT_V::OnPoint(int which)
{
    int& state = which == 1 ? m_p1State : m_p2State;
    const char* idle = which == 1 ? "P1*" : "P2*";
    state = state == 1 ? 2 : 1;
    Control(which == 1 ? IDC_P1 : IDC_P2)->setText(state == 1 ? "?" : idle);
}

void CDlg_CT_V::ClickAt(int x, int y)
{
    // Clicks are made relative to the picture's centre: on the 560 x 660 picture, (280, 330)
    // becomes (0, 0). A button's label turns to "P1" or "P2" only if it was armed before the click
    // and PickPoint took the point.
    const int w = picture_->width(), h = picture_->height();
    const bool first = m_p1State == 1, second = m_p2State == 1;
    if (!PickPoint(x - w / 2, y - h / 2))
        return;
    if (first)
        Control(IDC_P1)->setText("P1");
    if (second)
        Control(IDC_P2)->setText("P2");
    Show();
}

void CDlg_CT_V::OnMeasure()
{
    if (!m_shownDib)
        return;
    // A set measureOpener_ takes the place of opening the measuring window on the main view.
    // Either way the dialog hides afterwards.
    if (measureOpener_)
        measureOpener_(*m_shownDib, m_dx);
    else if (m_mainView)
        OpenMeasureWindow(*m_mainView, *m_shownDib, m_dx);
    hide();
}

void CDlg_CT_V::OnSave3D()
{
    // Its 16-bit rendering and the file's bytes: the memory before the dialog.
    if (!MemoryForCommand(VolumeWhat("saving"), SaveVolumeBytes()))
        return;
    // A set saveChooser_ replaces the file dialog. An empty path means cancel and saves nothing.
    const std::string path = saveChooser_ ? saveChooser_(this) : AskSaveFileName(this, "RAW Files (*.dat)", "dat");
    if (path.empty())
        return;
    WaitCursor wait;
    SaveVolume(path);
}

void CDlg_CT_V::OnLoad3D()
{
    if (!MemoryForCommand(VolumeWhat("loading"), LoadVolumeBytes()))
        return;
    const std::string path = openChooser_ ? openChooser_(this) : AskOpenDat(this);
    if (path.empty())
        return;
    WaitCursor wait;
    LoadVolume(path);
}

void CDlg_CT_V::OnWheel(int delta)
{
    // The fields are read first, so a value typed before scrolling is the one stepped.
    if (!UpdateData(true))
        return;
    // One standard wheel notch is 120. A delta of 240 gives 2 steps, and one under 120 gives 0
    // steps but still redraws.
    const int n = delta / 120;
    if (m_focusField < 0)
        return;
    WheelStep(n);
    Show();
}

void CDlg_CT_V::OnFieldFocus(int field)
{
    // `field` indexes the list in eventFilter, where 0 is the projection angle. Focusing it
    // switches the display mode to projection data.
    m_focusField = field;
    if (field == 0) {
        m_display = 0;
        Show();
    }
}

void CDlg_CT_V::wheelEvent(QWheelEvent* event)
{
    // A wheel over the dialog itself steps the focused field as well.
    OnWheel(event->angleDelta().y());
    QDialog::wheelEvent(event);
}

void CDlg_CT_V::mousePressEvent(QMouseEvent* event)
{
    QDialog::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        // A click elsewhere in the dialog is mapped into the picture's coordinates and passed to
        // ClickAt. Presses on the picture itself are taken by the event filter and never reach
        // this point.
        const QPoint p = picture_->mapFrom(this, event->pos());
        ClickAt(p.x(), p.y());
    }
}

// Returning true for the picture's paint and press events, and for a wheel on a parameter field,
// keeps the widget from handling them itself.
bool CDlg_CT_V::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == picture_) {
        if (event->type() == QEvent::Paint) {
            PaintPicture();
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() == Qt::LeftButton)
                ClickAt(me->pos().x(), me->pos().y());
            return true;
        }
        return QDialog::eventFilter(watched, event);
    }
    // The position in this list is the field index kept in m_focusField and passed to WheelStep.
    // The loop bound 7 is the list's length.
    static const int fields[] = {IDC_ANGLE, IDC_BRIGHTNESS, IDC_CONTRAST, IDC_SLICE, IDC_Z_POS, IDC_TOP, IDC_BOTTOM};
    for (int k = 0; k < 7; ++k) {
        if (watched != Field(fields[k]))
            continue;
        if (event->type() == QEvent::FocusIn)
            OnFieldFocus(k);
        else if (event->type() == QEvent::FocusOut)
            m_focusField = -1;
        else if (event->type() == QEvent::Wheel) {
            OnWheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
            return true;
        }
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void CDlg_CT_V::PaintPicture()
{
    const int w = picture_->width(), h = picture_->height();
    // The picture is drawn off-screen on black, then copied in one step. The shown image is
    // centred.
    QPixmap off(w, h);
    off.fill(Qt::black);
    {
        QPainter p(&off);
        if (m_shownDib)
            m_shownDib->Draw(&p, (w - m_shownDib->Width()) / 2, (h - m_shownDib->Height()) / 2);
        QFont font("Times New Roman");
        font.setStyleHint(QFont::Serif);
        font.setPixelSize(16);
        p.setFont(font);
        p.setBackgroundMode(Qt::OpaqueMode);
        p.setBackground(Qt::white);
        const QColor text(0xFF, 0x40, 0x40);
        const int x0 = (w - m_nx) / 2;
        // Rows of the picture for a projection row (the fields are typed in:
        // kept far outside the picture rather than wrapped round).
        const auto rowY = [&](int row) {
            // Row r lies at h / 2 + m_rowCentre - r, so higher rows are drawn higher up. For
            // example, h = 660, a row centre of 100 and a z position of 150 give y = 280. The long
            // long sum cannot overflow, and the result stays within ±100000.
            return static_cast<int>(std::clamp<long long>(static_cast<long long>(h / 2) + m_rowCentre - row, -100000,
                                                          100000));
        };
        if (m_prjShown && m_showZ) {
            p.setPen(QPen(QColor(0, 255, 0), 1));
            const int y = rowY(m_zPos);
            p.drawLine(x0, y, x0 + m_nx, y);
        }
        // The blue band marks the 3-D top and bottom rows, with a two-headed arrow between them.
        if (m_prjShown && m_show3d) {
            const int yb = rowY(m_bottom);
            const int yt = rowY(m_top);
            p.setPen(QPen(QColor(0, 0, 255), 1));
            p.drawLine(x0, yb, x0 + m_nx, yb);
            p.drawLine(x0, yt, x0 + m_nx, yt);
            const int xa = x0 + 30;
            p.setPen(QPen(text, 1));
            p.drawLine(xa - 8, yb - 8, xa, yb);
            p.drawLine(xa, yb, xa + 8, yb - 8);
            p.drawLine(xa - 8, yt + 8, xa, yt);
            p.drawLine(xa, yt, xa + 8, yt + 8);
            p.drawLine(xa, yb, xa, yt);
            // The label gives the band's height in mm: a gap of 200 pixels with m_dz = 0.05 gives
            // "10.00 mm ".
            const std::string label = StrPrintf("%.2lf mm ", static_cast<double>(yb - yt) * m_dz);
            p.drawText(QPoint(xa, (yb + yt) / 2 + 12), QString::fromStdString(label));
        }
        // The measured points and their line are drawn only over the projection, and only while
        // neither point is armed.
        if (m_prjShown == 1 && m_p1State == 0 && m_p2State == 0) {
            ProjectPoint(m_p1, w, h, m_p1Screen);
            ProjectPoint(m_p2, w, h, m_p2Screen);
            p.setPen(QPen(QColor(0xFF, 0xFF, 0x40), 1));
            p.drawLine(m_p1Screen[0], m_p1Screen[1], m_p2Screen[0], m_p2Screen[1]);
            p.setPen(text);
            p.drawText(QPoint(m_p1Screen[0], m_p1Screen[1] + 12), "p1");
            p.drawText(QPoint(m_p2Screen[0], m_p2Screen[1] + 12), "p2");
        }
    }
    QPainter screen(picture_);
    screen.drawPixmap(0, 0, off);
}
