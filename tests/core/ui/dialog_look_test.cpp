/*
 * Tests the dark dialog theme, the data-exchange helper and the numeric stepper. The theme tests
 * render widgets into images and count pixel colours, so they check what is painted, not just
 * palette entries. The data-exchange tests show how CDataExchange moves values between line edits,
 * radio buttons, check boxes and members: save=true reads and range-checks the fields, save=false
 * writes them, and reading stops at the first bad field. The stepper tests drive NumericStepper
 * with mouse-wheel notches, buttons and a SpinButtonCtrl, each of which reads the fields, steps,
 * clamps and applies once.
 */
#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QToolButton>
#include <QDialog>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <map>
#include <optional>

#include "havrel/core/ui/darkdialogtheme.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/numericstepper.h"
#include "havrel/core/ui/spinbuttonctrl.h"
#include "german_locale.h"
#include "recording_message_sink.h"

namespace {

// Drops the alpha byte so colours compare as plain 0xRRGGBB values.
QRgb Rgb(const QColor& c) { return c.rgb() & 0xFFFFFF; }

// Counts the pixels of `image` by colour (alpha dropped).
std::map<QRgb, int> Histogram(const QImage& image)
{
    std::map<QRgb, int> h;
    // Converting to RGB32 gives every image the same pixel format before the colour counts are
    // taken.
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ++h[img.pixel(x, y) & 0xFFFFFF];
    return h;
}

QImage Render(QWidget& w)
{
    QImage image(w.size(), QImage::Format_RGB32);
    // Pixels the widget leaves unpainted stay magenta, so they never count as one of the theme's
    // colours.
    image.fill(Qt::magenta);
    w.render(&image);
    return image;
}

// The face inside the button's 2-pixel edge.
QImage Face(QWidget& w) { return Render(w).copy(w.rect().adjusted(2, 2, -2, -2)); }

struct ThemedDialog {
    ThemedDialog()
    {
        theme = new DarkDialogTheme(&dialog);
        button = new QPushButton("Cancel", &dialog);
        // Large bold text, so that whole pixels carry the pure text colour.
        QFont big = DarkDialogTheme::DialogFont(10);
        // The 40-pixel bold text leaves text pixels that are not blended with the face, so the
        // histogram finds the pure text colour.
        big.setPixelSize(40);
        big.setBold(true);
        button->setFont(big);
        button->resize(220, 70);
        // Called after the font and size are set. From then on, the button renders with the
        // theme's face and text colours that the tests count.
        theme->OwnerDraw(button);
    }
    QDialog dialog;
    DarkDialogTheme* theme;
    QPushButton* button;
};

} // namespace

TEST(DarkDialogTheme, DisabledButtonPaintsGreyTextOnTheDarkFace)
{
    ThemedDialog d;
    d.button->setEnabled(false);
    const auto h = Histogram(Face(*d.button));
    // The threshold uses the whole button's area, although only the inner face is counted, so the
    // dark face must cover well over half of it.
    EXPECT_GT(h.at(0x2D2D30), d.button->width() * d.button->height() / 2);
    // map::at throws for a colour that is absent, so the count guard turns a missing colour into
    // 0.
    EXPECT_GT(h.count(0x666666) ? h.at(0x666666) : 0, 50);
    EXPECT_EQ(h.count(0xFFFFFF) ? h.at(0xFFFFFF) : 0, 0) << "no white text on a disabled button";

    d.button->setEnabled(true);
    const auto enabled = Histogram(Face(*d.button));
    EXPECT_GT(enabled.count(0xFFFFFF) ? enabled.at(0xFFFFFF) : 0, 50);
    EXPECT_EQ(enabled.count(0x666666) ? enabled.at(0x666666) : 0, 0);
}

TEST(DarkDialogTheme, PressedButtonShowsTheSunkenEdge)
{
    ThemedDialog d;
    const QImage up = Render(*d.button);
    d.button->setDown(true);
    const QImage down = Render(*d.button);
    // Raised: light top-left edge; sunken: dark top-left edge.
    const QColor upCorner = up.pixelColor(0, 0);
    const QColor downCorner = down.pixelColor(0, 0);
    // Raised, the top-left pixel is lighter and the bottom-right darker than when the button is
    // pressed. The two comparisons together check that the edge is inverted.
    EXPECT_GT(upCorner.lightness(), downCorner.lightness());
    const QColor upFar = up.pixelColor(up.width() - 1, up.height() - 1);
    const QColor downFar = down.pixelColor(down.width() - 1, down.height() - 1);
    EXPECT_LT(upFar.lightness(), downFar.lightness());
}

