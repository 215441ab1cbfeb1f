/*
 * Runs the modeless 3-D crystal view window. It lays out its controls in dialog units, mirrors
 * edit texts and check boxes into the shared CrystalViewModel through DoDataExchange, and turns
 * clicks, drags, the wheel and Enter into model calls followed by a repaint of the CrystalPicture.
 * Most handlers keep one order: read the edits into the model, change the model, write the results
 * back, then repaint. The window also opens the New Unit cell and New Cluster dialogs, runs file
 * saves through SaveInRun, and on quitting writes its magnification and size back to the
 * application once.
 */
#include "havrel/viewer3d/ui/crystalviewdlg.h"

#include "havrel/core/ui/working_parts.h"

#include "havrel/core/ui/show_placed.h"
#include "havrel/core/ui/window_placement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <new>
#include <optional>

#include "havrel/core/havrel_app.h"
#include "havrel/core/crystal_text.h"
#include "havrel/core/file_set.h"
#include "havrel/core/file_util.h"
#include "havrel/core/leading_number.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/darkdialogtheme.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/main_view_services.h"
#include "havrel/core/ui/result_windows.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/runwatch.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/core/ui/savecrystaltext.h"
#include "havrel/viewer3d/cluster_model_swap.h"
#include "havrel/viewer3d/crystal_view_model.h"
#include "havrel/viewer3d/ui/crystalpicture.h"
#include "havrel/viewer3d/ui/newclusterdialog.h"
#include "havrel/viewer3d/ui/newunitdlg.h"
#include "havrel/viewer3d/ui/scenepainter.h"

namespace {

// Dialog units of the window's layout in pixels.
constexpr double kDuX = 1.75;
constexpr double kDuY = 1.625;

// Coordinates are truncated after scaling. Example: Du(8, 63, 405, 390) gives the rectangle (14,
// 102) of size 708 x 633.
QRect Du(double x, double y, double w, double h)
{
    return QRect(static_cast<int>(x * kDuX), static_cast<int>(y * kDuY), static_cast<int>(w * kDuX),
                 static_cast<int>(h * kDuY));
}

// An edit's text exchanged with its member, at most `maxChars` characters.
void ExchangeText(CDataExchange& dx, QLineEdit* edit, std::string& value, int maxChars)
{
    // A missing edit leaves the value untouched in both directions.
    if (!edit)
        return;
    // Only reading from the edit cuts the text to maxChars. Writing to the edit shows the member
    // text in full.
    if (dx.m_bSaveAndValidate)
        value = edit->text().left(maxChars).toStdString();
    else
        edit->setText(QString::fromStdString(value));
}

} // namespace

// The model and main view are held by reference, so both must outlive this window.
CCrystalViewDlg::CCrystalViewDlg(CrystalViewModel& model, CHavrelView& mainView, QWidget* parent)
    : ThemedDialog(parent, "CCrystalViewDlg", "3D Crystal View"), model_(model), mainView_(mainView)
{
    // Modeless, minimisable; no Close item: the window is left through Quit.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    setModal(false);
    setFont(DarkDialogTheme::DialogFont(9));
    BuildControls();
    // The window takes a fixed 887 x 754 pixels, which is 507 x 464 dialog units.
    setFixedSize(Du(0, 0, 507, 464).size());
}

// OnDestroy runs at most once, guarded by destroyed_, so a window already left through Quit does
// nothing more here. The pair feed is cleared because it captures this window.
CCrystalViewDlg::~CCrystalViewDlg()
{
    OnDestroy();
    model_.m_pairFeed = nullptr;
}

