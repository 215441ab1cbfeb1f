/*
 * Applies the shared dark dialog look through palettes and an event filter. The constructor
 * colours the dialog; when static text is recoloured, it also filters the dialog and its line
 * edits, so edits made later, or edits that change read-only state, get recoloured. Buttons given
 * to OwnerDraw are filtered as well, and DrawButton replaces their painting. The theme is the
 * dialog's child, and each tracked widget is removed from its set when destroyed.
 */
#include "havrel/core/ui/darkdialogtheme.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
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
    // Qt tries the families in list order, falling back to the next when one is missing.
    font.setFamilies({"Caladea", "Cambria", "DejaVu Serif", "Liberation Serif", "serif"});
    font.setPointSize(pointSize);
    font.setWeight(QFont::Normal);
    return font;
}

DarkDialogTheme::DarkDialogTheme(QWidget* dialog, bool recolourStaticText)
    : QObject(dialog), dialog_(dialog)
{
    QPalette pal = dialog->palette();
    pal.setColor(QPalette::Window, BackgroundColor());
    if (recolourStaticText) {
        // Active and Inactive are set apart from Disabled, which gets the grey below.
        pal.setColor(QPalette::Active, QPalette::WindowText, StaticTextColor());
        pal.setColor(QPalette::Inactive, QPalette::WindowText, StaticTextColor());
        // Disabled labels, radio buttons and check boxes in the grey of
        // disabled button text.
        pal.setColor(QPalette::Disabled, QPalette::WindowText, DisabledButtonTextColor());
    }
    dialog->setPalette(pal);
    dialog->setAutoFillBackground(true);
    dialog->setFont(DialogFont());
    if (recolourStaticText) {
        // The dialog's Show and LayoutRequest events are where edits added after construction get
        // picked up.
        dialog->installEventFilter(this);
        WatchEditFields();
    }
}

void DarkDialogTheme::ApplyEditLook(QLineEdit& edit)
{
    // The dialog background is used as base in every colour group, so a read-only edit blends into
    // the dialog.
    if (edit.isReadOnly()) {
        QPalette pal = edit.palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            pal.setColor(group, QPalette::Base, BackgroundColor());
        pal.setColor(QPalette::Active, QPalette::Text, StaticTextColor());
        pal.setColor(QPalette::Inactive, QPalette::Text, StaticTextColor());
        pal.setColor(QPalette::Disabled, QPalette::Text, DisabledButtonTextColor());
        edit.setPalette(pal);
    } else {
        // Back to the colours the dialog passes on: the system's.
        edit.setPalette(QPalette());
    }
}

void DarkDialogTheme::WatchEditFields()
{
    for (QLineEdit* edit : dialog_->findChildren<QLineEdit*>()) {
        if (watchedEdits_.contains(edit))
            continue;
        // The line edit of a combo box belongs to the box.
        if (qobject_cast<QComboBox*>(edit->parentWidget()))
            continue;
        watchedEdits_.insert(edit);
        edit->installEventFilter(this);
        // Drops the entry when the edit dies, so a later widget at the same address is not taken
        // for it.
        connect(edit, &QObject::destroyed, this, [this, edit] { watchedEdits_.remove(edit); });
        ApplyEditLook(*edit);
    }
}

void DarkDialogTheme::OwnerDraw(QAbstractButton* button)
{
    if (!button || ownerDrawn_.contains(button))
        return;
    ownerDrawn_.insert(button);
    button->installEventFilter(this);
    connect(button, &QObject::destroyed, this, [this, button] { ownerDrawn_.remove(button); });
    // Repaints at once so the owner-drawn face replaces the one already shown.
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
    // Transparent so the text does not paint a background over the face just filled.
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setPen(ButtonTextColorFor(button));
    painter.setFont(button.font());
    painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, button.text());
}

bool DarkDialogTheme::eventFilter(QObject* watched, QEvent* event)
{
    // WatchEditFields skips edits already in the set, so repeated Show or layout events add
    // nothing twice.
    if (watched == dialog_ && (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest))
        WatchEditFields();
    if (event->type() == QEvent::ReadOnlyChange) {
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (edit && watchedEdits_.contains(edit))
            ApplyEditLook(*edit);
    }
    if (event->type() == QEvent::Paint) {
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (button && ownerDrawn_.contains(button)) {
            QPainter painter(button);
            DrawButton(painter, *button);
            // Returning true stops the button's own paint handler, which would otherwise draw over
            // this face.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
