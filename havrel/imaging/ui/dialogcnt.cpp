/*
 * Builds the Image Control panel of one image window and moves its values between the edits and
 * m_fields through DoDataExchange: UpdateData(true) reads and checks the edits, and
 * UpdateData(false) shows m_fields. Enter, a spin button, the wheel, a check box or a radio button
 * ends in Apply_Image_Control, which hands m_fields to the image view. If the user stops that
 * apply, m_applied is put back; otherwise m_fields becomes the new m_applied. An event filter on
 * each field edit stores the field that last had the focus in m_fields.m_focusField, which the
 * wheel step receives with the other values. The right half starts hidden and is toggled in place,
 * and the atom overlay dialog is created on first use and hidden along with the panel.
 */
#include "havrel/imaging/ui/dialogcnt.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cfloat>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/spinbuttonctrl.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/dlgatmov.h"
#include "havrel/imaging/ui/imgview.h"

namespace {

// The numbers the non-field controls are created under; Control, Field and StaticText later find
// the same widgets by these numbers.
enum ControlId {
    IDC_LINEAR = 1138, IDC_LOG = 1139, IDC_SUPERIMPOSE = 1196, IDC_COARSE = 1449, IDC_PP_ON = 1474,
    IDC_TAKE_EFFECT = 1652, IDC_EDIT_ATOMS = 1118, IDC_OTHER = 1331, IDC_THICK_UP = 1214, IDC_THICK_DOWN = 1215,
    IDC_CLOSE = 2, IDC_APERTURE_TEXT = 1489, IDC_THICKNESS_TEXT = 1571, IDC_DOSE = 1651,
};

// The default bounds of num in DoDataExchange: a field given no range of its own is checked only
// against the largest float.
constexpr double kNoLimit = FLT_MAX;

} // namespace