// Every control is created under an id here, and the Button, Field and Control lookups in the rest
// of the class depend on those ids.
void CCrystalViewDlg::BuildControls()
{
    auto group = [this](const QString& title, double x, double y, double w, double h) {
        auto* g = new QGroupBox(title, this);
        g->setGeometry(Du(x, y, w, h));
        return g;
    };
    auto label = [](QWidget* parent, const QString& text, double x, double y, double w = 30) {
        auto* l = new QLabel(text, parent);
        l->setGeometry(Du(x, y, w, 10));
        return l;
    };
    auto button = [this](QWidget* parent, int id, const QString& text, double x, double y, double w, double h = 13) {
        QPushButton* b = NewButton(id, text);
        b->setParent(parent);
        b->setMinimumSize(10, 10);
        b->setGeometry(Du(x, y, w, h));
        return b;
    };
    auto edit = [this](QWidget* parent, int id, double x, double y, double w, bool centred) {
        QLineEdit* e = NewEdit(parent, id, static_cast<int>(w * kDuX));
        e->setGeometry(Du(x, y, w, 12));
        if (centred)
            e->setAlignment(Qt::AlignCenter);
        return e;
    };
    auto value = [this](QWidget* parent, int id, double x, double y, double w) {
        QLabel* l = NewStaticText(parent, id);
        l->setGeometry(Du(x, y, w, 10));
        return l;
    };
    auto check = [this](QWidget* parent, int id, const QString& text, double x, double y, double w) {
        auto* c = NewControl<QCheckBox>(parent, id, text);
        c->setGeometry(Du(x, y, w, 10));
        return c;
    };

    // Atom 1, atom 2 and their distances.
    for (int k = 0; k < 2; ++k) {
        // The second atom's group sits 130 dialog units to the right of the first.
        QGroupBox* g = group(k == 0 ? "Atom 1" : "Atom 2", 2 + 130 * k, 3, 127, 44);
        // Edit stays disabled until an atom is picked for that slot.
        button(g, k == 0 ? IDC_V3D_EDIT1 : IDC_V3D_EDIT2, "Edit", 4, 11, 34)->setEnabled(false);
        button(g, k == 0 ? IDC_V3D_SELECT1 : IDC_V3D_SELECT2, "NULL", 4, 27, 34);
        label(g, " x", 42, 9, 10);
        label(g, "y", 42, 20, 10);
        label(g, "z", 42, 31, 10);
        value(g, k == 0 ? IDC_V3D_ATOM1_X : IDC_V3D_ATOM2_X, 54, 9, 70)->setAlignment(Qt::AlignCenter);
        value(g, k == 0 ? IDC_V3D_ATOM1_Y : IDC_V3D_ATOM2_Y, 54, 20, 70)->setAlignment(Qt::AlignCenter);
        // The z value is left with its default alignment, while x and y are centred.
        value(g, k == 0 ? IDC_V3D_ATOM1_Z : IDC_V3D_ATOM2_Z, 54, 31, 70);
    }
    QGroupBox* dist = group("Distances of 1 - 2", 261, 3, 98, 44);
    label(dist, "projected", 4, 9, 40);
    label(dist, "actual", 4, 20, 40);
    label(dist, " dz", 4, 31, 40);
    value(dist, IDC_V3D_PROJECTED, 46, 9, 48);
    value(dist, IDC_V3D_ACTUAL, 46, 20, 48);
    value(dist, IDC_V3D_DZ, 46, 31, 48);

    QGroupBox* axes = group("Axis display", 362, 3, 52, 44);
    check(axes, IDC_V3D_UNIT_CELL, "Unit cell", 4, 9, 46);
    check(axes, IDC_V3D_ABC, "a_b_c", 4, 20, 46);
    check(axes, IDC_V3D_ROTATION, "Rotation", 4, 31, 46);

    button(this, IDC_V3D_SUPERCELL_SAVE, "Super Cell:  Save", 416, 5, 84, 14);
    button(this, IDC_V3D_CLUSTER_SAVE, "Cluster: Save or Imaging ", 416, 21, 84, 14);
    button(this, IDC_V3D_QUIT, "Quit", 416, 37, 84, 14);

    QGroupBox* origin = group("Origin", 421, 53, 74, 94);
    label(origin, "X", 6, 12, 10);
    label(origin, "Y", 6, 26, 10);
    label(origin, "Z", 6, 40, 10);
    edit(origin, IDC_V3D_ORIGIN_X, 18, 11, 48, true);
    edit(origin, IDC_V3D_ORIGIN_Y, 18, 25, 48, true);
    edit(origin, IDC_V3D_ORIGIN_Z, 18, 39, 48, true);
    button(origin, IDC_V3D_SELECT_ORIGIN, "Select Origin", 8, 56, 58, 14);
    button(origin, IDC_V3D_RESET_ORIGIN, "Reset", 8, 74, 58, 14);

    QGroupBox* polar = group("Polar control", 421, 149, 75, 94);
    label(polar, "Amp", 4, 12, 16);
    label(polar, "Dir", 4, 26, 16);
    label(polar, "Rot", 4, 40, 16);
    edit(polar, IDC_V3D_AMP, 22, 11, 46, true);
    edit(polar, IDC_V3D_DIR, 22, 25, 46, true);
    edit(polar, IDC_V3D_ROT, 22, 39, 46, true);
    button(polar, IDC_V3D_CHECK, "Check", 8, 56, 58, 14);
    button(polar, IDC_V3D_POLAR_DRAW, "Draw", 8, 74, 58, 14);

    QGroupBox* uvw = group("UVW control", 421, 245, 74, 94);
    label(uvw, "U", 6, 12, 10);
    label(uvw, "V", 6, 26, 10);
    label(uvw, "W", 6, 40, 10);
    edit(uvw, IDC_V3D_U, 18, 11, 48, true);
    edit(uvw, IDC_V3D_V, 18, 25, 48, true);
    edit(uvw, IDC_V3D_W, 18, 39, 48, true);
    button(uvw, IDC_V3D_UVW_DRAW, "Draw", 8, 56, 58, 14);
    button(uvw, IDC_V3D_UVW_RESET, "Reset", 8, 74, 58, 14);

    QGroupBox* display = group("Display", 421, 342, 74, 117);
    label(display, "Mag", 4, 12, 16);
    label(display, "Size", 4, 26, 16);
    edit(display, IDC_V3D_MAG, 22, 11, 44, true);
    edit(display, IDC_V3D_SIZE, 22, 25, 44, true);
    label(display, "Light up", 4, 40, 40);
    edit(display, IDC_V3D_LIGHT_X, 4, 51, 21, false);
    edit(display, IDC_V3D_LIGHT_Y, 26, 51, 21, false);
    edit(display, IDC_V3D_LIGHT_Z, 48, 51, 21, false);
    // Kept for CrystalChecked, which the renderer asks on every paint.
    crystal_ = check(display, IDC_V3D_CRYSTAL, "CRYSTAL", 4, 66, 60);
    edit(display, IDC_V3D_REPEAT_A, 4, 78, 21, false);
    edit(display, IDC_V3D_REPEAT_B, 26, 78, 21, false);
    edit(display, IDC_V3D_REPEAT_C, 48, 78, 21, false);
    check(display, IDC_V3D_SPHERE, " Sphere", 4, 96, 60);

    // Each paint renders the model afresh at the picture's current size, with the check box state
    // of that moment.
    picture_ = new CrystalPicture(this, [this](QSize s) { return RenderCrystalScene(model_, s, CrystalChecked()); });
    picture_->setObjectName("picture1323");
    picture_->setGeometry(Du(8, 63, 405, 390));

    // Polar Draw applies Amp, Dir and Rot through OnOK.
    connect(Button(IDC_V3D_POLAR_DRAW), &QPushButton::clicked, this, [this] { OnOK(); });
    connect(Button(IDC_V3D_UVW_DRAW), &QPushButton::clicked, this, [this] { OnClickedDraw(); });
    connect(Button(IDC_V3D_UVW_RESET), &QPushButton::clicked, this, [this] { OnClickedReset(); });
    connect(Button(IDC_V3D_CHECK), &QPushButton::clicked, this, [this] { OnClickedCheck(); });
    connect(Button(IDC_V3D_SELECT_ORIGIN), &QPushButton::clicked, this, [this] { OnClickedSelectOrigin(); });
    connect(Button(IDC_V3D_RESET_ORIGIN), &QPushButton::clicked, this, [this] { OnClickedResetOrigin(); });
    connect(Button(IDC_V3D_QUIT), &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(Button(IDC_V3D_SELECT1), &QPushButton::clicked, this, [this] { OnClickedSelect1(); });
    connect(Button(IDC_V3D_SELECT2), &QPushButton::clicked, this, [this] { OnClickedSelect2(); });
    connect(Button(IDC_V3D_EDIT1), &QPushButton::clicked, this, [this] { OnClickedEdit1(); });
    connect(Button(IDC_V3D_EDIT2), &QPushButton::clicked, this, [this] { OnClickedEdit2(); });
    connect(Button(IDC_V3D_SUPERCELL_SAVE), &QPushButton::clicked, this, [this] { OnClickedSuperCellSave(); });
    connect(Button(IDC_V3D_CLUSTER_SAVE), &QPushButton::clicked, this, [this] { OnClickedClusterSaveOrImaging(); });
    // A picked pair lying horizontal or vertical offers its distance as the
    // New Unit cell dialog's X or Y, unless that was typed.
    model_.m_pairFeed = [this](double dx, double dy, const std::string& projected) {
        // Nothing is offered while no unit dialog is visible, or once X or Y has been typed there.
        if (!UnitDialog() || unitDlg_->Fields().edited != 0)
            return;
        NewUnitCellFields& f = unitDlg_->Fields();
        // Example: dx 10 and dy 0.05 count as horizontal, since 0.05 < 0.1, so X takes the
        // projected distance. A pair with both zero sets neither.
        if (dy < 0.01 * dx) {
            f.X = LeadingDouble(projected);
            unitDlg_->UpdateData(false);
            unitDlg_->ShowUnitCellSizes();
        }
        if (dx < 0.01 * dy) {
            f.Y = LeadingDouble(projected);
            unitDlg_->UpdateData(false);
            unitDlg_->ShowUnitCellSizes();
        }
    };
    // The wheel acts on the field whose edit has the focus.
    const std::pair<int, int> targets[] = {{IDC_V3D_AMP, 1},      {IDC_V3D_DIR, 2},      {IDC_V3D_ROT, 3},
                                           {IDC_V3D_LIGHT_X, 4},  {IDC_V3D_LIGHT_Y, 5},  {IDC_V3D_LIGHT_Z, 6},
                                           {IDC_V3D_MAG, 10},     {IDC_V3D_U, 11},       {IDC_V3D_V, 12},
                                           {IDC_V3D_W, 13},       {IDC_V3D_SIZE, 14},    {IDC_V3D_ORIGIN_X, 15},
                                           {IDC_V3D_ORIGIN_Y, 16}, {IDC_V3D_ORIGIN_Z, 17}};
    // Each edit maps to the model's wheel target number, and the filter below routes its focus and
    // wheel events.
    for (const auto& [id, target] : targets) {
        QLineEdit* e = Field(id);
        wheelTargets_.insert(e, target);
        e->installEventFilter(this);
    }
    // The flag is held by reference into the model and flipped between 0 and 1. Sphere does not
    // repaint when clicked.
    auto toggle = [this](int id, int32_t& flag, bool repaint) {
        connect(Control(id), &QAbstractButton::clicked, this, [this, &flag, repaint] {
            flag = flag ? 0 : 1;
            if (repaint)
                Repaint();
        });
    };
    toggle(IDC_V3D_UNIT_CELL, model_.m_showUnitCell, true);
    toggle(IDC_V3D_ABC, model_.m_showAxes, true);
    toggle(IDC_V3D_ROTATION, model_.m_showRotation, true);
    toggle(IDC_V3D_SPHERE, model_.m_sphere, false);
    // The repeat counts used for copies are read from the edits before repainting.
    connect(crystal_, &QAbstractButton::clicked, this, [this] {
        UpdateData(true);
        Repaint();
    });
    // Enter in Amp, Dir or Rot draws by the angles, in U, V or W by the direction.
    for (int id : {IDC_V3D_AMP, IDC_V3D_DIR, IDC_V3D_ROT, IDC_V3D_ORIGIN_X, IDC_V3D_ORIGIN_Y, IDC_V3D_ORIGIN_Z,
                   IDC_V3D_MAG, IDC_V3D_SIZE, IDC_V3D_LIGHT_X, IDC_V3D_LIGHT_Y, IDC_V3D_LIGHT_Z, IDC_V3D_REPEAT_A,
                   IDC_V3D_REPEAT_B, IDC_V3D_REPEAT_C})
        connect(Field(id), &QLineEdit::returnPressed, this, [this] { OnOK(); });
    // Enter in U, V or W draws along the direction instead of by the angles.
    for (int id : {IDC_V3D_U, IDC_V3D_V, IDC_V3D_W})
        connect(Field(id), &QLineEdit::returnPressed, this, [this] { OnClickedDraw(); });
}

// Edit texts are limited to 10 characters, and the repeat texts to 20.
void CCrystalViewDlg::DoDataExchange(CDataExchange& dx)
{
    CrystalViewTexts& t = model_.t;
    ExchangeText(dx, Field(IDC_V3D_AMP), t.amp, 10);
    ExchangeText(dx, Field(IDC_V3D_DIR), t.dir, 10);
    ExchangeText(dx, Field(IDC_V3D_U), t.u, 10);
    ExchangeText(dx, Field(IDC_V3D_V), t.v, 10);
    ExchangeText(dx, Field(IDC_V3D_W), t.w, 10);
    ExchangeText(dx, Field(IDC_V3D_ROT), t.rot, 10);
    ExchangeText(dx, Field(IDC_V3D_MAG), t.mag, 10);
    ExchangeText(dx, Field(IDC_V3D_SIZE), t.size, 10);
    ExchangeText(dx, Field(IDC_V3D_LIGHT_X), t.lightX, 10);
    ExchangeText(dx, Field(IDC_V3D_LIGHT_Y), t.lightY, 10);
    ExchangeText(dx, Field(IDC_V3D_LIGHT_Z), t.lightZ, 10);
    ExchangeText(dx, Field(IDC_V3D_REPEAT_A), t.repeatA, 20);
    ExchangeText(dx, Field(IDC_V3D_REPEAT_B), t.repeatB, 20);
    ExchangeText(dx, Field(IDC_V3D_REPEAT_C), t.repeatC, 20);
    dx.Text(StaticText(IDC_V3D_ATOM1_X), t.atom1X, 30);
    dx.Text(StaticText(IDC_V3D_ATOM2_X), t.atom2X, 30);
    dx.Text(StaticText(IDC_V3D_ATOM1_Y), t.atom1Y, 30);
    dx.Text(StaticText(IDC_V3D_ATOM2_Y), t.atom2Y, 30);
    dx.Text(StaticText(IDC_V3D_PROJECTED), t.projected, 30);
    dx.Text(StaticText(IDC_V3D_ACTUAL), t.actual, 30);
    dx.Text(StaticText(IDC_V3D_DZ), t.dz, 30);
    dx.Text(StaticText(IDC_V3D_ATOM1_Z), t.atom1Z);
    dx.Text(StaticText(IDC_V3D_ATOM2_Z), t.atom2Z);
    ExchangeText(dx, Field(IDC_V3D_ORIGIN_X), t.originX, 10);
    ExchangeText(dx, Field(IDC_V3D_ORIGIN_Y), t.originY, 10);
    ExchangeText(dx, Field(IDC_V3D_ORIGIN_Z), t.originZ, 10);
    dx.Check(Control(IDC_V3D_ROTATION), model_.m_showRotation);
    dx.Check(Control(IDC_V3D_UNIT_CELL), model_.m_showUnitCell);
    dx.Check(Control(IDC_V3D_ABC), model_.m_showAxes);
    dx.Check(Control(IDC_V3D_SPHERE), model_.m_sphere);
}

void CCrystalViewDlg::OnInitDialog() { UpdateData(false); }

// The drag area is recomputed each time the window is shown, from the picture's current size.
void CCrystalViewDlg::showEvent(QShowEvent* event)
{
    ThemedDialog::showEvent(event);
    // A rectangle of the picture's size at the left edge of the client
    // area, ending at its bottom.
    if (picture_)
        dragRect_ = QRect(0, height() - picture_->height(), picture_->width(), picture_->height());
}

// Entering pick mode 7 cancels a pending second pick by restoring its label, then waits for a
// click on the picture.
void CCrystalViewDlg::OnClickedSelect1()
{
    if (model_.m_pickMode == 8)
        Set_Select2_Label("Select 2");
    model_.m_pickMode = 7;
    Set_Select1_Label("NULL");
    Enable_Edit1_Button(false);
    Repaint();
}

void CCrystalViewDlg::OnClickedSelect2()
{
    if (model_.m_pickMode == 7)
        Set_Select1_Label("Select 1");
    Set_Select2_Label("NULL");
    model_.m_pickMode = 8;
    Enable_Edit2_Button(false);
    Repaint();
}

// The stored site and position are checked against the current lists before editing, so a stale
// pick does nothing.
void CCrystalViewDlg::OnClickedEdit1()
{
    const auto& sites = model_.m_sites;
    if (model_.m_atom1Site < 0 || model_.m_atom1Site >= static_cast<int>(sites.size()))
        return;
    const auto& pos = sites[static_cast<size_t>(model_.m_atom1Site)].positions;
    if (model_.m_atom1Pos < 0 || model_.m_atom1Pos >= static_cast<int>(pos.size()))
        return;
    mainView_.EditCrystalFromViewer(model_.m_atom1Site, pos[static_cast<size_t>(model_.m_atom1Pos)].modelIndex);
}

void CCrystalViewDlg::OnClickedEdit2()
{
    const auto& sites = model_.m_sites;
    if (model_.m_atom2Site < 0 || model_.m_atom2Site >= static_cast<int>(sites.size()))
        return;
    const auto& pos = sites[static_cast<size_t>(model_.m_atom2Site)].positions;
    if (model_.m_atom2Pos < 0 || model_.m_atom2Pos >= static_cast<int>(pos.size()))
        return;
    mainView_.EditCrystalFromViewer(model_.m_atom2Site, pos[static_cast<size_t>(model_.m_atom2Pos)].modelIndex);
}

// A right press starts a rotation drag from the current Rot text. A left press first tries any
// pending pick, then starts a tilt drag. Other buttons go to the base dialog.
void CCrystalViewDlg::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        model_.m_rightDrag = 1;
        pressPoint_ = point;
        pressRot_ = LeadingDouble(model_.t.rot);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        ThemedDialog::mousePressEvent(event);
        return;
    }
    UpdateData(true);
    // Pick_Atom expects coordinates relative to the picture's top-left corner.
    const QPoint inPicture = point - picture_->pos();
    auto pick = [&](int mode) {
        const int k = model_.Pick_Atom(inPicture.x(), inPicture.y(), picture_->width(), picture_->height(), mode);
        // An empty name means nothing was hit, and the pick stays pending.
        return k < 0 ? QString() : QString::fromLatin1(model_.m_draw[static_cast<size_t>(k)].name);
    };
    // After a pick succeeds the mode returns to 0, so the later mode tests fail and the press goes
    // on to start a drag.
    if (model_.m_pickMode == 7) {
        const QString name = pick(1);
        if (!name.isNull()) {
            model_.m_pickMode = 0;
            Set_Select1_Label(name);
            model_.Update_Atom_Pair(0);
            Enable_Edit1_Button(true);
            UpdateData(false);
        }
    }
    if (model_.m_pickMode == 8) {
        const QString name = pick(2);
        if (!name.isNull()) {
            model_.m_pickMode = 0;
            Set_Select2_Label(name);
            model_.Update_Atom_Pair(0);
            Enable_Edit2_Button(true);
            UpdateData(false);
        }
    }
    // A successful origin pick redraws through OnOK and returns, so no drag begins.
    if (model_.m_pickMode == 9) {
        const QString name = pick(3);
        if (!name.isNull()) {
            model_.m_pickMode = 0;
            Set_Origin_Label(name);
            UpdateData(false);
            OnOK();
            return;
        }
    }
    // The current tilt, azimuth and Rot are stored as the reference that Left_Drag_To measures
    // from.
    model_.m_leftDrag = 1;
    pressPoint_ = point;
    model_.m_tilt0 = model_.m_tilt;
    model_.m_azimuth0 = model_.m_azimuth;
    model_.m_rot0 = LeadingDouble(model_.t.rot);
    Repaint();
}

void CCrystalViewDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        model_.m_leftDrag = 0;
    else if (event->button() == Qt::RightButton)
        model_.m_rightDrag = 0;
    Repaint();
}

void CCrystalViewDlg::mouseMoveEvent(QMouseEvent* event)
{
    // The view stays frozen while a supercell is being measured.
    if (UnitDialog())
        return;
    const QPoint point = event->position().toPoint();
    // Leaving the drag area, whose edges count as inside, ends any drag. The view is repainted
    // only if a drag was actually running.
    if (point.x() < dragRect_.left() || point.x() > dragRect_.left() + dragRect_.width() ||
        point.y() < dragRect_.top() || point.y() > dragRect_.top() + dragRect_.height()) {
        const bool wasDragging = model_.m_leftDrag || model_.m_rightDrag;
        model_.m_leftDrag = model_.m_rightDrag = 0;
        if (wasDragging)
            Repaint();
    }
    // Each move is measured from the press point, not from the previous move.
    if (model_.m_leftDrag) {
        model_.Left_Drag_To(pressPoint_.x(), pressPoint_.y(), point.x(), point.y());
        Repaint();
        UpdateData(false);
    }
    if (model_.m_rightDrag) {
        model_.Right_Drag_To(pressPoint_.y(), pressRot_, point.y());
        Repaint();
        UpdateData(false);
    }
}

