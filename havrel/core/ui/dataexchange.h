#pragma once
// The dialogs' data exchange between their members and their controls.
// Towards the controls every member is written into its field. Towards the
// members the fields are read in the dialog's order; the first field that is
// not a number, or lies outside its range, stops the exchange with the
// framework's message ("Enter a number.", "Enter a number between %1 and
// %2.", ...) and takes the focus back. A field that fails leaves its member
// unchanged, and so do all later members.

#include <cstdint>
#include <initializer_list>
#include <string>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QWidget;

class CDataExchange {
public:
    // saveAndValidate: true reads the controls into the members, false shows
    // the members in the controls.
    explicit CDataExchange(bool saveAndValidate) : m_bSaveAndValidate(saveAndValidate) {}
    // A reading that stops at the first failing field without its message
    // and without taking the focus.
    enum QuietTag { Quiet };
    CDataExchange(bool saveAndValidate, QuietTag) : m_bSaveAndValidate(saveAndValidate), quiet_(true) {}

    const bool m_bSaveAndValidate;

    // True once a field has failed; every later exchange does nothing.
    bool Failed() const { return failed_ != nullptr; }
    QWidget* FailedControl() const { return failed_; }

    // Real fields, shown as ValueText shows them (at least 15 significant
    // digits before the exponent form for a double, 6 for a float; as many
    // as give the value back), so that a field read again keeps its value.
    // The range check is made in double.
    void Number(QLineEdit* edit, double& value);
    void Number(QLineEdit* edit, double& value, double min, double max);
    void Number(QLineEdit* edit, float& value, double min, double max);
    // A field kept as its text that must hold one number (blanks around it
    // allowed), of at most `maxChars` characters (-1: any length). A text
    // that is not a number is refused with "Enter a number." and the field
    // shows the member's previous text again.
    void NumberText(QLineEdit* edit, std::string& value, int maxChars = -1);
    // Whole-number fields.
    void Integer(QLineEdit* edit, int32_t& value, int32_t min, int32_t max);
    void Unsigned(QLineEdit* edit, uint32_t& value, uint32_t min, uint32_t max);
    // A static text, optionally limited to `maxChars` characters.
    void Text(QLabel* label, std::string& value, int maxChars = -1);
    // A check box: 0 clear, 1 ticked.
    void Check(QAbstractButton* box, int32_t& value);
    // A radio group: the index of the checked button, -1 for none.
    void Radio(std::initializer_list<QAbstractButton*> group, int32_t& value);

private:
    bool Skip() const { return failed_ != nullptr; }
    void Fail(QWidget* control, const std::string& message);
    bool ReadReal(QLineEdit* edit, double& out);

    QWidget* failed_ = nullptr;
    bool quiet_ = false;
};
