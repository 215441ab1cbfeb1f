/*
 * Builds the field cases, presses keys and buttons in themed dialogs, and sets up and tears down
 * the shared `Program`. Each builder returns a `give` that stores the value in the member and a
 * `kept` that reports what the member holds and whether it matches. `Program` fills the service
 * pointers from members declared before `run`, so they exist before the started program uses them.
 * It also installs two global hooks, which its destructor removes.
 */
#include "tests/app/dialog_fields.h"

#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <gtest/gtest.h>

#include "havrel/core/ui/savecrystaltext.h"
#include "havrel/core/ui/themeddialog.h"
#include "havrel/imaging/ui/crystal_diffraction_commands.h"

namespace dialog_fields {

FieldCase Real(const char* label, int id, double& member, double value)
{
    return {label, id, [&member, value] { member = value; },
            [&member, value](std::string& held) {
                // Seventeen significant digits are enough to print any double distinctly, so a
                // failure message shows the exact value held.
                held = QString::number(member, 'g', 17).toStdString();
                return member == value;
            }};
}

FieldCase Single(const char* label, int id, float& member, double value)
{
    // The float is computed once, so `give` and `kept` use the same rounded value, and nine digits
    // are enough to print any float distinctly.
    const float f = static_cast<float>(value);
    return {label, id, [&member, f] { member = f; },
            [&member, f](std::string& held) {
                held = QString::number(static_cast<double>(member), 'g', 9).toStdString();
                return member == f;
            }};
}

FieldCase Text(const char* label, int id, std::function<void(const std::string&)> set,
               std::function<std::string()> get, const std::string& value)
{
    // `set`, `get` and `value` are captured by copy, so the case does not depend on the caller's
    // temporaries.
    return {label, id, [set, value] { set(value); },
            [get, value](std::string& held) {
                held = get();
                return held == value;
            }};
}

FieldCase Text(const char* label, int id, std::string& member, const std::string& value)
{
    return Text(label, id, [&member](const std::string& v) { member = v; }, [&member] { return member; }, value);
}

void ReturnIn(QDialog& d, int id)
{
    // The reference cast throws if `d` is not a `ThemedDialog`. A failed `ASSERT` returns only
    // from this helper, not from the test.
    QLineEdit* e = dynamic_cast<ThemedDialog&>(d).Field(id);
    ASSERT_NE(e, nullptr) << id;
    // The field is focused before the key press so that Return is delivered from that field.
    e->setFocus();
    QTest::keyClick(e, Qt::Key_Return);
}

void Click(QDialog& d, int id)
{
    QPushButton* b = dynamic_cast<ThemedDialog&>(d).Button(id);
    ASSERT_NE(b, nullptr) << id;
    // A disabled button fails the case instead of receiving a click that would do nothing.
    ASSERT_TRUE(b->isEnabled()) << id;
    QTest::mouseClick(b, Qt::LeftButton);
}

namespace {

ProgramOptions Options(Program& p)
{
    ProgramOptions o;
    o.services.imaging = &p.imaging;
    o.services.multislice = &p.clusterCalc;
    o.services.probe = &p.probe;
    o.services.viewer3d = &p.viewer3d;
    o.services.imageproc = &p.imageproc;
    return o;
}

} // namespace

// `app` is bound after `run` is constructed, because it refers to `run.app`.
Program::Program() : run(Options(*this)), app(run.app)
{
    SetClusterDiffractionService(&CrystalDiffractionService());
    run.Frame().resize(1600, 1000);
    run.Frame().show();
    // A 64 x 64 grid with small image and diffraction windows.
    app.nx = app.ny = 64;
    app.imageWindowSize = 128;
    app.diffWindowSize = 256;
    const std::string saved = (run.dir / "saved.txt").string();
    // The chooser ignores its arguments, so every structure save goes to saved.txt in the run
    // folder.
    SetCrystalSaveChooser([saved](QWidget*, const std::string&, const std::string&) { return saved; });
}

Program::~Program()
{
    // Both hooks are reset so that nothing global still points at this `Program` or its folder
    // after it is destroyed.
    SetCrystalSaveChooser({});
    SetClusterDiffractionService(nullptr);
}

} // namespace dialog_fields