CDialogCnt::CDialogCnt(CImgView* imgView)
    : ThemedDialog(imgView, "imageControl135", "Image Control"), m_imgView(imgView)
{
    // A Qt tool window is kept above its parent window.
    setWindowFlag(Qt::Tool);
    // A field row: label, edit and its spin button (when it has one).
    auto row = [this](QGridLayout* grid, int r, int col, const char* label, int code) {
        QWidget* parent = grid->parentWidget();
        grid->addWidget(new QLabel(label, parent), r, col);
        // The edit's id comes from the field code; eventFilter maps the id back with
        // FieldCodeOfEdit.
        QLineEdit* e = NewEdit(parent, EditIdOfField(code), 64);
        // Without this filter, eventFilter would not see focus changes, and the wheel would keep
        // stepping the old field.
        e->installEventFilter(this);
        // Enter in any field reads and applies every field, not only this one.
        connect(e, &QLineEdit::returnPressed, this, [this] { accept(); });
        auto* cell = new QHBoxLayout;
        cell->setSpacing(1);
        cell->addWidget(e);
        // SpinIdOfField gives 0 for a field without a spin button, and such a row gets the bare
        // edit.
        if (const int spin = SpinIdOfField(code)) {
            auto* s = new SpinButtonCtrl(parent);
            s->setObjectName(ControlName("spin", spin));
            // The field code is captured so that OnSpin knows which value to step.
            connect(s, &SpinButtonCtrl::deltaPos, this, [this, code](int delta) { OnSpin(code, delta); });
            cell->addWidget(s);
        }
        grid->addLayout(cell, r, col + 1);
    };
    // Returns the box and its grid together, so the caller can both fill the grid and place the
    // box.
    auto group = [](QWidget* parent, const char* title) {
        auto* g = new QGroupBox(title, parent);
        auto* grid = new QGridLayout(g);
        grid->setContentsMargins(6, 4, 6, 4);
        grid->setVerticalSpacing(2);
        return std::pair{g, grid};
    };
    // Amplitude in row 0 and direction in degrees in row 1, for each aberration that has both.
    auto amplitudeDirection = [&](QWidget* parent, const char* title, const char* ampLabel, int amp, int dir) {
        auto [g, grid] = group(parent, title);
        row(grid, 0, 0, ampLabel, amp);
        row(grid, 1, 0, "dir (deg)", dir);
        return g;
    };

    // Left half.
    auto* left = new QWidget(this);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    auto [basic, basicGrid] = group(left, "Basic parameters");
    row(basicGrid, 0, 0, "df (A)", kFieldDf);
    row(basicGrid, 1, 0, "alp (mrad)", kFieldAlpha);
    row(basicGrid, 2, 0, "de (eV)", kFieldDE);
    row(basicGrid, 3, 0, "Mag", kFieldMag);
    row(basicGrid, 0, 2, "Cs (mm)", kFieldCs);
    row(basicGrid, 1, 2, "Cc (mm)", kFieldCc);
    row(basicGrid, 2, 2, "C5 (mm)", kFieldC5);
    row(basicGrid, 3, 2, "OL Ap (1/A)", kFieldAperture);
    // A read-only text that DoDataExchange fills from m_fields.m_apertureText, placed under the
    // aperture edit with its unit beside it.
    auto* apText = NewStaticText(basic, IDC_APERTURE_TEXT);
    apText->setMinimumWidth(60);
    basicGrid->addWidget(apText, 4, 3);
    basicGrid->addWidget(new QLabel("(A)", basic), 4, 4);
    leftColumn->addWidget(basic);

    auto* pairRow = new QHBoxLayout;
    pairRow->addWidget(amplitudeDirection(left, "2 fold Astigmatism", "amp (A)", kFieldA2, kFieldA2az));
    pairRow->addWidget(amplitudeDirection(left, "Optical mis-alignment", "amp (mrad)", kFieldTilt, kFieldTiltAz));
    leftColumn->addLayout(pairRow);
    auto* pairRow2 = new QHBoxLayout;
    pairRow2->addWidget(
        amplitudeDirection(left, "OL Ap mis-alignment", "amp (mrad)", kFieldApMisalign, kFieldApMisalignAz));
    auto [rot, rotGrid] = group(left, "Image rot /shift");
    row(rotGrid, 0, 0, "Rotation", kFieldRotation);
    row(rotGrid, 1, 0, "Shift x", kFieldShiftX);
    row(rotGrid, 2, 0, "y", kFieldShiftY);
    pairRow2->addWidget(rot);
    leftColumn->addLayout(pairRow2);

    auto* ppRow = new QHBoxLayout;
    auto [pp, ppGrid] = group(left, "Center Phase Shift ( at g = 0 ) by phase plate");
    row(ppGrid, 0, 0, "pai", kFieldPpPhase);
    auto* ppOn = NewControl<QCheckBox>(pp, IDC_PP_ON, "Utilise ");
    ppGrid->addWidget(ppOn, 1, 0, 1, 2);
    ppRow->addWidget(pp);
    auto [rf, rfGrid] = group(left, "p/p  R, F(mrad)");
    row(rfGrid, 0, 0, "Radius", kFieldPpRadius);
    row(rfGrid, 1, 0, "Fringe", kFieldPpFringe);
    row(rfGrid, 2, 0, "Fringe factor", kFieldPpFringeFactor);
    rfGrid->addWidget(new QLabel(" + for carbon hole", rf), 3, 0, 1, 2);
    ppRow->addWidget(rf);
    leftColumn->addLayout(ppRow);

    auto* lowRow = new QHBoxLayout;
    auto* display = new QGroupBox("Display", left);
    auto* displayColumn = new QVBoxLayout(display);
    auto* linear = NewControl<QRadioButton>(display, IDC_LINEAR, "linear");
    auto* log = NewControl<QRadioButton>(display, IDC_LOG, "log");
    displayColumn->addWidget(linear);
    displayColumn->addWidget(log);
    lowRow->addWidget(display);
    auto* atoms = new QGroupBox("Atoms", left);
    auto* atomsColumn = new QVBoxLayout(atoms);
    auto* superimpose = NewControl<QCheckBox>(atoms, IDC_SUPERIMPOSE, " Superimpose Atoms");
    atomsColumn->addWidget(superimpose);
    QPushButton* editAtoms = NewButton(IDC_EDIT_ATOMS, "Edit Atoms");
    atomsColumn->addWidget(editAtoms);
    lowRow->addWidget(atoms);
    auto* thick = new QGroupBox("Sample thickness (A)", left);
    auto* thickRow = new QHBoxLayout(thick);
    QPushButton* down = NewButton(IDC_THICK_DOWN, "<");
    QPushButton* up = NewButton(IDC_THICK_UP, ">");
    auto* thickText = NewStaticText(thick, IDC_THICKNESS_TEXT);
    thickText->setMinimumWidth(70);
    thickText->setAlignment(Qt::AlignCenter);
    thickRow->addWidget(down);
    thickRow->addWidget(thickText, 1);
    thickRow->addWidget(up);
    lowRow->addWidget(thick);
    leftColumn->addLayout(lowRow);

    // This check has no handler of its own. Its state reaches the steps only inside m_fields,
    // which is read before each wheel step and each non-magnification spin step.
    auto* coarse = NewControl<QCheckBox>(left, IDC_COARSE, "COARSE CONTROL  for  Button and Mouse Wheel ");
    leftColumn->addWidget(coarse);
    auto* buttons = new QHBoxLayout;
    QPushButton* other = NewButton(IDC_OTHER, "Show other aberrations");
    QPushButton* close = NewButton(IDC_CLOSE, "Close ");
    buttons->addWidget(other);
    buttons->addStretch(1);
    buttons->addWidget(close);
    leftColumn->addLayout(buttons);
    leftColumn->addStretch(1);

    // Right half: the other aberrations and the noise.
    other_ = new QWidget(this);
    auto* rightGrid = new QGridLayout(other_);
    rightGrid->setContentsMargins(0, 0, 0, 0);
    rightGrid->addWidget(amplitudeDirection(other_, "Coma", "amp (um)", kFieldB2, kFieldB2az), 0, 0);
    rightGrid->addWidget(amplitudeDirection(other_, "3 fold Astigmatism", "amp (um)", kFieldA3, kFieldA3az), 0, 1);
    rightGrid->addWidget(amplitudeDirection(other_, "4 fold Astigmatism", "amp (um)", kFieldA4, kFieldA4az), 1, 0);
    rightGrid->addWidget(amplitudeDirection(other_, "Star", "amp (um)", kFieldS3, kFieldS3az), 1, 1);
    rightGrid->addWidget(amplitudeDirection(other_, "3 lobe", "amp (mm)", kFieldD4, kFieldD4az), 2, 0);
    rightGrid->addWidget(amplitudeDirection(other_, "Coma 4th order", "amp (mm)", kFieldB4, kFieldB4az), 2, 1);
    rightGrid->addWidget(amplitudeDirection(other_, "5 fold Astigmatism", "amp (mm)", kFieldA5, kFieldA5az), 3, 0);
    rightGrid->addWidget(amplitudeDirection(other_, "6 fold Astigmatism", "amp (mm)", kFieldA6, kFieldA6az), 3, 1);
    rightGrid->addWidget(amplitudeDirection(other_, "T6 (3fold-6th)", "amp (mm)", kFieldT6, kFieldT6az), 4, 0);
    auto* noise = new QGroupBox("Noise", other_);
    auto* noiseGrid = new QGridLayout(noise);
    noiseGrid->addWidget(new QLabel("Total dose", noise), 0, 0);
    QLineEdit* dose = NewEdit(noise, IDC_DOSE, 70);
    connect(dose, &QLineEdit::returnPressed, this, [this] { accept(); });
    noiseGrid->addWidget(dose, 0, 1);
    noiseGrid->addWidget(new QLabel("e  / A2", noise), 0, 2);
    noiseGrid->addWidget(NewControl<QCheckBox>(noise, IDC_TAKE_EFFECT, "take effect"), 1, 0, 1, 3);
    rightGrid->addWidget(noise, 4, 1);
    rightGrid->setRowStretch(5, 1);
    other_->hide();

    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(6, 6, 6, 6);
    columns->addWidget(left);
    columns->addWidget(other_);
    // With a fixed size the window follows the layout's size hint, so showing or hiding the right
    // half grows or shrinks the window.
    columns->setSizeConstraint(QLayout::SetFixedSize);

    // The edits are not read first here. The UpdateData(false) at the end of the apply shows
    // m_fields again, so text typed but not yet read gives way to the stored values.
    connect(linear, &QRadioButton::clicked, this, [this] {
        m_fields.m_displayMode = 0;
        Apply_Image_Control();
    });
    connect(log, &QRadioButton::clicked, this, [this] {
        m_fields.m_displayMode = 1;
        Apply_Image_Control();
    });
    // Reads the fields and repaints the view without an apply; the result of the read is not
    // checked.
    connect(superimpose, &QCheckBox::clicked, this, [this] {
        UpdateData(true);
        if (m_imgView)
            m_imgView->update();
    });
    connect(ppOn, &QCheckBox::clicked, this, [this] {
        // m_fields.m_ppOn still holds the value last read, normally the state before this click,
        // because UpdateData(true) comes after. RestorePlainBeams therefore runs when a plate that
        // was on is being switched off.
        if (m_fields.m_ppOn && m_imgView)
            m_imgView->RestorePlainBeams();
        UpdateData(true);
        if (m_imgView)
            m_imgView->update();
        Apply_Image_Control();
    });
    // A field refused by its check (its message shown) stops the action:
    // nothing is applied.
    connect(Control(IDC_TAKE_EFFECT), &QAbstractButton::clicked, this, [this] {
        if (UpdateData(true))
            Apply_Image_Control();
    });
    connect(editAtoms, &QPushButton::clicked, this, &CDialogCnt::OnEditAtoms);
    connect(other, &QPushButton::clicked, this, &CDialogCnt::Toggle_Other_Aberrations);
    connect(up, &QPushButton::clicked, this, &CDialogCnt::Step_Thickness_Up);
    connect(down, &QPushButton::clicked, this, &CDialogCnt::Step_Thickness_Down);
    connect(close, &QPushButton::clicked, this, &CDialogCnt::reject);
}

