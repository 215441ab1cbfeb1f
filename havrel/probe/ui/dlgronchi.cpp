/*
 * Builds the Ronchi aberration panel and moves values between its controls, its string and integer
 * members, and the owner's RonchigramHost. Every nudge handler follows the same order.
 * UpdateData(true) reads the controls into the members, the member is stepped, Store_Parameters
 * writes the shift and the beam-panel texts into the host, and Recalculate asks the host to trace
 * the Ronchigram again. Load_Parameters runs the other way: host to members to controls. The Cs
 * and Df edits also push their text to the host when they lose focus, through the event filter,
 * but do not recalculate.
 */
#include "havrel/probe/ui/dlgronchi.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <climits>

#include "havrel/core/leading_number.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/spinbuttonctrl.h"
#include "havrel/probe/ronchi_steps.h"
#include "havrel/probe/ronchigram_host.h"
#include "havrel/probe/ui/ronchiview.h"

namespace {

// Moves raw text in both directions with no number check, so Cs, Df and the aberration value reach
// the host exactly as typed. m_bSaveAndValidate picks the direction: true copies the edit into
// value, false writes value into the edit.
void ExchangeText(CDataExchange& dx, QLineEdit* edit, std::string& value)
{
    // Once an earlier exchange in the same pass has failed, the later text fields are neither read
    // nor written. An absent control is skipped too.
    if (!edit || dx.Failed())
        return;
    if (dx.m_bSaveAndValidate)
        value = edit->text().toStdString();
    else
        edit->setText(QString::fromStdString(value));
}

} // namespace

// The panel is created without a Qt parent and keeps a raw pointer to its view. CRonchiView owns
// it through a unique_ptr and resets it in its destructor, before telling its host that the window
// has gone.
CDlgRonchi::CDlgRonchi(CRonchiView* owner) : ThemedDialog(nullptr, "ronchi159", "Ronchi"), m_ronchiView(owner)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    auto* grid = new QGridLayout;
    int row = 0;
    // One field with its spin control and its "<-" / "->" pair.
    auto addField = [&](const char* label, int edit, int spin, int left, int right, bool nameLabel) {
        QLabel* caption = nameLabel ? NewStaticText(this, IDC_ABR_NAME) : new QLabel(label, this);
        grid->addWidget(caption, row, 0);
        grid->addWidget(NewEdit(this, edit, 80), row, 1);
        auto* spinCtrl = new SpinButtonCtrl(this);
        spinCtrl->setObjectName(ControlName("spin", spin));
        grid->addWidget(spinCtrl, row, 2);
        QPushButton* l = NewButton(left, "<-");
        QPushButton* r = NewButton(right, "->");
        l->setMinimumSize(36, 24);
        r->setMinimumSize(36, 24);
        grid->addWidget(l, row, 3);
        grid->addWidget(r, row, 4);
        ++row;
        return spinCtrl;
    };
    // The rows in order X, Y, Df, Cs, aberration; each call moves row down by one.
    SpinButtonCtrl* spinX = addField("X", IDC_X, IDC_SPIN_X, IDC_X_LEFT, IDC_X_RIGHT, false);
    SpinButtonCtrl* spinY = addField("Y", IDC_Y, IDC_SPIN_Y, IDC_Y_LEFT, IDC_Y_RIGHT, false);
    SpinButtonCtrl* spinDf = addField("Df (A)", IDC_DF, IDC_SPIN_DF, IDC_DF_LEFT, IDC_DF_RIGHT, false);
    SpinButtonCtrl* spinCs = addField("Cs (mm)", IDC_CS, IDC_SPIN_CS, IDC_CS_LEFT, IDC_CS_RIGHT, false);
    SpinButtonCtrl* spinAbr = addField("", IDC_ABR_VALUE, IDC_SPIN_ABR, IDC_ABR_LEFT, IDC_ABR_RIGHT, true);

    auto* sizes = new QHBoxLayout;
    // The radio order C, M, F gives the indices 0, 1, 2 that both dx.Radio and OnStepSize store in
    // m_stepSize. Its default of 1 selects M.
    auto* coarse = NewControl<QRadioButton>(this, IDC_STEP_C, "C");
    auto* medium = NewControl<QRadioButton>(this, IDC_STEP_M, "M");
    auto* fine = NewControl<QRadioButton>(this, IDC_STEP_F, "F");
    sizes->addWidget(coarse);
    sizes->addWidget(medium);
    sizes->addWidget(fine);
    sizes->addStretch(1);

    auto* buttons = new QHBoxLayout;
    QPushButton* ok = NewButton(1, "OK");
    QPushButton* close = NewButton(2, "CLOSE");
    buttons->addWidget(ok);
    buttons->addWidget(close);

    auto* column = new QVBoxLayout(this);
    column->addLayout(grid);
    column->addLayout(sizes);
    column->addLayout(buttons);
    // SetFixedSize makes the dialog take exactly its layout's size hint, so the user cannot resize
    // it.
    column->setSizeConstraint(QLayout::SetFixedSize);

    // The shift arrows move X or Y by kRonchiShiftStep: "<-" subtracts it and "->" adds it.
    connect(Button(IDC_X_LEFT), &QPushButton::clicked, this, [this] { OnShiftX(-kRonchiShiftStep); });
    connect(Button(IDC_X_RIGHT), &QPushButton::clicked, this, [this] { OnShiftX(kRonchiShiftStep); });
    connect(Button(IDC_Y_LEFT), &QPushButton::clicked, this, [this] { OnShiftY(-kRonchiShiftStep); });
    connect(Button(IDC_Y_RIGHT), &QPushButton::clicked, this, [this] { OnShiftY(kRonchiShiftStep); });
    // For Df, Cs and the aberration only the direction is passed. The step itself is chosen by the
    // Step* helpers from m_stepSize.
    connect(Button(IDC_DF_LEFT), &QPushButton::clicked, this, [this] { OnDfStep(false); });
    connect(Button(IDC_DF_RIGHT), &QPushButton::clicked, this, [this] { OnDfStep(true); });
    connect(Button(IDC_CS_LEFT), &QPushButton::clicked, this, [this] { OnCsStep(false); });
    connect(Button(IDC_CS_RIGHT), &QPushButton::clicked, this, [this] { OnCsStep(true); });
    connect(Button(IDC_ABR_LEFT), &QPushButton::clicked, this, [this] { OnAberrationStep(false); });
    connect(Button(IDC_ABR_RIGHT), &QPushButton::clicked, this, [this] { OnAberrationStep(true); });
    // Spin changes arrive with their sign; the OnSpin* handlers turn the sign into a direction and
    // ignore zero.
    connect(spinX, &SpinButtonCtrl::deltaPos, this, [this](int d) { OnSpinX(d); });
    connect(spinY, &SpinButtonCtrl::deltaPos, this, [this](int d) { OnSpinY(d); });
    connect(spinDf, &SpinButtonCtrl::deltaPos, this, [this](int d) { OnSpinDf(d); });
    connect(spinCs, &SpinButtonCtrl::deltaPos, this, [this](int d) { OnSpinCs(d); });
    connect(spinAbr, &SpinButtonCtrl::deltaPos, this, [this](int d) { OnSpinAberration(d); });
    // Clicking a radio writes its index straight into m_stepSize without an UpdateData. The next
    // step uses the new size even if a field would fail to validate.
    connect(coarse, &QRadioButton::clicked, this, [this] { OnStepSize(0); });
    connect(medium, &QRadioButton::clicked, this, [this] { OnStepSize(1); });
    connect(fine, &QRadioButton::clicked, this, [this] { OnStepSize(2); });
    // Return presses OK: the values go to the beam simulator, the
    // Ronchigram is traced again and the panel stays open.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(close, &QPushButton::clicked, this, [this] { OnCancel(); });
    // Focus-out on the Cs and Df edits is caught in eventFilter, which sends the typed text to the
    // host at once.
    Field(IDC_CS)->installEventFilter(this);
    Field(IDC_DF)->installEventFilter(this);
}