TEST(SpinButtonCtrl, ArrowsAreDrawnInTheDarkLookPointingTheirWay)
{
    QDialog dialog;
    DarkDialogTheme theme(&dialog);
    auto* spin = new SpinButtonCtrl(&dialog);
    spin->adjustSize();
    for (QToolButton* b : {spin->UpButton(), spin->DownButton()}) {
        const QImage face = Face(*b);
        const auto h = Histogram(face);
        EXPECT_GT(h.count(0x2D2D30) ? h.at(0x2D2D30) : 0, face.width() * face.height() / 3) << "dark face";
        // The arrow: white pixels, more of them on its broad side.
        int top = 0, bottom = 0;
        for (int y = 0; y < face.height(); ++y)
            for (int x = 0; x < face.width(); ++x)
                if ((face.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF)
                    (y < face.height() / 2 ? top : bottom) += 1;
        EXPECT_GE(top + bottom, 10) << "an arrow is drawn";
        if (b == spin->UpButton())
            EXPECT_GT(bottom, top) << "the up arrow is broad at its base";
        else
            EXPECT_GT(top, bottom) << "the down arrow is broad at its base";
    }
    spin->setEnabled(false);
    const auto grey = Histogram(Face(*spin->UpButton()));
    EXPECT_EQ(grey.count(0xFFFFFF), 0u) << "a disabled arrow is grey";
    EXPECT_GT(grey.count(0x666666) ? grey.at(0x666666) : 0, 5);
}

TEST(DarkDialogTheme, StaticTextWhiteOnDarkEditFieldsKeepSystemColours)
{
    QDialog dialog;
    new DarkDialogTheme(&dialog);
    auto* label = new QLabel("Cs (mm)", &dialog);
    auto* edit = new QLineEdit("0", &dialog);
    // 0x3C3F41 is the theme's dialog background, and labels take white text on it. Edit fields
    // keep the application palette's Base and Text colours.
    EXPECT_EQ(Rgb(dialog.palette().color(QPalette::Window)), 0x3C3F41u);
    EXPECT_EQ(Rgb(label->palette().color(QPalette::WindowText)), 0xFFFFFFu);
    EXPECT_EQ(Rgb(label->palette().color(QPalette::Window)), 0x3C3F41u);
    EXPECT_EQ(edit->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
    EXPECT_EQ(edit->palette().color(QPalette::Text), QApplication::palette().color(QPalette::Text));

    QDialog plain;
    // With false as the second argument, text keeps the system colour but the background is still
    // the dark one.
    new DarkDialogTheme(&plain, false);
    EXPECT_EQ(plain.palette().color(QPalette::WindowText), QApplication::palette().color(QPalette::WindowText));
    EXPECT_EQ(Rgb(plain.palette().color(QPalette::Window)), 0x3C3F41u);
}

// Text in a themed dialog is set in the dialog font, whatever face the
// system would give: a label of a themed dialog resolves to the face and
// size of DialogFont, a label of a plain dialog to the application's.
TEST(DarkDialogTheme, ChildrenOfAThemedDialogUseTheDialogFont)
{
    QDialog dialog, plain;
    new DarkDialogTheme(&dialog);
    auto* label = new QLabel("Cs (mm)", &dialog);
    auto* plainLabel = new QLabel("Cs (mm)", &plain);
    const QFontInfo themed(label->font()), expected(DarkDialogTheme::DialogFont());
    EXPECT_EQ(themed.family(), expected.family());
    EXPECT_EQ(themed.pointSize(), 10);
    const QFontInfo system(plainLabel->font());
    EXPECT_EQ(system.family(), QFontInfo(QApplication::font()).family());
    // When the system face already is the dialog face, the inequality below cannot hold, so the
    // test is skipped.
    if (QFontInfo(QApplication::font()).family() == expected.family())
        GTEST_SKIP() << "the system face is the dialog face here";
    EXPECT_NE(system.family(), themed.family());
}

namespace {

// A themed dialog with a large bold label, radio button and check box, so
// that whole pixels carry the pure text colour.
struct StaticTexts {
    StaticTexts()
    {
        new DarkDialogTheme(&dialog);
        QFont big = DarkDialogTheme::DialogFont(10);
        big.setPixelSize(36);
        big.setBold(true);
        // The font is set on the dialog, so each child created afterwards inherits it, and its
        // text renders in whole pure-colour pixels.
        dialog.setFont(big);
        label = new QLabel("Top Down", &dialog);
        radio = new QRadioButton("Bottom Up", &dialog);
        check = new QCheckBox("Normal", &dialog);
        for (QWidget* w : std::initializer_list<QWidget*>{label, radio, check})
            w->resize(260, 60);
    }
    QDialog dialog;
    QLabel* label;
    QRadioButton* radio;
    QCheckBox* check;
};

// Returns 0 for an absent colour where map::at would throw.
int Count(const std::map<QRgb, int>& h, QRgb c) { return h.count(c) ? h.at(c) : 0; }

} // namespace

// Disabled static text takes the disabled text colour of the look (#666666),
// enabled static text is white.
TEST(DarkDialogTheme, DisabledLabelsRadiosAndCheckBoxesShowGreyText)
{
    StaticTexts t;
    for (QWidget* w : std::initializer_list<QWidget*>{t.label, t.radio, t.check}) {
        // Names the widget class in any failure, since the same checks run for the label, the
        // radio button and the check box.
        SCOPED_TRACE(w->metaObject()->className());
        w->setEnabled(true);
        const auto enabled = Histogram(Render(*w));
        EXPECT_GT(Count(enabled, 0xFFFFFF), 50);
        w->setEnabled(false);
        const auto disabled = Histogram(Render(*w));
        EXPECT_GT(Count(disabled, 0x666666), 50);
        EXPECT_EQ(Count(disabled, 0xFFFFFF), 0) << "no white text on a disabled control";
    }
}

// A read-only edit field looks like static text: white on the dialog's
// background; an editable one keeps the system colours, also when a field
// changes between the two and when it was made after the theme.
TEST(DarkDialogTheme, ReadOnlyFieldsDoNotLookEditable)
{
    QDialog dialog;
    new DarkDialogTheme(&dialog);
    auto* edit = new QLineEdit("-1", &dialog);
    edit->setReadOnly(true);
    edit->resize(120, 40);
    dialog.show();
    // This field is created after the theme and after the dialog is shown. It checks that the
    // read-only look also reaches widgets added later.
    auto* later = new QLineEdit("0", &dialog);
    later->setReadOnly(true);
    later->resize(120, 40);
    later->show();
    // Lets pending events be handled before rendering, so the field created later has its look
    // before it is painted.
    QApplication::processEvents();
    const QRgb system = Rgb(QApplication::palette().color(QPalette::Base));
    for (QLineEdit* e : {edit, later}) {
        // The 4-pixel inset leaves out the frame, so only the field's inside is counted.
        const QImage inside = Render(*e).copy(e->rect().adjusted(4, 4, -4, -4));
        const auto h = Histogram(inside);
        EXPECT_GT(Count(h, 0x3C3F41), inside.width() * inside.height() / 2);
        EXPECT_EQ(Count(h, system), 0);
    }
    edit->setReadOnly(false);
    const QImage editable = Render(*edit).copy(edit->rect().adjusted(4, 4, -4, -4));
    EXPECT_GT(Count(Histogram(editable), system), editable.width() * editable.height() / 2);
    EXPECT_EQ(edit->palette().color(QPalette::Text), QApplication::palette().color(QPalette::Text));
    edit->setReadOnly(true);
    // Switching back to read-only sets the dark background and white text on the palette again.
    EXPECT_EQ(Rgb(edit->palette().color(QPalette::Base)), 0x3C3F41u);
    EXPECT_EQ(Rgb(edit->palette().color(QPalette::Text)), 0xFFFFFFu);
}

// ---------------------------------------------------------------------------
// Data exchange

namespace {

struct Fields {
    Fields()
    {
        a = new QLineEdit(&dialog);
        b = new QLineEdit(&dialog);
        c = new QLineEdit(&dialog);
    }
    // a: double 1..10000, b: int -5..5, c: float 0..20.
    bool Exchange(bool save, bool quiet = false)
    {
        // In Quiet mode a refused field gives no message and the focus stays where it was. In both
        // modes, Failed reports the refusal.
        CDataExchange dx = quiet ? CDataExchange(save, CDataExchange::Quiet) : CDataExchange(save);
        dx.Number(a, va, 1.0, 10000.0);
        dx.Integer(b, vb, -5, 5);
        dx.Number(c, vc, 0.0, 20.0);
        // The order a, b, c matters: a refused field stops the reading, so members of later fields
        // keep their values.
        return !dx.Failed();
    }
    QDialog dialog;
    QLineEdit* a;
    QLineEdit* b;
    QLineEdit* c;
    // These starting values are what the tests expect to remain in members whose fields were
    // refused or never reached.
    double va = 200.0;
    int32_t vb = 1;
    float vc = 1.3f;
};

} // namespace

TEST(DataExchange, ShowsMembersInTheFrameworkFormats)
{
    Fields f;
    f.va = 0.025079;
    f.Exchange(false);
    EXPECT_EQ(f.a->text(), "0.025079");
    EXPECT_EQ(f.b->text(), "1");
    // The float 1.3f is about 1.2999999523 as a double, yet it is shown as "1.3".
    EXPECT_EQ(f.c->text(), "1.3");
}

TEST(DataExchange, StopsAtTheFirstBadFieldWithTheFrameworkText)
{
    struct Case {
        const char* a;
        const char* b;
        const char* c;
        const char* message; // null: accepted
        int failing;         // 0 a, 1 b, 2 c
        double va;
        int32_t vb;
    };
    // Worked cases: " 300 " is accepted with its spaces, and -5 and 20 are accepted as the bounds.
    // "0" is below 1. "12x" and "nan" are not numbers. "1.5" is not an integer, "6" is above 5,
    // and "20.5" is above 20. A failing value of -1 marks a case that is accepted.
    const Case cases[] = {
        {"300", "2", "4", nullptr, -1, 300.0, 2},
        {" 300 ", "-5", "20", nullptr, -1, 300.0, -5},
        {"0", "2", "4", "Enter a number between 1 and 10000.", 0, 200.0, 1},
        {"abc", "2", "4", "Enter a number.", 0, 200.0, 1},
        {"", "2", "4", "Enter a number.", 0, 200.0, 1},
        {"12x", "2", "4", "Enter a number.", 0, 200.0, 1},
        {"nan", "2", "4", "Enter a number.", 0, 200.0, 1},
        {"300", "1.5", "4", "Enter an integer.", 1, 300.0, 1},
        {"300", "6", "4", "Enter an integer between -5 and 5.", 1, 300.0, 1},
        {"300", "2", "20.5", "Enter a number between 0 and 20.", 2, 300.0, 2},
    };
    for (const Case& c : cases) {
        orvane_test::Messages().Clear();
        Fields f;
        f.a->setText(c.a);
        f.b->setText(c.b);
        f.c->setText(c.c);
        const bool ok = f.Exchange(true);
        SCOPED_TRACE(std::string(c.a) + "|" + c.b + "|" + c.c);
        EXPECT_EQ(ok, c.message == nullptr);
        const auto texts = orvane_test::Messages().Texts();
        if (c.message) {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], c.message);
            QLineEdit* edits[] = {f.a, f.b, f.c};
            // Along with its single message, the first refused field receives the focus.
            EXPECT_EQ(f.dialog.focusWidget(), edits[c.failing]);
        } else {
            EXPECT_TRUE(texts.empty());
        }
        EXPECT_DOUBLE_EQ(f.va, c.va);
        // Members of fields read before the failing one are already stored. When b fails, va is
        // already 300, while vb keeps its starting 1.
        EXPECT_EQ(f.vb, c.vb);
        // The failing field's member and those after it keep their values.
        if (c.failing >= 0) {
            EXPECT_FLOAT_EQ(f.vc, 1.3f);
        }
    }
}

