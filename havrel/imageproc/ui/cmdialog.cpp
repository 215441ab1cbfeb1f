/*
 * Builds and runs the modeless Mask dialog of an FtView. It edits the view's masks (kind, sign,
 * size, 1/MTF divisor, position relative to the transform centre), passes phase and amplitude to
 * the view on Apply, and switches a CTF overlay computed from an embedded TEM dialog's values.
 * m_operation selects New or Edit; only in Edit do the sign radio, the spins, OK and Delete change
 * the current mask. Refresh_From_Mask copies the current mask into the fields, while OnOK and
 * OnSpin write back and call Set_Mask_Corners. The view is held through a QPointer and each
 * handler returns once it is gone.
 */
#include "havrel/imageproc/ui/cmdialog.h"

#include "havrel/core/ui/working_parts.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cmath>

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/spinbuttonctrl.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/imageproc/ui/ftview.h"

CMDialog::CMDialog(FtView* window)
    : ThemedDialog(window, "maskDialog137", "Mask"), window_(window), temDialog_(window)
{
    // The TEM dialog starts from the values the application holds when an application object
    // exists.
    if (const CHavrelApp* app = GetHavrelApp())
        temDialog_.TemDialogLoad(*app);
    temDialog_.mode = 1;
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(false);
    auto* grid = new QGridLayout(this);
    // The callback gets the button's position in the list, not its control id: "NotYet" gives 4,
    // "Edit" gives 1.
    auto radioBox = [&](const char* title, std::initializer_list<std::pair<int, const char*>> items,
                        std::function<void(int)> on) {
        auto* box = new QGroupBox(title, this);
        auto* lay = new QHBoxLayout(box);
        int i = 0;
        for (const auto& [id, text] : items) {
            auto* r = NewControl<QRadioButton>(box, id, text);
            lay->addWidget(r);
            const int idx = i++;
            if (on)
                connect(r, &QRadioButton::clicked, this, [on, idx] { on(idx); });
        }
        return box;
    };
    grid->addWidget(radioBox("Mask",
                             {{IDC_SINGLE, "Single"}, {IDC_PAIR, "Pair"}, {IDC_QUAD, "Quad"}, {IDC_HEX, "Hex"},
                              {IDC_NOTYET, "NotYet"}},
                             [this](int k) { OnKind(k); }),
                    0, 0, 1, 2);
    grid->addWidget(radioBox("Sign", {{IDC_PLUS, "+"}, {IDC_MINUS, "-"}}, [this](int s) { OnSign(s); }), 1, 0);
    grid->addWidget(radioBox("Operation", {{IDC_NEW, "New"}, {IDC_EDIT, "Edit"}},
                             [this](int o) { o == 0 ? OnNew() : OnEdit(); }),
                    1, 1);

    auto* edit = new QGroupBox("Edit Mask", this);
    auto* eg = new QGridLayout(edit);
    const struct {
        int id, spin;
        const char* label;
        bool readOnly;
    } fields[] = {{IDC_SIZE, IDC_SPIN_SIZE, "Size", false},
                  {IDC_MTF, IDC_SPIN_MTF, "1/MTF", false},
                  {IDC_POSX, IDC_SPIN_POSX, "Pos.X", true},
                  {IDC_POSY, IDC_SPIN_POSY, "Pos.Y", true}};
    int row = 0;
    for (const auto& f : fields) {
        eg->addWidget(new QLabel(f.label, edit), row, 0);
        // The position fields are read-only and change only through their spins.
        QLineEdit* e = NewEdit(edit, f.id, 60, f.readOnly);
        connect(e, &QLineEdit::returnPressed, this, [this] { OnOK(); });
        eg->addWidget(e, row, 1);
        auto* spin = new SpinButtonCtrl(edit);
        spin->setObjectName(ControlName("spin", f.spin));
        const int id = f.spin;
        connect(spin, &SpinButtonCtrl::deltaPos, this, [this, id](int d) { OnSpin(id, d); });
        eg->addWidget(spin, row, 2);
        ++row;
    }
    QPushButton* select = NewButton(IDC_SELECT, "Select");
    QPushButton* del = NewButton(IDC_DELETE, "Delete");
    eg->addWidget(select, row, 0);
    eg->addWidget(del, row, 1);
    grid->addWidget(edit, 2, 0);

    auto* right = new QVBoxLayout;
    // The CTF radio stores its index straight into m_ctfMask: 0 off, 1 on.
    right->addWidget(radioBox("CTF mask", {{IDC_CTF_OFF, "Off"}, {IDC_CTF_ON, "On"}}, [this](int v) { m_ctfMask = v; }));
    auto* phaseBox = new QGroupBox(" phase shift", this);
    auto* pg = new QGridLayout(phaseBox);
    pg->addWidget(new QLabel("Phase (pai)", phaseBox), 0, 0);
    pg->addWidget(NewEdit(phaseBox, IDC_PHASE, 60, true), 0, 1);
    pg->addWidget(new QLabel("Amp", phaseBox), 1, 0);
    pg->addWidget(NewEdit(phaseBox, IDC_AMP, 60, true), 1, 1);
    right->addWidget(phaseBox);
    QPushButton* show = NewButton(IDC_SHOW, "Show ");
    QPushButton* tem = NewButton(IDC_TEM, "TEM");
    QPushButton* apply = NewButton(IDC_APPLY, "Apply");
    QPushButton* close = NewButton(IDCLOSE_BUTTON, "Close");
    for (QPushButton* b : {show, tem, apply, close})
        right->addWidget(b);
    grid->addLayout(right, 2, 1);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    connect(select, &QPushButton::clicked, this, [this] { OnSelect(); });
    connect(del, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(apply, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(show, &QPushButton::clicked, this, [this] { OnShowCtf(); });
    connect(tem, &QPushButton::clicked, this, [this] { OnTem(); });
    connect(close, &QPushButton::clicked, this, [this] { OnCancel(); });
}

void CMDialog::DoDataExchange(CDataExchange& dx)
{
    dx.Radio({Control(IDC_SINGLE), Control(IDC_PAIR), Control(IDC_QUAD), Control(IDC_HEX), Control(IDC_NOTYET)},
             m_kind);
    dx.Radio({Control(IDC_PLUS), Control(IDC_MINUS)}, m_sign);
    // A hidden size or position edit is not read back, so its blank text neither fails validation
    // nor overwrites the value. Writing to the fields always fills them.
    if (EditShown(IDC_SIZE) || !dx.m_bSaveAndValidate)
        dx.Integer(Field(IDC_SIZE), m_size, 0, MaxMaskSize());
    if (EditShown(IDC_POSX) || !dx.m_bSaveAndValidate) {
        dx.Integer(Field(IDC_POSX), m_posX, -100000, 100000);
        dx.Integer(Field(IDC_POSY), m_posY, -100000, 100000);
    }
    dx.Number(Field(IDC_MTF), m_mtf, 0.1, 10.0);
    dx.Radio({Control(IDC_NEW), Control(IDC_EDIT)}, m_operation);
    dx.Radio({Control(IDC_CTF_OFF), Control(IDC_CTF_ON)}, m_ctfMask);
    dx.Number(Field(IDC_PHASE), m_phase);
    dx.Number(Field(IDC_AMP), m_amp);
}

int CMDialog::MaxMaskSize() const
{
    const FtView* w = window_.data();
    if (!w)
        return 256;
    // Integer halves: for a 1024 x 1024 transform, hypot(512, 512) = 724.08 gives 725; anything
    // under 256 gives 256.
    const double halfDiagonal = std::hypot(w->data.nx / 2, w->data.ny / 2);
    return std::max(256, static_cast<int>(std::ceil(halfDiagonal)));
}

bool CMDialog::EditShown(int id) const
{
    const QLineEdit* e = Field(id);
    // The echo mode that ShowEdit sets is what marks an edit as shown.
    return e && e->echoMode() == QLineEdit::Normal;
}

void CMDialog::ShowEdit(int id, bool on)
{
    QLineEdit* e = Field(id);
    if (!e)
        return;
    // A hidden edit shows blanks and takes no typing.
    e->setEchoMode(on ? QLineEdit::Normal : QLineEdit::NoEcho);
    e->setReadOnly(!on);
}

void CMDialog::SetCtfControls(bool on)
{
    // The CTF radios, Show and TEM are enabled or disabled together.
    for (int id : {IDC_CTF_ON, IDC_CTF_OFF, IDC_SHOW, IDC_TEM})
        if (QAbstractButton* b = Control(id))
            b->setEnabled(on);
}

void CMDialog::Open(FtView* window)
{
    window_ = window;
    m_size = window->defaultMaskSize;
    m_mtf = 1.0;
    UpdateData(false);
    // Without masks there is nothing to edit, so the size and position edits are hidden.
    if (window->masks.Count() == 0) {
        Hide_Size_Edit();
        Hide_Position_Edits();
    } else {
        Refresh_From_Mask();
    }
    if (window->ctfOverlay == 1)
        Button(IDC_SHOW)->setText("Hide");
    // The CTF controls need a positive pixel size, because Update_Ctf_From_Tem divides by it.
    if (window->pixelSize > 0.0)
        Enable_Ctf_Controls();
    else
        Disable_Ctf_Controls();
    // Opened beside its window, among the program's windows, off the
    // transform the user marks where the screen allows.
    AddServedPicture(this, window);
    if (!isVisible())
        PlaceBeside(this, window);
    show();
    raise();
}

void CMDialog::ShowEditsForKind()
{
    // Kind 0 hides the size too; kinds 1..3 show the size only; any other kind leaves the edits as
    // they are.
    if (m_kind == 0) {
        Hide_Size_Edit();
        Hide_Position_Edits();
    } else if (m_kind >= 1 && m_kind <= 3) {
        Show_Size_Edit();
        Hide_Position_Edits();
    }
}

void CMDialog::Redraw()
{
    if (FtView* w = window_.data())
        w->update();
}

void CMDialog::Refresh_From_Mask()
{
    FtView* w = window_.data();
    if (!w || w->masks.Count() == 0)
        return;
    const FtMask* m = w->masks.Current();
    if (!m)
        return;
    m_size = m->radius;
    m_sign = m->sign;
    m_kind = m->kind;
    // Positions are kept relative to the centre: cx = 600 in a 1024-wide transform shows as 88.
    m_posX = m->cx - w->data.nx / 2;
    m_posY = m->cy - w->data.ny / 2;
    m_mtf = m->divisor;
    if (m_kind >= 1 && m_kind <= 3) {
        Show_Size_Edit();
        Show_Position_Edits();
    } else if (m_kind == 0) {
        Show_Size_Edit();
        Hide_Position_Edits();
    } else {
        AfxMessageBox(kMaskEditUnknownMessage);
    }
    // Written even after the unknown-kind message, so the fields still show the mask.
    UpdateData(false);
}

void CMDialog::OnKind(int kind)
{
    // Picking kind 1..3 resets the size to 10. "NotYet" (index 4) is stored as kind 0, and any
    // kind choice switches to New.
    if (kind >= 1 && kind <= 3)
        m_size = 10;
    m_kind = kind == 4 ? 0 : kind;
    m_operation = kOperationNew;
    UpdateData(false);
    Redraw();
    ShowEditsForKind();
}

void CMDialog::OnSign(int sign)
{
    // In New the click leaves m_sign and the masks unchanged.
    if (m_operation != kOperationEdit)
        return;
    m_sign = sign;
    if (FtView* w = window_.data())
        if (FtMask* m = w->masks.Current())
            m->sign = sign;
}

void CMDialog::OnNew()
{
    m_operation = kOperationNew;
    if (m_kind >= 0 && m_kind <= 3)
        ShowEditsForKind();
    else
        AfxMessageBox(kMaskEditUnknownMessage);
    Redraw();
}

void CMDialog::OnEdit()
{
    m_operation = kOperationEdit;
    if (FtView* w = window_.data(); w && w->masks.Count() > 0)
        Refresh_From_Mask();
    Redraw();
}

void CMDialog::OnSelect()
{
    FtView* w = window_.data();
    if (!w || w->masks.Count() == 0)
        return;
    // In Edit the fields are first committed to the mask being left.
    if (m_operation == kOperationEdit)
        OnOK();
    else
        m_operation = kOperationEdit;
    // The current mask index runs from 1 and wraps: with 3 masks, 3 goes to 1 and 1 goes to 2.
    w->masks.current = w->masks.current % w->masks.Count() + 1;
    Redraw();
    Refresh_From_Mask();
}

void CMDialog::OnDelete()
{
    FtView* w = window_.data();
    // Deleting works only in Edit, on the current mask.
    if (!w || m_operation != kOperationEdit)
        return;
    Delete_Mask(w->masks);
    Redraw();
    if (w->masks.Count() > 0) {
        Refresh_From_Mask();
    } else {
        // Once the last mask is gone the dialog falls back to New.
        m_operation = kOperationNew;
        UpdateData(false);
    }
}

void CMDialog::OnApply()
{
    FtView* w = window_.data();
    if (!w || !UpdateData(true))
        return;
    w->maskPhase = m_phase;
    w->maskAmp = m_amp;
    w->Make_Mask_View();
    w->update();
}

void CMDialog::OnSpin(int spinId, int delta)
{
    FtView* w = window_.data();
    if (delta == 0 || !w || m_operation != kOperationEdit)
        return;
    // A negative delta (up arrow) increases the value.
    const int step = delta < 0 ? 1 : -1;
    FtMask* m = w->masks.Current();
    switch (spinId) {
    case IDC_SPIN_SIZE:
        if (w->masks.Count() == 0)
            return;
        // The size never drops below 1.
        m_size = std::max(1, m_size + step);
        if (m) {
            m->radius = m_size;
            Set_Mask_Corners(w->masks);
        }
        break;
    case IDC_SPIN_MTF:
        // Steps of 0.1 kept within 0.1..10.0: 10.0 + 0.1 stays 10.0.
        m_mtf = std::clamp(m_mtf + 0.1 * step, 0.1, 10.0);
        if (m)
            m->divisor = m_mtf;
        break;
    case IDC_SPIN_POSX:
    case IDC_SPIN_POSY:
        // A kind 0 mask has no position to move.
        if (m_kind == 0)
            return;
        (spinId == IDC_SPIN_POSX ? m_posX : m_posY) += step;
        if (m) {
            (spinId == IDC_SPIN_POSX ? m->cx : m->cy) += step;
            Set_Mask_Corners(w->masks);
        }
        break;
    default:
        return;
    }
    UpdateData(false);
    Redraw();
}

void CMDialog::OnOK()
{
    FtView* w = window_.data();
    if (!w || m_operation != kOperationEdit)
        return;
    FtMask* m = w->masks.Current();
    if (!m || !UpdateData(true))
        return;
    m->radius = m_size;
    // A kind 0 mask keeps its centre; other kinds take it from the relative position plus half the
    // transform size.
    if (m->kind != 0) {
        m->cx = m_posX + w->data.nx / 2;
        m->cy = m_posY + w->data.ny / 2;
    }
    m_mtf = std::clamp(m_mtf, 0.1, 10.0);
    m->divisor = m_mtf;
    Set_Mask_Corners(w->masks);
    UpdateData(false);
    Redraw();
}

void CMDialog::Update_Ctf_From_Tem()
{
    FtView* w = window_.data();
    // Nothing is computed unless the overlay is on, the pixel size is positive and the transform
    // has at least one column.
    if (!w || w->ctfOverlay != 1 || w->pixelSize <= 0.0 || w->data.nx < 1)
        return;
    TemCtfValues v;
    v.cs = static_cast<double>(temDialog_.cs) * 1e7;
    v.defocus = static_cast<double>(temDialog_.defocus);
    v.convergence = static_cast<double>(temDialog_.convergence) * 0.001;
    v.wavelength = temDialog_.wavelength;
    v.cc = static_cast<double>(temDialog_.cc) * 1e7;
    v.voltage = static_cast<double>(temDialog_.voltage) * 1000.0;
    v.energySpread = static_cast<double>(temDialog_.energySpread);
    // The frequency step is 1 / (pixelSize * nx): a pixel size of 0.5 with nx = 512 gives 1/256.
    w->ApplyTemCtf(v, w->data.nx - 10, 1.0 / (w->pixelSize * w->data.nx));
}

void CMDialog::OnShowCtf()
{
    FtView* w = window_.data();
    if (!w)
        return;
    // Turning the overlay on also recomputes the CTF from the TEM dialog's current values; turning
    // it off keeps what was computed.
    if (w->ctfOverlay == 0) {
        w->ctfOverlay = 1;
        Button(IDC_SHOW)->setText("Hide");
        Update_Ctf_From_Tem();
    } else {
        w->ctfOverlay = 0;
        Button(IDC_SHOW)->setText("Show");
    }
    w->update();
}

void CMDialog::OnTem()
{
    FtView* w = window_.data();
    if (!w)
        return;
    // Made on the first press; after "Close" hid it, shown again.
    temDialog_.ShowModeless(w, w);
}

void CMDialog::OnCancel()
{
    // The TEM dialog is closed together with this one, and maskMode -1 takes the view out of mask
    // mode before it is repainted.
    if (temDialog_.HasWindow())
        temDialog_.OnCancel();
    QDialog::reject();
    if (FtView* w = window_.data()) {
        w->maskMode = -1;
        w->update();
    }
}