// Null when there is no owning view, or when the view has been detached from its host.
RonchigramHost* CDlgRonchi::Host() const { return m_ronchiView ? m_ronchiView->Host() : nullptr; }

// Text fields go first, so a failure in any of them also stops the X, Y, radio and label exchanges
// that follow. X and Y are checked as integers over the whole int range, so only text that is not
// a whole number fails.
void CDlgRonchi::DoDataExchange(CDataExchange& dx)
{
    ExchangeText(dx, Field(IDC_ABR_VALUE), m_abrValue);
    ExchangeText(dx, Field(IDC_CS), m_cs);
    ExchangeText(dx, Field(IDC_DF), m_df);
    dx.Integer(Field(IDC_X), m_x, INT_MIN, INT_MAX);
    dx.Integer(Field(IDC_Y), m_y, INT_MIN, INT_MAX);
    dx.Radio({Control(IDC_STEP_C), Control(IDC_STEP_M), Control(IDC_STEP_F)}, m_stepSize);
    dx.Text(StaticText(IDC_ABR_NAME), m_abrName);
}

// Takes the shift from the host's parameter block but Cs, Df and the aberration as the beam
// panel's strings, so the panel shows exactly the text held there. The aberration value loads only
// when FindRonchiAberration knows m_abrName; otherwise m_abrValue keeps its previous text.
// UpdateData(false) then shows every member in the controls.
void CDlgRonchi::Load_Parameters()
{
    RonchigramHost* host = Host();
    if (!host)
        return;
    m_x = host->Parameters().m_ronchiShiftX;
    m_y = host->Parameters().m_ronchiShiftY;
    m_cs = host->BeamPanelText(kFieldCs);
    m_df = host->BeamPanelText(kFieldDf);
    if (const RonchiAberrationRow* row = FindRonchiAberration(m_abrName))
        m_abrValue = host->BeamPanelText(row->beamPanelField);
    UpdateData(false);
}