TEST(DataExchange, AQuietReadingStopsAtABadFieldWithoutAWord)
{
    orvane_test::Messages().Clear();
    Fields f;
    f.a->setText("300");
    f.b->setText("9");
    f.c->setText("4");
    f.a->setFocus();
    EXPECT_FALSE(f.Exchange(true, true));
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
    // Quiet mode neither reports the out-of-range 9 nor moves the focus to b, and it leaves b's
    // text as typed.
    EXPECT_NE(f.dialog.focusWidget(), f.b);
    EXPECT_EQ(f.b->text(), "9");
    // a precedes the refused b, so va is stored as 300. vb and vc keep 1 and 1.3.
    EXPECT_DOUBLE_EQ(f.va, 300.0);
    EXPECT_EQ(f.vb, 1);
    EXPECT_FLOAT_EQ(f.vc, 1.3f);
    f.b->setText("-2");
    EXPECT_TRUE(f.Exchange(true, true));
    EXPECT_EQ(f.vb, -2);
    EXPECT_FLOAT_EQ(f.vc, 4.0f);
}

TEST(DataExchange, UnsignedChecksAndRadioAndCheck)
{
    QDialog dialog;
    auto* e = new QLineEdit(&dialog);
    uint32_t v = 20;
    struct Case {
        const char* text;
        const char* message;
    };
    // 256 is accepted as the inclusive upper bound. 0 and -3 get the range message, and "x" gets
    // the plain one.
    const Case cases[] = {{"256", nullptr},
                          {"0", "Enter an integer between 1 and 256."},
                          {"-3", "Enter an integer between 1 and 256."},
                          {"x", "Enter a positive integer."}};
    for (const Case& c : cases) {
        orvane_test::Messages().Clear();
        e->setText(c.text);
        CDataExchange dx(true);
        dx.Unsigned(e, v, 1, 256);
        const auto texts = orvane_test::Messages().Texts();
        if (c.message) {
            ASSERT_EQ(texts.size(), 1u) << c.text;
            EXPECT_EQ(texts[0], c.message);
        } else {
            EXPECT_TRUE(texts.empty());
        }
        // A refused number leaves the member as the last accepted one.
        EXPECT_EQ(v, 256u) << c.text;
    }

    auto* r0 = new QRadioButton("Linear", &dialog);
    auto* r1 = new QRadioButton("Log", &dialog);
    auto* box = new QCheckBox("Normal", &dialog);
    int32_t type = 1;
    int32_t normal = 1;
    {
        CDataExchange dx(false);
        // Writing checks the radio button whose index equals type, so type 1 checks r1. A non-zero
        // value checks the box.
        dx.Radio({r0, r1}, type);
        dx.Check(box, normal);
    }
    EXPECT_TRUE(r1->isChecked());
    EXPECT_FALSE(r0->isChecked());
    EXPECT_TRUE(box->isChecked());
    r0->setChecked(true);
    box->setChecked(false);
    {
        CDataExchange dx(true);
        dx.Radio({r0, r1}, type);
        dx.Check(box, normal);
    }
    // Reading stores the index of the checked button, 0 here, and 0 for the unchecked box.
    EXPECT_EQ(type, 0);
    EXPECT_EQ(normal, 0);
}

