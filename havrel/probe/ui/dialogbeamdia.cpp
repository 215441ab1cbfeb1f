/*
 * The "Beam radius calc" panel builds its controls and moves the optics texts (m_texts) and
 * display choices between members and controls through DoDataExchange. It drives the simulator
 * view m_beamView from those values. Typing in a live field recalculates the view's
 * ProbeParameters at once; other edits are read by Collect on focus loss, Enter, the wheel or a
 * button. Apply_Parameters then writes the texts into the view's parameters before Calc_Ronchigram
 * or Calc_Beam. All six Run_* entry points pass through Run_Checked, which collects, checks the
 * cluster cell and then calls the view's cluster run. m_collecting makes eventFilter ignore focus
 * events while an exchange runs, and m_pendingShow holds back a redisplay after live typing until
 * the next Collect.
 */
#include "havrel/probe/ui/dialogbeamdia.h"

#include "havrel/core/ui/working_parts.h"

#include "havrel/core/ui/show_placed.h"
#include "havrel/probe/ui/stemdlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <climits>

#include "havrel/core/file_set.h"
#include "havrel/core/file_util.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/replaceable.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/stem_panel_link.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/dlgronchi.h"
#include "havrel/probe/ui/ronchiview.h"

namespace {

constexpr const char* kFileError = "Err....";
constexpr const char* kNoStemPanel = "The STEM panel is not available yet.";
constexpr const char* kNoFocalSteps =
    "Cc.CalcFactor is 0: set 1 or more focal steps for a Cc calculation.";

// The file chooser the TextChooser alias wraps for "Save intensity" and "Save complex";
// SetBeamTextChooser installs a replacement through that alias.
std::string AskForTextFile(QWidget* parent)
{
    return AskSaveFileName(parent, "txt Files (*.txt)", "txt");
}

using TextChooser = Replaceable<&AskForTextFile>;

// The text fields in exchange order with their length limits (-1: none).
struct TextField {
    // The id of the edit control, which Field(id) and m_texts.Get/Set both use.
    int id;
    // Passed to setMaxLength only when positive, and given to dx.NumberText on every exchange.
    int maxChars;
};

// DoDataExchange, CollectQuietly and the constructor all walk this table in this order. The A6 and
// T6 pairs at the end carry -1, so their fields have no length limit.
constexpr TextField kTextFields[] = {
    {kFieldHalfAngle, 16}, {kFieldCs, 16},   {kFieldDf, 16},   {kFieldKv, 16},   {kFieldPixel, 16},
    {kFieldCc, 16},        {kFieldDE, 16},   {kFieldA3Az, 12}, {kFieldA3, 12},   {kFieldBrightness, 32},
    {kFieldSourceFwhm, 32}, {kFieldA2, 16},  {kFieldA2Az, 16}, {kFieldD4Az, 16}, {kFieldD4, 16},
    {kFieldA4Az, 16},      {kFieldA4, 16},   {kFieldA5Az, 16}, {kFieldA5, 16},   {kFieldB2Az, 16},
    {kFieldB2, 16},        {kFieldB4Az, 16}, {kFieldB4, 16},   {kFieldC5, 16},   {kFieldS3Az, 16},
    {kFieldS3, 16},        {kFieldA6Az, -1}, {kFieldA6, -1},   {kFieldT6Az, -1}, {kFieldT6, -1},
};

// Fields whose typing recalculates at once.
bool IsLiveField(int field)
{
    // For these six fields, OnFieldEdited recalculates on every keystroke that leaves a number. On
    // focus loss, OnFieldKillFocus only validates them and shows them again; it does not Collect.
    switch (field) {
    case kFieldKv:
    case kFieldHalfAngle:
    case kFieldBrightness:
    case kFieldBrightnessExp:
    case kFieldCs:
    case kFieldSourceFwhm:
        return true;
    default:
        return false;
    }
}

// Every edit field of the panel (the text fields and the number members).
constexpr int kNumberFields[] = {kFieldBrightnessExp, kFieldCcCalcFactor, kFieldPpRadius, kFieldPpPhase};

} // namespace

// The 18 edit ids whose echo mode OnGameMode switches. They are still exchanged like any other
// field.
const int DialogBeamDia::kMaskedFields[18] = {1276, 1277, 1266, 1267, 1282, 1283, 1284, 1285, 1337,
                                              1338, 1278, 1279, 1280, 1281, 1289, 1290, 1286, 1287};

// Installs a replacement for the text-file chooser that SaveText calls.
void SetBeamTextChooser(BeamTextChooser chooser) { TextChooser::Install(std::move(chooser)); }

