#pragma once
// Where a caption box (minimise, maximise, close) of a sub-window is, as the
// sub-window's style lays its caption out: for clicks the user makes there
// and for what must stay in sight.
#include <QMdiSubWindow>
#include <QPoint>
#include <QRect>
#include <QStyle>
#include <QStyleOptionTitleBar>

// The caption box `box` of `sub`, in its coordinates.
inline QRect CaptionBoxRect(QMdiSubWindow* sub, QStyle::SubControl box)
{
    QStyleOptionTitleBar o;
    o.initFrom(sub);
    o.subControls = QStyle::SC_All;
    o.titleBarFlags = sub->windowFlags();
    o.titleBarState = sub->windowState();
    const int border = sub->style()->styleHint(QStyle::SH_TitleBar_NoBorder, &o, sub) ? 0 : 4;
    const int height = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &o, sub);
    o.rect = QRect(border, border, sub->width() - 2 * border, height);
    return sub->style()->subControlRect(QStyle::CC_TitleBar, &o, box, sub);
}

// The centre of the caption box `box` of `sub`, in its coordinates.
inline QPoint CaptionBoxCentre(QMdiSubWindow* sub, QStyle::SubControl box) { return CaptionBoxRect(sub, box).center(); }
