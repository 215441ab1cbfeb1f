/*
 * Moves values between dialog controls and members in both directions. With m_bSaveAndValidate
 * false, each method writes the member into its control. With it true, each parses and checks the
 * control and writes the member only when every check passes. A failure goes through Fail, which
 * records the control and, unless quiet, shows a message, focuses the control and selects an
 * edit's text; the member keeps its old value. Each method first asks Skip whether to do nothing.
 */
#include "havrel/core/ui/dataexchange.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <cmath>
#include <limits>

#include "havrel/core/message_sink.h"
#include "havrel/core/number_display.h"
#include "havrel/core/text_format.h"

namespace {

std::string RealRangeMessage(double min, double max)
{
    // %.15g prints plain limits: a range of 0.5 to 100 reads "between 0.5 and 100".
    return "Enter a number between " + StrPrintf("%.15g", min) + " and " + StrPrintf("%.15g", max) + ".";
}

std::string IntRangeMessage(long long min, long long max)
{
    return "Enter an integer between " + StrPrintf("%lld", min) + " and " + StrPrintf("%lld", max) + ".";
}

// A whole number, blanks around it allowed; false for anything else.
bool ParseWhole(const std::string& text, long long& out)
{
    std::size_t consumed = 0;
    const long v = StrToL(text, consumed);
    if (consumed == 0)
        return false;
    // Only blanks and tabs may follow the number: "12 " passes, while "12abc" and "12.5" fail.
    for (std::size_t i = consumed; i < text.size(); ++i)
        if (text[i] != ' ' && text[i] != '\t')
            return false;
    out = v;
    return true;
}

} // namespace

void CDataExchange::Fail(QWidget* control, const std::string& message)
{
    // Recorded before the quiet check, so quiet mode still marks which control failed.
    failed_ = control;
    if (quiet_)
        return;
    AfxMessageBox(message, MB_ICONEXCLAMATION);
    control->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->selectAll();
}

bool CDataExchange::ReadReal(QLineEdit* edit, double& out)
{
    double v = 0.0;
    // Infinite and NaN results get the same message as unreadable text.
    if (!ParseDouble(edit->text().toStdString(), v) || !std::isfinite(v)) {
        Fail(edit, "Enter a number.");
        return false;
    }
    out = v;
    return true;
}

void CDataExchange::Number(QLineEdit* edit, double& value)
{
    if (Skip())
        return;
    if (m_bSaveAndValidate)
        ReadReal(edit, value);
    else
        edit->setText(QString::fromStdString(ValueText(value, 15)));
}

void CDataExchange::Number(QLineEdit* edit, double& value, double min, double max)
{
    if (Skip())
        return;
    if (!m_bSaveAndValidate) {
        Number(edit, value);
        return;
    }
    double v = 0.0;
    if (!ReadReal(edit, v))
        return;
    // Limits are inclusive: with a range of 0 to 1, both 0 and 1 are accepted.
    if (v < min || v > max) {
        Fail(edit, RealRangeMessage(min, max));
        return;
    }
    value = v;
}

void CDataExchange::Number(QLineEdit* edit, float& value, double min, double max)
{
    if (Skip())
        return;
    if (!m_bSaveAndValidate) {
        // Written with ValueText's default digits, unlike the double overloads' 15.
        edit->setText(QString::fromStdString(ValueText(static_cast<double>(value))));
        return;
    }
    double v = 0.0;
    if (!ReadReal(edit, v))
        return;
    // The check is made on the value the member would hold.
    const float narrowed = static_cast<float>(v);
    // For example, 0.1 narrows to about 0.100000001490116, which is above a maximum of exactly 0.1
    // and fails; 1e39 narrows to infinity and fails whatever the range.
    const double stored = static_cast<double>(narrowed);
    if (!std::isfinite(stored) || stored < min || stored > max) {
        Fail(edit, RealRangeMessage(min, max));
        return;
    }
    value = narrowed;
}