// m_atomDlg is a child of this dialog; deleting it here takes it out of the children list, so Qt
// does not delete it a second time.
CDialogCnt::~CDialogCnt() { delete m_atomDlg; }

// Runs both ways: with dx.m_bSaveAndValidate set it reads and checks each control into m_fields,
// otherwise it writes m_fields into the controls. A value outside its range, for example a Mag of
// 0.05 against 0.1..1000, makes the read fail.
void CDialogCnt::DoDataExchange(CDataExchange& dx)
{
    ImageControlFields& f = m_fields;
    auto num = [&](int code, float& v, double lo = -kNoLimit, double hi = kNoLimit) {
        dx.Number(Field(EditIdOfField(code)), v, lo, hi);
    };
    num(kFieldDf, f.m_df, -100000, 100000);
    num(kFieldDE, f.m_dE, 0, 1000);
    num(kFieldAlpha, f.m_alpha, 0, 1000);
    num(kFieldMag, f.m_mag, 0.1, 1000);
    // Index 0 is linear and 1 is log, the same values the radio button handlers store.
    dx.Radio({Control(IDC_LINEAR), Control(IDC_LOG)}, f.m_displayMode);
    num(kFieldA2, f.m_A2, -5000, 5000);
    num(kFieldA2az, f.m_A2az, -360, 360);
    num(kFieldA3, f.m_A3, -20, 20);
    num(kFieldA3az, f.m_A3az, -360, 360);
    num(kFieldTilt, f.m_tilt, -100, 100);
    num(kFieldTiltAz, f.m_tiltAz, -360, 360);
    dx.Check(Control(IDC_SUPERIMPOSE), f.m_superimpose);
    dx.Check(Control(IDC_COARSE), f.m_coarse);
    num(kFieldPpPhase, f.m_ppPhase, -10000, 10000);
    dx.Check(Control(IDC_PP_ON), f.m_ppOn);
    num(kFieldPpRadius, f.m_ppRadius, 0, 3141.15926535);
    num(kFieldCs, f.m_Cs);
    num(kFieldCc, f.m_Cc);
    num(kFieldD4, f.m_D4);
    num(kFieldD4az, f.m_D4az);
    num(kFieldA4, f.m_A4);
    num(kFieldA4az, f.m_A4az);
    num(kFieldA5az, f.m_A5az);
    num(kFieldA5, f.m_A5);
    num(kFieldA6, f.m_A6);
    num(kFieldA6az, f.m_A6az);
    num(kFieldC5, f.m_C5);
    num(kFieldB2, f.m_B2);
    num(kFieldB2az, f.m_B2az);
    num(kFieldB4, f.m_B4);
    num(kFieldB4az, f.m_B4az);
    num(kFieldS3, f.m_S3);
    num(kFieldS3az, f.m_S3az);
    num(kFieldAperture, f.m_aperture, 0, 12);
    dx.Text(StaticText(IDC_APERTURE_TEXT), f.m_apertureText);
    num(kFieldRotation, f.m_rotation);
    // The shifts are whole numbers over the full 32-bit range.
    dx.Integer(Field(EditIdOfField(kFieldShiftX)), f.m_shiftX, INT32_MIN, INT32_MAX);
    dx.Integer(Field(EditIdOfField(kFieldShiftY)), f.m_shiftY, INT32_MIN, INT32_MAX);
    num(kFieldPpFringeFactor, f.m_ppFringeFactor);
    dx.Text(StaticText(IDC_THICKNESS_TEXT), f.m_thicknessText);
    // Only when showing: each refresh of the panel enables or greys the thickness buttons anew
    // from the current pattern.
    if (!dx.m_bSaveAndValidate)
        ShowThicknessSteps();
    num(kFieldT6, f.m_T6);
    num(kFieldT6az, f.m_T6az);
    num(kFieldPpFringe, f.m_ppFringe, 0, 1000);
    // The dose edit is addressed by its own id, not a field code. It was built outside row, so it
    // has no spin button and its focus is not tracked.
    dx.Number(Field(IDC_DOSE), f.m_dose, -kNoLimit, kNoLimit);
    num(kFieldApMisalignAz, f.m_apMisalignAz, -360, 360);
    num(kFieldApMisalign, f.m_apMisalign, -100, 100);
    dx.Check(Control(IDC_TAKE_EFFECT), f.m_takeEffect);
}

