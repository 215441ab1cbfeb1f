/*
 * Lays out the line-profile question as a centred label above Yes and No, with Yes accepting and
 * No rejecting. The caller learns the answer only from the dialog's result, since the dialog has
 * no fields to exchange.
 */
#include "havrel/imageproc/ui/dlglp.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

CDlgLP::CDlgLP(QWidget* parent) : ThemedDialog(parent, "lineProfileDialog157", "Line profile")
{
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Save line profile to file?", this), 0, 0, 1, 2, Qt::AlignHCenter);
    QPushButton* yes = NewButton(1, "Yes");
    QPushButton* no = NewButton(2, "No");
    grid->addWidget(yes, 1, 0);
    grid->addWidget(no, 1, 1);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    // Return presses "Yes", the dialog's OK.
    yes->setDefault(true);
    connect(yes, &QPushButton::clicked, this, [this] { accept(); });
    connect(no, &QPushButton::clicked, this, [this] { reject(); });
}
