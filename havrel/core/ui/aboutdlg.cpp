/*
 * Builds the about dialog: the icon on the left, a column with the product line and a description,
 * and a top-aligned OK button on the right that accepts the dialog. The product label is kept so
 * ProductText can read back the shown text.
 */
#include "havrel/core/ui/aboutdlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "havrel/core/ui/darkdialogtheme.h"
#include "havrel/res/pictures.h"

// A fixed product name followed by a version number.
QString AboutProductText() { return QString("TEM/STEM Imaging Simulation Software Orvane ") + "1.0.0"; }

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("About Orvane");
    setObjectName("about");
    // Parented to the dialog, so it is deleted along with it.
    auto* theme = new DarkDialogTheme(this);
    auto* icon = new QLabel(this);
    icon->setObjectName("picture1738");
    icon->setPixmap(ApplicationIcon().pixmap(48, 48));
    product_ = new QLabel(AboutProductText(), this);
    product_->setObjectName("static1736");
    auto* second = new QLabel("Multislice simulation of diffraction, HRTEM, CBED and STEM.", this);
    second->setObjectName("static1737");
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    ok->setMinimumSize(75, 26);
    theme->OwnerDraw(ok);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(product_);
    texts->addWidget(second);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    // Stretch 1 gives the text column any extra width.
    row->addLayout(texts, 1);
    row->addWidget(ok, 0, Qt::AlignTop);
    setLayout(row);
}

QString CAboutDlg::ProductText() const { return product_->text(); }
