/*
 * Builds the n-Diff dialog's form and moves its values between the fields and the members. Calc
 * and OK both go through TakeValues, which reads and range-checks the fields via DoDataExchange
 * and then refuses a series whose Begin exceeds its End; only Calc then closes the dialog as
 * accepted. RunNDiffDialog goes through a replaceable hook, so tests can supply their own result
 * instead of the modal loop.
 */
#include "havrel/multislice/ui/dlgndiff.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "havrel/core/message_sink.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/replaceable.h"

CDlgNDiff::CDlgNDiff(QWidget* parent) : ThemedDialog(parent, "nDiff140", "n-Diff")
{
    auto* grid = new QGridLayout(this);
    // The four labelled edits take one row each in this order, so the checkbox lands on row 4 and
    // the button row on row 5.
    const std::pair<int, const char*> fields[] = {{IDC_NDIFF_BEGIN, "Begin"},
                                                  {IDC_NDIFF_END, "End"},
                                                  {IDC_NDIFF_COUNT, "n"},
                                                  {IDC_NDIFF_DISP_SIZE, "Disp. size"}};
    int row = 0;
    for (const auto& [id, label] : fields) {
        grid->addWidget(new QLabel(label, this), row, 0);
        grid->addWidget(NewEdit(this, id, 80), row, 1);
        ++row;
    }
    grid->addWidget(NewControl<QCheckBox>(this, IDC_NDIFF_DELETE_PREVIOUS, "Del.pre.diff"), row++, 0, 1, 2);
    QPushButton* calc = NewButton(IDC_NDIFF_CALC, "Calc");
    QPushButton* ok = NewButton(IDC_NDIFF_OK, "OK");
    QPushButton* close = NewButton(IDC_NDIFF_CLOSE, "Close");
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {calc, ok, close}) {
        b->setMinimumSize(64, 24);
        buttons->addWidget(b);
    }
    grid->addLayout(buttons, row, 0, 1, 2);
    // Calc is the default button, so Enter in an edit runs OnCalc.
    calc->setDefault(true);
    connect(calc, &QPushButton::clicked, this, [this] { OnCalc(); });
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void CDlgNDiff::DoDataExchange(CDataExchange& dx)
{
    // The exchange enforces each range given here; a value outside its range makes
    // UpdateData(true) fail, and TakeValues returns false before the Begin/End test.
    dx.Number(Field(IDC_NDIFF_END), m_end, 0.0, 3000.0);
    dx.Number(Field(IDC_NDIFF_BEGIN), m_begin, 0.0, 1000.0);
    dx.Integer(Field(IDC_NDIFF_DISP_SIZE), m_dispSize, 64, 256);
    dx.Integer(Field(IDC_NDIFF_COUNT), m_count, 1, 20);
    dx.Check(Control(IDC_NDIFF_DELETE_PREVIOUS), m_deletePrevious);
}

bool CDlgNDiff::TakeValues()
{
    if (!UpdateData(true))
        return false;
    // With n = 1 only one pattern is made, so Begin > End passes; Begin 500, End 100, n 4 is
    // refused and focus goes back to Begin.
    if (!NDiffRangeValid(m_begin, m_end, m_count)) {
        AfxMessageBox(kNDiffRangeMessage);
        Field(IDC_NDIFF_BEGIN)->setFocus();
        return false;
    }
    return true;
}

void CDlgNDiff::OnCalc()
{
    if (TakeValues())
        accept();
}

void CDlgNDiff::OnOK() { TakeValues(); }

namespace {
int ExecNDiffDialog(CDlgNDiff& dialog) { return dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL; }
using NDiffDialogRun = Replaceable<&ExecNDiffDialog>;
} // namespace

int RunNDiffDialog(CDlgNDiff& dialog) { return NDiffDialogRun::Call(dialog); }
void ReplaceNDiffDialogForTests(std::function<int(CDlgNDiff&)> run) { NDiffDialogRun::Install(std::move(run)); }
