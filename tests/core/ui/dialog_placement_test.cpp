// Dialogs open beside the window they work on and whole on the screen.

#include <QDialog>
#include <gtest/gtest.h>

#include "havrel/core/ui/window_placement.h"

TEST(DialogPlacement, BesideTheOwnerAndAlwaysOnTheScreen)
{
    const QRect screen(0, 0, 1600, 1000);
    const QSize dialog(393, 300);
    struct Case {
        QRect owner;
        QPoint expected;
        const char* what;
    };
    const Case cases[] = {
        {QRect(100, 100, 500, 400), QPoint(604, 100), "room on the right"},
        {QRect(1000, 50, 460, 600), QPoint(1000 - 4 - 393, 50), "no room on the right: left of it"},
        {QRect(0, 50, 1500, 600), QPoint(1600 - 393, 50), "no room either side: at the screen's right edge"},
        {QRect(100, 900, 300, 90), QPoint(404, 1000 - 300), "kept above the screen's bottom"},
        {QRect(100, -50, 300, 90), QPoint(404, 0), "kept below the screen's top"},
    };
    for (const Case& c : cases) {
        const QRect at = BesideRect(dialog, c.owner, screen);
        EXPECT_EQ(at.topLeft(), c.expected) << c.what;
        EXPECT_EQ(at.size(), dialog) << c.what;
        EXPECT_TRUE(screen.contains(at)) << c.what;
        EXPECT_FALSE(at.intersects(c.owner) && c.owner.width() < 1000) << c.what << ": the owner stays in sight";
    }
    // A dialog larger than the screen starts at its top-left corner.
    EXPECT_EQ(BesideRect(QSize(2000, 1200), QRect(10, 10, 50, 50), screen).topLeft(), QPoint(0, 0));
}

TEST(DialogPlacement, MovesAShownDialogBesideItsOwnerWindow)
{
    QDialog owner;
    owner.setGeometry(100, 100, 300, 200);
    owner.show();
    QDialog dialog(&owner);
    dialog.resize(200, 150);
    dialog.show();
    PlaceBeside(&dialog, &owner);
    EXPECT_EQ(dialog.frameGeometry().left(), owner.frameGeometry().right() + 1 + 4);
    EXPECT_EQ(dialog.frameGeometry().top(), owner.frameGeometry().top());
}
