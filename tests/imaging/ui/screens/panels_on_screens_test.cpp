// Panels placed on the screens users have, 1600 x 1000 and 1920 x 1080 (two
// offscreen screens side by side): two Image Control panels do not share a
// place, and neither covers a window's caption (its own image's included).

#include <QApplication>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/imaging/ui/ctfdisplay.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/res/command_ids.h"
#include "tests/imaging/ui/crystal_road_program.h"
#include "tests/support/raise_record.h"

namespace {

// Before main makes the application: the offscreen platform with the two
// screens.
const bool kTwoScreens = [] {
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" ORVANE_TEST_DATA_DIR "/offscreen_two_screens.json", 1);
    return true;
}();

// A panel's frame on the screen.
QRect PanelFrame(const QWidget* panel) { return QRect(panel->pos(), FramedSizeOf(panel)); }

QRect CaptionOnScreen(const QMdiSubWindow* sub)
{
    const QRect f = ScreenFrameOf(sub);
    return QRect(f.topLeft(), QSize(f.width(), sub->contentsMargins().top()));
}

// The main frame maximised on `screen`, as the program shows it.
void OnScreen(CrystalRoadProgram& p, const QScreen* screen)
{
    const QRect area = screen->availableGeometry();
    p.run.Frame().setGeometry(area.adjusted(0, 24, 0, 0));
    QApplication::processEvents();
}

// The right end of a frame's caption, where its close box is.
QRect CloseBoxOf(const QRect& frame, int caption)
{
    return QRect(frame.right() + 1 - kCaptionButtonsWidth, frame.top(), kCaptionButtonsWidth, caption);
}

// The image windows of the view in the order they opened, and their frames.
std::vector<CImgView*> ImageWindows(CrystalRoadProgram& p)
{
    std::vector<CImgView*> images;
    for (QMdiSubWindow* s : p.run.View().subWindowList(QMdiArea::CreationOrder))
        if (auto* w = dynamic_cast<CImgView*>(s->widget()))
            images.push_back(w);
    return images;
}

} // namespace

TEST(PanelsOnScreens, TheTwoScreensAreThere)
{
    ASSERT_TRUE(kTwoScreens);
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    EXPECT_EQ(screens[0]->geometry(), QRect(0, 0, 1600, 1000));
    EXPECT_EQ(screens[1]->geometry(), QRect(1600, 0, 1920, 1080));
}