// The edits are read first only when a field has the wheel, so its typed value is where the step
// starts.
void CCrystalViewDlg::wheelEvent(QWheelEvent* event)
{
    const int zDelta = event->angleDelta().y();
    if (model_.m_wheelTarget)
        UpdateData(true);
    // The model decides the follow-up: a plain repaint, or a redraw through the polar or UVW path.
    switch (model_.Wheel(zDelta)) {
    case CrystalViewModel::WheelFollowUp::Repaint:
        Repaint();
        UpdateData(false);
        break;
    case CrystalViewModel::WheelFollowUp::ApplyPolar:
        UpdateData(false);
        OnOK();
        break;
    case CrystalViewModel::WheelFollowUp::ApplyUVW:
        UpdateData(false);
        OnClickedDraw();
        break;
    case CrystalViewModel::WheelFollowUp::None:
        break;
    }
    event->accept();
}

// Focus into a mapped edit selects its wheel target, and focus out clears it.
bool CCrystalViewDlg::eventFilter(QObject* watched, QEvent* event)
{
    const auto it = wheelTargets_.constFind(watched);
    if (it != wheelTargets_.constEnd()) {
        if (event->type() == QEvent::FocusIn)
            model_.m_wheelTarget = it.value();
        else if (event->type() == QEvent::FocusOut)
            model_.m_wheelTarget = 0;
        else if (event->type() == QEvent::Wheel) {
            // The wheel works on the focused field wherever the pointer is.
            wheelEvent(static_cast<QWheelEvent*>(event));
            // The wheel event is consumed, so the edit itself never scrolls its text.
            return true;
        }
    }
    return ThemedDialog::eventFilter(watched, event);
}