// Without an image view nothing is applied: the result is true and the edits are simply shown
// again. A stopped apply puts m_applied back, and a finished one makes m_fields the new m_applied.
bool CDialogCnt::Apply_Image_Control()
{
    bool stopped = false;
    if (m_imgView) {
        stopped = m_imgView->ApplyImageControl(m_fields).stopped;
        if (stopped)
            TakeBackValues();
        else
            KeepShownValues();
    }
    // This runs in every case, so values that were put back replace what the user typed.
    UpdateData(false);
    return !stopped;
}

void CDialogCnt::TakeBackValues()
{
    // The focus field is no value of the image; keeping it lets the wheel go on acting on the
    // field the user is in.
    const int focus = m_fields.m_focusField;
    m_fields = m_applied;
    m_fields.m_focusField = focus;
}

void CDialogCnt::OnSpin(int code, int delta)
{
    if (delta == 0)
        return;
    if (code == kFieldMag) {
        // The magnification alone: the image is drawn again, not formed.
        SpinStep(m_fields, code, delta);
        // The new magnification goes to the window state and to the application's image
        // magnification, then the intensity is drawn again. Without a view, only the edit changes.
        if (m_imgView) {
            if (ImageWindowState* s = m_imgView->State())
                s->mag = m_fields.m_mag;
            if (CHavrelView* view = m_imgView->MainView())
                view->App().imageMag = m_fields.m_mag;
            m_imgView->Render_Intensity();
            // Only m_mag is marked as applied; the other values in m_applied stay as they were.
            m_applied.m_mag = m_fields.m_mag;
        }
        UpdateData(false);
        return;
    }
    // Other fields are read first, so the step starts from what is typed. A refused field cancels
    // the step.
    if (!UpdateData(true))
        return;
    SpinStep(m_fields, code, delta);
    Apply_Image_Control();
}

