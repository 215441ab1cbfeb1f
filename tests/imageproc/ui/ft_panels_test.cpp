// The panels of a Fourier-transform window on a large spectrum, driven with
// real input: a Contrast/Brightness step (its arrows, the wheel on its
// fields) shows the spectrum with the new values at once, drawing what the
// window shows and the rest when the whole picture is asked for (the
// exported picture holds every pixel with the last values); Mask's "Apply"
// on a spectrum of many elements is a run with its progress, and a stop
// there keeps the earlier masked window.
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/spinbuttonctrl.h"
#include "havrel/imageproc/ft_data.h"
#include "havrel/imageproc/imp_analysis.h"
#include "havrel/imageproc/ui/cbdialog.h"
#include "havrel/imageproc/ui/cmdialog.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "temp_dir.h"
#include "tests/core/ui/menu_items.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/imageproc/ui/imageproc_program.h"

using orvane_test::AtCheckPoints;
using orvane_test::Messages;

namespace {

// The lattice with a fixed pseudo-random grain of +-20 grey levels: every
// element of its spectrum holds a part of the grain, so that a change of the
// grey scale shows all over the picture.
CDIB GrainyLattice(int n)
{
    CDIB d = LatticePicture(n);
    std::uint32_t state = 12345;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            state = state * 1664525u + 1013904223u;
            uint8_t& px = d.GetBits()[static_cast<std::size_t>(y) * d.Stride() + x];
            px = static_cast<uint8_t>(std::clamp(px + static_cast<int>(state >> 24) % 41 - 20, 0, 255));
        }
    return d;
}

struct Program {
    CImageProcService service;
    StartedProgram run{{.services = ImageProcServices(service)}};
    CImpView* picture = nullptr;

    explicit Program(int side)
    {
        run.Frame().resize(1000, 700);
        run.Frame().show();
        run.app.abortMode = 2;  // the "Calculating image(s)" box
        const std::vector<uint8_t> px = ImagePixels(GrainyLattice(side));
        const int slot = OpenImageWindowFromData(run.View(), px.data(), "lattice", side, side);
        picture = dynamic_cast<CImpView*>(run.View().importWindows.At(slot));
        Messages().Clear();
    }
    // `id` chosen from the menu bar with `active` the active window.
    bool Choose(QWidget* active, int id)
    {
        run.app.ActivateView(dynamic_cast<CView*>(active));
        return ChooseFromMenuBar(*run.Frame().menuBar(), id);
    }
    // The picture's FT window, made from the menu.
    FtView* Transform()
    {
        if (!picture || !Choose(picture, ID_PROCESS_FT_IFT))
            return nullptr;
        return picture->FtWindow();
    }
    int Windows() { return static_cast<int>(run.View().subWindowList().size()); }
};

// The grey value of a spectrum element on the logarithmic scale, taken here
// from its definition: g = gain 255 / (log10 max + 9), t = g (log10 v + 9),
// trunc(t) - offset clamped to 0..255; an element without a logarithm
// (zero) is black.
int ExpectedGrey(double v, double maximum, double gain, int offset)
{
    const double g = gain * 255.0 / (std::log10(maximum) + 9.0);
    const double t = g * (std::log10(v) + 9.0);
    if (!std::isfinite(t))
        return t > 0 ? 255 : 0;
    const long long grey = static_cast<long long>(t) - offset;
    return static_cast<int>(grey < 0 ? 0 : (grey > 255 ? 255 : grey));
}

// The pixels of `shown` (client pixels of the window, top row first) that
// differ from the spectrum's grey values with the window's gain and offset.
int WrongShownPixels(const FtView& ft, const QImage& shown)
{
    const FtData& d = ft.data;
    const int w = std::min(shown.width(), d.nx), h = std::min(shown.height(), d.ny);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Client row y shows array row ny - 1 - y.
            const double v = ShownValue(d, static_cast<std::size_t>(d.ny - 1 - y) * d.nx + x);
            const int expected = ExpectedGrey(v, d.displayMax, d.displayGain, d.displayOffset);
            wrong += qGray(shown.pixel(x, y)) != expected;
        }
    return wrong;
}

// The same for the whole picture as written in an 8-bit BMP (rows bottom first).
int WrongPictureBytes(const FtView& ft, const std::string& bmp)
{
    const FtData& d = ft.data;
    const std::size_t stride = (static_cast<std::size_t>(d.nx) + 3) & ~std::size_t{3};
    if (bmp.size() < kBmpPixelOffset + stride * static_cast<std::size_t>(d.ny))
        return -1;
    int wrong = 0;
    for (int y = 0; y < d.ny; ++y)
        for (int x = 0; x < d.nx; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * d.nx + x;
            const int expected = ExpectedGrey(ShownValue(d, i), d.displayMax, d.displayGain, d.displayOffset);
            wrong += static_cast<uint8_t>(bmp[kBmpPixelOffset + static_cast<std::size_t>(y) * stride + x]) != expected;
        }
    return wrong;
}