// This is false before the check box exists.
bool CCrystalViewDlg::CrystalChecked() const { return crystal_ && crystal_->isChecked(); }
void CCrystalViewDlg::SetCrystalChecked(bool on)
{
    if (crystal_)
        crystal_->setChecked(on);
}

// Gives the same picture a paint would show now, at the picture's size.
QImage CCrystalViewDlg::RenderScene() const { return RenderCrystalScene(model_, picture_->size(), CrystalChecked()); }

// Only schedules a paint. The rendering happens in CrystalPicture::paintEvent.
void CCrystalViewDlg::Repaint()
{
    if (picture_)
        picture_->update();
}

// When a field has the wheel the CRYSTAL box is cleared, so the many copies are not redrawn on
// each wheel step.
void CCrystalViewDlg::OnOK()
{
    UpdateData(true);
    model_.ApplyPolar();
    UpdateData(false);
    Repaint();
    if (model_.m_wheelTarget)
        SetCrystalChecked(false);
}

// Unlike OnOK, this clears CRYSTAL before applying the direction.
void CCrystalViewDlg::OnClickedDraw()
{
    UpdateData(true);
    if (model_.m_wheelTarget)
        SetCrystalChecked(false);
    model_.ApplyUVW();
    Repaint();
    UpdateData(false);
}

