/*
 * Builds the "n-Images" dialog: a "Defocus(A)" group with Begin, Inc. and End, an image-size row,
 * a check box for earlier images, a three-way save group, then OK and Cancel. DoDataExchange ties
 * each control to its member with range limits, OnInitDialog relabels the form for dwell mode, and
 * accept closes only after a successful read. RunNImgDialog goes through a Replaceable, so a test
 * can install a function that returns IDOK or IDCANCEL in place of the modal loop.
 */
#include "havrel/imaging/ui/dlgnimg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "havrel/core/message_sink.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/replaceable.h"

CDlgNImg::CDlgNImg(QWidget* parent) : ThemedDialog(parent, "nImages141", "n-Images")
{
    auto* column = new QVBoxLayout(this);
    auto* range = new QGroupBox("Defocus(A)", this);
    auto* grid = new QGridLayout(range);
    // The columns run Begin, Inc., End, while DoDataExchange reads Begin, End, Inc.; the ids, not
    // the order, tie the two together.
    const std::pair<int, const char*> fields[] = {{IDC_NIMG_BEGIN, "Begin"}, {IDC_NIMG_INC, "Inc."}, {IDC_NIMG_END, "End"}};
    int col = 0;
    for (const auto& [id, label] : fields) {
        grid->addWidget(new QLabel(label, range), 0, col);
        grid->addWidget(NewEdit(range, id, 70), 1, col);
        ++col;
    }
    column->addWidget(range);
    auto* sizeRow = new QHBoxLayout;
    // Created with an id so that OnInitDialog can find it again and relabel it.
    QLabel* sizeLabel = NewStaticText(this, IDC_NIMG_SIZE_LABEL);
    sizeLabel->setText("Image  size");
    sizeLabel->setMinimumWidth(110);
    sizeRow->addWidget(sizeLabel);
    sizeRow->addWidget(NewEdit(this, IDC_NIMG_SIZE, 70));
    column->addLayout(sizeRow);
    column->addWidget(NewControl<QCheckBox>(this, IDC_NIMG_DELETE_PREVIOUS, "Delete previous images"));
    auto* save = new QGroupBox("Save image to", this);
    auto* saveColumn = new QVBoxLayout(save);
    saveColumn->addWidget(NewControl<QRadioButton>(save, IDC_NIMG_SAVE_NONE, "None"));
    saveColumn->addWidget(NewControl<QRadioButton>(save, IDC_NIMG_SAVE_BMP, "BMP(8)"));
    saveColumn->addWidget(NewControl<QRadioButton>(save, IDC_NIMG_SAVE_TIF, "TIF(16)"));
    column->addWidget(save);
    auto* buttons = new QHBoxLayout;
    QPushButton* ok = NewButton(1, "OK");
    QPushButton* cancel = NewButton(2, "Cancel");
    for (QPushButton* b : {ok, cancel}) {
        b->setMinimumSize(64, 24);
        buttons->addWidget(b);
    }
    column->addLayout(buttons);
    ok->setDefault(true);
    // OK goes through the overridden accept, so a failed read keeps the dialog open; Cancel goes
    // straight to QDialog::reject and leaves the members untouched.
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CDlgNImg::DoDataExchange(CDataExchange& dx)
{
    dx.Number(Field(IDC_NIMG_BEGIN), m_begin, -10000.0, 10000.0);
    dx.Number(Field(IDC_NIMG_END), m_end, -10000.0, 10000.0);
    dx.Number(Field(IDC_NIMG_INC), m_inc, -1000.0, 1000.0);
    // In dwell mode this field holds the dwell time, so the same 10..4096 limit applies to it.
    dx.Integer(Field(IDC_NIMG_SIZE), m_imageSize, 10, 4096);
    dx.Check(Control(IDC_NIMG_DELETE_PREVIOUS), m_deletePrevious);
    // The order of the list sets the value written to m_saveMode.
    dx.Radio({Control(IDC_NIMG_SAVE_NONE), Control(IDC_NIMG_SAVE_BMP), Control(IDC_NIMG_SAVE_TIF)}, m_saveMode);
}

void CDlgNImg::OnInitDialog()
{
    ThemedDialog::OnInitDialog();
    // Each control is looked up by id and changed only when it is found.
    if (m_dwellMode) {
        if (QAbstractButton* box = Control(IDC_NIMG_DELETE_PREVIOUS))
            box->hide();
        if (QLabel* label = StaticText(IDC_NIMG_SIZE_LABEL))
            label->setText("Dwell time(msec)");
    }
}

void CDlgNImg::accept()
{
    // When the read fails, the dialog stays open with the user's input.
    if (UpdateData(true))
        ThemedDialog::accept();
}

namespace {
// Turns the exec result into IDOK or IDCANCEL, so callers and a test replacement share one return
// convention.
int ExecNImgDialog(CDlgNImg& dialog) { return dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL; }
using NImgDialogRun = Replaceable<&ExecNImgDialog>;
} // namespace

int RunNImgDialog(CDlgNImg& dialog) { return NImgDialogRun::Call(dialog); }
void ReplaceNImgDialogForTests(std::function<int(CDlgNImg&)> run) { NImgDialogRun::Install(std::move(run)); }
