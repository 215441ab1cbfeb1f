/*
 * Builds the rotation-angle dialog as one label and field above OK and Cancel, and moves the typed
 * angle to and from m_angle, bounded to -360..360. OK goes through accept, which in the header
 * closes only when UpdateData(true) succeeds.
 */
#include "havrel/imageproc/ui/dlgimgrot.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>

#include "havrel/core/ui/dataexchange.h"

CDlg_Img_Rot::CDlg_Img_Rot(QWidget* parent) : ThemedDialog(parent, "rotationDialog107", "Rotation angle")
{
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Rotation angle (degree)", this), 0, 0);
    grid->addWidget(NewEdit(this, IDC_ANGLE, 70), 0, 1);
    QPushButton* ok = NewButton(1, "OK");
    QPushButton* cancel = NewButton(2, "Cancel");
    grid->addWidget(ok, 1, 0);
    grid->addWidget(cancel, 1, 1);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    // Return in the field presses OK.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

void CDlg_Img_Rot::DoDataExchange(CDataExchange& dx)
{
    // Integer exchange, so fractional degrees cannot be entered here.
    dx.Integer(Field(IDC_ANGLE), m_angle, -360, 360);
}