// The direction texts are reset and then drawn through the normal Draw path.
void CCrystalViewDlg::OnClickedReset()
{
    model_.ResetUVWTexts();
    UpdateData(false);
    OnClickedDraw();
}

void CCrystalViewDlg::OnClickedCheck()
{
    model_.CheckRotation();
    UpdateData(false);
}

void CCrystalViewDlg::OnClickedSelectOrigin()
{
    // Mode 9 makes the next left click on an atom set the origin.
    model_.m_pickMode = 9;
    Set_Origin_Label("NULL");
}

void CCrystalViewDlg::OnClickedResetOrigin()
{
    // Each origin coordinate goes back to 0.5, and OnOK redraws with it.
    model_.t.originX = model_.t.originY = model_.t.originZ = "0.5";
    UpdateData(false);
    Set_Origin_Label("Select Org");
    OnOK();
}

// The window is hidden at once and deleted later, and OnDestroy has already run, so the destructor
// repeats nothing.
void CCrystalViewDlg::OnCancel()
{
    mainView_.ShowMemoryLoad();
    OnDestroy();
    hide();
    deleteLater();
}

// The viewer's magnification and size are saved both in the crystal file and in the application's
// texts. The model's lists are freed, and child dialogs are closed.
void CCrystalViewDlg::OnDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    CHavrelApp& app = mainView_.App();
    app.WriteViewerSectionToCrystalFile(LeadingDouble(model_.t.mag), LeadingInt(model_.t.size));
    app.viewerMagText = model_.t.mag;
    app.viewerSizeText = model_.t.size;
    model_.m_pickMode = 0;
    model_.Free_Lists();
    model_.m_pairFeed = nullptr;
    if (UnitDialog())
        unitDlg_->OnCancel();
    // The New Cluster dialog goes with this window (it is its child): the
    // STEM panel gets its run buttons back, and no run reads its layers.
    if (ClusterDialog())
        clusterDlg_->OnDestroy();
}

