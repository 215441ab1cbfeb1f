#pragma once
// Where to put a window among others on the screen.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

// The place for a window of `size` inside `area` (screen coordinates) that
// covers the least of `keepClear`, the nearest to `preferred` among places
// that cover as little. Places are tried on a grid of 8 pixels, the area's
// far edges included, so that a window that fits stays wholly inside.
QRect FreeSpotFor(const QSize& size, const QRect& area, const std::vector<QRect>& keepClear, const QPoint& preferred);

// A window's frame on the screen: a sub-window's through its parent, a
// window of its own as it is. Empty for null.
QRect ScreenFrameOf(const QWidget* w);
