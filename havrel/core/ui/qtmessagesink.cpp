/*
 * Maps a message request, given in the bit-flag style of the MB_ and ID constants, onto a
 * QMessageBox and maps its answer back, always showing the box on the application's thread.
 */
#include "havrel/core/ui/qtmessagesink.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "havrel/core/ui/modal_order.h"

namespace {

int ShowOnGuiThread(const std::string& text, const std::string& caption, unsigned type)
{
    // Shown while a run goes, the box comes above the run's progress dialog
    // and abort box, active (CModalOrder, which the run guard installs).
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    // The type holds the icon in one group of bits and the button set in another; each switch
    // masks out its own group. An unknown icon value leaves no icon, and an unknown button value
    // gives a lone OK button.
    switch (type & 0xF0) {
    case MB_ICONSTOP:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONEXCLAMATION:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    switch (type & 0xF) {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case MB_YESNOCANCEL:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    // Made above the run from the start: one window, shown once.
    CModalOrder::PrepareToShow(&box);
    switch (box.exec()) {
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        // Reached for Ok, or when the box closed with no button clicked; on an OK/Cancel box the
        // latter counts as Cancel.
        return (type & 0xF) == MB_OKCANCEL && box.clickedButton() == nullptr ? IDCANCEL : IDOK;
    }
}

} // namespace

int QtMessageSink::Show(const std::string& text, const std::string& caption, unsigned type)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application no box can be shown, so the answer is OK.
    if (!app)
        return IDOK;
    if (QThread::currentThread() == app->thread())
        return ShowOnGuiThread(text, caption, type);
    int answer = IDOK;
    // Other threads hand the box to the application's thread and block until it is answered;
    // capturing by reference relies on that wait.
    QMetaObject::invokeMethod(
        app, [&] { answer = ShowOnGuiThread(text, caption, type); }, Qt::BlockingQueuedConnection);
    return answer;
}
