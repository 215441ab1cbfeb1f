// The program under a real window manager (Xvfb with openbox, under_wm.sh):
// its main window and its Menus panel framed inside the screen, and real
// input reaching what the window manager shows.

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "havrel/core/ui/extrmnudlg.h"
#include "tests/core/ui/program_fixture.h"
#include "wm_wait.h"

namespace wm = orvane::test::wm;

// The checks below build the screen as a rectangle at 0,0 of wm::Screen()'s size, so that size
// must be non-empty and equal to Qt's primary screen geometry.
TEST(UnderWindowManager, TheScreenIsTheHarnesss)
{
    ASSERT_FALSE(wm::Screen().isEmpty());
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry().size(), wm::Screen());
}

TEST(UnderWindowManager, AFramedWindowTakesARealClickOnce)
{
    QWidget top;
    top.setWindowTitle("harness");
    auto* layout = new QVBoxLayout(&top);
    auto* button = new QPushButton("Press", &top);
    layout->addWidget(button);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    top.resize(240, 120);
    top.move(200, 200);
    top.show();
    ASSERT_TRUE(wm::WaitFramed(&top)) << wm::ScreenName();
    // Qt's frame and the server's agree, with a caption above the client area.
    const QRect frame = wm::FrameRect(&top);
    EXPECT_EQ(frame, top.frameGeometry());
    EXPECT_GT(wm::FrameExtents(wm::WindowOf(&top)).top(), 0);
    // The click goes to the button's centre mapped to global coordinates, so it reaches the button
    // only if the framed window sits where Qt maps it; the count must then be exactly one.
    wm::Click(button->mapToGlobal(button->rect().center()));
    EXPECT_TRUE(wm::WaitUntil([&] { return clicks == 1; }));
    EXPECT_EQ(clicks, 1);
}

TEST(UnderWindowManager, TheMainWindowAndTheMenusPanelAreFramedOnTheScreen)
{
    ProgramOptions options;
    ProgramShell p(std::move(options));
    // The fixture's shell is dropped before a new one is made on the same app. The new one has no
    // splash delay and has showFrame set, so the main window is shown for the window manager to
    // frame.
    p.shell.reset();
    AppShellOptions o;
    o.splashDelayMs = 0;
    o.profile = p.profile.get();
    o.showFrame = true;
    p.shell = std::make_unique<AppShell>(p.app, o);
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(wm::WaitFramed(&p.Frame())) << wm::ScreenName();
    const QRect screen(QPoint(0, 0), wm::Screen());
    const QRect main = wm::FrameRect(&p.Frame());
    EXPECT_TRUE(screen.contains(main)) << wm::ScreenName() << ": main window frame " << main.x() << "," << main.y()
                                       << " " << main.width() << "x" << main.height();
    CExtrMnuDlg* menus = p.View().menuPanel;
    ASSERT_NE(menus, nullptr);
    // The Menus panel need not be visible when Start returns, so the test waits for it before
    // waiting for its frame.
    ASSERT_TRUE(wm::WaitUntil([&] { return menus->isVisible(); }));
    ASSERT_TRUE(wm::WaitFramed(menus));
    const QRect f = wm::FrameRect(menus);
    EXPECT_TRUE(screen.contains(f)) << wm::ScreenName() << ": Menus panel frame " << f.x() << "," << f.y();
    p.Quit();
}
