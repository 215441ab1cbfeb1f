/*
 * Builds the modeless Diff Condition panel and passes its values to the window that owns it. Two
 * edits with spin buttons hold the magnification and the minimum intensity, radio buttons choose
 * the spot label, and two checks choose the overlays. A click goes through ReadAndApply, which
 * reads every control and, if none is refused, calls Apply_Condition; that clamps both numbers,
 * shows them, and calls the owner chosen by m_ownerKind. The wheel steps whichever edit last had
 * the focus, as tracked by eventFilter.
 */
#include "havrel/imaging/ui/dialogdff.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "havrel/core/message_sink.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/spinbuttonctrl.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/imaging/diffraction_pattern.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/fhklvew.h"

CDialogDff::CDialogDff(QWidget* parent) : ThemedDialog(parent, "diffCondition138", "Diff Condition")
{
    // Title bar, system menu and close button, with no minimize or maximize buttons.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(false);
    auto* fields = new QGridLayout;
    // Every field here has a spin button, and the edit is filtered so that eventFilter sees its
    // focus.
    auto addField = [&](int row, const char* label, int edit, int spin) {
        fields->addWidget(new QLabel(label, this), row, 0);
        QLineEdit* e = NewEdit(this, edit, 70);
        e->installEventFilter(this);
        fields->addWidget(e, row, 1);
        auto* s = new SpinButtonCtrl(this);
        s->setObjectName(ControlName("spin", spin));
        fields->addWidget(s, row, 2);
        return s;
    };
    SpinButtonCtrl* spinMag = addField(0, "Diff Mag", IDC_DIFF_MAG, IDC_SPIN_DIFF_MAG);
    SpinButtonCtrl* spinMin = addField(1, "Minimum Intensity", IDC_MIN_INTENSITY, IDC_SPIN_MIN_INTENSITY);

    auto* index = new QGroupBox("Index", this);
    auto* radios = new QVBoxLayout(index);
    // Creation order matches the list in DoDataExchange, so m_labelMode runs from 0 for h k l to 4
    // for No index.
    const std::pair<int, const char*> labels[] = {{IDC_LABEL_HKL, " h k l"},
                                                  {IDC_LABEL_AMPLITUDE, "Amplitude"},
                                                  {IDC_LABEL_PHASE, "Phase (pai)"},
                                                  {IDC_LABEL_DSPACING, "d-spacing"},
                                                  {IDC_LABEL_NONE, "No index"}};
    for (const auto& [id, text] : labels) {
        auto* b = NewControl<QRadioButton>(index, id, text);
        radios->addWidget(b);
        connect(b, &QRadioButton::clicked, this, [this] { ReadAndApply(); });
    }
    auto* aperture = NewControl<QCheckBox>(this, IDC_SHOW_APERTURE, "Show OL aperture");
    auto* plate = NewControl<QCheckBox>(this, IDC_SHOW_PHASE_PLATE, "Show phase plate");
    connect(aperture, &QCheckBox::clicked, this, [this] { ReadAndApply(); });
    connect(plate, &QCheckBox::clicked, this, [this] { ReadAndApply(); });

    QPushButton* close = NewButton(IDCLOSE_BUTTON, "Close");
    connect(close, &QPushButton::clicked, this, [this] { OnCancel(); });

    auto* column = new QVBoxLayout(this);
    column->addLayout(fields);
    column->addWidget(index);
    column->addWidget(aperture);
    column->addWidget(plate);
    column->addWidget(close, 0, Qt::AlignHCenter);
    column->setSizeConstraint(QLayout::SetFixedSize);

    connect(spinMag, &SpinButtonCtrl::deltaPos, this, [this](int d) { OnDeltaPosDiffMag(d); });
    connect(spinMin, &SpinButtonCtrl::deltaPos, this, [this](int d) { OnDeltaPosMinIntensity(d); });
    // Enter in a field is OK.
    connect(Field(IDC_DIFF_MAG), &QLineEdit::returnPressed, this, [this] { OnOK(); });
    connect(Field(IDC_MIN_INTENSITY), &QLineEdit::returnPressed, this, [this] { OnOK(); });
}