// ---------------------------------------------------------------------------
// Numeric stepping

namespace {

// A dialog with two stepped fields: x (step 1, wheel 0.5, limits 0..10) and
// n (int, step 2, wheel 3, no limits).
struct SteppedDialog {
    SteppedDialog()
    {
        label = new QLabel("far away", &dialog);
        editX = new QLineEdit(&dialog);
        editN = new QLineEdit(&dialog);
        plus = new QPushButton("+", &dialog);
        minus = new QPushButton("-", &dialog);
        spin = new SpinButtonCtrl(&dialog);
        // The stepper gets two callbacks. The first reads the fields into the members and reports
        // success. The second writes the members back to the fields and counts each apply.
        stepper = new NumericStepper(
            &dialog,
            [this] {
                CDataExchange dx(true);
                dx.Number(editX, x);
                dx.Integer(editN, n, -1000, 1000);
                return !dx.Failed();
            },
            [this] {
                ++applies;
                CDataExchange dx(false);
                dx.Number(editX, x);
                dx.Integer(editN, n, -1000, 1000);
            });
        // AddField returns the field's index, which AddButtons and AddSpin then use. x steps 1,
        // moves 0.5 per wheel notch and is clamped to 0..10. n steps 2 and moves 3 per notch.
        fx = stepper->AddField(editX, &x, 1.0, 0.5, NumericStepper::Limits{0.0, 10.0});
        fn = stepper->AddField(editN, &n, 2.0, 3.0);
        stepper->AddButtons(fx, plus, minus);
        stepper->AddSpin(fn, spin);
        editX->setText("5");
        // The fields start as "5" and "0" while x is 0.0. Every step reads the typed text first,
        // so stepping starts from 5.
        editN->setText("0");
    }
    void Focus(QWidget* w)
    {
        // Sends a FocusIn event directly, which is enough for the stepper to note the last focused
        // field without a real focus change.
        QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
        QApplication::sendEvent(w, &in);
    }
    void WheelOn(QWidget* w, int delta)
    {
        // The angle delta is (0, delta), and in Qt's convention 120 units make one notch.
        QWheelEvent ev(QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), QPoint(), QPoint(0, delta), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &ev);
    }
    QDialog dialog;
    QLabel* label;
    QLineEdit* editX;
    QLineEdit* editN;
    QPushButton* plus;
    QPushButton* minus;
    SpinButtonCtrl* spin;
    NumericStepper* stepper;
    double x = 0.0;
    int32_t n = 0;
    int fx = -1;
    int fn = -1;
    int applies = 0;
};

} // namespace

