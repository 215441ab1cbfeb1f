// The image windows and their panels stay in reach: a new window keeps clear
// of the Image Control panels and of the other windows' captions, and the
// frames of "n-Images" line up in rows with every close box in sight.

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/resultview.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/imaging/defocus_series.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/dlgnimg.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/res/command_ids.h"
#include "tests/imaging/ui/crystal_road_program.h"

namespace {

class PlainWindow : public CResultView {
public:
    explicit PlainWindow(CHavrelView* view) : CResultView(WindowKind::ImportedImage, view) {}
};

// A panel's frame on the screen.
QRect PanelFrame(const QWidget* panel) { return QRect(panel->pos(), FramedSizeOf(panel)); }

// A sub-window's frame and caption on the screen.
QRect FrameOnScreen(const QMdiSubWindow* sub) { return ScreenFrameOf(sub); }
QRect CaptionOnScreen(const QMdiSubWindow* sub)
{
    const QRect f = ScreenFrameOf(sub);
    return QRect(f.topLeft(), QSize(f.width(), sub->contentsMargins().top()));
}

std::vector<QMdiSubWindow*> SubWindows(CHavrelView& view)
{
    std::vector<QMdiSubWindow*> subs;
    for (QMdiSubWindow* s : view.subWindowList(QMdiArea::CreationOrder))
        if (s->isVisible())
            subs.push_back(s);
    return subs;
}

} // namespace

TEST(WindowsInReach, NewWindowsKeepClearOfImageControlAndOfCaptions)
{
    CrystalRoadProgram p(1600, 1000, 256);
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    ASSERT_NE(img->Panel(), nullptr);
    ASSERT_TRUE(img->Panel()->isVisible());
    const QRect panel = PanelFrame(img->Panel());
    // The transform of the image, and a window meant for the place an
    // imported image asks for.
    img->ImgViewOnFtIft();
    ASSERT_NE(img->FtWindow(), nullptr);
    auto* plain = new PlainWindow(&p.run.View());
    p.run.View().ShowResultWindow(plain, "imported", QPoint(100, 100), QSize(256, 256));
    QApplication::processEvents();
    const std::vector<QMdiSubWindow*> subs = SubWindows(p.run.View());
    for (QWidget* made : {static_cast<QWidget*>(img->FtWindow()), static_cast<QWidget*>(plain)}) {
        auto* sub = qobject_cast<QMdiSubWindow*>(made->parentWidget());
        ASSERT_NE(sub, nullptr);
        const std::string title = sub->windowTitle().toStdString();
        EXPECT_FALSE(FrameOnScreen(sub).intersects(panel)) << title << ": under Image Control";
        // It covers no caption of the windows before it.
        for (QMdiSubWindow* other : subs) {
            if (other == sub)
                break;
            EXPECT_FALSE(FrameOnScreen(sub).intersects(CaptionOnScreen(other)))
                << title << " over the caption of " << other->windowTitle().toStdString();
        }
    }
}

TEST(WindowsInReach, NImagesFramesGoOnInRowsWithEveryCloseBoxInSight)
{
    for (QSize screen : {QSize(1600, 1000), QSize(1920, 1080)}) {
        CrystalRoadProgram p(screen.width(), screen.height(), 256);
        CImgView* img = p.Road();
        ASSERT_NE(img, nullptr);
        CDiffView* diff = img->DiffView();
        ASSERT_NE(diff, nullptr);
        // Eleven frames of 128 pixels, the first image closed.
        ReplaceNImgDialogForTests([](CDlgNImg& d) {
            d.m_begin = 0.0;
            d.m_end = 1000.0;
            d.m_inc = 100.0;
            d.m_imageSize = 128;
            d.m_deletePrevious = 1;
            d.m_saveMode = kSeriesSaveNone;
            return IDOK;
        });
        p.app.ActivateView(diff);
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
        QApplication::processEvents();
        std::vector<QMdiSubWindow*> frames;
        for (const QPointer<CImgView>& w : ImageWindows(*diff))
            frames.push_back(qobject_cast<QMdiSubWindow*>(w->parentWidget()));
        ASSERT_EQ(frames.size(), 11u);
        const QRect view = p.run.View().viewport()->rect();
        for (std::size_t f = 0; f < frames.size(); ++f) {
            EXPECT_TRUE(view.contains(frames[f]->geometry())) << screen.width() << " " << f;
            for (std::size_t g = f + 1; g < frames.size(); ++g)
                EXPECT_FALSE(frames[g]->geometry().intersects(frames[f]->geometry()))
                    << screen.width() << ": frame " << g << " over frame " << f;
        }
        // Beside each other 5 pixels apart, or the first of the next row
        // 5 pixels below the row before.
        for (std::size_t f = 1; f < frames.size(); ++f) {
            const QRect a = frames[f - 1]->geometry(), b = frames[f]->geometry();
            if (b.top() == a.top())
                EXPECT_EQ(b.left(), a.right() + 1 + 5) << screen.width() << " " << f;
            else
                EXPECT_EQ(b.top(), a.bottom() + 1 + 5) << screen.width() << " " << f;
        }
        // The pattern's caption stays in sight.
        auto* own = qobject_cast<QMdiSubWindow*>(diff->parentWidget());
        const QRect caption(own->pos(), QSize(own->width(), own->contentsMargins().top()));
        for (QMdiSubWindow* f : frames)
            EXPECT_FALSE(f->geometry().intersects(caption)) << screen.width();
    }
}

// The Menus panel stays in front of the view's windows: a new window asked
// for over its buttons, below its caption, opens clear of the whole panel
// where the view has room.
TEST(WindowsInReach, ANewWindowKeepsClearOfTheMenusPanelButtons)
{
    for (QSize screen : {QSize(1600, 1000), QSize(1920, 1080)}) {
        CrystalRoadProgram p(screen.width(), screen.height(), 256);
        CHavrelView& view = p.run.View();
        ASSERT_NE(view.menuPanel, nullptr);
        // A window of its own, in front of the view's windows: its frame in
        // the view's coordinates.
        const QRect onScreen = ScreenFrameOf(view.menuPanel.data());
        const QRect menus(view.viewport()->mapFromGlobal(onScreen.topLeft()), onScreen.size());
        ASSERT_TRUE(view.viewport()->rect().contains(menus));
        const QPoint overButtons(menus.left() - 200, menus.top() + FrameMarginsOf(view.menuPanel.data()).top() + 4);
        for (int k = 0; k < 3; ++k) {
            auto* plain = new PlainWindow(&view);
            view.ShowResultWindow(plain, "imported " + std::to_string(k), overButtons, QSize(512, 512));
            QApplication::processEvents();
            auto* sub = qobject_cast<QMdiSubWindow*>(plain->parentWidget());
            ASSERT_NE(sub, nullptr);
            EXPECT_TRUE(view.viewport()->rect().contains(sub->geometry())) << screen.width() << " " << k;
            EXPECT_FALSE(sub->geometry().intersects(menus))
                << screen.width() << ": import " << k << " at " << sub->x() << "," << sub->y()
                << " over the Menus panel at " << menus.x() << "," << menus.y();
        }
    }
}
