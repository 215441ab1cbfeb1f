// The run guard with real windows: during a run, clicks on other windows are
// refused while a modal dialog the run asks (and its drop-down list) takes
// its input; a run asked for from an event the run lets through is refused,
// one started by the run's own code is part of it; after the run every
// window takes input again.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include "havrel/core/ui/runguard.h"
#include "recording_message_sink.h"
#include "temp_dir.h"

TEST(RunGuard, OtherWindowsAreRefusedWhileAModalDialogOfTheRunTakesItsInput)
{
    QWidget other;
    auto* otherButton = new QPushButton("other", &other);
    int otherClicks = 0;
    QObject::connect(otherButton, &QPushButton::clicked, [&] { ++otherClicks; });
    other.show();

    QDialog ask;
    auto* column = new QVBoxLayout(&ask);
    auto* choice = new QComboBox(&ask);
    choice->addItems({"first", "second"});
    auto* ok = new QPushButton("OK", &ask);
    column->addWidget(choice);
    column->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, &ask, &QDialog::accept);

    int answer = -1;
    {
        RunScope run("test run");
        ASSERT_TRUE(run);
        QTest::mouseClick(otherButton, Qt::LeftButton);
        EXPECT_EQ(otherClicks, 0);
        // The run's own code starts a further part of it; an event the run
        // lets through does not start another run.
        {
            RunScope part("part of the run");
            EXPECT_TRUE(part);
        }
        bool refusedInPump = false;
        QTimer::singleShot(0, [&] { refusedInPump = !RunScope("another run"); });
        CRunGuard::Instance().PumpNow();
        EXPECT_TRUE(refusedInPump);
        // The run asks: the dialog's list and button take their input.
        QTimer::singleShot(0, [&] {
            choice->showPopup();
            QAbstractItemView* list = choice->view();
            const QRect second = list->visualRect(list->model()->index(1, 0));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
            QTest::mouseClick(otherButton, Qt::LeftButton);
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        answer = ask.exec();
    }
    EXPECT_EQ(answer, QDialog::Accepted);
    EXPECT_EQ(choice->currentIndex(), 1);
    EXPECT_EQ(otherClicks, 0);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    QTest::mouseClick(otherButton, Qt::LeftButton);
    EXPECT_EQ(otherClicks, 1);
}

namespace {

// Waits, letting events through, until `done` (bounded: only stops a hang).
template <class Done>
bool Until(Done done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

} // namespace

// A file dialog the run asks with (Qt's own, offscreen): the path
// completion, the list's context menu, the type list and the box the
// dialog raises over itself all take their input while the run goes, and
// the dialog is cancelled; other windows stay refused. A refused click on
// them is signed without a modal box.
TEST(RunGuard, EveryWindowThatADialogOfTheRunOpensTakesItsInput)
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    QWidget other;
    auto* otherButton = new QPushButton("other", &other);
    int otherClicks = 0;
    QObject::connect(otherButton, &QPushButton::clicked, [&] { ++otherClicks; });
    other.show();

    CRunGuard& guard = CRunGuard::Instance();
    orvane_test::TempDir folder;
    orvane_test::WriteFileBytes(folder / "picture.bmp", "BM");
    QFileDialog dialog(nullptr, "Export", QString::fromStdString(folder.path().string()),
                       "Image File (*.BMP *.bmp);;All (*)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    bool completion = false, completionClosed = false, menu = false, menuClosed = false, types = false,
         typesClosed = false, warned = false, warningClosed = false, otherRefused = false, signed_ = false,
         cancelled = false;
    int result = -1;
    {
        RunScope run("test run");
        ASSERT_TRUE(run);
        QTimer::singleShot(0, [&] {
            auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(edit, nullptr);
            QAbstractItemView* popup = edit->completer()->popup();
            // The path completion: "/t" offers /tmp; Esc closes the popup only.
            QTest::mouseClick(edit, Qt::LeftButton);
            QTest::keyClicks(edit, "/t");
            completion = Until([&] {
                if (!popup->isVisible()) {
                    QTest::keyClick(edit, Qt::Key_Backspace);
                    QTest::keyClick(edit, Qt::Key_T);
                }
                return popup->isVisible();
            });
            QTest::keyClick(popup, Qt::Key_Escape);
            completionClosed = !popup->isVisible() && dialog.isVisible();

            // The list's context menu.
            auto* list = dialog.findChild<QListView*>("listView");
            ASSERT_NE(list, nullptr);
            QTimer::singleShot(0, [&] {
                QWidget* shown = QApplication::activePopupWidget();
                menu = qobject_cast<QMenu*>(shown) != nullptr;
                if (shown)
                    QTest::keyClick(shown, Qt::Key_Escape);
            });
            QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(5, 5), list->viewport()->mapToGlobal(QPoint(5, 5)));
            QSpontaneKeyEvent::setSpontaneous(&context);
            QApplication::sendEvent(list->viewport(), &context);
            menuClosed = QApplication::activePopupWidget() == nullptr;

            // The list of file types, opened and closed by keys.
            auto* typeList = dialog.findChild<QComboBox*>("fileTypeCombo");
            ASSERT_NE(typeList, nullptr);
            QTest::mouseClick(typeList, Qt::LeftButton);
            types = Until([&] { return typeList->view()->isVisible(); });
            QTest::keyClick(typeList->view(), Qt::Key_Escape);
            typesClosed = Until([&] { return !typeList->view()->isVisible(); });

            // A name that exists: the dialog asks over itself; No keeps it open.
            QTimer answer;
            answer.setInterval(5);
            QObject::connect(&answer, &QTimer::timeout, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && !warned) {
                    warned = true;
                    QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
                }
            });
            dialog.setDirectory(QString::fromStdString(folder.path().string()));
            list->clearSelection();  // the folders the completion went through
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(edit, "picture.bmp");
            if (edit->completer()->popup()->isVisible())
                QTest::keyClick(edit->completer()->popup(), Qt::Key_Escape);
            answer.start();
            auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
            ASSERT_NE(buttons, nullptr);
            QTest::mouseClick(buttons->button(QDialogButtonBox::Save), Qt::LeftButton);
            answer.stop();
            warningClosed = QApplication::activeModalWidget() == &dialog;

            // Other windows stay refused, with a sign and no box.
            const int refused = guard.InputRefused(), signs = guard.Signs();
            QTest::mouseClick(otherButton, Qt::LeftButton);
            otherRefused = otherClicks == 0 && guard.InputRefused() > refused;
            signed_ = guard.Signs() == signs + 1 && guard.SignNote() != nullptr &&
                      QApplication::activeModalWidget() == &dialog;

            QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            cancelled = !dialog.isVisible();
        });
        QTimer bound;  // only keeps a broken build from hanging
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &dialog, [&] {
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            dialog.reject();
        });
        bound.start(240000);
        result = dialog.exec();
    }
    EXPECT_TRUE(completion);
    EXPECT_TRUE(completionClosed);
    EXPECT_TRUE(menu);
    EXPECT_TRUE(menuClosed);
    EXPECT_TRUE(types);
    EXPECT_TRUE(typesClosed);
    EXPECT_TRUE(warned);
    EXPECT_TRUE(warningClosed);
    EXPECT_TRUE(otherRefused);
    EXPECT_TRUE(signed_);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(guard.Busy());
    EXPECT_EQ(guard.SignNote(), nullptr);
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
}