TEST(NumericStepper, OneNotchChangesTheLastFocusedFieldWhereverThePointerIs)
{
    SteppedDialog d;
    d.WheelOn(d.label, 120);
    // No field has taken the focus yet, so a notch anywhere applies nothing.
    EXPECT_EQ(d.applies, 0) << "no field had the focus yet";

    d.Focus(d.editX);
    d.Focus(d.plus); // a button taking the focus does not change the target
    for (QWidget* under : {static_cast<QWidget*>(d.label), static_cast<QWidget*>(d.editN),
                           static_cast<QWidget*>(&d.dialog), static_cast<QWidget*>(d.spin->UpButton())}) {
        const double before = d.editX->text().toDouble();
        const int applies = d.applies;
        d.WheelOn(under, 120);
        EXPECT_DOUBLE_EQ(d.x, before + 0.5);
        EXPECT_EQ(d.applies, applies + 1) << "one apply per notch";
    }
    // Four notches of +0.5 from the typed 5 give 7, which is written back as "7".
    EXPECT_EQ(d.editX->text(), "7");
    d.WheelOn(d.label, -240);
    // -240 is two notches down: 7 - 2 * 0.5 = 6.
    EXPECT_DOUBLE_EQ(d.x, 6.0);

    d.Focus(d.editN);
    d.WheelOn(d.label, -120);
    // Once n has the focus, one notch down moves n by its wheel step: 0 - 3 = -3.
    EXPECT_EQ(d.n, -3);
    EXPECT_EQ(d.editN->text(), "-3");
}

