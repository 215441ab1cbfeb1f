/*
 * Builds the Calculation dialog and moves its members to and from the fields through
 * DoDataExchange: UpdateData(true) reads the fields and UpdateData(false) shows the members.
 * Update reads the fields and stores the zone axis in the shared application object. It then has
 * the application set up the orientation and choose the FFT size, and shows the application's base
 * reflections and, with Default setting ticked, its array size. OK first snaps both array sizes to
 * a power of two from 32 to 2048. If a size changed, it is shown and the dialog stays open;
 * otherwise Update runs and the dialog closes once every field reads.
 */
#include "havrel/core/ui/dialogcal.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <climits>
#include <utility>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/dataexchange.h"

CDialogCal::CDialogCal(CHavrelApp& app, QWidget* parent)
    : ThemedDialog(parent, "calc132", "Calculation"), app_(app)
{
    // Zone axis and thickness.
    auto* zone = new QGridLayout;
    const std::pair<int, const char*> axis[] = {{IDC_U, "u"}, {IDC_V, "v"}, {IDC_W, "w"}};
    int col = 0;
    for (const auto& [id, label] : axis) {
        zone->addWidget(new QLabel(label, this), 0, col, Qt::AlignHCenter);
        zone->addWidget(NewEdit(this, id, 44), 1, col);
        ++col;
    }
    zone->addWidget(new QLabel("Thick(A)", this), 0, 3, Qt::AlignHCenter);
    zone->addWidget(NewEdit(this, IDC_THICKNESS, 80), 1, 3);

    // Array size.
    auto* arrayBox = new QGroupBox("Array size", this);
    auto* arrayGrid = new QGridLayout(arrayBox);
    arrayGrid->addWidget(new QLabel("Array X", arrayBox), 0, 0);
    arrayGrid->addWidget(NewEdit(arrayBox, IDC_ARRAY_X, 60), 0, 1);
    arrayGrid->addWidget(new QLabel("Array Y", arrayBox), 1, 0);
    arrayGrid->addWidget(NewEdit(arrayBox, IDC_ARRAY_Y, 60), 1, 1);
    // Clicking the box runs the whole Update, so ticking it shows the application's array size at
    // once.
    auto* defaultBox = NewControl<QCheckBox>(arrayBox, IDC_DEFAULT_SETTING, "  Default setting");
    arrayGrid->addWidget(defaultBox, 2, 0, 1, 2);

    // Imaging mode and scattering factors: one exclusive group each.
    auto* calcType = new QGroupBox("Calc type", this);
    auto* calcTypeColumn = new QVBoxLayout(calcType);
    auto* tcc = NewControl<QRadioButton>(calcType, IDC_TCC, "TCC");
    auto* wave2 = NewControl<QRadioButton>(calcType, IDC_WAVE2, "|Wave|2");
    calcTypeColumn->addWidget(tcc);
    calcTypeColumn->addWidget(wave2);
    auto* scattering = new QGroupBox("Scattering F", this);
    auto* scatteringColumn = new QVBoxLayout(scattering);
    scatteringColumn->addWidget(NewControl<QRadioButton>(scattering, IDC_WK, "W and K"));
    scatteringColumn->addWidget(NewControl<QRadioButton>(scattering, IDC_DT, "D and T"));

    // The base reflections, read-only.
    auto* uneditable = new QGroupBox("Uneditable", this);
    auto* gGrid = new QGridLayout(uneditable);
    gGrid->addWidget(new QLabel("B1=", uneditable), 0, 0);
    gGrid->addWidget(new QLabel("B2=", uneditable), 1, 0);
    const int g1Ids[] = {IDC_G1H, IDC_G1K, IDC_G1L};
    const int g2Ids[] = {IDC_G2H, IDC_G2K, IDC_G2L};
    for (int i = 0; i < 3; ++i) {
        // Update fills these six from the application's g1 and g2; the exchange gives them the
        // full int32 range, so their check adds no bound beyond the member's type.
        gGrid->addWidget(NewEdit(uneditable, g1Ids[i], 40, true), 0, i + 1);
        gGrid->addWidget(NewEdit(uneditable, g2Ids[i], 40, true), 1, i + 1);
    }

    auto* cutOffRow = new QHBoxLayout;
    cutOffRow->addWidget(new QLabel("Cut Off Intensity", this));
    QLineEdit* cutOff = NewEdit(this, IDC_CUT_OFF, 90);
    cutOff->setAlignment(Qt::AlignCenter);
    cutOffRow->addWidget(cutOff);
    cutOffRow->addStretch(1);

    QPushButton* update = NewButton(IDC_UPDATE, "Update");
    QPushButton* ok = NewButton(IDOK_BUTTON, "OK");
    QPushButton* cancel = NewButton(IDCANCEL_BUTTON, "Cancel");
    ok->setDefault(true);
    connect(update, &QPushButton::clicked, this, &CDialogCal::CalcDialogUpdate);
    connect(ok, &QPushButton::clicked, this, &CDialogCal::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(defaultBox, &QCheckBox::clicked, this, &CDialogCal::OnDefaultSetting);
    // The calc type buttons set imagingMode as soon as they are clicked; the scattering buttons
    // have no handler and reach scatteringFactors only through the exchange.
    connect(tcc, &QRadioButton::clicked, this, &CDialogCal::OnTcc);
    connect(wave2, &QRadioButton::clicked, this, &CDialogCal::OnWave2);

    auto* grid = new QGridLayout;
    grid->addLayout(zone, 0, 0, 1, 2);
    grid->addWidget(arrayBox, 1, 0);
    grid->addWidget(uneditable, 1, 1);
    grid->addWidget(calcType, 2, 0);
    grid->addWidget(scattering, 2, 1);
    grid->addLayout(cutOffRow, 3, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(update);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* column = new QVBoxLayout(this);
    column->addLayout(grid);
    column->addLayout(buttons);
}

void CDialogCal::DoDataExchange(CDataExchange& dx)
{
    const std::pair<int, int32_t*> reflections[] = {{IDC_G1H, &g1h}, {IDC_G2H, &g2h}, {IDC_G1K, &g1k},
                                                    {IDC_G2K, &g2k}, {IDC_G1L, &g1l}, {IDC_G2L, &g2l}};
    for (const auto& [id, member] : reflections)
        dx.Integer(Field(id), *member, INT32_MIN, INT32_MAX);
    dx.Integer(Field(IDC_U), u, -5, 5);
    dx.Integer(Field(IDC_V), v, -5, 5);
    dx.Integer(Field(IDC_W), w, -5, 5);
    dx.Number(Field(IDC_THICKNESS), thickness, 0.0, 100000.0);
    // These are the same 32 to 2048 bounds that SnapArraySize snaps into, so a size that OnOK
    // copies in from a refused field always lands inside them after snapping.
    dx.Integer(Field(IDC_ARRAY_X), arrayX, 32, 2048);
    dx.Integer(Field(IDC_ARRAY_Y), arrayY, 32, 2048);
    dx.Check(Control(IDC_DEFAULT_SETTING), defaultSetting);
    dx.Radio({Control(IDC_TCC), Control(IDC_WAVE2)}, imagingMode);
    dx.Radio({Control(IDC_WK), Control(IDC_DT)}, scatteringFactors);
    // The check takes values up to 0.5, but Update then lowers anything above 0.0001: 0.3 passes
    // here and is shown as 0.0001.
    dx.Number(Field(IDC_CUT_OFF), cutOffIntensity, 0.0, 0.5);
}

void CDialogCal::CalcDialogUpdate()
{
    // A refused field keeps the focus and nothing reaches the application.
    if (!UpdateData(true))
        return;
    // A zero axis has no direction, so 0 0 0 becomes 0 0 1; any other axis passes unchanged.
    if (u == 0 && v == 0 && w == 0)
        w = 1;
    // With the application's clusterFlag set, any axis typed is replaced by 0 0 1.
    if (app_.clusterFlag) {
        u = 0;
        v = 0;
        w = 1;
    }
    app_.zoneAxis[0] = u;
    app_.zoneAxis[1] = v;
    app_.zoneAxis[2] = w;
    // The axis is stored before both calls, and the array size and reflections below are read only
    // after them.
    app_.SetUpZoneAxisOrientation();
    app_.ChooseFftSize();
    if (defaultSetting) {
        arrayX = app_.nx;
        arrayY = app_.ny;
    }
    g1h = app_.g1[0];
    g1k = app_.g1[1];
    g1l = app_.g1[2];
    g2h = app_.g2[0];
    g2k = app_.g2[1];
    g2l = app_.g2[2];
    if (cutOffIntensity > 0.0001)
        cutOffIntensity = 0.0001;
    if (cutOffIntensity < 0.0)
        cutOffIntensity = 0.0;
    UpdateData(false);
}

int32_t CDialogCal::SnapArraySize(int32_t size)
{
    // p runs 32, 64, ..., 2048, and the first one not below size is taken: 100 gives 128, 64 gives
    // 64, 5 gives 32, and 3000 falls through to 2048.
    for (int32_t p = 32; p <= 2048; p *= 2)
        if (size <= p)
            return p;
    return 2048;
}

void CDialogCal::OnOK()
{
    const bool read = UpdateData(true);
    if (!read) {
        // A whole-number array size outside 32 to 2048 has had its range
        // message and keeps its field's member; the correction below turns
        // it into the nearest size this dialog takes.
        for (const auto& [id, size] : {std::pair{IDC_ARRAY_X, &arrayX}, std::pair{IDC_ARRAY_Y, &arrayY}}) {
            bool whole = false;
            // toInt clears whole for text such as 12.5 or an empty field, and the member then
            // keeps its old value; trimmed lets surrounding spaces through. For example, 4000 is
            // stored here and snapped to 2048 below.
            const int typed = Field(id)->text().trimmed().toInt(&whole);
            if (whole && (typed < 32 || typed > 2048))
                *size = typed;
        }
    }
    bool corrected = false;
    for (int32_t* size : {&arrayX, &arrayY}) {
        const int32_t snapped = SnapArraySize(*size);
        if (snapped != *size) {
            *size = snapped;
            corrected = true;
        }
    }
    // A size that passed the range check but is not a power of two also lands here. For example,
    // 100 is shown as 128 and the dialog stays open, so a second OK is needed.
    if (corrected) {
        UpdateData(false);
        return;
    }
    // No size needed correcting but another field was refused; its message has been shown, so the
    // dialog stays open.
    if (!read)
        return;
    // Update can replace the array size (with Default setting) and the cut-off before the final
    // read.
    CalcDialogUpdate();
    // The framework's OK: reads the fields once more, closes when all pass.
    if (UpdateData(true))
        accept();
}
