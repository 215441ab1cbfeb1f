#include "havrel/core/ui/darkdialogtheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QWidget>
#include <qdrawutil.h>

QFont DarkDialogTheme::DialogFont(int pointSize)
{
    QFont font;
    font.setFamilies({"Caladea", "Cambria", "DejaVu Serif", "Liberation Serif", "serif"});
    font.setPointSize(pointSize);
    font.setWeight(QFont::Normal);
    return font;
}

DarkDialogTheme::DarkDialogTheme(QWidget* dialog, bool recolourStaticText) : QObject(dialog)
{
    QPalette pal = dialog->palette();
    pal.setColor(QPalette::Window, BackgroundColor());
    if (recolourStaticText)
        pal.setColor(QPalette::WindowText, StaticTextColor());
    dialog->setPalette(pal);
    dialog->setAutoFillBackground(true);
    dialog->setFont(DialogFont());
}

void DarkDialogTheme::OwnerDraw(QAbstractButton* button)
{
    if (!button || ownerDrawn_.contains(button))
        return;
    ownerDrawn_.insert(button);
    button->installEventFilter(this);
    connect(button, &QObject::destroyed, this, [this, button] { ownerDrawn_.remove(button); });
    button->update();
}

bool DarkDialogTheme::IsOwnerDrawn(const QAbstractButton* button) const { return ownerDrawn_.contains(button); }

QColor DarkDialogTheme::ButtonTextColorFor(const QAbstractButton& button)
{
    return button.isEnabled() ? ButtonTextColor() : DisabledButtonTextColor();
}

void DarkDialogTheme::DrawButton(QPainter& painter, const QAbstractButton& button)
{
    const QRect r = button.rect();
    painter.fillRect(r, ButtonFaceColor());
    // The edge in the system's 3-D colours: sunken while the button is held.
    qDrawWinPanel(&painter, r, QApplication::palette(), button.isDown(), nullptr);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setPen(ButtonTextColorFor(button));
    painter.setFont(button.font());
    painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, button.text());
}

bool DarkDialogTheme::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (button && ownerDrawn_.contains(button)) {
            QPainter painter(button);
            DrawButton(painter, *button);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