// Builds every group and control, wires them to the handlers, and ends by showing m_texts and the
// members in the controls.
DialogBeamDia::DialogBeamDia(CBeamDiaView* beamView, QWidget* parent)
    : ThemedDialog(parent, "beamdia156", "Beam radius calc"), m_beamView(beamView)
{
    // No close box: "Close" and Escape close the simulator itself.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    // The defaults are set before any control exists, so that the ShowFields at the end of the
    // constructor fills the fields from them.
    m_texts.SetPanelDefaults();

    // The common edit width; the brightness exponent field uses 36 instead.
    const int w = 72;
    auto label = [this](const QString& text) { return new QLabel(text, this); };
    auto radio = [this](int id, const char* text) { return NewControl<QRadioButton>(this, id, text); };
    auto check = [this](int id, const char* text) { return NewControl<QCheckBox>(this, id, text); };

    // "Display" and "Mag".
    auto* display = new QGroupBox("Display", this);
    auto* dg = new QGridLayout(display);
    dg->addWidget(radio(IDC_PLANE_CL, "CL ap."), 0, 0);
    dg->addWidget(radio(IDC_PLANE_OBJECT, "Object plane"), 0, 1);
    dg->addWidget(radio(IDC_PLANE_CBD, "CBD slice"), 0, 2);
    dg->addWidget(label("A/pixel"), 1, 0);
    dg->addWidget(NewEdit(display, kFieldPixel, w), 1, 1);
    dg->addWidget(check(IDC_SHOW_FWHM, "Show FWHM"), 1, 2);
    auto* scaling = new QHBoxLayout;
    scaling->addWidget(radio(IDC_SCALE_LINEAR, "linear"));
    scaling->addWidget(radio(IDC_SCALE_HALF, "I(1/2)"));
    scaling->addWidget(radio(IDC_SCALE_QUARTER, "I(1/4)"));
    dg->addLayout(scaling, 2, 0, 1, 3);
    auto* mag = new QGroupBox("Mag", this);
    auto* mg = new QHBoxLayout(mag);
    // The radios are added in x1, x2, x4, x8 order. Their index is the m_zoom value that the Radio
    // exchange and OnZoom use.
    for (auto [id, text] : {std::pair{IDC_ZOOM_1, " x1"}, {IDC_ZOOM_2, " x2"}, {IDC_ZOOM_4, " x4"}, {IDC_ZOOM_8, " x8"}})
        mg->addWidget(radio(id, text));

    // "Basic".
    auto* basic = new QGroupBox("Basic", this);
    auto* bg = new QGridLayout(basic);
    bg->addWidget(label("Illumination"), 0, 0, 1, 2);
    const std::pair<const char*, int> basicRows[] = {{"Df(A)", kFieldDf},
                                                     {"Cs(mm)", kFieldCs},
                                                     {"Ap. half angle (mrad)", kFieldHalfAngle},
                                                     {"Cc(mm)", kFieldCc},
                                                     {"dE(ev) FWHM", kFieldDE},
                                                     {"Cc.CalcFactor", kFieldCcCalcFactor},
                                                     {"Acc.kV", kFieldKv}};
    int row = 1;
    for (const auto& [text, id] : basicRows) {
        bg->addWidget(label(text), row, 0);
        bg->addWidget(NewEdit(basic, id, w), row, 1);
        ++row;
    }
    const std::pair<int, const char*> basicChecks[] = {{IDC_LINK_BEAM, "Link to Beam calc."},
                                                       {IDC_LINK_RONCHI, "Link to Ronchi calc."},
                                                       {IDC_AP_IN_RONCHI, "Ap Show in Ronchi"},
                                                       {IDC_LINK_PIXEL, "Link to pixel size"},
                                                       {IDC_REL_FACTOR, "(1+2gU)/(1+gU)"}};
    row = 1;
    for (const auto& [id, text] : basicChecks)
        bg->addWidget(check(id, text), row++, 2);
    // The relativistic factor check is exchanged and read by Choices, but the user cannot toggle
    // it.
    Control(IDC_REL_FACTOR)->setEnabled(false);

    // "Beam current".
    auto* current = new QGroupBox("Beam current", this);
    auto* cg = new QGridLayout(current);
    cg->addWidget(label("Brightness\n(A/Strcm2)"), 0, 0);
    cg->addWidget(NewEdit(current, kFieldBrightness, w), 0, 1);
    cg->addWidget(label(" x 10 "), 0, 2);
    cg->addWidget(NewEdit(current, kFieldBrightnessExp, 36), 0, 3);
    cg->addWidget(label("Gaussian image(A) FWHM"), 1, 0);
    cg->addWidget(NewEdit(current, kFieldSourceFwhm, w), 1, 1);
    cg->addWidget(label("Probe current (pA)"), 2, 0);
    auto* eq = new QHBoxLayout;
    eq->setSpacing(6);
    eq->addWidget(label("="));
    QLabel* currentText = NewStaticText(current, kFieldCurrent);
    currentText->setMinimumWidth(90);
    eq->addWidget(currentText);
    eq->addStretch(1);
    cg->addLayout(eq, 2, 1, 1, 3);

    // "2D array".
    auto* grid = new QGroupBox("2D array", this);
    auto* gg = new QHBoxLayout(grid);
    for (auto [id, text] : {std::pair{IDC_GRID_256, "256 "}, {IDC_GRID_512, "512"}, {IDC_GRID_1024, "1024"},
                            {IDC_GRID_2048, "2048"}})
        gg->addWidget(radio(id, text));

    // "Abberation".
    auto* abr = new QGroupBox("Abberation", this);
    auto* ag = new QGridLayout(abr);
    const struct {
        const char* text;
        int amplitude, azimuth;
    } pairs[] = {{"2-fold (A)  (degree)", kFieldA2, kFieldA2Az},    {"3-fold (um)  (degree)", kFieldA3, kFieldA3Az},
                 {"Coma (um) (degree)", kFieldB2, kFieldB2Az},      {"Star (um) (degree)", kFieldS3, kFieldS3Az},
                 {"4-fold (um) (degree)", kFieldA4, kFieldA4Az},    {"5-fold (mm) (degree)", kFieldA5, kFieldA5Az},
                 {"Coma4 (mm) (degree)", kFieldB4, kFieldB4Az},     {"3-Lobe (mm) (degree)", kFieldD4, kFieldD4Az},
                 {"3L-6th (mm) (degree)", kFieldT6, kFieldT6Az},    {"6-fold(mm) (degree)", kFieldA6, kFieldA6Az}};
    row = 0;
    for (const auto& p : pairs) {
        ag->addWidget(label(p.text), row, 0);
        ag->addWidget(NewEdit(abr, p.amplitude, w), row, 1);
        ag->addWidget(NewEdit(abr, p.azimuth, w), row, 2);
        ++row;
    }
    ag->addWidget(label("Cs5 (mm)"), row, 0);
    ag->addWidget(NewEdit(abr, kFieldC5, w), row, 1);
    ++row;
    ag->addWidget(label("P.P (mrad)   (pai)"), row, 0);
    ag->addWidget(NewEdit(abr, kFieldPpRadius, w), row, 1);
    ag->addWidget(NewEdit(abr, kFieldPpPhase, w), row, 2);
    ++row;
    ag->addWidget(label("+ C hole p. p"), row, 0);
    ag->addWidget(check(IDC_GAME_MODE, " Game mode"), row, 1, 1, 2);

    // Buttons.
    auto* buttons = new QGridLayout;
    QPushButton* calcBeam = NewButton(IDC_CALC_BEAM, "Calc Beam ");
    MarkRunButton(calcBeam);
    buttons->addWidget(calcBeam, 0, 0);
    buttons->addWidget(NewButton(IDC_OPEN_STEM, "Open STEM"), 0, 1);
    buttons->addWidget(NewButton(IDC_SAVE_INTENSITY, "Save intensity"), 1, 0);
    buttons->addWidget(NewButton(IDC_SAVE_COMPLEX, " Save complex"), 1, 1);
    // Id 2 is the "Close" button, wired to OnCancel below, which removes the whole simulator.
    buttons->addWidget(NewButton(2, "Close"), 2, 1);

    auto* left = new QVBoxLayout;
    left->addWidget(display);
    left->addWidget(mag);
    left->addWidget(basic);
    left->addWidget(current);
    left->addStretch(1);
    // The grid choice under the aberrations, so that the two columns end
    // at about the same height and the panel takes little of the screen.
    auto* right = new QVBoxLayout;
    right->addWidget(abr);
    right->addWidget(grid);
    right->addLayout(buttons);
    right->addStretch(1);
    auto* columns = new QHBoxLayout(this);
    columns->addLayout(left);
    columns->addLayout(right);
    // The panel's size follows its layouts, so the user cannot resize it.
    columns->setSizeConstraint(QLayout::SetFixedSize);
    // Rows close together, so that on a screen 1000 pixels high the panel
    // leaves the simulator's picture a good part of the height beside it.
    for (QGroupBox* g : {display, mag, basic, current, grid, abr}) {
        g->layout()->setContentsMargins(9, 3, 9, 5);
        if (auto* rows = qobject_cast<QGridLayout*>(g->layout()))
            rows->setVerticalSpacing(2);
    }
    left->setSpacing(3);
    right->setSpacing(3);
    buttons->setVerticalSpacing(3);

    // Length limits, focus, typing.
    for (const TextField& f : kTextFields) {
        // Fields marked -1 keep Qt's default length limit.
        if (f.maxChars > 0)
            Field(f.id)->setMaxLength(f.maxChars);
    }
    // The event filter reports focus in and out by the edit's object name ("edit" followed by the
    // id). textEdited fires only for user typing, not for setText, so ShowFields never starts a
    // live recalculation.
    auto watch = [this](int id) {
        QLineEdit* e = Field(id);
        e->installEventFilter(this);
        connect(e, &QLineEdit::textEdited, this, [this, id] { OnFieldEdited(id); });
    };
    for (const TextField& f : kTextFields)
        watch(f.id);
    for (int id : kNumberFields)
        watch(id);

    // Buttons and checks.
    connect(Button(IDC_CALC_BEAM), &QPushButton::clicked, this, [this] { OnCalcBeam(); });
    connect(Button(IDC_OPEN_STEM), &QPushButton::clicked, this, [this] { OnOpenStemButton(); });
    connect(Button(IDC_SAVE_INTENSITY), &QPushButton::clicked, this, [this] { OnSaveIntensity(); });
    connect(Button(IDC_SAVE_COMPLEX), &QPushButton::clicked, this, [this] { OnSaveComplex(); });
    connect(Button(2), &QPushButton::clicked, this, [this] { OnCancel(); });
    // The index i handed to each handler is the radio's place in the same order that
    // DoDataExchange uses for that group.
    const int planes[] = {IDC_PLANE_CL, IDC_PLANE_OBJECT, IDC_PLANE_CBD};
    for (int i = 0; i < 3; ++i)
        connect(Control(planes[i]), &QAbstractButton::clicked, this, [this, i] { OnPlane(i); });
    const int zooms[] = {IDC_ZOOM_1, IDC_ZOOM_2, IDC_ZOOM_4, IDC_ZOOM_8};
    for (int i = 0; i < 4; ++i)
        connect(Control(zooms[i]), &QAbstractButton::clicked, this, [this, i] { OnZoom(i); });
    const int scales[] = {IDC_SCALE_LINEAR, IDC_SCALE_HALF, IDC_SCALE_QUARTER};
    for (int i = 0; i < 3; ++i)
        connect(Control(scales[i]), &QAbstractButton::clicked, this, [this, i] { OnScaling(i); });
    const int grids[] = {IDC_GRID_256, IDC_GRID_512, IDC_GRID_1024, IDC_GRID_2048};
    for (int i = 0; i < 4; ++i)
        connect(Control(grids[i]), &QAbstractButton::clicked, this, [this, i] { OnArraySize(i); });
    // Each check's handler flips its member, because the click has already changed the control.
    connect(Control(IDC_SHOW_FWHM), &QAbstractButton::clicked, this, [this] { OnShowFwhm(); });
    connect(Control(IDC_AP_IN_RONCHI), &QAbstractButton::clicked, this, [this] { OnApShowInRonchi(); });
    connect(Control(IDC_LINK_PIXEL), &QAbstractButton::clicked, this, [this] { OnLinkPixel(); });
    connect(Control(IDC_LINK_BEAM), &QAbstractButton::clicked, this, [this] { OnLinkBeam(); });
    connect(Control(IDC_LINK_RONCHI), &QAbstractButton::clicked, this, [this] { OnLinkRonchi(); });
    connect(Control(IDC_GAME_MODE), &QAbstractButton::clicked, this, [this] { OnGameMode(); });
    // Puts the defaults and the initial choices into the freshly built controls.
    ShowFields();
}