// A dialog that has ended is hidden at once and deleted a moment later.
// The New Cluster dialog is also hidden while the Window menu keeps it
// minimised: it is there all the same.
CNewUnitDlg* CCrystalViewDlg::UnitDialog() const { return unitDlg_ && !unitDlg_->isHidden() ? unitDlg_.data() : nullptr; }
// A minimised dialog still counts as open, so the button restores it instead of making a second
// one.
CNewClusterDialog* CCrystalViewDlg::ClusterDialog() const
{
    return clusterDlg_ && (!clusterDlg_->isHidden() || clusterDlg_->isMinimized()) ? clusterDlg_.data() : nullptr;
}

namespace {

// The application's current lattice constants and angles.
ViewCell CrystalCell(const CHavrelApp& app) { return {app.a, app.b, app.c, app.alpha, app.beta, app.gamma}; }

} // namespace

void CCrystalViewDlg::OnClickedClusterSaveOrImaging()
{
    // An open STEM panel is restored and its own run buttons switched off
    // while the New Cluster dialog exists (the dialog starts its runs).
    if (BeamSimulatorWindow* beam = mainView_.beamView.data(); beam && beam->StemPanel()) {
        // Each STEM-related window that is minimised is restored. The Ronchi window is shown
        // normally either way.
        for (QWidget* w : {beam->StemPanel(), beam->BeamRadiusPanel()})
            if (w && w->isMinimized())
                w->showNormal();
        if (auto* sub = qobject_cast<QMdiSubWindow*>(beam->parentWidget()); sub && sub->isMinimized())
            sub->showNormal();
        if (QWidget* ronchi = beam->RonchiWindow())
            ronchi->showNormal();
        beam->EnableStemRunButtons(0);
    }
    // An open dialog is only brought back, and the cluster is not cut again.
    if (ClusterDialog()) {
        if (clusterDlg_->isMinimized())
            clusterDlg_->showNormal();
        return;
    }
    UpdateData(true);
    clusterDlg_ = new CNewClusterDialog(model_.m_unit, model_.m_newCluster, this);
    // Beside the view, off the atoms the cluster is cut from where the
    // screen allows: the view stays where the user has it. Placed before it
    // shows, it opens there.
    AddServedPicture(clusterDlg_, picture_);
    // Placement happens before show so the dialog opens beside the view.
    PlaceBeside(clusterDlg_, this);
    clusterDlg_->show();
    CHavrelApp& app = mainView_.App();
    // The application's shot-noise settings are copied into the dialog's fields before the cut.
    model_.m_newCluster.shotNoise = app.shotNoise;
    model_.m_newCluster.dose = static_cast<float>(app.shotNoiseDose);
    // A new cut invalidates the picked pair, so both selections and Edit buttons are reset.
    model_.Start_Cluster_Cut(CrystalCell(app));
    Set_Select1_Label("Select 1");
    Set_Select2_Label("Select 2");
    Enable_Edit1_Button(false);
    Enable_Edit2_Button(false);
    UpdateData(false);
    clusterDlg_->UpdateData(false);
    OnClickedDraw();
    // The cell has changed: the STEM panel's detector limit follows.
    if (BeamSimulatorWindow* beam = mainView_.beamView.data())
        beam->CheckStemDetectorLimit();
}

// If the cut fails, the labels, picture and STEM state are left unchanged.
void CCrystalViewDlg::Recut()
{
    UpdateData(true);
    if (!model_.ExtractCluster(CrystalCell(mainView_.App())))
        return;
    Set_Select1_Label("Select 1");
    Set_Select2_Label("Select 2");
    Enable_Edit1_Button(false);
    Enable_Edit2_Button(false);
    UpdateData(false);
    OnClickedDraw();
    // The cell has changed: the STEM panel's detector limit follows, and
    // potentials stored for the previous cut-out are not reused.
    if (BeamSimulatorWindow* beam = mainView_.beamView.data()) {
        beam->CheckStemDetectorLimit();
        beam->OnCrystalEdited();
    }
}

// A slot above -2 runs one image of a series and returns its result. Otherwise a single cluster
// image is calculated and the slot is returned. With no multislice engine, a series slot gets -1
// and any other slot is returned as given.
int CCrystalViewDlg::Image_Cluster(int slot)
{
    CHavrelApp& app = mainView_.App();
    MultisliceService* engine = GetMainViewServices().multislice;
    if (!engine)
        return slot > -2 ? -1 : slot;
    // The orientation set-up is passed to RunWithClusterModel together with the calculation.
    return RunWithClusterModel(app, model_, [&app] { app.SetUpZoneAxisOrientation(); }, [&]() -> int {
        if (slot > -2)
            return engine->CalcClusterImageSeries(mainView_, app.sliceDz, slot);
        engine->OnClusterImageCalc(mainView_);
        return slot;
    });
}

void CCrystalViewDlg::Set_View_Tilt(double direction, double amplitude)
{
    model_.Set_View_Tilt(direction, amplitude);
    UpdateData(false);
}

void CCrystalViewDlg::Step_View_Tilt(double step, double direction)
{
    model_.Step_View_Tilt(step, direction);
    UpdateData(false);
}

void CCrystalViewDlg::SaveClusterCrt()
{
    CHavrelApp& app = mainView_.App();
    const std::string path = ChooseCrystalFileToSave(this, app.crystalFolder, "");
    // An empty path means the file choice was cancelled, and nothing happens.
    if (path.empty())
        return;
    SaveInRun("Cluster save", path, [this, &app](RunControl& run, std::string&) {
        return ClusterFileText(model_, app, &run);
    });
}

