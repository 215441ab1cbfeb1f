/*
 * Builds the cross-correlation dialog: title label, partner list, real and imaginary weights, and
 * a convolution switch. OnInitDialog fills the list from Entries, image windows first and then FT
 * windows, and preselects the last image window. DoDataExchange carries the title, the list index,
 * the weights in -1..1 and the convolution flag.
 */
#include "havrel/imageproc/ui/dlgxcf.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>

#include "havrel/core/ui/dataexchange.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/impview.h"

CDlgXCF::CDlgXCF(QWidget* parent) : ThemedDialog(parent, "xcfDialog148", "Cross Correlation")
{
    auto* grid = new QGridLayout(this);
    QLabel* t = NewStaticText(this, IDC_TITLE);
    t->setText("Static");
    grid->addWidget(t, 0, 0, 1, 4);
    list_ = new QComboBox(this);
    list_->setObjectName(ControlName("combo", IDC_PARTNER));
    list_->setMinimumWidth(260);
    grid->addWidget(list_, 1, 0, 1, 4);
    grid->addWidget(new QLabel("Real", this), 2, 0);
    grid->addWidget(NewEdit(this, IDC_REAL, 70), 2, 1);
    grid->addWidget(new QLabel("Img", this), 2, 2);
    grid->addWidget(NewEdit(this, IDC_IMG, 70), 2, 3);
    grid->addWidget(NewControl<QCheckBox>(this, IDC_CONVOLUTION, "Change to convolution"), 3, 0, 1, 4);
    QPushButton* calc = NewButton(1, "Calc");
    QPushButton* cancel = NewButton(2, "Cancel");
    grid->addWidget(calc, 4, 0, 1, 2);
    grid->addWidget(cancel, 4, 2, 1, 2);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    // Return presses "Calc", the dialog's OK.
    calc->setDefault(true);
    connect(calc, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

std::vector<std::string> CDlgXCF::Entries() const
{
    std::vector<std::string> e;
    // Closed windows still get an empty caption, so list indices keep matching imageWindows
    // followed by ftWindows.
    for (const auto& w : imageWindows)
        e.push_back(w ? w->windowTitle().toStdString() : std::string());
    for (const auto& w : ftWindows)
        e.push_back(w ? w->windowTitle().toStdString() : std::string());
    return e;
}

void CDlgXCF::OnInitDialog()
{
    list_->clear();
    for (const std::string& s : Entries())
        list_->addItem(QString::fromStdString(s));
    // The last image window; with no image windows this is -1, meaning nothing is selected. It is
    // set before the base initialisation runs.
    selection = ImageWindowCount() - 1;
    ThemedDialog::OnInitDialog();
}

void CDlgXCF::DoDataExchange(CDataExchange& dx)
{
    dx.Text(StaticText(IDC_TITLE), title);
    // One index across both window lists: values at or above ImageWindowCount point into
    // ftWindows.
    if (dx.m_bSaveAndValidate)
        selection = list_->currentIndex();
    else
        list_->setCurrentIndex(selection);
    // Each weight must lie in -1..1.
    dx.Number(Field(IDC_REAL), realWeight, -1.0, 1.0);
    dx.Number(Field(IDC_IMG), imgWeight, -1.0, 1.0);
    dx.Check(Control(IDC_CONVOLUTION), convolution);
}
