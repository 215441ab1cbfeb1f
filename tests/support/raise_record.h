#pragma once
// The order in which the program's top-level windows were raised, while it
// lives (each raise of a window sends it a z-order change).
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <initializer_list>
#include <vector>

namespace orvane_test {

class RaiseRecord : public QObject {
public:
    RaiseRecord() { qApp->installEventFilter(this); }
    ~RaiseRecord() override { qApp->removeEventFilter(this); }
    // The position of the last raise of `w` (-1: never raised).
    int Last(const QWidget* w) const
    {
        for (int i = static_cast<int>(order_.size()) - 1; i >= 0; --i)
            if (order_[static_cast<std::size_t>(i)] == w)
                return i;
        return -1;
    }
    // `top` was raised after each of `others` (those raised at all).
    bool RaisedAfter(const QWidget* top, std::initializer_list<const QWidget*> others) const
    {
        const int at = Last(top);
        if (at < 0)
            return false;
        for (const QWidget* o : others)
            if (o && Last(o) > at)
                return false;
        return true;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ZOrderChange)
            if (auto* w = qobject_cast<QWidget*>(watched); w && w->isWindow())
                order_.push_back(w);
        return false;
    }

private:
    std::vector<const QWidget*> order_;
};

} // namespace orvane_test
