#include "havrel/core/ui/calcmessagebox.h"

#include <QMessageBox>

CCalcMessageBox::~CCalcMessageBox() { Close(); }

bool CCalcMessageBox::Open(const std::string& text, const std::string& caption)
{
    Close();
    answered_ = false;
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                                QMessageBox::Ok | QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setWindowModality(Qt::NonModal);
    // Either button, and closing the box, count as an answer.
    QObject::connect(box, &QMessageBox::finished, box, [this] { answered_ = true; });
    box_ = box;
    box->show();
    box->raise();
    return true;
}

void CCalcMessageBox::Close()
{
    if (QMessageBox* box = box_.data()) {
        QObject::disconnect(box, &QMessageBox::finished, nullptr, nullptr);
        box_ = nullptr;
        box->close();  // deletes itself
    }
}
