#include "havrel/core/ui/aboutdlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "havrel/res/pictures.h"

QString AboutProductText() { return QString("TEM/STEM Imaging Simulation Software Orvane ") + "1.0.0"; }

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("About Orvane");
    setObjectName("about");
    setStyleSheet("QDialog { background-color: #3C3F41; } QLabel { color: white; }"
                  "QPushButton { background-color: #2D2D30; color: white; border: 1px solid #555555;"
                  " padding: 4px 18px; } QPushButton:disabled { color: #666666; }");
    auto* icon = new QLabel(this);
    icon->setObjectName("picture1738");
    icon->setPixmap(ApplicationIcon().pixmap(48, 48));
    product_ = new QLabel(AboutProductText(), this);
    product_->setObjectName("static1736");
    auto* second = new QLabel("Multislice simulation of diffraction, HRTEM, CBED and STEM.", this);
    second->setObjectName("static1737");
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(product_);
    texts->addWidget(second);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addLayout(texts, 1);
    row->addWidget(ok, 0, Qt::AlignTop);
    setLayout(row);
}

QString CAboutDlg::ProductText() const { return product_->text(); }