// Shows the current members again when the dialog is initialised.
void DialogBeamDia::OnInitDialog() { ShowFields(); }

// The direction follows dx.m_bSaveAndValidate. Text fields go through a temporary string because
// m_texts stores them by id.
void DialogBeamDia::DoDataExchange(CDataExchange& dx)
{
    for (const TextField& f : kTextFields) {
        std::string text = m_texts.Get(f.id);
        dx.NumberText(Field(f.id), text, f.maxChars);
        m_texts.Set(f.id, text);
    }
    dx.Radio({Control(IDC_PLANE_CL), Control(IDC_PLANE_OBJECT), Control(IDC_PLANE_CBD)}, m_plane);
    dx.Radio({Control(IDC_ZOOM_1), Control(IDC_ZOOM_2), Control(IDC_ZOOM_4), Control(IDC_ZOOM_8)}, m_zoom);
    // The probe current is a static text: on a save exchange it is read back from the label, which
    // only this code writes.
    std::string currentText = m_texts.Get(kFieldCurrent);
    dx.Text(StaticText(kFieldCurrent), currentText);
    m_texts.Set(kFieldCurrent, currentText);
    // The exponent is limited to 0..kBrightnessExpMax and the Cc factor to 0..kCcCalcFactorMax;
    // the exchange applies those ranges.
    dx.Integer(Field(kFieldBrightnessExp), m_texts.m_brightnessExp, 0, kBrightnessExpMax);
    dx.Radio({Control(IDC_SCALE_LINEAR), Control(IDC_SCALE_HALF), Control(IDC_SCALE_QUARTER)}, m_scaling);
    dx.Check(Control(IDC_SHOW_FWHM), m_showFwhm);
    dx.Check(Control(IDC_AP_IN_RONCHI), m_apInRonchi);
    dx.Integer(Field(kFieldCcCalcFactor), m_texts.m_ccCalcFactor, 0, kCcCalcFactorMax);
    dx.Check(Control(IDC_REL_FACTOR), m_texts.m_relFactor);
    // The hidden "4096" choice has no control: the radios then show none.
    dx.Radio({Control(IDC_GRID_256), Control(IDC_GRID_512), Control(IDC_GRID_1024), Control(IDC_GRID_2048)},
             m_texts.m_arraySize);
    // With the hidden 4096 choice (array size 4) no radio is checked, and a save yields a negative
    // value. Restoring 4 keeps that grid instead of losing it.
    if (dx.m_bSaveAndValidate && m_texts.m_arraySize < 0)
        m_texts.m_arraySize = 4;
    dx.Number(Field(kFieldPpRadius), m_texts.m_ppRadius);
    dx.Number(Field(kFieldPpPhase), m_texts.m_ppPhase);
    dx.Check(Control(IDC_LINK_RONCHI), m_linkRonchi);
    dx.Check(Control(IDC_LINK_BEAM), m_linkBeam);
    dx.Check(Control(IDC_LINK_PIXEL), m_linkPixel);
    dx.Check(Control(IDC_GAME_MODE), m_gameMode);
}

