// The run guard with real windows: during a run, clicks on other windows are
// refused while a modal dialog the run asks (and its drop-down list) takes
// its input; a run asked for from an event the run lets through is refused,
// one started by the run's own code is part of it; after the run every
// window takes input again.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "havrel/core/ui/runguard.h"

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
