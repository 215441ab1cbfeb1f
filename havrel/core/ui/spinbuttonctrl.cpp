#include "havrel/core/ui/spinbuttonctrl.h"

#include "havrel/core/ui/darkdialogtheme.h"

#include <QApplication>
#include <QPainter>
#include <QPolygon>
#include <QToolButton>
#include <QVBoxLayout>
#include <qdrawutil.h>
#include <algorithm>

namespace {

// One arrow of the pair, drawn in the dialogs' dark look: the style's own
// arrow does not fit an 11-pixel button and left a blank box.
class SpinArrowButton : public QToolButton {
public:
    SpinArrowButton(Qt::ArrowType arrow, QWidget* parent) : QToolButton(parent) { setArrowType(arrow); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QRect r = rect();
        p.fillRect(r, DarkDialogTheme::ButtonFaceColor());
        qDrawWinPanel(&p, r, QApplication::palette(), isDown(), nullptr);
        // A solid triangle, centred, as wide as the button allows; one pixel
        // lower (and to the right) while pressed.
        const int half = std::max(2, std::min((r.width() - 6) / 2, r.height() - 6));
        const int shift = isDown() ? 1 : 0;
        const int cx = r.center().x() + shift;
        const int top = r.top() + (r.height() - half) / 2 + shift;
        QPolygon tri;
        if (arrowType() == Qt::UpArrow)
            tri << QPoint(cx - half, top + half - 1) << QPoint(cx + half, top + half - 1) << QPoint(cx, top - 1);
        else
            tri << QPoint(cx - half, top) << QPoint(cx + half, top) << QPoint(cx, top + half);
        const QColor c = DarkDialogTheme::ButtonTextColorFor(*this);
        p.setPen(c);
        p.setBrush(c);
        p.drawPolygon(tri);
    }
};

} // namespace

SpinButtonCtrl::SpinButtonCtrl(QWidget* parent) : QWidget(parent)
{
    up_ = new SpinArrowButton(Qt::UpArrow, this);
    up_->setAutoRepeat(true);
    down_ = new SpinArrowButton(Qt::DownArrow, this);
    down_->setAutoRepeat(true);
    for (QToolButton* b : {up_, down_}) {
        b->setFixedSize(16, 11);
        b->setFocusPolicy(Qt::NoFocus);
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(up_);
    column->addWidget(down_);
    connect(up_, &QToolButton::clicked, this, [this] { emit deltaPos(-1); });
    connect(down_, &QToolButton::clicked, this, [this] { emit deltaPos(1); });
}
