#include "havrel/core/ui/show_placed.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "havrel/core/ui/window_frame.h"
#include "havrel/core/ui/window_placement.h"

namespace {

int g_holds = 0;
std::vector<QPointer<QWidget>>& Held()
{
    static std::vector<QPointer<QWidget>> held;
    return held;
}

// The windows that reach the screen at the end of the hold, in the order
// they were shown.
void ShowHeld()
{
    std::vector<QPointer<QWidget>> held;
    held.swap(Held());
    for (const QPointer<QWidget>& w : held) {
        if (!w || !w->testAttribute(Qt::WA_DontShowOnScreen))
            continue;
        const bool shown = w->isVisible();
        // Hidden again for the program only (it never reached the screen),
        // then shown for real where it is now.
        if (shown)
            w->hide();
        w->setAttribute(Qt::WA_DontShowOnScreen, false);
        if (shown) {
            w->show();
            w->raise();
        }
    }
}

} // namespace

void ReadyForPlacing(QWidget* w)
{
    if (!w || !w->isWindow() || w->isVisible())
        return;
    w->ensurePolished();
    if (QLayout* layout = w->layout())
        layout->activate();
    if (!w->testAttribute(Qt::WA_Resized))
        w->adjustSize();
    // The frame it will get (the window manager answers for a window that
    // exists on the server): the place then counts with it.
    FrameBeforeMapping(w);
}

void ShowPlaced(QWidget* w, const std::function<void()>& place)
{
    if (!w)
        return;
    if (w->isVisible() || !w->isWindow()) {
        if (place)
            place();
        if (!w->isVisible())
            w->show();
        return;
    }
    ReadyForPlacing(w);
    if (place)
        place();
    if (g_holds > 0) {
        w->setAttribute(Qt::WA_DontShowOnScreen, true);
        Held().emplace_back(w);
    }
    w->show();
}

ShowHold::ShowHold() { ++g_holds; }

ShowHold::~ShowHold()
{
    if (--g_holds == 0)
        ShowHeld();
}

QRect RestoredMainFrame(const QRect& area)
{
    if (area.isEmpty())
        return area;
    const int dx = area.width() / 10, dy = area.height() / 10;
    return area.adjusted(dx, dy, -dx, -dy);
}

void SetRestoredMainFrame(QWidget* mainWindow)
{
    if (!mainWindow || !mainWindow->isWindow())
        return;
    const QScreen* screen = mainWindow->screen() ? mainWindow->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    if (!WindowManagerRuns()) {
        mainWindow->setGeometry(area);
        return;
    }
    // The client area inside the frame the window manager will give it (or,
    // where it does not tell, a caption and borders of the usual size),
    // so that the frame lies where it is put.
    const QRect frame = RestoredMainFrame(area);
    const QMargins m = FrameBeforeMapping(mainWindow).value_or(QMargins(4, 28, 4, 4));
    mainWindow->setGeometry(frame.marginsRemoved(m));
}

int TitleFitWidth(const QWidget* w)
{
    if (!w)
        return 0;
    // The window manager draws the caption in its own font, commonly the
    // desktop's sans serif in bold: the wider of that and the window's own.
    QFont bold = w->font();
    bold.setBold(true);
    QFont desktop = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    desktop.setBold(true);
    const int text = std::max(QFontMetrics(bold).horizontalAdvance(w->windowTitle()),
                              QFontMetrics(desktop).horizontalAdvance(w->windowTitle()));
    const QMargins frame = FrameMarginsOf(w);
    const int caption = std::max(frame.top(), 20);
    return text + 5 * caption - frame.left() - frame.right();
}