// Only scaling and the relativistic factor come from the panel; every other member of
// BeamPanelChoices keeps its default.
BeamPanelChoices DialogBeamDia::Choices() const
{
    BeamPanelChoices c;
    c.scaling = m_scaling;
    c.relativisticSpread = m_texts.m_relFactor;
    return c;
}

// m_collecting is set while the controls are written, so focus events raised during the exchange
// are ignored by eventFilter.
void DialogBeamDia::ShowFields()
{
    m_collecting = true;
    UpdateData(false);
    m_collecting = false;
}

// Live edits that are still waiting are first written back to the fields, so the read that follows
// starts from the values the live calculation left. The result is UpdateData's: false means the
// exchange refused a value.
bool DialogBeamDia::Collect()
{
    if (m_pendingShow) {
        ShowFields();
        m_pendingShow = 0;
    }
    m_collecting = true;
    const bool ok = UpdateData(true);
    m_collecting = false;
    return ok;
}

// Used while typing. It takes only texts that parse as numbers, and an exponent only inside
// 0..kBrightnessExpMax, without any message. Fields holding half-typed text keep their last valid
// value in m_texts.
void DialogBeamDia::CollectQuietly()
{
    for (const TextField& f : kTextFields) {
        const std::string text = Field(f.id)->text().toStdString();
        if (IsNumberText(text))
            m_texts.Set(f.id, text);
    }
    int exp = 0;
    if (ParseInt(Field(kFieldBrightnessExp)->text().toStdString(), exp) && exp >= 0 && exp <= kBrightnessExpMax)
        m_texts.m_brightnessExp = exp;
}