void Wheel(QWidget* w, int delta)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

SpinButtonCtrl* Spin(CBDialog* d, int id)
{
    return d->findChild<SpinButtonCtrl*>(QString("spin%1").arg(id));
}

// A step of the panel as the user makes it, and how it moves the gain and
// the offset.
struct Step {
    const char* name;
    std::function<void(CBDialog*)> make;
    double gainChange;
    int offsetChange;
};

void PrintTo(const Step& s, std::ostream* os) { *os << s.name; }

class ContrastStep : public testing::TestWithParam<Step> {};

} // namespace

// Each step shows the spectrum with its values as soon as the window paints,
// drawing what the window shows of a picture larger than it and leaving the
// rest; the exported picture then holds every pixel with those values.
TEST_P(ContrastStep, ShowsTheNewValuesAtOnceAndTheExportHoldsThemEverywhere)
{
    const Step& s = GetParam();
    Program p(1024);
    FtView* ft = p.Transform();
    ASSERT_NE(ft, nullptr);
    ASSERT_TRUE(p.Choose(ft, ID_PROCESS_PSC_B));
    CBDialog* cb = ft->CbDialog();
    ASSERT_TRUE(cb->isVisible());
    // A contrast and a brightness typed first that leave the spectrum in
    // mid greys.
    for (const auto& [id, text] : {std::pair{int(CBDialog::IDC_CONTRAST), "1"}, {int(CBDialog::IDC_BRIGHTNESS), "0"}}) {
        QLineEdit* field = cb->Field(id);
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }
    QApplication::processEvents();
    ASSERT_EQ(ft->data.displayGain, 1.0);
    ASSERT_EQ(ft->data.displayOffset, 0);
    const double gain = ft->data.displayGain;
    const int offset = ft->data.displayOffset;
    ASSERT_LT(ft->width(), ft->data.nx);  // the window shows part of the picture
    const QImage before = ft->grab().toImage();
    ASSERT_EQ(WrongShownPixels(*ft, before), 0);

    s.make(cb);
    EXPECT_NEAR(ft->data.displayGain, gain + s.gainChange, 1e-9);
    EXPECT_EQ(ft->data.displayOffset, offset + s.offsetChange);
    const QImage shown = ft->grab().toImage();
    EXPECT_EQ(WrongShownPixels(*ft, shown), 0);
    // The step shows: many pixels are another grey than before.
    int changed = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            changed += shown.pixel(x, y) != before.pixel(x, y);
    EXPECT_GT(changed, shown.width() * shown.height() / 10) << changed;
    // The parts the window does not show are left for later.
    EXPECT_GT(ft->PartsToRedraw(), 0);

    const std::filesystem::path file = p.run.dir.path() / "spectrum.BMP";
    ft->SetBmpChooser([&](QWidget*, const std::string&) { return file.string(); });
    ASSERT_TRUE(p.Choose(ft, ID_EXPORT_BMP));
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(WrongPictureBytes(*ft, orvane_test::ReadFileBytes(file)), 0);
    EXPECT_EQ(ft->PartsToRedraw(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Panel, ContrastStep,
    testing::Values(
        Step{"ContrastUpArrow",
             [](CBDialog* d) { QTest::mouseClick(Spin(d, CBDialog::IDC_SPIN_CONTRAST)->UpButton(), Qt::LeftButton); },
             0.1, 0},
        Step{"BrightnessDownArrowTwice",
             [](CBDialog* d) {
                 for (int i = 0; i < 2; ++i)
                     QTest::mouseClick(Spin(d, CBDialog::IDC_SPIN_BRIGHTNESS)->DownButton(), Qt::LeftButton);
             },
             0.0, -20},
        // Three notches in a row before the window paints: the picture it
        // then shows is the last one's.
        Step{"ThreeWheelNotchesOnContrast",
             [](CBDialog* d) {
                 QTest::mouseClick(d->Field(CBDialog::IDC_CONTRAST), Qt::LeftButton);
                 d->Field(CBDialog::IDC_CONTRAST)->setFocus();
                 QApplication::processEvents();
                 for (int i = 0; i < 3; ++i)
                     Wheel(d->Field(CBDialog::IDC_CONTRAST), 120);
             },
             0.3, 0}),
    [](const testing::TestParamInfo<Step>& info) { return std::string(info.param.name); });

// Mask's "Apply" on a spectrum of 4096 x 4096: the masked spectrum is made
// in a run (the progress shows and events go through while its arrays, its
// spectrum and its picture are made); Cancel in the box once the bar stands
// in the spectrum's picture stops it: no new window, the earlier masked
// window stays, the guard is free.
TEST(MaskApply, OnALargeSpectrumIsARunAndAStopKeepsTheEarlierMaskedWindow)
{
    constexpr int kSide = 4096;
    Program p(kSide);
    FtView* ft = p.Transform();
    ASSERT_NE(ft, nullptr);
    ASSERT_TRUE(ArrayStepsTakeLong(ft->data.nx, ft->data.ny));
    ASSERT_TRUE(p.Choose(ft, ID_PROCESS_MASK));
    CMDialog* md = ft->MaskDialog();
    ASSERT_TRUE(md->isVisible());
    md->Control(CMDialog::IDC_PAIR)->click();
    QTest::mouseClick(ft, Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    ASSERT_EQ(ft->masks.Count(), 1);
    Messages().Clear();

    // A whole run: the progress shows and the guard holds the run at every
    // check point; many check points, the bar reaching the picture's part.
    bool progressShown = false, alwaysBusy = true;
    int passes = 0, lastBar = 0;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        AtCheckPoints look([&](int n) {
            passes = n;
            alwaysBusy = alwaysBusy && CRunGuard::Instance().Busy();
            if (CPrgrsDialog* d = orvane_test::ShownProgress()) {
                progressShown = true;
                lastBar = std::max(lastBar, d->m_progress->value() * 200 / d->m_progress->maximum());
            }
        });
        QTest::mouseClick(md->Button(CMDialog::IDC_APPLY), Qt::LeftButton);
    }
    QPointer<FtView> earlier = ft->MaskChild();
    ASSERT_NE(earlier, nullptr);
    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(alwaysBusy);
    // Three whole-array steps at least (the arrays, the spectrum, the
    // picture) in bands of 2^20 elements.
    EXPECT_GE(passes, 3 * kSide * kSide / (1 << 20));
    EXPECT_GE(lastBar, 180);
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    // The masked window's picture is its spectrum on the source's scale.
    {
        FtView* m = earlier.data();
        EXPECT_EQ(m->data.displayMax, ft->data.displayMax);
        const std::vector<uint8_t> bytes = m->Picture().ToBmpBytes();
        EXPECT_EQ(WrongPictureBytes(*m, std::string(bytes.begin(), bytes.end())), 0);
    }

    // Again, Cancel clicked once the bar stands at 150 of 200 or beyond.
    const int windows = p.Windows();
    bool clicked = false;
    int barAtClick = -1;
    {
        orvane_test::CancelOnceBarReaches cancel(150);
        QTest::mouseClick(md->Button(CMDialog::IDC_APPLY), Qt::LeftButton);
        clicked = cancel.clicked;
        barAtClick = cancel.barAtClick;
    }
    ASSERT_TRUE(clicked);
    EXPECT_LT(barAtClick, 200);
    EXPECT_EQ(p.Windows(), windows);
    EXPECT_EQ(ft->MaskChild(), earlier.data());
    EXPECT_NE(earlier, nullptr);
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_TRUE(Messages().Texts().empty());
}

// The export of a 4096 x 4096 spectrum after a contrast step draws what the
// step left in a run with its progress: Cancel there writes nothing and
// leaves the parts to draw; the next export writes every pixel with the
// step's values.
TEST(SpectrumExport, AfterAContrastStepDrawsTheRestInARunThatCanBeStopped)
{
    constexpr int kSide = 4096;
    Program p(kSide);
    FtView* ft = p.Transform();
    ASSERT_NE(ft, nullptr);
    ASSERT_TRUE(p.Choose(ft, ID_PROCESS_PSC_B));
    CBDialog* cb = ft->CbDialog();
    QTest::mouseClick(Spin(cb, CBDialog::IDC_SPIN_BRIGHTNESS)->DownButton(), Qt::LeftButton);
    QApplication::processEvents();
    const int left = ft->PartsToRedraw();
    ASSERT_GT(left, 0);
    const std::filesystem::path file = p.run.dir.path() / "spectrum.BMP";
    ft->SetBmpChooser([&](QWidget*, const std::string&) { return file.string(); });
    Messages().Clear();

    bool clicked = false, alwaysBusy = true;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        AtCheckPoints cancel([&](int n) {
            alwaysBusy = alwaysBusy && CRunGuard::Instance().Busy();
            QMessageBox* box = orvane_test::ShownCalcBox();
            if (clicked || n < 4 || !box || !orvane_test::ShownProgress())
                return;
            clicked = true;
            QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
        });
        ASSERT_TRUE(p.Choose(ft, ID_EXPORT_BMP));
    }
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(alwaysBusy);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_GT(ft->PartsToRedraw(), 0);
    EXPECT_LT(ft->PartsToRedraw(), left);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_TRUE(Messages().Texts().empty());

    {
        orvane_test::PumpAtEveryCheckPoint pump;
        ASSERT_TRUE(p.Choose(ft, ID_EXPORT_BMP));
    }
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(WrongPictureBytes(*ft, orvane_test::ReadFileBytes(file)), 0);
    EXPECT_EQ(ft->PartsToRedraw(), 0);
}
