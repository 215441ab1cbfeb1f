/*
 * Builds the TEM dialog: seven parameter fields and three static texts for the derived values.
 * TemDialogLoad converts the application's TEM condition into the fields' units and formats the
 * derived values. TemDialogApply reads the fields and recomputes wavelength, Scherzer defocus and
 * defocus spread. It shows them, refreshes the main view's beam panel and, in mode 1, the CTF of
 * the target window. Enter always applies, the visible buttons apply or close according to the
 * mode, and ShowModeless turns the dialog into a modeless window once.
 */
#include "havrel/core/ui/dialogt.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>

#include "havrel/core/havrel_app.h"
#include "havrel/core/number_display.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/temctftarget.h"

CDialogT::CDialogT(QWidget* parent) : ThemedDialog(parent, "tem131", "TEM")
{
    auto* fields = new QGridLayout;
    const std::pair<int, const char*> rows[] = {
        {IDC_VOLTAGE, "Acc.V (kV)"}, {IDC_CS, "Cs (mm)"},      {IDC_CC, "Cc (mm)"},
        {IDC_DEFOCUS, "Df (A)"},     {IDC_APERTURE, "Ap (1/A)"}, {IDC_ENERGY_SPREAD, "dE( eV)"},
        {IDC_CONVERGENCE, "alp (mrad)"},
    };
    int row = 0;
    for (const auto& [id, label] : rows) {
        fields->addWidget(new QLabel(label, this), row, 0);
        fields->addWidget(NewEdit(this, id, 90), row, 1);
        ++row;
    }

    auto* derived = new QGroupBox(this);
    auto* derivedColumn = new QVBoxLayout(derived);
    const std::pair<int, const char*> texts[] = {
        {IDC_WAVELENGTH, "Lambda (A)"}, {IDC_SCHERZER, "Sch(A)"}, {IDC_DEFOCUS_SPREAD, "dDf (A)"}};
    for (const auto& [id, label] : texts) {
        derivedColumn->addWidget(new QLabel(label, derived));
        derivedColumn->addWidget(NewStaticText(derived, id));
    }
    derivedColumn->addStretch(1);

    // The visible button carries IDC_UPDATE, so ShowModeless can find it and relabel it; the
    // hidden default button applies rather than closing.
    QPushButton* ok = NewButton(IDC_UPDATE, "OK");
    QPushButton* cancel = NewButton(IDCANCEL_BUTTON, "Cancel");
    // The hidden default button that receives Enter.
    auto* hiddenOk = NewControl<QPushButton>(this, IDOK_HIDDEN, "OK");
    hiddenOk->setDefault(true);
    hiddenOk->hide();
    connect(ok, &QPushButton::clicked, this, &CDialogT::OnUpdateButton);
    connect(cancel, &QPushButton::clicked, this, &CDialogT::OnCancel);
    connect(hiddenOk, &QPushButton::clicked, this, &CDialogT::TemDialogApply);

    auto* top = new QHBoxLayout;
    top->addLayout(fields);
    top->addWidget(derived);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* column = new QVBoxLayout(this);
    column->addLayout(top);
    column->addLayout(buttons);
}

std::string CDialogT::FormatDerived(double value) { return FormatSignificant(value, 4); }

void CDialogT::TemDialogLoad(const CHavrelApp& app)
{
    const TemCondition& t = app.tem;
    // Converts from the condition's units to the fields': radians to mrad, angstrom to mm (cs
    // 1.2e7 becomes 1.2), volts to kV (200000 becomes 200).
    convergence = static_cast<float>(t.convergence * 1000.0);
    aperture = static_cast<float>(t.objAperture);
    cc = static_cast<float>(t.cc / 1e7);
    cs = static_cast<float>(t.cs / 1e7);
    energySpread = static_cast<float>(t.energySpread);
    defocus = static_cast<float>(t.defocus);
    voltage = static_cast<float>(t.accVoltage / 1000.0);
    // In single precision, as the fields hold them.
    const float spread = cc * energySpread / voltage * 10000.0f;
    defocusSpreadText = FormatDerived(spread);
    // The wavelength is taken from the application, not recomputed, and must be set before
    // CalcScherzerDefocus, which uses it.
    wavelength = t.wavelength;
    wavelengthText = FormatDerived(wavelength);
    CalcScherzerDefocus();
    scherzerText = FormatDerived(scherzer);
}

void CDialogT::DoDataExchange(CDataExchange& dx)
{
    dx.Number(Field(IDC_CONVERGENCE), convergence, 0.0, 20.0);
    dx.Number(Field(IDC_APERTURE), aperture, 0.1, 10.0);
    dx.Number(Field(IDC_CC), cc, 0.0, 20.0);
    dx.Number(Field(IDC_CS), cs, -100.0, 100.0);
    dx.Number(Field(IDC_ENERGY_SPREAD), energySpread, 0.0, 20.0);
    dx.Number(Field(IDC_DEFOCUS), defocus, -10000.0, 10000.0);
    // A voltage of at least 1 kV keeps the spread's division by it nonzero once the read succeeds.
    dx.Number(Field(IDC_VOLTAGE), voltage, 1.0, 10000.0);
    dx.Text(StaticText(IDC_DEFOCUS_SPREAD), defocusSpreadText);
    dx.Text(StaticText(IDC_WAVELENGTH), wavelengthText);
    dx.Text(StaticText(IDC_SCHERZER), scherzerText, 32);
}