// Writes the sampling length of the current parameters to five decimals into the pixel text. The
// callers apply it with the Apply_Parameters that follows.
void DialogBeamDia::LinkPixelSize()
{
    m_texts.Set(kFieldPixel,
                StrPrintf("%.5lf", static_cast<double>(Calc_Sampling_Length(m_beamView->m_params))));
}

// Used when the accelerating voltage changes: the STEM panel's stored potentials are dropped. Its
// fields are redrawn only when it has a window.
void DialogBeamDia::ClearStemReuse()
{
    StemPanelLink* stem = m_beamView->m_stemLink;
    if (!stem)
        return;
    stem->ClearReusePotentials();
    if (stem->HasWindow())
        stem->ShowFields();
}

// Does nothing without a main view. The application is needed by the texts' Apply_Parameters.
void DialogBeamDia::Apply_Parameters()
{
    CHavrelView* view = m_beamView->MainView();
    if (!view)
        return;
    const BeamPanelTexts::ApplyOutcome out = m_texts.Apply_Parameters(m_beamView->m_params, view->App());
    if (out.voltageChanged)
        ClearStemReuse();
}

// Writes the view's parameters into the texts and then into the controls.
void DialogBeamDia::Show_Beam_Parameters()
{
    m_texts.Show_Beam_Parameters(m_beamView->m_params);
    ShowFields();
}

void DialogBeamDia::Show_Brightness() { m_texts.Show_Brightness(m_beamView->m_params.m_brightness); }

// A new probe is shown in the object plane, so a CBD slice choice (2) moves to plane 1. The wait
// cursor ends before the repaint and the redisplay.
void DialogBeamDia::Calc_Beam()
{
    {
        WaitCursor wait;
        if (m_plane == 2)
            m_plane = 1;
        m_beamView->Calc_Beam();
        // Puts the probe current of the new probe into its text.
        m_texts.Show_Current(m_beamView->m_params);
    }
    m_beamView->update();
    ShowFields();
}

// Applies the current texts without collecting them; the callers collect first.
void DialogBeamDia::OnRonch1()
{
    Apply_Parameters();
    m_beamView->Calc_Ronchigram();
}

// Collect comes first, so that the Ronchigram panel, when the window is open and its panel
// visible, loads the values that were just read before they are applied.
void DialogBeamDia::Recalc_Ronchigram()
{
    Collect();
    CRonchiView* r = m_beamView->m_ronchiView.data();
    if (r && m_beamView->m_ronchiViewOpen && r->Panel().isVisible())
        r->Panel().Load_Parameters();
    Apply_Parameters();
    m_beamView->Calc_Ronchigram();
    ShowFields();
}

// Returns 1 only when the application's cluster suits grid m_n and the panel collects without
// error. It then takes the pixel size from the check, sets the application's nx and ny to the grid
// (for example 512 x 512), and applies the parameters. On any failure it returns 0, after the
// check's message when the check failed.
int DialogBeamDia::Check_Cluster_Cell()
{
    CHavrelView* view = m_beamView->MainView();
    if (!view)
        return 0;
    CHavrelApp& app = view->App();
    const CellCheck check = ::Check_Cluster_Cell(app, m_beamView->m_params.m_n);
    if (!check.Ok()) {
        AfxMessageBox(check.message);
        return 0;
    }
    if (!Collect())
        return 0;
    m_texts.Set(kFieldPixel, check.pixelText);
    app.nx = m_beamView->m_params.m_n;
    app.ny = m_beamView->m_params.m_n;
    Apply_Parameters();
    return 1;
}

// Order: optional collect, cluster cell check, focal step check for chromatic runs, then the run.
// Any failure returns 0 without repainting. The wait cursor stays for the whole run.
// Check_Cluster_Cell collects in any case.
int DialogBeamDia::Run_Checked(bool collect, bool chromatic, const std::function<int()>& run)
{
    WaitCursor wait;
    if ((collect && !Collect()) || !Check_Cluster_Cell())
        return 0;
    // A chromatic sum needs at least one focal step on each side.
    if (chromatic && m_texts.m_ccCalcFactor < 1) {
        AfxMessageBox(kNoFocalSteps);
        return 0;
    }
    // A run that returns 0 leaves the view unrepainted and the fields unchanged.
    if (!run())
        return 0;
    m_beamView->update();
    ShowFields();
    return 1;
}

