/*
 * Builds and runs the cluster multislice dialog: a heading, five labelled number fields in a grid,
 * and Calc and Quit below. DoDataExchange ties each field to its member within a range. Calc runs
 * that exchange and accepts only when every value passes, so a caller can read the members once it
 * gets IDOK. RunClusterCalcDialog goes through a replaceable entry, so tests can take the place of
 * the modal run.
 */
#include "havrel/multislice/ui/clstrprcs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "havrel/core/message_sink.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/replaceable.h"

CClstrPrcs::CClstrPrcs(QWidget* parent) : ThemedDialog(parent, "ClusterMss153", "Cluster MSS calculation")
{
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Cluster multislice calculation in process", this), 0, 0, 1, 3);
    struct Row {
        int id;
        const char* label;
        const char* unit;
    };
    // Each row puts its label, a 60-wide edit and its unit in columns 0..2, starting at row 1
    // under the heading. The beam tilt rows come before the cluster tilt rows here, which does not
    // match the order of DoDataExchange.
    const Row rows[] = {{IDC_CLUSTER_DZ, "Slice thickness will be ", "(A)"},
                        {IDC_BEAM_TILT_DIRECTION, "Beam tilt direction", "(degree)"},
                        {IDC_BEAM_TILT_AMPLITUDE, "Beam tilting amplitude", "(mrad)"},
                        {IDC_CLUSTER_TILT_DIRECTION, "Tilting direction ", "(degree)"},
                        {IDC_CLUSTER_TILT_AMPLITUDE, "Cluster tilting  amplitude", "(degree)"}};
    int row = 1;
    for (const Row& r : rows) {
        grid->addWidget(new QLabel(r.label, this), row, 0);
        grid->addWidget(NewEdit(this, r.id, 60), row, 1);
        grid->addWidget(new QLabel(r.unit, this), row, 2);
        ++row;
    }
    QPushButton* calc = NewButton(IDC_CLUSTER_CALC, "Calc");
    QPushButton* quit = NewButton(IDC_CLUSTER_QUIT, "Quit");
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {calc, quit}) {
        b->setMinimumSize(72, 26);
        buttons->addWidget(b);
    }
    // After the five fields row is 6, so the buttons span all three columns below them.
    grid->addLayout(buttons, row, 0, 1, 3);
    // With Calc as the default button, Enter goes through OnCalc's checks instead of closing the
    // dialog directly.
    calc->setDefault(true);
    connect(calc, &QPushButton::clicked, this, [this] { OnCalc(); });
    connect(quit, &QPushButton::clicked, this, &QDialog::reject);
}

void CClstrPrcs::DoDataExchange(CDataExchange& dx)
{
    dx.Number(Field(IDC_CLUSTER_DZ), m_sliceThickness, 0.1, 10000.0);
    dx.Number(Field(IDC_CLUSTER_TILT_AMPLITUDE), m_tiltAmplitude, -360.0, 360.0);
    dx.Number(Field(IDC_CLUSTER_TILT_DIRECTION), m_tiltDirection, -360.0, 360.0);
    dx.Number(Field(IDC_BEAM_TILT_AMPLITUDE), m_beamTiltAmplitude, -50.0, 50.0);
    dx.Number(Field(IDC_BEAM_TILT_DIRECTION), m_beamTiltDirection, -360.0, 360.0);
}

void CClstrPrcs::OnCalc()
{
    // UpdateData(true) reads the fields into the members. If a value fails, the dialog stays open
    // and nothing is accepted.
    if (UpdateData(true))
        accept();
}

namespace {
// Any exec result other than Accepted, including Quit's reject, is reported as IDCANCEL.
int ExecClusterCalcDialog(CClstrPrcs& dialog) { return dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL; }
using ClusterCalcDialogRun = Replaceable<&ExecClusterCalcDialog>;
} // namespace

int RunClusterCalcDialog(CClstrPrcs& dialog) { return ClusterCalcDialogRun::Call(dialog); }
void ReplaceClusterCalcDialogForTests(std::function<int(CClstrPrcs&)> run)
{
    ClusterCalcDialogRun::Install(std::move(run));
}