void CDialogT::CalcWavelength() { wavelength = ElectronWavelength(1000.0 * static_cast<double>(voltage)); }

// Cs is shown in millimetres: 1 mm = 1e7 angstrom.
void CDialogT::CalcScherzerDefocus() { scherzer = ScherzerDefocus(static_cast<double>(cs) * 1e7, wavelength); }

void CDialogT::TemDialogApply()
{
    // A field that failed its check keeps the focus; nothing is derived from
    // a value that was refused, and nothing goes to the beam panel or the CTF.
    if (!UpdateData(true))
        return;
    // The wavelength comes first, since the Scherzer defocus is computed from it.
    CalcWavelength();
    CalcScherzerDefocus();
    // Takes cc in angstrom (mm times 1e7) times dE over volts (kV times 1000): the same value Load
    // computes in float.
    const double spread = static_cast<double>(cc) * 1e7 * static_cast<double>(energySpread) /
                          static_cast<double>(voltage) / 1000.0;
    defocusSpreadText = FormatDerived(spread);
    wavelengthText = FormatDerived(wavelength);
    scherzerText = FormatDerived(scherzer);
    UpdateData(false);
    SendToBeamPanel();
    if (mode == 1)
        SendToCtf();
}

void CDialogT::SendToBeamPanel()
{
    if (!mainView || !mainView->beamView)
        return;
    mainView->beamView->SetParameterPanelTexts(StrPrintf("%.2lf", static_cast<double>(voltage)),
                                               StrPrintf("%.5lf", static_cast<double>(cs)),
                                               StrPrintf("%.5lf", static_cast<double>(cc)),
                                               StrPrintf("%.2lf", static_cast<double>(energySpread)));
}

void CDialogT::SendToCtf()
{
    if (!targetFtView)
        return;
    TemCtfValues v;
    v.voltage = static_cast<double>(voltage) * 1000.0;
    v.cs = static_cast<double>(cs) * 1e7;
    v.cc = static_cast<double>(cc) * 1e7;
    v.defocus = static_cast<double>(defocus);
    v.convergence = static_cast<double>(convergence) * 0.001;
    v.energySpread = static_cast<double>(energySpread);
    v.wavelength = wavelength;
    const int width = targetFtView->ImageWidth();
    // Gives the reciprocal step per pixel across the width: width 512 and pixel size 0.1 give 1 /
    // 51.2, about 0.0195.
    const double step = 1.0 / (targetFtView->PixelSize() * width);
    targetFtView->ApplyTemCtf(v, width - 10, step);
}

void CDialogT::OnUpdateButton()
{
    if (mode == 1) {
        TemDialogApply();
        return;
    }
    // The framework's OK: read the fields, close with OK.
    if (UpdateData(true))
        accept();
}

void CDialogT::OnCancel()
{
    if (mode == 1) {
        // Only hidden: the window and windowCreated_ stay, so ShowModeless shows it again. Esc and
        // the close box reach here too through the reject override.
        hide();
        return;
    }
    // Calls QDialog's reject, not this class's, which would call OnCancel again.
    QDialog::reject();
}

void CDialogT::OnInitDialog()
{
    ThemedDialog::OnInitDialog();
    Field(IDC_VOLTAGE)->setEnabled(lockVoltage == 0);
}

void CDialogT::ShowModeless(TemCtfTarget* target, QWidget* parent)
{
    // Only the first call takes the target, relabels the buttons and sets the owner; a later
    // call's target is not stored.
    if (!windowCreated_) {
        windowCreated_ = true;
        targetFtView = target;
        Button(IDC_UPDATE)->setText("Update");
        Button(IDCANCEL_BUTTON)->setText("Close");
        setModal(false);
        if (parent) {
            // Creates the native window, so that windowHandle() is not null when the owner is set.
            winId();
            if (QWindow* owner = parent->window()->windowHandle())
                windowHandle()->setTransientParent(owner);
        }
    }
    // A window hidden by Close, Esc or the close box comes back.
    show();
    raise();
    activateWindow();
}

void CDialogT::keyPressEvent(QKeyEvent* event)
{
    // Enter applies in both modes and is consumed here, so QDialog's own Enter handling never
    // presses a default button or closes the dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        TemDialogApply();
        event->accept();
        return;
    }
    // Other keys, Esc among them, go to QDialog, whose Esc calls reject and so OnCancel.
    QDialog::keyPressEvent(event);
}