void CDialogCnt::Wheel(int delta, bool shift, bool ctrl)
{
    if (!UpdateData(true))
        return;
    // The wavelength stays 0 when there is no view or no window state.
    double lambda = 0.0;
    if (m_imgView)
        if (const ImageWindowState* s = m_imgView->State())
            lambda = s->optics.tem.wavelength;
    WheelStep(m_fields, delta, shift, ctrl, lambda);
    // The stepped value shows before the apply starts.
    UpdateData(false);
    Apply_Image_Control();
}

void CDialogCnt::wheelEvent(QWheelEvent* event)
{
    const Qt::KeyboardModifiers m = event->modifiers();
    // Only vertical wheel motion is used; Shift and Ctrl pass on to WheelStep as its step modes.
    Wheel(event->angleDelta().y(), m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier));
    event->accept();
}

// Edits are named "edit" followed by their id. The text after those four characters becomes the id
// again, and a non-number or an id with no field (code 0) leaves the focus field as it was. The
// event always goes on to the base class.
bool CDialogCnt::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        const QString name = watched->objectName();
        bool ok = false;
        const int id = name.startsWith("edit") ? name.mid(4).toInt(&ok) : 0;
        if (ok)
            if (const int code = FieldCodeOfEdit(id))
                m_fields.m_focusField = code;
    }
    return ThemedDialog::eventFilter(watched, event);
}

