/*
 * Builds the MisTilt dialog: editable crystal and beam tilts with their azimuths from g1 at the
 * top, a table of read-only texts for the two base directions e1/g1 and e2/g2 below, and OK and
 * Cancel last. DoDataExchange binds the four edits with their ranges and moves each m_texts entry
 * to and from its static label. OK accepts only after that exchange succeeds. OnInitDialog places
 * the frame at m_pos. RunMisTiltDialog wraps exec in a replaceable entry that tests can swap.
 */
#include "havrel/multislice/ui/dlgcrtilt.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "havrel/core/message_sink.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/core/ui/replaceable.h"

CDlgCrtilt::CDlgCrtilt(QWidget* parent) : ThemedDialog(parent, "misTilt139", "MisTilt")
{
    auto* outer = new QVBoxLayout(this);

    auto* tilts = new QGridLayout;
    tilts->addWidget(new QLabel("Crystal tilt (deg)", this), 0, 0);
    tilts->addWidget(NewEdit(this, IDC_CRYSTAL_TILT, 80), 0, 1);
    tilts->addWidget(new QLabel("Azimuth from g1 (deg)", this), 0, 2);
    tilts->addWidget(NewEdit(this, IDC_CRYSTAL_TILT_AZ, 80), 0, 3);
    tilts->addWidget(new QLabel("Beam tilt (mrad)", this), 1, 0);
    tilts->addWidget(NewEdit(this, IDC_BEAM_TILT, 80), 1, 1);
    tilts->addWidget(new QLabel("Azimuth from g1 (deg)", this), 1, 2);
    tilts->addWidget(NewEdit(this, IDC_BEAM_TILT_AZ, 80), 1, 3);
    outer->addLayout(tilts);

    // The "cf:" block: one row per base direction.
    auto* cf = new QGridLayout;
    cf->setHorizontalSpacing(12);
    const char* heads[] = {"cf:", "dir. (deg)", "h", "k", "l", "|e| (A)", "Bragg (deg)", "Bragg (mrad)"};
    for (int c = 0; c < 8; ++c)
        cf->addWidget(new QLabel(heads[c], this), 0, c);
    cf->addWidget(new QLabel("e1 / g1", this), 1, 0);
    cf->addWidget(new QLabel("e2 / g2", this), 2, 0);
    // Controls 1164 .. 1177 in the order of their texts: e1, e2 directions,
    // g1 h k l, g2 h k l, |e1|, g1 deg, g1 mrad, |e2|, g2 deg, g2 mrad.
    const int rows[kMisTiltTextCount] = {1, 2, 1, 1, 1, 2, 2, 2, 1, 1, 1, 2, 2, 2};
    // Text t goes to row rows[t] and column cols[t]. For example, t = 9, the g1 Bragg angle in
    // degrees, lands in row 1, column 6, under "Bragg (deg)". Row 1 holds the e1/g1 values and row
    // 2 the e2/g2 values.
    const int cols[kMisTiltTextCount] = {1, 1, 2, 3, 4, 2, 3, 4, 5, 6, 7, 5, 6, 7};
    for (int t = 0; t < kMisTiltTextCount; ++t) {
        QLabel* l = NewStaticText(this, kMisTiltFirstText + t);
        // The Miller-index texts (t from 2 to 7) get a minimum width of 24. The directions,
        // lengths and Bragg angles get 56.
        l->setMinimumWidth(t >= 2 && t <= 7 ? 24 : 56);
        cf->addWidget(l, rows[t], cols[t]);
    }
    outer->addLayout(cf);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* ok = NewButton(IDC_OK, "OK");
    QPushButton* cancel = NewButton(IDC_CANCEL, "Cancel");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    outer->addLayout(buttons);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CDlgCrtilt::DoDataExchange(CDataExchange& dx)
{
    dx.Number(Field(IDC_CRYSTAL_TILT), m_crystalTilt, -50.0, 50.0);
    dx.Number(Field(IDC_CRYSTAL_TILT_AZ), m_crystalTiltAz, -360.0, 360.0);
    // The static text with id kMisTiltFirstText + t is exchanged with m_texts[t]. These exchanges
    // run between the crystal tilt edits and the beam tilt edits.
    for (int t = 0; t < kMisTiltTextCount; ++t)
        dx.Text(StaticText(kMisTiltFirstText + t), m_texts[static_cast<std::size_t>(t)]);
    dx.Number(Field(IDC_BEAM_TILT), m_beamTilt, -50.0, 50.0);
    dx.Number(Field(IDC_BEAM_TILT_AZ), m_beamTiltAz, -360.0, 360.0);
}

void CDlgCrtilt::accept()
{
    // Both OK's click and Enter (OK is the default button) come through here, so a value out of
    // range keeps the dialog open instead of closing it.
    if (UpdateData(true))
        ThemedDialog::accept();
}

void CDlgCrtilt::OnInitDialog()
{
    ThemedDialog::OnInitDialog();
    // At the cluster window's top-right corner, the size unchanged.
    MoveFrameTo(this, m_pos);
}

namespace {
// Accepted maps to IDOK; every other exec result maps to IDCANCEL.
int ExecMisTiltDialog(CDlgCrtilt& dialog) { return dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL; }
using MisTiltDialogRun = Replaceable<&ExecMisTiltDialog>;
} // namespace

int RunMisTiltDialog(CDlgCrtilt& dialog) { return MisTiltDialogRun::Call(dialog); }
// Installs the function that RunMisTiltDialog calls instead of ExecMisTiltDialog.
void ReplaceMisTiltDialogForTests(std::function<int(CDlgCrtilt&)> run) { MisTiltDialogRun::Install(std::move(run)); }