void CDataExchange::NumberText(QLineEdit* edit, std::string& value, int maxChars)
{
    if (Skip())
        return;
    if (!m_bSaveAndValidate) {
        edit->setText(QString::fromStdString(value));
        return;
    }
    const std::string text = edit->text().toStdString();
    // A negative maxChars turns the length check off.
    if (maxChars >= 0 && static_cast<int>(text.size()) > maxChars) {
        Fail(edit, "Enter no more than " + StrPrintf("%d", maxChars) + " characters.");
        return;
    }
    double v = 0.0;
    if (!ParseDouble(text, v) || !std::isfinite(v)) {
        // Puts the member's last accepted text back before the message; in quiet mode the field
        // keeps what was typed.
        if (!quiet_)
            edit->setText(QString::fromStdString(value));
        Fail(edit, "Enter a number.");
        return;
    }
    // The member takes the typed text as it stands, not a reformatted number, so "1.50" stays
    // "1.50".
    value = text;
}

void CDataExchange::Integer(QLineEdit* edit, int32_t& value, int32_t min, int32_t max)
{
    if (Skip())
        return;
    if (!m_bSaveAndValidate) {
        edit->setText(QString::fromStdString(StrPrintf("%d", value)));
        return;
    }
    long long v = 0;
    // The int32 bounds are checked first, with the general message: "3000000000" fails here,
    // before the caller's range is looked at.
    if (!ParseWhole(edit->text().toStdString(), v) || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max()) {
        Fail(edit, "Enter an integer.");
        return;
    }
    if (v < min || v > max) {
        Fail(edit, IntRangeMessage(min, max));
        return;
    }
    value = static_cast<int32_t>(v);
}

void CDataExchange::Unsigned(QLineEdit* edit, uint32_t& value, uint32_t min, uint32_t max)
{
    if (Skip())
        return;
    if (!m_bSaveAndValidate) {
        edit->setText(QString::fromStdString(StrPrintf("%u", value)));
        return;
    }
    long long v = 0;
    if (!ParseWhole(edit->text().toStdString(), v) || v > std::numeric_limits<uint32_t>::max()) {
        Fail(edit, "Enter a positive integer.");
        return;
    }
    // For example, "-3" parses and passes the upper check, then gets the range message here rather
    // than "Enter a positive integer."
    if (v < 0) {
        // A sign is no part of an unsigned number: out of range, member unchanged.
        Fail(edit, IntRangeMessage(min, max));
        return;
    }
    if (v < min || v > max) {
        Fail(edit, IntRangeMessage(min, max));
        return;
    }
    value = static_cast<uint32_t>(v);
}

void CDataExchange::Text(QLabel* label, std::string& value, int maxChars)
{
    if (Skip())
        return;
    if (!m_bSaveAndValidate) {
        label->setText(QString::fromStdString(value));
        return;
    }
    const std::string text = label->text().toStdString();
    if (maxChars >= 0 && static_cast<int>(text.size()) > maxChars) {
        Fail(label, "Enter no more than " + StrPrintf("%d", maxChars) + " characters.");
        return;
    }
    value = text;
}

void CDataExchange::Check(QAbstractButton* box, int32_t& value)
{
    if (Skip())
        return;
    // Reading stores only 0 or 1; when writing, any nonzero member checks the box.
    if (m_bSaveAndValidate)
        value = box->isChecked() ? 1 : 0;
    else
        box->setChecked(value != 0);
}

void CDataExchange::Radio(std::initializer_list<QAbstractButton*> group, int32_t& value)
{
    if (Skip())
        return;
    int32_t index = 0;
    if (m_bSaveAndValidate) {
        // Reading yields the index of the last checked button in list order, or -1 when none is
        // checked.
        value = -1;
        for (QAbstractButton* b : group) {
            if (b->isChecked())
                value = index;
            ++index;
        }
        return;
    }
    // Writing a value outside 0 to the group size minus 1, such as -1, leaves every button
    // unchecked.
    for (QAbstractButton* b : group) {
        // Exclusive groups refuse to uncheck their checked button directly.
        const bool exclusive = b->autoExclusive();
        b->setAutoExclusive(false);
        b->setChecked(index == value);
        // Restored so the user's clicks keep the group exclusive.
        b->setAutoExclusive(exclusive);
        ++index;
    }
}
