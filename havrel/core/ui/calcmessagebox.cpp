#include "havrel/core/ui/calcmessagebox.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include "havrel/core/ui/modal_order.h"
#include "havrel/core/ui/window_placement.h"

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
    // Above every other window, the progress dialog included, and placed
    // below the middle of the screen where the progress dialog shows, so
    // that neither covers the other.
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QPoint centre = screen->geometry().center();
        const QSize framed = FramedSizeOf(box);
        // Whole on the screen, however small it is.
        MoveFrameTo(box, QPoint(centre.x() - framed.width() / 2, centre.y() + kBelowCentre));
    }
    // Either button, and closing the box, count as an answer.
    QObject::connect(box, &QMessageBox::finished, box, [this] { answered_ = true; });
    box_ = box;
    box->show();
    box->raise();
    // Not over a box or dialog the run waits on.
    CModalOrder::Instance().RaiseModalOverRun();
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
