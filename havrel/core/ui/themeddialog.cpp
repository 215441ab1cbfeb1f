/*
 * Names, looks and initialises the condition dialogs: controls are created with object names built
 * from a kind and a resource id, and the lookups rebuild the same names to find them. UpdateData
 * and UpdateDataQuietly run the subclass's DoDataExchange through one CDataExchange and report
 * whether it failed.
 */
#include "havrel/core/ui/themeddialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "havrel/core/ui/darkdialogtheme.h"
#include "havrel/core/ui/dataexchange.h"

ThemedDialog::ThemedDialog(QWidget* parent, const QString& name, const QString& caption) : QDialog(parent)
{
    setObjectName(name);
    setWindowTitle(caption);
    theme_ = new DarkDialogTheme(this);
}

bool ThemedDialog::UpdateData(bool saveAndValidate)
{
    CDataExchange dx(saveAndValidate);
    DoDataExchange(dx);
    return !dx.Failed();
}

bool ThemedDialog::UpdateDataQuietly()
{
    CDataExchange dx(true, CDataExchange::Quiet);
    DoDataExchange(dx);
    return !dx.Failed();
}

// Control and Button search the same name, for example "button7" for id 7; Control also finds
// non-push buttons made by NewControl.
QLineEdit* ThemedDialog::Field(int id) const { return findChild<QLineEdit*>(ControlName("edit", id)); }
QLabel* ThemedDialog::StaticText(int id) const { return findChild<QLabel*>(ControlName("static", id)); }
QAbstractButton* ThemedDialog::Control(int id) const { return findChild<QAbstractButton*>(ControlName("button", id)); }
QPushButton* ThemedDialog::Button(int id) const { return findChild<QPushButton*>(ControlName("button", id)); }

QLineEdit* ThemedDialog::NewEdit(QWidget* parent, int id, int width, bool readOnly)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(ControlName("edit", id));
    e->setFixedWidth(width);
    e->setReadOnly(readOnly);
    return e;
}

QLabel* ThemedDialog::NewStaticText(QWidget* parent, int id)
{
    auto* l = new QLabel(parent);
    l->setObjectName(ControlName("static", id));
    return l;
}

QPushButton* ThemedDialog::NewButton(int id, const QString& text)
{
    auto* b = NewControl<QPushButton>(this, id, text);
    // Without this a focused button becomes the default, and Enter would press it instead of the
    // dialog's default button.
    b->setAutoDefault(false);
    b->setMinimumSize(80, 26);
    theme_->OwnerDraw(b);
    return b;
}

void ThemedDialog::showEvent(QShowEvent* event)
{
    // The flag makes OnInitDialog run once per showing, and before QDialog::showEvent, so the
    // controls hold the members when the window first appears.
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void ThemedDialog::done(int result)
{
    QDialog::done(result);
    // The window of a modal run ends here; the next run initialises anew.
    initialised_ = false;
}
