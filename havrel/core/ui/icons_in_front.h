#pragma once
// The icons of minimised result windows stay in front of the other result
// windows of the area: a window that reaches the foot of the view, raised
// or opened later, would otherwise hide them, and a minimised window could
// not be brought back without moving windows away.
#include <QObject>
#include <QPointer>
#include <QWidget>

class QMdiArea;

class IconsInFront : public QObject {
public:
    // Watches `area`'s sub-windows for as long as the area lives.
    explicit IconsInFront(QMdiArea* area);

    // Raises every minimised sub-window of the area above the others.
    void RaiseIcons();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The area's viewport, where its sub-windows live: kept apart from the
    // area, whose own members are gone while it is being destroyed and its
    // children still send events.
    QPointer<QWidget> viewport_;
    bool raising_ = false;
};
