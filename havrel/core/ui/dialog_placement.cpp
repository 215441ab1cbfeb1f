/*
 * Finds where a dialog should open beside the window it works on, and moves it there. BesideRect
 * does the arithmetic on frame rectangles alone. PlaceBeside gets the owner's visible frame
 * through GlobalFrame and the owner's screen, or else the dialog's screen, then moves the dialog
 * to BesideRect's answer with the default gap.
 */
#include "havrel/core/ui/dialog_placement.h"

#include <QMdiSubWindow>
#include <QScreen>
#include <QWidget>
#include <algorithm>

QRect BesideRect(QSize dialog, const QRect& owner, const QRect& screen, int gap)
{
    int x = owner.right() + 1 + gap;
    // QRect::right() is left + width - 1, hence the +1s: with the owner's right edge at 999 and
    // gap 4 the dialog starts at 1004, and a 300-wide dialog fits while 1304 stays within the
    // screen's right edge + 1.
    if (x + dialog.width() > screen.right() + 1) {
        const int left = owner.left() - gap - dialog.width();
        x = left >= screen.left() ? left : screen.right() + 1 - dialog.width();
    }
    x = std::max(screen.left(), std::min(x, screen.right() + 1 - dialog.width()));
    const int y = std::max(screen.top(), std::min(owner.top(), screen.bottom() + 1 - dialog.height()));
    return QRect(QPoint(x, y), dialog);
}

namespace {

// The frame the user sees around `w`, in screen coordinates.
QRect GlobalFrame(const QWidget* w)
{
    const QWidget* outer = w;
    if (auto* sub = qobject_cast<const QMdiSubWindow*>(w->parentWidget()))
        outer = sub;
    else if (!w->isWindow())
        outer = w->window();
    if (outer->isWindow())
        return outer->frameGeometry();
    // A sub-window inside the main view is placed in its parent's coordinates, so its position is
    // mapped through the parent to the screen.
    return QRect(outer->parentWidget()->mapToGlobal(outer->pos()), outer->size());
}

} // namespace

void PlaceBeside(QWidget* dialog, const QWidget* owner)
{
    if (!dialog || !owner)
        return;
    const QScreen* screen = owner->screen() ? owner->screen() : dialog->screen();
    if (!screen)
        return;
    // A window's position is that of its frame, whose decorations are known
    // once it is shown.
    const QRect at = BesideRect(dialog->frameGeometry().size(), GlobalFrame(owner), screen->availableGeometry());
    dialog->move(at.topLeft());
}