void CDialogDff::DoDataExchange(CDataExchange& dx)
{
    // Apply_Condition clamps the values further after a successful read.
    dx.Number(Field(IDC_DIFF_MAG), m_diffMag, 1e-5, 100000.0);
    dx.Number(Field(IDC_MIN_INTENSITY), m_minIntensity, 0.0, 100000.0);
    dx.Radio({Control(IDC_LABEL_HKL), Control(IDC_LABEL_AMPLITUDE), Control(IDC_LABEL_PHASE),
              Control(IDC_LABEL_DSPACING), Control(IDC_LABEL_NONE)},
             m_labelMode);
    dx.Check(Control(IDC_SHOW_APERTURE), m_showAperture);
    dx.Check(Control(IDC_SHOW_PHASE_PLATE), m_showPhasePlate);
}

void CDialogDff::Apply_Condition()
{
    // Clamped before showing, so the edits display the value that is handed on.
    m_diffMag = ClampDiffMag(m_diffMag);
    m_minIntensity = ClampMinIntensity(m_minIntensity);
    UpdateData(false);
    switch (m_ownerKind) {
    case kOwnerFhklMap:
        if (auto* map = dynamic_cast<CFhklVew*>(m_owner.data()))
            map->ApplyDiffCondition(m_diffMag, m_minIntensity, m_labelMode);
        break;
    case kOwnerDiffraction:
        if (auto* view = dynamic_cast<CDiffView*>(m_owner.data()))
            view->ApplyDiffCondition(m_diffMag, m_minIntensity);
        break;
    default:
        AfxMessageBox("Sorry, Idon't know this diffraction");
        break;
    }
}

void CDialogDff::ReadAndApply()
{
    // A field that fails its check has told the user; nothing is applied.
    if (UpdateData(true))
        Apply_Condition();
}

void CDialogDff::OnOK() { ReadAndApply(); }

void CDialogDff::OnCancel() { QDialog::reject(); }

int CDialogDff::OnDeltaPosDiffMag(int delta)
{
    if (delta == 0 || !UpdateData(true))
        return 0;
    // A positive delta lowers the value: a magnification of 100 with delta 1 becomes 90 before the
    // clamp.
    m_diffMag += delta > 0 ? -10.0 : 10.0;
    Apply_Condition();
    return 0;
}

int CDialogDff::OnDeltaPosMinIntensity(int delta)
{
    if (delta == 0 || !UpdateData(true))
        return 0;
    m_minIntensity += delta > 0 ? -0.1 : 0.1;
    Apply_Condition();
    return 0;
}

void CDialogDff::OnMouseWheel(int delta)
{
    // One notch (delta 120) moves the magnification by 10 and the minimum intensity by 0.1, the
    // size of one spin step but upward for a positive delta. The stored values are stepped without
    // reading the edits.
    if (m_wheelTarget == 0)
        m_diffMag += delta / 12.0;
    else
        m_minIntensity += delta / 1200.0;
    Apply_Condition();
}

void CDialogDff::Disable_Overlay_Checks()
{
    Control(IDC_SHOW_APERTURE)->setEnabled(false);
    Control(IDC_SHOW_PHASE_PLATE)->setEnabled(false);
}

void CDialogDff::ShowBeside(QWidget* window)
{
    // Beside the window, among the program's windows, whole on the screen.
    if (window)
        PlaceBeside(this, window);
    show();
    raise();
}

bool CDialogDff::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        // Focus in either edit picks the wheel target. Leaving the minimum intensity edit sends
        // the target back to the magnification, so the wheel acts on the minimum intensity only
        // while that edit has the focus.
        if (watched == Field(IDC_DIFF_MAG))
            m_wheelTarget = 0;
        else if (watched == Field(IDC_MIN_INTENSITY))
            m_wheelTarget = 1;
    } else if (event->type() == QEvent::FocusOut && watched == Field(IDC_MIN_INTENSITY)) {
        m_wheelTarget = 0;
    }
    return ThemedDialog::eventFilter(watched, event);
}

void CDialogDff::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // Accepted even with a vertical delta of 0, so the event does not reach the parent.
    event->accept();
    if (delta != 0)
        OnMouseWheel(delta);
}
