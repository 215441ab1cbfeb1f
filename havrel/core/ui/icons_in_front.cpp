#include "havrel/core/ui/icons_in_front.h"

#include <QChildEvent>
#include <QEvent>
#include <QMdiArea>
#include <QMdiSubWindow>

IconsInFront::IconsInFront(QMdiArea* area) : QObject(area), viewport_(area->viewport())
{
    viewport_->installEventFilter(this);
    for (QMdiSubWindow* sub : area->subWindowList())
        sub->installEventFilter(this);
}

void IconsInFront::RaiseIcons()
{
    if (raising_ || !viewport_)
        return;
    raising_ = true;
    // In the order they were stacked, so that icons keep their own order;
    // each raise reorders the children, so from a copy.
    const QObjectList children = viewport_->children();
    for (QObject* child : children)
        if (auto* sub = qobject_cast<QMdiSubWindow*>(child); sub && sub->isVisible() && sub->isMinimized())
            sub->raise();
    raising_ = false;
}

bool IconsInFront::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewport_.data()) {
        // A new sub-window, whole by the time it is polished for showing.
        if (event->type() == QEvent::ChildPolished)
            if (auto* sub = qobject_cast<QMdiSubWindow*>(static_cast<QChildEvent*>(event)->child()))
                sub->installEventFilter(this);
        return false;
    }
    switch (event->type()) {
    case QEvent::ZOrderChange:
    case QEvent::Show:
    case QEvent::WindowStateChange:
        // A window raised, opened or minimised: the icons go on top.
        RaiseIcons();
        break;
    default:
        break;
    }
    return false;
}