// Two runs: each Image Control beside its own image, over none of its
// picture; the second leaves the first panel's caption and close box in
// sight and does not stand at its spot; neither covers a window's caption.
// Where the screen has room for the second image and its panel side by side
// right of the first panel, the two panels do not overlap at all. (At
// 1600 x 1000 it has not: the first run's windows and panel leave less
// than that, and an image under the first panel would lose more than a
// quarter of its picture; the second panel then comes over the first below
// its caption.)
TEST(PanelsOnScreens, TwoImageControlPanelsDoNotShareAPlace)
{
    constexpr int kGap = 16;  // beside: at most this far from its image
    for (QScreen* screen : QGuiApplication::screens()) {
        const int width = screen->geometry().width();
        const QRect available = screen->availableGeometry();
        CrystalRoadProgram p(width, screen->geometry().height(), 256);
        OnScreen(p, screen);
        ASSERT_EQ(p.run.Frame().screen(), screen);
        // Two runs of the crystal road: two image windows, each with its panel.
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE));
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE));
        QApplication::processEvents();
        std::vector<CImgView*> images;
        std::vector<QMdiSubWindow*> subs;
        for (QMdiSubWindow* s : p.run.View().subWindowList(QMdiArea::CreationOrder)) {
            subs.push_back(s);
            if (auto* w = dynamic_cast<CImgView*>(s->widget()))
                images.push_back(w);
        }
        ASSERT_EQ(images.size(), 2u);
        std::vector<QRect> panels;
        for (CImgView* img : images) {
            ASSERT_NE(img->Panel(), nullptr);
            ASSERT_TRUE(img->Panel()->isVisible());
            panels.push_back(PanelFrame(img->Panel()));
            EXPECT_TRUE(available.contains(panels.back())) << width;
            // Beside its own image: left or right of it, a few pixels apart,
            // their heights overlapping; over none of it.
            const QRect image = ScreenFrameOf(images[panels.size() - 1]->parentWidget());
            const QRect& panel = panels.back();
            EXPECT_FALSE(panel.intersects(image)) << width << ": panel " << panels.size() - 1 << " over its image";
            const int apart = panel.left() > image.right() ? panel.left() - image.right() - 1
                                                           : image.left() - panel.right() - 1;
            EXPECT_TRUE(apart >= 0 && apart <= kGap && panel.top() <= image.bottom() && image.top() <= panel.bottom())
                << width << ": panel " << panels.size() - 1 << " at " << panel.x() << "," << panel.y()
                << " not beside its image at " << image.x() << "," << image.y();
        }
        const int caption = FrameMarginsOf(images[0]->Panel()).top();
        ASSERT_GT(caption, 0);
        const QRect firstCaption(panels[0].topLeft(), QSize(panels[0].width(), caption));
        EXPECT_FALSE(panels[1].intersects(firstCaption))
            << width << ": the second panel at " << panels[1].x() << "," << panels[1].y()
            << " over the caption of the first at " << panels[0].x() << "," << panels[0].y();
        EXPECT_FALSE(panels[1].intersects(CloseBoxOf(panels[0], caption))) << width;
        EXPECT_FALSE(std::abs(panels[0].x() - panels[1].x()) < caption &&
                     std::abs(panels[0].y() - panels[1].y()) < caption)
            << width << ": the panels at one spot";
        const QRect firstImage = ScreenFrameOf(images[0]->parentWidget());
        const bool room = available.right() - panels[0].right() >= firstImage.width() + 4 + panels[0].width();
        if (room) {
            EXPECT_FALSE(panels[0].intersects(panels[1]))
                << width << ": the panels at " << panels[0].x() << "," << panels[0].y() << " and " << panels[1].x()
                << "," << panels[1].y();
        }
        for (std::size_t i = 0; i < images.size(); ++i) {
            for (QMdiSubWindow* sub : subs)
                if (sub->isVisible() && !sub->isMinimized()) {
                    EXPECT_FALSE(panels[i].intersects(CaptionOnScreen(sub)))
                        << width << ": panel " << i << " over the caption of " << sub->windowTitle().toStdString();
                }
        }
    }
}


TEST(PanelsOnScreens, TheCtfWindowAndItsPanelKeepClearOfImageControl)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        const int width = screen->geometry().width();
        CrystalRoadProgram p(width, screen->geometry().height(), 256);
        OnScreen(p, screen);
        CImgView* img = p.Road();
        ASSERT_NE(img, nullptr);
        ASSERT_NE(img->Panel(), nullptr);
        const QRect imageControl = PanelFrame(img->Panel());
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_SHOW_CTF));
        QApplication::processEvents();
        auto* ctf = dynamic_cast<CCtfDisplay*>(p.run.View().GetCtfDisplay());
        ASSERT_NE(ctf, nullptr);
        ASSERT_NE(ctf->Panel(), nullptr);
        ASSERT_TRUE(ctf->Panel()->isVisible());
        QMdiSubWindow* graph = nullptr;
        for (QMdiSubWindow* s : p.run.View().subWindowList())
            if (s->objectName() == "ctfWindowFrame")
                graph = s;
        ASSERT_NE(graph, nullptr);
        const QRect panel = PanelFrame(ctf->Panel());
        EXPECT_FALSE(ScreenFrameOf(graph).intersects(imageControl)) << width << ": the CTF graph under Image Control";
        EXPECT_FALSE(panel.intersects(imageControl)) << width << ": the CTF panel over Image Control";
        for (QMdiSubWindow* sub : p.run.View().subWindowList()) {
            if (sub == graph || !sub->isVisible())
                continue;
            EXPECT_FALSE(panel.intersects(CaptionOnScreen(sub)))
                << width << ": the CTF panel over the caption of " << sub->windowTitle().toStdString();
            EXPECT_FALSE(ScreenFrameOf(graph).intersects(CaptionOnScreen(sub)))
                << width << ": the CTF graph over the caption of " << sub->windowTitle().toStdString();
        }
    }
}

