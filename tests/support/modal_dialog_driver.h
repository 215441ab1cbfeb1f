#pragma once
// Answers the modal dialogs a command opens as the user does, with key and
// mouse events (QTest, offscreen). The program's own file dialog (Qt's, not
// the system's: the driver sets Qt::AA_DontUseNativeDialogs) gets a script:
//
//   PopupThenCancel  types "/t" into the name field until the path
//                    completion pops up, presses Esc on the popup, then
//                    clicks Cancel;
//   Choose           goes to the folder of `chosen` (as a folder the
//                    dialog was opened in), types the name into the name
//                    field, closes a popup that comes with Esc, and clicks
//                    the accept button (Open, Save, Choose); a box the
//                    dialog raises then (a file that exists) is answered Yes.
//
// Other dialogs are answered by their accept button ("Calc", "Yes", "OK"),
// or by `other` when it is set. The driver only looks while the modal
// dialogs' own event loops run (a timer); a script that finds no way on
// within kBoundMs closes the dialog and records it, so that a broken build
// fails instead of hanging.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "havrel/core/ui/runguard.h"

namespace orvane_test {

class ModalDialogDriver {
public:
    enum class FileAnswer { PopupThenCancel, Choose };
    static constexpr qint64 kBoundMs = 120000;

    ModalDialogDriver()
    {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
    }

    FileAnswer answer = FileAnswer::PopupThenCancel;
    std::string chosen;  // a full path
    // Answers a dialog that is not a file dialog; true when it did.
    std::function<bool(QDialog*)> other;

    // What happened.
    int fileDialogs = 0;           // file dialogs opened
    std::vector<std::string> seen; // the class names of the modal dialogs, in order
    bool popupShown = false;       // the completion popup came
    bool popupWasActive = false;   // ... as the active popup
    bool escClosedPopup = false;   // Esc on it closed it, the dialog stayed
    bool cancelled = false;        // Cancel closed the dialog
    bool accepted = false;         // the accept button closed the dialog
    bool guardBusyInDialog = false;// the run guard was held while a dialog showed
    bool stuck = false;            // a script found no way on and closed the dialog itself

private:
    void Tick()
    {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog || !dialog->isVisible()) {
            return;
        }
        if (dialog != current_) {
            current_ = dialog;
            step_ = 0;
            ticks_ = 0;
            clock_.start();
            seen.emplace_back(dialog->metaObject()->className());
            if (CRunGuard::Instance().Busy())
                guardBusyInDialog = true;
            if (qobject_cast<QFileDialog*>(dialog))
                ++fileDialogs;
        }
        ++ticks_;
        if (clock_.elapsed() > kBoundMs) {
            stuck = true;
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            dialog->reject();
            return;
        }
        if (auto* files = qobject_cast<QFileDialog*>(dialog))
            FileStep(files);
        else if (auto* box = qobject_cast<QMessageBox*>(dialog))
            AnswerBox(box);
        else if (!(other && other(dialog)))
            ClickAccept(dialog);
    }

    static QAbstractItemView* PopupOf(QLineEdit* edit)
    {
        QCompleter* completer = edit ? edit->completer() : nullptr;
        return completer ? completer->popup() : nullptr;
    }

    static QAbstractButton* AcceptButton(QFileDialog* dialog)
    {
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox"))
            for (QAbstractButton* b : buttons->buttons())
                if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
                    return b;
        return nullptr;
    }

    void FileStep(QFileDialog* dialog)
    {
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        QAbstractItemView* popup = PopupOf(edit);
        if (!edit)
            return;
        if (answer == FileAnswer::PopupThenCancel) {
            switch (step_) {
            case 0:
                QTest::mouseClick(edit, Qt::LeftButton);
                QTest::keyClicks(edit, "/t");
                step_ = 1;
                return;
            case 1:
                if (popup && popup->isVisible()) {
                    popupShown = true;
                    popupWasActive = QApplication::activePopupWidget() == popup;
                    QTest::keyClick(popup, Qt::Key_Escape);
                    step_ = 2;
                } else if (ticks_ % 40 == 0) {
                    // The folder's names come from a thread: ask again.
                    QTest::keyClick(edit, Qt::Key_Backspace);
                    QTest::keyClick(edit, Qt::Key_T);
                }
                return;
            case 2:
                if (popup && popup->isVisible())
                    return;  // not closed (yet): the bound ends it
                escClosedPopup = dialog->isVisible();
                if (auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox"))
                    if (QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel)) {
                        QTest::mouseClick(cancel, Qt::LeftButton);
                        cancelled = !dialog->isVisible();
                    }
                step_ = 3;
                return;
            default: return;
            }
        }
        switch (step_) {
        case 0: {
            const QFileInfo file(QString::fromStdString(chosen));
            dialog->setDirectory(file.absolutePath());
            QTest::mouseClick(edit, Qt::LeftButton);
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(edit, file.fileName());
            step_ = 1;
            return;
        }
        case 1:
            if (popup && popup->isVisible()) {
                QTest::keyClick(popup, Qt::Key_Escape);
                return;
            }
            if (QAbstractButton* ok = AcceptButton(dialog)) {
                QPointer<QFileDialog> alive(dialog);
                QTest::mouseClick(ok, Qt::LeftButton);
                accepted = !alive || !alive->isVisible() || QApplication::activeModalWidget() != alive;
            }
            step_ = 2;
            return;
        default: return;
        }
    }

    static void AnswerBox(QMessageBox* box)
    {
        for (auto which : {QMessageBox::Yes, QMessageBox::Ok})
            if (QAbstractButton* b = box->button(which)) {
                QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
    }

    static void ClickAccept(QDialog* dialog)
    {
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            const QString t = b->text().remove('&');
            if (b->isVisible() && (t == "Calc" || t == "Yes" || t == "OK")) {
                QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
        }
    }

    QTimer timer_;
    QPointer<QDialog> current_;
    QElapsedTimer clock_;
    int step_ = 0;
    int ticks_ = 0;
};

// The path-popup-then-Cancel script ran its whole way with the run guard
// free: one file dialog, its completion popup shown as the active popup and
// closed by Esc, then Cancel.
inline void ExpectPopupThenCancelWithTheGuardFree(const ModalDialogDriver& driver)
{
    EXPECT_EQ(driver.fileDialogs, 1);
    EXPECT_TRUE(driver.popupShown);
    EXPECT_TRUE(driver.popupWasActive);
    EXPECT_TRUE(driver.escClosedPopup);
    EXPECT_TRUE(driver.cancelled);
    EXPECT_FALSE(driver.stuck);
    EXPECT_FALSE(driver.guardBusyInDialog);
}

} // namespace orvane_test