void CCrystalViewDlg::SaveInRun(const char* kind, const std::string& path,
                                const std::function<std::optional<std::string>(RunControl&, std::string&)>& make)
{
    // The text is made and the file written inside one run: the progress
    // shows (the text nine tenths of the bar, the writing the last tenth)
    // and the user may stop either; then nothing is written and a file of
    // that name is kept as it was.
    std::string why;
    bool stopped = false;
    {
        RunScope run(kind);
        // If no run can start now, nothing is made and no message is shown.
        if (!run)
            return;
        WaitCursor wait;
        CRunWatch watch(mainView_.runFlag, mainView_.App().abortMode, this);
        watch.Show(kCalcProgressText);
        std::optional<std::string> text;
        // Making the text fills 9 of 10 parts of the bar, and writing fills the last one.
        RunPart making(&watch, 0, 9, 10);
        try {
            text = make(making, why);
        } catch (const std::bad_alloc&) {
            why = kNoMemoryMessage;
        }
        // A refusal or a stop leaves the text empty, so no file is opened.
        if (text) {
            RunPart writing(&watch, 9, 1, 10);
            SaveFileReporting(path, *text, "Can't open the File.", writing);
        }
        // The stop state is read before the run's scope ends.
        stopped = watch.Stopped();
    }
    // A stop takes precedence, and any refusal message is then not shown.
    if (stopped) {
        LogLine(std::string(kind) + ": " + kSaveStoppedNote);
        CRunGuard::Instance().EndNote(kSaveStoppedNote);
    } else if (!why.empty()) {
        AfxMessageBox(why);
    }
}

void CCrystalViewDlg::RestoreCrystalView()
{
    UpdateData(true);
    model_.Restore_Crystal_View(CrystalCell(mainView_.App()));
    UpdateData(false);
    OnClickedDraw();
}

void CCrystalViewDlg::OnClickedSuperCellSave()
{
    // Only one unit dialog can be open at a time.
    if (UnitDialog())
        return;
    unitDlg_ = new CNewUnitDlg(model_.m_unitCell, this);
    // Beside the view, so that the atoms to pick stay in sight; placed
    // before it shows, so that it opens there.
    ShowPlaced(unitDlg_, [this] { PlaceBeside(unitDlg_, this); });
    // The totals are shown for the initial sizes, and then the view is aligned to the picked pair.
    unitDlg_->ShowUnitCellSizes();
    AlignPickedPair();
}

void CCrystalViewDlg::AlignPickedPair()
{
    UpdateData(true);
    // Mode 1 asks the model to align the view to the picked pair, as opposed to the plain refresh
    // with 0 after a pick.
    model_.Update_Atom_Pair(1);
    UpdateData(false);
    Repaint();
}

void CCrystalViewDlg::SaveSuperCell(double X, double Y, double nx, double ny, double Z)
{
    CHavrelApp& app = mainView_.App();
    const std::string path = ChooseCrystalFileToSave(this, app.crystalFolder, "");
    if (path.empty())
        return;
    // The orientation is captured before the run, so the cut matches the view at the moment of the
    // click.
    SupercellView v;
    v.cell = model_.m_cell;
    v.tilt = model_.m_tilt;
    v.azimuth = model_.m_azimuth;
    v.rot = LeadingDouble(model_.t.rot);
    // A block beyond what a structure file holds, or beyond the memory, is
    // refused with a message that says which; the program goes on. A turned
    // block may take long to cut.
    SaveInRun("Supercell save", path, [&](RunControl& run, std::string& why) {
        // The viewer's site count limits the records written.
        return SupercellFileText(app, model_.SiteCount(), v, X, Y, nx, ny, Z, &why, &run);
    });
}

// The texts are set and applied at once, as if typed and followed by Enter.
void CCrystalViewDlg::Set_Rotation_Texts(const std::string& amp, const std::string& dir, const std::string& rot)
{
    model_.t.amp = amp;
    model_.t.dir = dir;
    model_.t.rot = rot;
    UpdateData(false);
    OnOK();
}

void CCrystalViewDlg::Enable_Edit1_Button(bool on) { Button(IDC_V3D_EDIT1)->setEnabled(on); }
void CCrystalViewDlg::Enable_Edit2_Button(bool on) { Button(IDC_V3D_EDIT2)->setEnabled(on); }
void CCrystalViewDlg::Set_Select1_Label(const QString& text) { Button(IDC_V3D_SELECT1)->setText(text); }
void CCrystalViewDlg::Set_Select2_Label(const QString& text) { Button(IDC_V3D_SELECT2)->setText(text); }
void CCrystalViewDlg::Set_Origin_Label(const QString& text) { Button(IDC_V3D_SELECT_ORIGIN)->setText(text); }

void CCrystalViewDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        OnCancel();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The edits' own Enter handling has drawn already.
        return;
    default:
        ThemedDialog::keyPressEvent(event);
    }
}

// Closing from the title bar or the system is refused, so OnDestroy's saving always runs through
// OnCancel.
void CCrystalViewDlg::closeEvent(QCloseEvent* event)
{
    // Only Quit (or Escape) ends the window.
    event->ignore();
}
