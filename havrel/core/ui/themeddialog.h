#pragma once
// The common base of the condition dialogs: the dark look, the data
// exchange between members and controls, the controls found by their
// resource ids, and the initialisation each time the dialog's window comes
// up anew (a modal run, or the first showing of a modeless one).

#include <QDialog>
#include <QString>

class CDataExchange;
class DarkDialogTheme;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;

class ThemedDialog : public QDialog {
public:
    ThemedDialog(QWidget* parent, const QString& name, const QString& caption);

    // The exchange of the dialog's members with its controls, in its order.
    virtual void DoDataExchange(CDataExchange& dx) = 0;
    // true: controls into members (false when a field failed its check);
    // false: members into controls.
    bool UpdateData(bool saveAndValidate = true);
    // Controls into members without a word: the first field that fails its
    // check ends the reading silently (it and the later members unchanged,
    // the focus left where it is); false then. For reads that follow the
    // focus, so that only the user's next command tells about the field.
    bool UpdateDataQuietly();

    // Controls by resource id.
    QLineEdit* Field(int id) const;
    QLabel* StaticText(int id) const;
    QAbstractButton* Control(int id) const;
    QPushButton* Button(int id) const;

protected:
    // The window comes up: shows the members in the controls.
    virtual void OnInitDialog() { UpdateData(false); }

    DarkDialogTheme* Theme() const { return theme_; }
    // Controls named by their resource id, for the lookups above.
    QLineEdit* NewEdit(QWidget* parent, int id, int width, bool readOnly = false);
    QLabel* NewStaticText(QWidget* parent, int id);
    template <typename Button>
    Button* NewControl(QWidget* parent, int id, const QString& text)
    {
        auto* b = new Button(text, parent);
        b->setObjectName(ControlName("button", id));
        return b;
    }
    // A push button the dialog draws itself.
    QPushButton* NewButton(int id, const QString& text);

    static QString ControlName(const char* kind, int id) { return QString("%1%2").arg(kind).arg(id); }

    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    DarkDialogTheme* theme_ = nullptr;
    bool initialised_ = false;
};
