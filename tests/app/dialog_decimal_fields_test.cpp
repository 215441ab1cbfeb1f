// Every decimal field of every dialog the user can open gives its value back
// whole: each field's member holds a value of 8 or more significant digits,
// the dialog shows it (opened, or its controls refreshed as its owner does),
// OK (or Return, or the button that takes the fields) is pressed with the
// field untouched, and the member holds the same value again: a double
// exactly, a single-precision member the float it held, a field kept as
// text the same text. A field shown with fewer digits than its value needs
// gives back a rounded value here.
//
// The cases are in dialog_cases_*.cpp. Dialogs that no command opens have
// none: the exponential-integral dialog and the CT reconstruction dialog.

#include <QApplication>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_copy.h"
#include "havrel/core/ui/themeddialog.h"
#include "recording_message_sink.h"
#include "tests/app/dialog_fields.h"

using namespace dialog_fields;
using orvane_test::Messages;

TEST(DialogDecimalFields, EveryDecimalFieldGivesItsValueBackWhole)
{
    orvane_test::UseDataCopy();
    Program p;
    std::vector<DialogCase> cases;
    // The condition dialogs last: their OK changes the structure and the
    // grid the windows of the others are made from.
    AddImagingDialogCases(p, cases);
    AddImageProcDialogCases(p, cases);
    AddProbeDialogCases(p, cases);
    AddViewerDialogCases(p, cases);
    AddConditionDialogCases(p, cases);
    ASSERT_GE(cases.size(), 20u);
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        Messages().Clear();
        QDialog* d = c.open();
        ASSERT_NE(d, nullptr);
        auto* themed = dynamic_cast<ThemedDialog*>(d);
        ASSERT_NE(themed, nullptr);
        const std::vector<FieldCase> fields = c.fields(*d);
        for (const FieldCase& f : fields)
            f.give();
        // Shown: opened with the values, or (a panel already open) its
        // controls refreshed from them as its owner does.
        if (d->isVisible())
            themed->UpdateData(false);
        else
            d->show();
        QApplication::processEvents();
        std::vector<std::string> shown;
        for (const FieldCase& f : fields) {
            QLineEdit* e = themed->Field(f.id);
            ASSERT_NE(e, nullptr) << f.label;
            shown.push_back(e->text().toStdString());
        }
        c.ok(*d);
        QApplication::processEvents();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            std::string held;
            EXPECT_TRUE(fields[i].kept(held))
                << c.name << ": \"" << fields[i].label << "\" shown as \"" << shown[i] << "\" holds " << held;
        }
        EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
        if (d->isVisible())
            d->hide();
    }
}