// Writes only from the members, so a caller must run UpdateData(true) first to pick up typed text.
// It ends with ShowBeamPanelTexts so the host can display the new strings; the standalone host's
// version does nothing.
void CDlgRonchi::Store_Parameters()
{
    RonchigramHost* host = Host();
    if (!host)
        return;
    host->Parameters().m_ronchiShiftX = m_x;
    host->Parameters().m_ronchiShiftY = m_y;
    host->SetBeamPanelText(kFieldCs, m_cs);
    host->SetBeamPanelText(kFieldDf, m_df);
    if (const RonchiAberrationRow* row = FindRonchiAberration(m_abrName))
        host->SetBeamPanelText(row->beamPanelField, m_abrValue);
    host->ShowBeamPanelTexts();
}

void CDlgRonchi::Recalculate()
{
    if (RonchigramHost* host = Host())
        host->Recalc_Ronchigram();
}

// Reads the controls first, so a typed X is the base of the step. For example, with 10 in the
// field and the "<-" button, 10 − kRonchiShiftStep is stored. The host is written before
// Recalculate, so the new trace uses the new shift.
void CDlgRonchi::OnShiftX(int delta)
{
    UpdateData(true);
    m_x += delta;
    Store_Parameters();
    Recalculate();
}

void CDlgRonchi::OnShiftY(int delta)
{
    UpdateData(true);
    m_y += delta;
    Store_Parameters();
    Recalculate();
}

// The up arrow reports a negative change and raises the value.
void CDlgRonchi::OnSpinX(int change)
{
    // A positive change (the down arrow) shifts by −kRonchiShiftStep; a zero change does nothing.
    if (change != 0)
        OnShiftX(change > 0 ? -kRonchiShiftStep : kRonchiShiftStep);
}

void CDlgRonchi::OnSpinY(int change)
{
    if (change != 0)
        OnShiftY(change > 0 ? -kRonchiShiftStep : kRonchiShiftStep);
}

// StepRonchiDf receives the text as read plus the step-size index and returns new text, so Df
// stays a string from the edit to the host.
void CDlgRonchi::OnDfStep(bool up)
{
    UpdateData(true);
    m_df = StepRonchiDf(m_df, m_stepSize, up);
    Store_Parameters();
    Recalculate();
}

void CDlgRonchi::OnCsStep(bool up)
{
    UpdateData(true);
    m_cs = StepRonchiCs(m_cs, m_stepSize, up);
    Store_Parameters();
    Recalculate();
}

void CDlgRonchi::OnSpinDf(int change)
{
    // A negative change steps up, the same sign convention as the X and Y spins.
    if (change != 0)
        OnDfStep(change < 0);
}

void CDlgRonchi::OnSpinCs(int change)
{
    if (change != 0)
        OnCsStep(change < 0);
}

// Writes shift, Cs and Df to the host just as Store_Parameters would. It then steps the aberration
// named by m_abrName and writes it back; with a name the table does not know, only the other
// values are written. A step up also sets the host's texts-changed flag. The texts are shown and
// the Ronchigram traced again.
void CDlgRonchi::OnAberrationStep(bool up)
{
    UpdateData(true);
    RonchigramHost* host = Host();
    if (!host)
        return;
    host->Parameters().m_ronchiShiftX = m_x;
    host->Parameters().m_ronchiShiftY = m_y;
    host->SetBeamPanelText(kFieldCs, m_cs);
    host->SetBeamPanelText(kFieldDf, m_df);
    if (const RonchiAberrationRow* row = FindRonchiAberration(m_abrName)) {
        m_abrValue = StepRonchiAberration(*row, m_abrValue, m_stepSize, up);
        host->SetBeamPanelText(row->beamPanelField, m_abrValue);
    }
    if (up)
        host->SetBeamPanelTextsChanged();
    host->ShowBeamPanelTexts();
    Recalculate();
}

void CDlgRonchi::OnSpinAberration(int change)
{
    if (change != 0)
        OnAberrationStep(change < 0);
}

// Sends the Cs text to the host and marks the texts changed without tracing. The next step or OK
// traces with it.
void CDlgRonchi::OnCsKillFocus()
{
    UpdateData(true);
    if (RonchigramHost* host = Host()) {
        host->SetBeamPanelText(kFieldCs, m_cs);
        host->SetBeamPanelTextsChanged();
    }
}

void CDlgRonchi::OnDfKillFocus()
{
    UpdateData(true);
    if (RonchigramHost* host = Host()) {
        host->SetBeamPanelText(kFieldDf, m_df);
        host->SetBeamPanelTextsChanged();
    }
}

// Does not close the panel. Return reaches here through the default button, and accept() is
// overridden to call it too, so the panel stays open after each apply.
void CDlgRonchi::OnOK()
{
    UpdateData(true);
    Store_Parameters();
    Recalculate();
}

// The only handler that closes the panel: the Close button and reject() (Escape) both end here.
void CDlgRonchi::OnCancel() { ThemedDialog::done(QDialog::Rejected); }

// Acts only on focus-out of the two watched edits and always passes the event on, so the edits
// still get their usual handling.
bool CDlgRonchi::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        if (watched == Field(IDC_CS))
            OnCsKillFocus();
        else if (watched == Field(IDC_DF))
            OnDfKillFocus();
    }
    return ThemedDialog::eventFilter(watched, event);
}