// Three runs: each new Image Control leaves the older panels' close boxes,
// every window's close box and the Menus panel in sight; a click on an
// image brings its own panel to the front.
TEST(PanelsOnScreens, ThreeImageControlPanelsLeaveCloseBoxesAndTheMenusPanelInSight)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        const int width = screen->geometry().width();
        CrystalRoadProgram p(width, screen->geometry().height(), 256);
        OnScreen(p, screen);
        for (int run = 0; run < 3; ++run)
            ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE));
        QApplication::processEvents();
        const std::vector<CImgView*> images = ImageWindows(p);
        ASSERT_EQ(images.size(), 3u);
        ASSERT_NE(p.run.View().menuPanel, nullptr);
        const QRect menus = ScreenFrameOf(p.run.View().menuPanel.data());
        std::vector<QRect> panels;
        for (CImgView* img : images) {
            ASSERT_NE(img->Panel(), nullptr);
            ASSERT_TRUE(img->Panel()->isVisible());
            const QRect panel = PanelFrame(img->Panel());
            const int caption = FrameMarginsOf(img->Panel()).top();
            EXPECT_TRUE(screen->availableGeometry().contains(panel)) << width;
            for (std::size_t older = 0; older < panels.size(); ++older)
                EXPECT_FALSE(panel.intersects(CloseBoxOf(panels[older], caption)))
                    << width << ": panel " << panels.size() << " over the close box of panel " << older;
            EXPECT_FALSE(panel.intersects(menus)) << width << ": panel " << panels.size() << " over the Menus panel";
            for (QMdiSubWindow* sub : p.run.View().subWindowList())
                if (sub->isVisible() && !sub->isMinimized()) {
                    EXPECT_FALSE(panel.intersects(CloseBoxOf(ScreenFrameOf(sub), sub->contentsMargins().top())))
                        << width << ": panel " << panels.size() << " over the close box of "
                        << sub->windowTitle().toStdString();
                }
            panels.push_back(panel);
        }
        // The main window active again, as after a click on it.
        p.run.Frame().activateWindow();
        QApplication::processEvents();
        orvane_test::RaiseRecord raised;
        // A click on the first image's caption.
        QWidget* first = images[0]->parentWidget();
        QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(first->width() / 2, first->contentsMargins().top() / 2));
        QApplication::processEvents();
        EXPECT_TRUE(raised.RaisedAfter(images[0]->Panel(), {images[1]->Panel(), images[2]->Panel()}))
            << width << ": the first image's panel not in front after a click on its caption";
    }
}

// An n-Images series of frames larger than the view: every frame whole in
// the view and no frame over the close box of one that opened before it.
TEST(PanelsOnScreens, ASeriesOfLargeFramesKeepsEveryCloseBox)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        const int width = screen->geometry().width();
        CrystalRoadProgram p(width, screen->geometry().height(), 256);
        OnScreen(p, screen);
        CImgView* img = p.Road();
        ASSERT_NE(img, nullptr);
        CDiffView* diff = img->DiffView();
        ASSERT_NE(diff, nullptr);
        p.AnswerNImages(0.0, 1000.0, 100.0, 1024);
        p.app.ActivateView(diff);
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
        QApplication::processEvents();
        std::vector<QMdiSubWindow*> series;
        for (CImgView* w : ImageWindows(p))
            if (w != img)
                series.push_back(qobject_cast<QMdiSubWindow*>(w->parentWidget()));
        ASSERT_EQ(series.size(), 11u) << width;
        const QRect view = p.run.View().viewport()->rect();
        for (std::size_t f = 0; f < series.size(); ++f) {
            ASSERT_NE(series[f], nullptr);
            EXPECT_TRUE(view.contains(series[f]->geometry())) << width << ": frame " << f;
            const QRect closeBox = CloseBoxOf(series[f]->geometry(), series[f]->contentsMargins().top());
            for (std::size_t later = f + 1; later < series.size(); ++later)
                EXPECT_FALSE(series[later]->geometry().intersects(closeBox))
                    << width << ": frame " << later << " over the close box of frame " << f;
        }
    }
}
