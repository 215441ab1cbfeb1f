/*
 * Builds the modeless supercell window over the 3-D crystal view and binds its controls to the
 * viewer-owned NewUnitCellFields through DoDataExchange. UpdateData(true) reads the controls into
 * the fields, and UpdateData(false) writes the fields back. A size radio runs the free
 * ShowUnitCellSizes on the fields. Try to Refine first has the viewer align the picked pair. Save
 * passes X, Y, nx, ny and Z to the viewer's SaveSuperCell. Every way out hides the window and
 * schedules its deletion; the fields stay with the viewer for the next opening.
 */
#include "havrel/viewer3d/ui/newunitdlg.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "havrel/core/text_format.h"
#include "havrel/core/ui/darkdialogtheme.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/viewer3d/supercell_file.h"
#include "havrel/viewer3d/ui/crystalviewdlg.h"

CNewUnitDlg::CNewUnitDlg(NewUnitCellFields& fields, CCrystalViewDlg* viewer)
    : ThemedDialog(viewer, "CNewUnitDlg", "New Unit cell X  x Y x Z"), fields_(fields), viewer_(viewer)
{
    // The window gets a title bar without close, minimise or maximise buttons, so it ends through
    // Save, Quit, Escape or a close event.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(false);
    setFont(DarkDialogTheme::DialogFont(9));
    // Qt deletes the object once the window closes; only the viewer-owned fields outlive it.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* grid = new QGridLayout;
    // Each row has a label and a length edit 70 wide. When countId is non-zero, it also gets "x",
    // a count edit 50 wide and a label for the total; the Z row passes 0 and gets none of these.
    auto row = [&](int r, const QString& label, int id, int countId) {
        grid->addWidget(new QLabel(label, this), r, 0);
        grid->addWidget(NewEdit(this, id, 70), r, 1);
        if (countId) {
            grid->addWidget(new QLabel("x", this), r, 2);
            grid->addWidget(NewEdit(this, countId, 50), r, 3);
            // Only the X and Y rows reach this, so any id other than IDC_UNIT_X means the Y total.
            QLabel* total = NewStaticText(this, id == IDC_UNIT_X ? IDC_UNIT_X_TOTAL : IDC_UNIT_Y_TOTAL);
            total->setMinimumWidth(50);
            grid->addWidget(total, r, 4);
        }
    };
    row(0, "X ", IDC_UNIT_X, IDC_UNIT_NX);
    row(1, "Y", IDC_UNIT_Y, IDC_UNIT_NY);
    row(2, "Z", IDC_UNIT_Z, 0);
    auto* sizes = new QHBoxLayout;
    const std::pair<int, const char*> radios[] = {{IDC_UNIT_L, "L"}, {IDC_UNIT_M, "M"}, {IDC_UNIT_S, "S"}, {IDC_UNIT_SS, "SS"}};
    for (const auto& [id, text] : radios) {
        auto* r = NewControl<QRadioButton>(this, id, text);
        sizes->addWidget(r);
        // Each radio reruns the member ShowUnitCellSizes, which reads the new choice from the
        // controls before recomputing.
        connect(r, &QAbstractButton::clicked, this, [this] { ShowUnitCellSizes(); });
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(NewButton(IDC_UNIT_SAVE, "Save"));
    buttons->addWidget(NewButton(IDC_UNIT_REFINE, "Try to Refine"));
    buttons->addWidget(NewButton(IDC_UNIT_QUIT, "Quit"));
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(sizes);
    top->addWidget(new QLabel("SS is available for STEM but not for CBD", this));
    top->addLayout(buttons);
    setLayout(top);

    connect(Button(IDC_UNIT_SAVE), &QPushButton::clicked, this, [this] { OnOK(); });
    connect(Button(IDC_UNIT_REFINE), &QPushButton::clicked, this, [this] { OnTryToRefine(); });
    connect(Button(IDC_UNIT_QUIT), &QPushButton::clicked, this, [this] { OnCancel(); });
    // A typed X or Y is kept from the next pick.
    connect(Field(IDC_UNIT_X), &QLineEdit::textEdited, this, [this] { fields_.edited = 1; });
    // X sets the mark to 1 and Y to 2; OnTryToRefine clears it to 0.
    connect(Field(IDC_UNIT_Y), &QLineEdit::textEdited, this, [this] { fields_.edited = 2; });
    // The totals follow a count once it is entered (Enter, or leaving the
    // field): checked at every keystroke, "3." would be refused half typed.
    const auto showTotal = [this](int countId) {
        if (checking_)
            return;
        checking_ = true;
        // This fails when a field holds a value the exchange refuses, and then no total is
        // rewritten. For example, X 5.43 with nx 4 gives xTotal "21.7".
        if (UpdateData(true)) {
            // Only the total of the count that was just finished is recomputed; the other one
            // keeps its text.
            if (countId == IDC_UNIT_NX)
                fields_.xTotal = StrPrintf("%.1lf", fields_.X * fields_.nx);
            else
                fields_.yTotal = StrPrintf("%.1lf", fields_.Y * fields_.ny);
            // This writes every member back to its control, not just the total.
            UpdateData(false);
        }
        checking_ = false;
    };
    for (int id : {IDC_UNIT_NX, IDC_UNIT_NY})
        connect(Field(id), &QLineEdit::editingFinished, this, [showTotal, id] { showTotal(id); });
}

void CNewUnitDlg::DoDataExchange(CDataExchange& dx)
{
    // The ranges are 1–1000 for X and Y, 1–2000 for Z and 1–10000 for the counts.
    dx.Number(Field(IDC_UNIT_X), fields_.X, 1.0, 1000.0);
    dx.Number(Field(IDC_UNIT_Y), fields_.Y, 1.0, 1000.0);
    dx.Number(Field(IDC_UNIT_Z), fields_.Z, 1.0, 2000.0);
    dx.Integer(Field(IDC_UNIT_NX), fields_.nx, 1, 10000);
    dx.Integer(Field(IDC_UNIT_NY), fields_.ny, 1, 10000);
    // sizeChoice is the index of the checked radio in the order L, M, S, SS, that is 0 to 3.
    dx.Radio({Control(IDC_UNIT_L), Control(IDC_UNIT_M), Control(IDC_UNIT_S), Control(IDC_UNIT_SS)},
             fields_.sizeChoice);
    dx.Text(StaticText(IDC_UNIT_X_TOTAL), fields_.xTotal);
    dx.Text(StaticText(IDC_UNIT_Y_TOTAL), fields_.yTotal);
}

void CNewUnitDlg::ShowUnitCellSizes()
{
    // Typed values are read first, so the size computation works on what is on screen, and its
    // results are then shown.
    UpdateData(true);
    ::ShowUnitCellSizes(fields_);
    UpdateData(false);
}

void CNewUnitDlg::OnTryToRefine()
{
    UpdateData(true);
    // Without a viewer, only the sizes are recomputed.
    if (viewer_)
        viewer_->AlignPickedPair();
    ShowUnitCellSizes();
    // After a refine, the next pick no longer keeps a typed X or Y.
    fields_.edited = 0;
}

void CNewUnitDlg::OnOK()
{
    // On a refused value, nothing is saved and the window stays open.
    if (!UpdateData(true))
        return;
    if (viewer_)
        viewer_->SaveSuperCell(fields_.X, fields_.Y, fields_.nx, fields_.ny, fields_.Z);
    hide();
    // Deletion waits for the event loop, so the slot that called this can still finish with this
    // object intact.
    deleteLater();
}

void CNewUnitDlg::OnCancel()
{
    hide();
    deleteLater();
}

void CNewUnitDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape is routed through OnCancel so that the window is deleted, not merely hidden.
        OnCancel();
        return;
    }
    ThemedDialog::keyPressEvent(event);
}

void CNewUnitDlg::closeEvent(QCloseEvent* event)
{
    // A close from outside ends like Quit, without saving.
    event->accept();
    deleteLater();
}