// The only run that does not collect first; Check_Cluster_Cell still collects after its check.
int DialogBeamDia::Run_CBD()
{
    return Run_Checked(false, false, [this] { return m_beamView->Run_Cluster_CBD(); });
}

int DialogBeamDia::Run_CBD_Cc()
{
    return Run_Checked(true, true, [this] { return m_beamView->Run_Cluster_CBD_Cc(); });
}

int DialogBeamDia::Run_CBD_FrozenPhonon()
{
    return Run_Checked(true, false, [this] { return m_beamView->Run_Cluster_CBD_FrozenPhonon(); });
}

int DialogBeamDia::Run_STEM(int pointsX, int pointsY, double stepX, double stepY, double inner, double outer)
{
    // The lambda captures by reference, which holds because Run_Checked calls it before returning.
    // The STEM panel's doubles are narrowed to the view's float parameters.
    return Run_Checked(true, false, [&] {
        return m_beamView->Run_Cluster_STEM(pointsX, pointsY, static_cast<float>(stepX), static_cast<float>(stepY),
                                            static_cast<float>(inner), static_cast<float>(outer));
    });
}

int DialogBeamDia::Run_STEM_Cc(int pointsX, int pointsY, double stepX, double stepY, double inner, double outer)
{
    return Run_Checked(true, true, [&] {
        return m_beamView->Run_Cluster_STEM_Cc(pointsX, pointsY, static_cast<float>(stepX), static_cast<float>(stepY),
                                               static_cast<float>(inner), static_cast<float>(outer));
    });
}

int DialogBeamDia::Run_STEM_FrozenPhonon(int pointsX, int pointsY, double stepX, double stepY, double inner,
                                         double outer)
{
    return Run_Checked(true, false, [&] {
        return m_beamView->Run_Cluster_STEM_FrozenPhonon(pointsX, pointsY, static_cast<float>(stepX),
                                                         static_cast<float>(stepY), static_cast<float>(inner),
                                                         static_cast<float>(outer));
    });
}

// Grid index 0 is 256. The detector check and the clearing of stored potentials come with it
// through OnArraySize.
void DialogBeamDia::Select_Array_256()
{
    OnArraySize(0);
    ShowFields();
}

// After a grid change, an open STEM window re-reads its fields and checks its detector limit
// against the new grid. The potentials are cleared even without a window.
void DialogBeamDia::Check_Stem_Detector()
{
    StemPanelLink* stem = m_beamView->m_stemLink;
    if (!stem)
        return;
    if (stem->HasWindow()) {
        stem->CollectFields();
        stem->Check_Detector_Limit();
    }
    // The stored potentials were made on another grid.
    stem->ClearReusePotentials();
    if (stem->HasWindow())
        stem->ShowFields();
}

// Enter: collect, optionally link the pixel size, apply, then recalculate the Ronchigram and the
// beam only where their link checks are on. Calc_Beam shows the fields itself, so only the
// unlinked case calls ShowFields.
void DialogBeamDia::OnOK()
{
    if (!Collect())
        return;
    if (m_linkPixel)
        LinkPixelSize();
    Apply_Parameters();
    if (m_linkRonchi)
        m_beamView->Calc_Ronchigram();
    if (m_linkBeam)
        Calc_Beam();
    else
        ShowFields();
}

void DialogBeamDia::OnCancel()
{
    // The simulator goes, and takes the panel with it: after this handler.
    QWidget* simulator = m_beamView;
    // When the simulator sits in an MDI sub-window, the sub-window is deleted, which takes the
    // simulator with it.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(simulator->parentWidget()))
        simulator = sub;
    QTimer::singleShot(0, simulator, [simulator] { delete simulator; });
}

// The panel goes only with the simulator, so a close request on the panel itself is ignored.
void DialogBeamDia::closeEvent(QCloseEvent* event) { event->ignore(); }

// Unlike OnOK, this always recalculates both the Ronchigram and the beam, whatever the link checks
// say.
void DialogBeamDia::OnCalcBeam()
{
    if (!Collect())
        return;
    if (m_linkPixel)
        LinkPixelSize();
    OnRonch1();
    Calc_Beam();
}

void DialogBeamDia::OnOpenStem()
{
    // A panel that opens here reaches the screen once it is where it
    // stays, after the last placement below.
    ShowHold hold;
    // A STEM panel the user has on the screen already stays where he saw it.
    const CSTEMdlg* before = m_beamView->StemDialog();
    const bool shownBefore = before && before->HasWindow() && before->isVisible();
    // Returns quietly when no STEM panel can be opened or linked.
    if (!m_beamView->Open_Stem_Panel())
        return;
    StemPanelLink* stem = m_beamView->m_stemLink;
    if (!stem)
        return;
    // The opened panel shows its scan area over the crystal and its fields.
    stem->SetScanAreaShown(1);
    stem->Show_Scan_Area();
    stem->ShowFields();
    // While the New Cluster dialog exists it starts the runs (on the cut-out).
    if (CHavrelView* view = m_beamView->MainView())
        if (CrystalViewer* viewer = view->GetCrystalView(); viewer && viewer->NewClusterWindow()) {
            viewer->EnableNewClusterStemButtons(1);
            stem->Enable_Run_Buttons(0);
        }
    // Beside the simulator, clear of it and of this panel where there is room.
    if (!shownBefore)
        m_beamView->Place_Stem_Panel();
}

