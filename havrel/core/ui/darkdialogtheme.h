#pragma once
// The dark look every dialog of the program shares: dark grey background,
// white static text, edit fields in the system colours, and push buttons the
// dialog draws itself (flat dark face, raised edge, sunken while pressed,
// grey text when disabled). A dialog creates one theme object with itself as
// the parent and names the buttons it draws itself.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QSet>

class QAbstractButton;
class QLineEdit;
class QPainter;
class QWidget;

class DarkDialogTheme : public QObject {
public:
    // Dialog background, also behind static text.
    static QColor BackgroundColor() { return QColor(0x3C, 0x3F, 0x41); }
    static QColor StaticTextColor() { return QColor(0xFF, 0xFF, 0xFF); }
    // Owner-drawn buttons: face (and text background), text, disabled text.
    static QColor ButtonFaceColor() { return QColor(0x2D, 0x2D, 0x30); }
    static QColor ButtonTextColor() { return QColor(0xFF, 0xFF, 0xFF); }
    static QColor DisabledButtonTextColor() { return QColor(0x66, 0x66, 0x66); }

    // The dialog font: a Cambria-metric serif face (Caladea), with fallbacks.
    static QFont DialogFont(int pointSize = 10);

    // Gives `dialog` the dark background and the dialog font; static text
    // (labels, check boxes, radio buttons, group titles) turns white, and
    // grey (the disabled text colour) while disabled, unless
    // `recolourStaticText` is false. Edit fields keep the system colours;
    // read-only ones are drawn as static text, white on the dialog's
    // background, so that they do not look editable.
    explicit DarkDialogTheme(QWidget* dialog, bool recolourStaticText = true);

    // The dialog draws `button` itself from now on.
    void OwnerDraw(QAbstractButton* button);
    bool IsOwnerDrawn(const QAbstractButton* button) const;

    // Text colour of an owner-drawn button in its present state.
    static QColor ButtonTextColorFor(const QAbstractButton& button);
    // Paints `button` the owner-drawn way into `painter`.
    static void DrawButton(QPainter& painter, const QAbstractButton& button);

    // Colours `edit` by whether it is read-only (see the constructor).
    static void ApplyEditLook(QLineEdit& edit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Follows every edit field of the dialog (also those made after the
    // theme) in its read-only state.
    void WatchEditFields();

    QWidget* dialog_ = nullptr;
    QSet<const QAbstractButton*> ownerDrawn_;
    QSet<const QLineEdit*> watchedEdits_;
};
