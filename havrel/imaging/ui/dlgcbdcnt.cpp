/*
 * Builds and drives the modeless "CBD" panel: three labelled fields in a grid with OK and Close
 * beneath. OK reads and range-checks the fields through DoDataExchange, re-renders the owning
 * CDiffView's 8-bit intensity, repaints it and writes the values back, leaving the panel up; Close
 * hides it.
 */
#include "havrel/imaging/ui/dlgcbdcnt.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "havrel/core/ui/dataexchange.h"
#include "havrel/imaging/ui/diffview.h"

CDLGCBDcnt::CDLGCBDcnt(QWidget* parent) : ThemedDialog(parent, "cbd158", "CBD")
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Modeless, so the owning window stays usable while the panel is up.
    setModal(false);
    auto* grid = new QGridLayout(this);
    const std::pair<int, const char*> fields[] = {
        {IDC_CBD_BRIGHTNESS, "Brightness"}, {IDC_CBD_CONTRAST, "Contrast"}, {IDC_CBD_DIFF_MAG, "Diff Mag"}};
    int row = 0;
    for (const auto& [id, label] : fields) {
        grid->addWidget(new QLabel(label, this), row, 0);
        grid->addWidget(NewEdit(this, id, 90), row, 1);
        ++row;
    }
    QPushButton* ok = NewButton(IDOK_BUTTON, "OK");
    QPushButton* close = NewButton(IDCLOSE_BUTTON, "Close");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(close);
    grid->addLayout(buttons, row, 0, 1, 2);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    // Return, in a field or elsewhere in the panel, presses OK: the values
    // are applied and the panel stays open.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(close, &QPushButton::clicked, this, [this] { OnCancel(); });
}

void CDLGCBDcnt::DoDataExchange(CDataExchange& dx)
{
    dx.Number(Field(IDC_CBD_BRIGHTNESS), m_brightness, 0.0, 1e8);
    dx.Number(Field(IDC_CBD_CONTRAST), m_contrast, 0.0, 1e8);
    dx.Integer(Field(IDC_CBD_DIFF_MAG), m_diffMag, 0, 10000);
}

void CDLGCBDcnt::OnOK()
{
    // A field that fails the read stops here, and the owner is not redrawn.
    if (!UpdateData(true))
        return;
    // m_owner is a QPointer, so an owner already destroyed reads null and the redraw is skipped.
    if (CDiffView* owner = m_owner.data()) {
        owner->Render_Intensity_8bit();
        owner->update();
    }
    UpdateData(false);
}

// Calls QDialog::reject directly: the class's own reject() calls OnCancel, so calling it here
// would recurse.
void CDLGCBDcnt::OnCancel() { QDialog::reject(); }