void CDialogCnt::changeEvent(QEvent* event)
{
    ThemedDialog::changeEvent(event);
    // Runs on activation and deactivation alike, and only while an image view is attached.
    if (event->type() != QEvent::ActivationChange || !m_imgView)
        return;
    if (QWidget* frame = m_imgView->parentWidget())
        frame->raise();
    m_imgView->ImgViewStoreAberrationsToApp();
    m_imgView->ImgViewRefreshCtfDisplay();
    m_imgView->ImgViewActivateCompanion();
}

// Replaces QDialog::accept, so Enter never closes the panel; a refused field leaves both the
// values and the image as they were.
void CDialogCnt::accept()
{
    if (UpdateData(true))
        Apply_Image_Control();
}

// Only hides the panel: the object, m_fields and m_applied stay for the next show.
void CDialogCnt::reject() { hide(); }

void CDialogCnt::hideEvent(QHideEvent* event)
{
    ThemedDialog::hideEvent(event);
    // Hidden by the program (Close, Escape), not by the window manager
    // taking the whole program away.
    if (!event->spontaneous() && m_atomDlg && !m_atomDlg->isHidden())
        m_atomDlg->hide();  // as its Close
}

void CDialogCnt::Toggle_Other_Aberrations()
{
    QAbstractButton* b = Control(IDC_OTHER);
    // m_otherShown and the button text follow the state of the right half; the text names what the
    // next click will do.
    if (m_otherShown) {
        other_->hide();
        m_otherShown = 0;
        if (b)
            b->setText("Show other aberrations");
    } else {
        other_->show();
        m_otherShown = 1;
        if (b)
            b->setText("Hide other aberrations");
    }
    // Wider or narrower where the user has it: its left edge kept where
    // that keeps it whole on the screen, else its right edge, else moved
    // in by the least.
    KeepPlaceOnResize(this);
    // With the fixed-size layout, this resizes the window to the new hint at once.
    adjustSize();
}

void CDialogCnt::ShowThicknessSteps()
{
    // "<" and ">" only where the pattern keeps its per-slice waves.
    const CDiffView* diff = m_imgView ? m_imgView->DiffView() : nullptr;
    // Also greyed when there is no view or no diffraction window.
    const bool steps = diff && HasThicknessSteps(diff->record);
    for (const int id : {IDC_THICK_DOWN, IDC_THICK_UP})
        if (QAbstractButton* b = Control(id))
            b->setEnabled(steps);
}

void CDialogCnt::Step_Thickness_Down() { StepThickness(false); }

void CDialogCnt::Step_Thickness_Up() { StepThickness(true); }

void CDialogCnt::StepThickness(bool up)
{
    if (!m_imgView)
        return;
    bool stopped = false;
    // When the view returns false, the values and the edits are left untouched. Otherwise the same
    // stopped-or-kept rule as in Apply_Image_Control follows.
    if (!m_imgView->StepThickness(m_fields, up, &stopped))
        return;
    if (stopped)
        TakeBackValues();
    else
        KeepShownValues();
    UpdateData(false);
}

void CDialogCnt::OnEditAtoms()
{
    if (!m_imgView)
        return;
    // Created once and reused; a dialog that is already visible is left where it is.
    if (!m_atomDlg)
        m_atomDlg = new CDlgAtmOv(this);
    if (m_atomDlg->isVisible())
        return;
    m_atomDlg->m_imgView = m_imgView;
    // Each opening points the dialog at the view and seeds its size from the first species radius,
    // or 0 when there is none.
    m_atomDlg->m_size = m_imgView->overlay.speciesRadius.empty() ? 0 : m_imgView->overlay.speciesRadius[0];
    // Beside the panel, so that neither hides the other, and on the screen.
    // Placed before it shows, it opens there.
    PlaceBeside(m_atomDlg, this);
    m_atomDlg->show();
}
