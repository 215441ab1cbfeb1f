#pragma once
// A spin control: two small arrow buttons beside a numeric field. It keeps
// no value of its own; each press reports a position change with the
// classic sign convention of a control whose range runs from high at the top
// to low at the bottom: the up arrow reports a delta of -1, the down arrow +1.

#include <QWidget>

class QToolButton;

class SpinButtonCtrl : public QWidget {
    Q_OBJECT
public:
    explicit SpinButtonCtrl(QWidget* parent = nullptr);

    QToolButton* UpButton() const { return up_; }
    QToolButton* DownButton() const { return down_; }

signals:
    // The position-change notification with its delta.
    void deltaPos(int delta);

private:
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
};