void DialogBeamDia::OnOpenStemButton()
{
    // Without a linked STEM panel, the button only shows the message.
    if (!m_beamView->m_stemLink) {
        AfxMessageBox(kNoStemPanel);
        return;
    }
    OnOpenStem();
}

// An empty path means the chooser was cancelled, and nothing is written. SaveFileReporting is
// given kFileError for its failure message.
void DialogBeamDia::SaveText(const std::string& bytes)
{
    const std::string chosen = TextChooser::Call(this);
    if (chosen.empty())
        return;
    SaveFileReporting(chosen, bytes, kFileError);
}

// Writes the probe's line profile with the pixel size and grid n.
void DialogBeamDia::OnSaveIntensity()
{
    const ProbeParameters& p = m_beamView->m_params;
    SaveText(Intensity_Export_Text(p.m_pixel, m_beamView->m_arrays.m_lineProfile, p.m_n));
}

// Writes the amplitude and phase profiles with the pixel size and grid n.
void DialogBeamDia::OnSaveComplex()
{
    const ProbeParameters& p = m_beamView->m_params;
    SaveText(Complex_Export_Text(p.m_pixel, m_beamView->m_arrays.m_ampProfile, m_beamView->m_arrays.m_phaseProfile,
                                 p.m_n));
}

// Choosing the CBD slice while a CBED result is shown redraws that slice and leaves m_plane here
// alone. Otherwise m_plane is set before Collect, so that a waiting redisplay inside Collect keeps
// the clicked choice.
void DialogBeamDia::OnPlane(int plane)
{
    if (plane == 2 && m_beamView->ShowsCbedResult()) {
        m_beamView->Refresh_Beam_View();
        return;
    }
    m_plane = plane;
    Collect();
    m_beamView->update();
    ShowFields();
}

// As in OnPlane, the member is set before Collect so that a waiting redisplay does not undo the
// click.
void DialogBeamDia::OnZoom(int zoom)
{
    m_zoom = zoom;
    Collect();
    m_beamView->update();
    ShowFields();
}

// The scaling changes the computed picture, not only the drawing, so the beam is recalculated.
void DialogBeamDia::OnScaling(int scaling)
{
    m_scaling = scaling;
    Calc_Beam();
}

// Index to grid through GridOfArraySize (0 gives 256, 1 gives 512, 2 gives 1024). The view's m_n
// changes at once, without Apply_Parameters, and the STEM detector is checked against it.
void DialogBeamDia::OnArraySize(int arraySize)
{
    m_texts.m_arraySize = arraySize;
    m_beamView->m_params.m_n = GridOfArraySize(arraySize);
    Check_Stem_Detector();
}

void DialogBeamDia::OnShowFwhm()
{
    // Only a repaint is needed, because the FWHM drawing is read by the view.
    m_showFwhm = m_showFwhm ? 0 : 1;
    m_beamView->update();
}

void DialogBeamDia::OnApShowInRonchi()
{
    // Repaints the Ronchigram so that it draws or drops the aperture.
    m_apInRonchi = m_apInRonchi ? 0 : 1;
    if (CRonchiView* r = m_beamView->m_ronchiView.data())
        r->update();
}

void DialogBeamDia::OnLinkPixel() { m_linkPixel = m_linkPixel ? 0 : 1; }

void DialogBeamDia::OnLinkBeam()
{
    // Turning the link on recalculates at once; turning it off changes nothing else.
    m_linkBeam = m_linkBeam ? 0 : 1;
    if (m_linkBeam)
        Calc_Beam();
}

void DialogBeamDia::OnLinkRonchi()
{
    // Turning the link on applies the parameters and recalculates the Ronchigram at once.
    m_linkRonchi = m_linkRonchi ? 0 : 1;
    if (m_linkRonchi)
        OnRonch1();
}

void DialogBeamDia::OnGameMode()
{
    // Password echo hides the masked fields' values on screen; their texts still take part in
    // every exchange.
    m_gameMode = m_gameMode ? 0 : 1;
    for (int id : kMaskedFields) {
        QLineEdit* e = Field(id);
        e->setEchoMode(m_gameMode ? QLineEdit::Password : QLineEdit::Normal);
        e->update();
    }
}

// m_focusField selects what the wheel steps; the exponent field is given 0 whatever its wheel
// code. An aberration field also makes a visible Ronchigram panel load that aberration by name.
void DialogBeamDia::OnFieldFocus(int field)
{
    m_focusField = WheelCodeOfField(field);
    if (field == kFieldBrightnessExp)
        m_focusField = 0;
    const char* name = RonchiNameOfField(field);
    if (!name)
        return;
    CRonchiView* r = m_beamView->m_ronchiView.data();
    if (r && r->Panel().isVisible()) {
        r->Panel().m_abrName = name;
        r->Panel().Load_Parameters();
    }
}