TEST(NumericStepper, ButtonsSpinAndCoarseModeReadStepClampAndApply)
{
    SteppedDialog d;
    d.editX->setText("9.5"); // typed, not yet applied: the step reads it first
    d.plus->click();
    // The typed 9.5 plus a step of 1 gives 10.5, which is clamped to the upper limit of 10.
    EXPECT_DOUBLE_EQ(d.x, 10.0) << "clamped to the upper limit";
    d.minus->click();
    EXPECT_DOUBLE_EQ(d.x, 9.0);
    d.stepper->SetCoarse(true);
    d.minus->click();
    // In coarse mode one click moves x by 5: 9 - 5 = 4. The next click gives -1, which is clamped
    // to 0.
    EXPECT_DOUBLE_EQ(d.x, 4.0);
    d.minus->click();
    EXPECT_DOUBLE_EQ(d.x, 0.0) << "clamped to the lower limit";
    d.stepper->SetCoarse(false);

    // Spin: the up arrow reports -1 and adds the step; the down arrow +1.
    d.spin->UpButton()->click();
    // The up arrow adds the step of 2 to n, and each down arrow subtracts it: 2 - 2 - 2 = -2.
    EXPECT_EQ(d.n, 2);
    d.spin->DownButton()->click();
    d.spin->DownButton()->click();
    EXPECT_EQ(d.n, -2);
    const int applies = d.applies;
    EXPECT_EQ(d.stepper->OnDeltaPos(d.fn, std::nullopt), 0);
    EXPECT_EQ(d.stepper->OnDeltaPos(d.fn, 0), 0);
    EXPECT_EQ(d.applies, applies) << "no data or a zero delta changes nothing";
    EXPECT_EQ(d.stepper->OnDeltaPos(d.fn, 5), 0);
    // OnDeltaPos returns 0 each time. A delta of 5 takes n one step down, from -2 to -4.
    EXPECT_EQ(d.n, -4) << "any positive delta is one step down";
}

TEST(DataExchange, NumbersIgnoreTheProcessLocale)
{
    orvane_test::GermanLocale german;
    if (!german.active())
        GTEST_SKIP() << "no German locale installed";
    Fields f;
    f.va = 0.5;
    f.vc = 1.3f;
    // Numbers are written with a point even under a German locale.
    f.Exchange(false);
    EXPECT_EQ(f.a->text(), "0.5");
    EXPECT_EQ(f.c->text(), "1.3");
    f.a->setText("2.25");
    f.c->setText("0,5"); // a decimal comma is no number here
    EXPECT_FALSE(f.Exchange(true));
    // a is read before the refused c, so va is stored as 2.25 even though the exchange fails.
    EXPECT_DOUBLE_EQ(f.va, 2.25);
    ASSERT_EQ(orvane_test::Messages().Texts().size(), 1u);
    EXPECT_EQ(orvane_test::Messages().Texts()[0], "Enter a number.");
}