void DialogBeamDia::OnFieldKillFocus(int field)
{
    // m_texts takes live fields only from valid text (through CollectQuietly). ShowFields
    // therefore puts back the last accepted value after a bad entry such as "1.2.3". The waiting
    // redisplay is cleared because the fields were just shown.
    if (IsLiveField(field)) {
        // A text that is not a number is refused; the field shows the last value again.
        const std::string text = Field(field)->text().toStdString();
        int exp = 0;
        if (field == kFieldBrightnessExp) {
            if (!ParseInt(text, exp) || exp < 0 || exp > kBrightnessExpMax)
                AfxMessageBox(StrPrintf("Enter an integer between 0 and %d.", kBrightnessExpMax), MB_ICONEXCLAMATION);
        } else if (!IsNumberText(text)) {
            AfxMessageBox("Enter a number.", MB_ICONEXCLAMATION);
        }
        ShowFields();
        m_pendingShow = 0;
        return;
    }
    // Other fields are read through the full exchange, and are shown again only when it succeeds.
    if (Collect())
        ShowFields();
}

void DialogBeamDia::OnFieldEdited(int field)
{
    // Only the six live fields recalculate while typing.
    if (!IsLiveField(field))
        return;
    CHavrelView* view = m_beamView->MainView();
    if (!view)
        return;
    // A text on its way to a number (a sign, a lone exponent) recalculates nothing.
    const std::string typed = Field(field)->text().toStdString();
    int exp = 0;
    // For example, "-" or "1e" is on its way to a number and recalculates nothing. The exponent
    // must be an integer in 0..kBrightnessExpMax.
    if (field == kFieldBrightnessExp ? !ParseInt(typed, exp) || exp < 0 || exp > kBrightnessExpMax
                                     : !IsNumberText(typed))
        return;
    // Other fields typed but not yet left are taken here too, when they hold numbers.
    CollectQuietly();
    ProbeParameters& p = m_beamView->m_params;
    bool changed = false;
    // Each live function recomputes the parameter from the texts and reports whether anything
    // changed. A voltage change also clears the STEM panel's stored potentials.
    switch (field) {
    case kFieldKv: {
        bool voltageChanged = false;
        changed = m_texts.Live_Voltage(p, view->App(), voltageChanged);
        if (voltageChanged)
            ClearStemReuse();
        break;
    }
    case kFieldHalfAngle:
        changed = m_texts.Live_HalfAngle(p);
        break;
    case kFieldBrightness:
    case kFieldBrightnessExp:
        changed = m_texts.Live_Brightness(p);
        break;
    case kFieldCs:
        changed = m_texts.Live_Cs(p);
        break;
    case kFieldSourceFwhm:
        changed = m_texts.Live_SourceFwhm(p);
        break;
    default:
        break;
    }
    // Rewriting the other fields waits for the next Collect through m_pendingShow, so the field
    // being typed into is not rewritten under the cursor.
    if (changed) {
        m_pendingShow = 1;
        // The current is shown only, never typed: it may change at once.
        StaticText(kFieldCurrent)->setText(QString::fromStdString(m_texts.Get(kFieldCurrent)));
    }
}

void DialogBeamDia::OnMouseWheel(int delta)
{
    if (!Collect())
        return;
    // Steps the quantity of the last focused field by the wheel's delta.
    m_texts.Step_Wheel(m_focusField, delta);
    if (m_focusField == 2) {
        // The source size of a STEM image page: the page follows the run's grid.
        StemPanelLink* stem = m_beamView->m_stemLink;
        const int page = stem ? stem->Page() : -1;
        if (stem && (stem->HasWindow() || stem->DisplayFlag()) && (page == 1 || page == 4 || page == 5)) {
            ShowFields();
            const int n = m_beamView->CurrentRunGrid();
            // For example, a run on 512 selects array index 1. Other grids, such as 2048, leave
            // the array size as it is.
            if (n == 256 || n == 512 || n == 1024) {
                OnArraySize(n == 256 ? 0 : n == 512 ? 1 : 2);
                ShowFields();
            }
            // The beam arrays follow the grid that may just have changed, before the STEM page is
            // drawn again.
            Realloc_Beam_Arrays(m_beamView->m_arrays, m_beamView->m_params);
            stem->Refresh();
        }
    }
    // After the step, the same chain as Enter follows: pixel link, apply, then Ronchigram and beam
    // as their links say.
    ShowFields();
    if (m_linkPixel)
        LinkPixelSize();
    Apply_Parameters();
    if (m_linkRonchi)
        OnRonch1();
    if (m_linkBeam)
        Calc_Beam();
    else
        ShowFields();
}

void DialogBeamDia::wheelEvent(QWheelEvent* event)
{
    // Uses Qt's vertical angle delta, usually 120 per notch. Accepting the event keeps it from
    // reaching the parent.
    OnMouseWheel(event->angleDelta().y());
    event->accept();
}

void DialogBeamDia::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter act as OnOK. Every other key, Escape included, goes to the base dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnOK();
        event->accept();
        return;
    }
    ThemedDialog::keyPressEvent(event);
}

// The id is the number after the "edit" prefix of the object name. Focus events are ignored while
// m_collecting is set. The event always continues to the base filter, so the edit still gets its
// focus change.
bool DialogBeamDia::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (edit && edit->objectName().startsWith("edit") && !m_collecting) {
            const int id = edit->objectName().mid(4).toInt();
            if (event->type() == QEvent::FocusIn)
                OnFieldFocus(id);
            else
                OnFieldKillFocus(id);
        }
    }
    return ThemedDialog::eventFilter(watched, event);
}
