// The "Ronchi" window and its aberration panel, opened for a parameter
// block without the electron-beam simulator.
#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/disk_full.h"
#include "havrel/core/data_paths.h"
#include "havrel/core/file_util.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/spinbuttonctrl.h"
#include "havrel/probe/illumination.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/ronchi_steps.h"
#include "havrel/probe/ui/dlgronchi.h"
#include "havrel/probe/ui/ronchiview.h"
#include "havrel/probe/ui/standaloneronchigram.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "temp_dir.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/core/ui/save_question.h"
#include "data_copy.h"

namespace {

// Builds a parameter block at 200000 V with no phase plate. Cs is given in mm and multiplied by
// 1e7, so 1 mm becomes 1e7 in m_Cs; a 0.990 mm step later reads back as 0.99e7.
ProbeParameters Optics(float csMm, float df, float alpha = 20.0f)
{
    ProbeParameters p;
    p.m_voltage = 200000.0f;
    p.m_Cs = csMm * 1e7f;
    p.m_df = df;
    p.m_alpha = alpha;
    p.m_ppRadius = 0.0;
    return p;
}

// A data folder holding a small speckle specimen of w x h pixels.
struct SmallSpecimenFolder {
    // Fills a w x h bitmap with bytes from a fixed seed, so every run gets the same specimen. It
    // writes the bitmap under the specimen's file name in a fresh temporary folder and points the
    // data directory there. The program must start after this runs to read it.
    SmallSpecimenFolder(int w, int h)
    {
        CDIB d;
        EXPECT_TRUE(d.Create(w, h));
        uint32_t x = 17;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                // The uint32_t arithmetic wraps modulo 2^32. Only the top byte is kept, because
                // the low bits of such a power-of-two linear congruential step repeat with short
                // periods.
                x = x * 1664525u + 1013904223u;
                // Rows start Stride() bytes apart, which may be more than w, so the padding bytes
                // are never written.
                d.GetBits()[r * d.Stride() + c] = static_cast<uint8_t>(x >> 24);
            }
        EXPECT_TRUE(d.Write(dir / kAmorphousFileName));
        SetDataDirectoryOverride(dir.path());
    }
    // Points the data directory back at the shared copy, so later tests do not read this folder.
    // The dir member is destroyed only after this body, so the override is gone before its folder
    // is deleted.
    ~SmallSpecimenFolder() { orvane_test::UseDataCopy(); }
    orvane_test::TempDir dir;
};

// The view's parent is its MDI frame. The cast yields null when the view sits in none, which the
// tests assert before using the result.
QMdiSubWindow* Frame(CRonchiView* w) { return qobject_cast<QMdiSubWindow*>(w->parentWidget()); }

// Gray picture pixels have equal channels, so they can never be under 60 in red and over 200 in
// green. Only the coloured circle counts.
bool IsGreen(QRgb c) { return qRed(c) < 60 && qGreen(c) > 200 && qBlue(c) < 60; }

TEST(RonchiWindow, OpensAt280WithTheRonchigramOfTheShippedSpecimen)
{
    StartedProgram run;
    // The last argument leaves the aberration panel hidden; PanelProgram passes true and finds it
    // visible.
    StandaloneRonchigram* owner = OpenRonchigram(run.View(), Optics(1.0f, -500.0f), false);
    ASSERT_NE(owner, nullptr);
    CRonchiView* w = owner->Window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle().toStdString(), "Ronchi");
    EXPECT_EQ(w->Kind(), WindowKind::Ronchigram);
    ASSERT_NE(Frame(w), nullptr);
    EXPECT_EQ(Frame(w)->geometry().topLeft(), QPoint(280, 280));
    EXPECT_EQ(w->size(), QSize(1024, 1024));
    EXPECT_FALSE(w->Panel().isVisible());
    // The picture is the Ronchigram of the block, sampled at 1/(2048 x 0.23).
    EXPECT_NEAR(owner->Parameters().m_ronchiDk, 0.0021230, 5e-8);
    ProbeParameters p = owner->Parameters();
    CDIB expected;
    ASSERT_TRUE(Calc_Ronchigram(p, owner->Specimen(), expected));
    // Computed independently from the same parameters and specimen, so the bitmaps must match byte
    // for byte.
    EXPECT_EQ(w->m_ronchiDib.ToBmpBytes(), expected.ToBmpBytes());
    // Tracing again reuses the window.
    ASSERT_TRUE(owner->Calc_Ronchigram());
    EXPECT_EQ(owner->Window(), w);
    // Minimised and restored, it keeps its place and size.
    const QRect placed = Frame(w)->geometry();
    Frame(w)->showMinimized();
    EXPECT_TRUE(Frame(w)->isMinimized());
    // Minimised, only the title bar is left, so the frame is far shorter than the 1024 content.
    EXPECT_LT(Frame(w)->height(), 100);
    Frame(w)->showNormal();
    EXPECT_FALSE(Frame(w)->isMinimized());
    EXPECT_EQ(Frame(w)->geometry(), placed);
    EXPECT_EQ(w->size(), QSize(1024, 1024));
    // Closing the window tells the owner; the next trace makes a new one.
    delete Frame(w);
    EXPECT_EQ(owner->Window(), nullptr);
    ASSERT_TRUE(owner->Calc_Ronchigram());
    ASSERT_NE(owner->Window(), nullptr);
    EXPECT_EQ(Frame(owner->Window())->geometry().topLeft(), QPoint(280, 280));
}

TEST(RonchiWindow, ApertureCircleIsGreenAtTheApertureRadius)
{
    StartedProgram run;
    StandaloneRonchigram* owner = OpenRonchigram(run.View(), Optics(1.0f, -500.0f, 20.0f), false);
    ASSERT_NE(owner, nullptr);
    CRonchiView* w = owner->Window();
    const ProbeParameters& p = owner->Parameters();
    // trunc(R 2048 alpha / 1000 / lambda), R = 0.23 A, lambda = 0.025079 A.
    const int r = CRonchiView::ApertureRadius(p.m_ronchiLength, p.m_alpha, p.m_lambda);
    EXPECT_EQ(r, static_cast<int>(0.23 * 2048 * 20 / 1000 / p.m_lambda));
    EXPECT_EQ(r, 375);
    // A zero aperture angle gives radius 0.
    EXPECT_EQ(CRonchiView::ApertureRadius(0.23f, 0.0f, p.m_lambda), 0);

    // grab() renders the widget off screen, so the view need not be shown.
    const QImage shown = w->grab().toImage();
    const int cx = 512, cy = 512;
    // Looks at a 3 x 3 block, so a circle pixel rounded one place either way is still found.
    auto greenNear = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (IsGreen(shown.pixel(x + dx, y + dy)))
                    return true;
        return false;
    };
    EXPECT_TRUE(greenNear(cx + r, cy));
    EXPECT_TRUE(greenNear(cx - r, cy));
    EXPECT_TRUE(greenNear(cx, cy - r));
    // The lowest point lies under the label; the circle is there on both sides of it.
    const int d = static_cast<int>(std::lround(r / std::sqrt(2.0)));
    EXPECT_TRUE(greenNear(cx - d, cy + d));
    EXPECT_TRUE(greenNear(cx + d, cy + d));
    EXPECT_FALSE(greenNear(cx, cy));
    EXPECT_FALSE(greenNear(cx + r / 2, cy));

    // With the circle switched off, every pixel is scanned and none may be green.
    owner->SetApShowInRonchi(0);
    const QImage plain = w->grab().toImage();
    int green = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
            green += IsGreen(plain.pixel(x, y));
    EXPECT_EQ(green, 0);
}

TEST(RonchiWindow, ASmallerWindowShowsThePictureScaledWithItsCircleInPlace)
{
    // The picture fills the window, its proportions kept, centred.
    struct Case {
        int w, h;
        QSize client;
        QRect expected;
    };
    // A 1024 square in 400 x 500 scales by 400 / 1024 to 400 x 400, with (500 - 400) / 2 = 50
    // above. 800 x 400 in 400 x 400 scales by 0.5 to 400 x 200, with 100 above.
    const Case cases[] = {{1024, 1024, QSize(1024, 1024), QRect(0, 0, 1024, 1024)},
                          {1024, 1024, QSize(512, 512), QRect(0, 0, 512, 512)},
                          {1024, 1024, QSize(400, 500), QRect(0, 50, 400, 400)},
                          {800, 400, QSize(400, 400), QRect(0, 100, 400, 200)}};
    for (const Case& c : cases)
        EXPECT_EQ(CRonchiView::PictureRect(c.w, c.h, c.client), c.expected) << c.client.width();

    StartedProgram run;
    StandaloneRonchigram* owner = OpenRonchigram(run.View(), Optics(1.0f, -500.0f, 20.0f), false);
    ASSERT_NE(owner, nullptr);
    CRonchiView* w = owner->Window();
    const ProbeParameters& p = owner->Parameters();
    const int r = CRonchiView::ApertureRadius(p.m_ronchiLength, p.m_alpha, p.m_lambda);
    ASSERT_EQ(r, 375);
    // Half the size: the circle of half the radius about the centre.
    Frame(w)->resize(Frame(w)->size() - QSize(512, 512));
    w->setGeometry(Frame(w)->contentsRect());  // the view is not shown: by hand
    ASSERT_EQ(w->size(), QSize(512, 512));
    const QImage shown = w->grab().toImage();
    auto greenNear = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (IsGreen(shown.pixel(x + dx, y + dy)))
                    return true;
        return false;
    };
    // 375 halved is 187.5, rounded up to 188.
    const int half = (r + 1) / 2;
    EXPECT_TRUE(greenNear(256 + half, 256));
    EXPECT_TRUE(greenNear(256 - half, 256));
    EXPECT_TRUE(greenNear(256, 256 - half));
    // The full-scale radius now lies outside the drawn circle.
    EXPECT_FALSE(greenNear(256 + r, 256));
    EXPECT_FALSE(greenNear(256, 256));
    // The picture is the Ronchigram's, scaled: the same mean grey level away
    // from the circle and its label.
    const CDIB& dib = w->m_ronchiDib;
    const int W = dib.Width(), H = dib.Height();
    const int stride = dib.Stride();
    double source = 0.0, window = 0.0;
    // Bitmap rows are stored bottom first, so the picture's top eighth is the last H / 8 stored
    // rows. On the 1024 picture that is rows 0 to 127, above the circle's top at 512 - 375 = 137.
    for (int y = 0; y < H / 8; ++y)
        for (int x = 0; x < W; ++x)
            source += dib.GetBits()[static_cast<std::size_t>(H - 1 - y) * stride + x];
    // The window's top 64 rows lie above the scaled circle's top at 256 - 188 = 68.
    for (int y = 0; y < 512 / 8; ++y)
        for (int x = 0; x < 512; ++x)
            window += qGray(shown.pixel(x, y));
    source /= (H / 8) * W;
    window /= (512 / 8) * 512;
    // Keeps a black picture from passing the comparison trivially.
    EXPECT_GT(source, 5.0);
    EXPECT_NEAR(window, source, 0.1 * source);
}

TEST(RonchiWindow, ExportWritesExactlyTheRonchigramAsBmp)
{
    // A 60 x 44 specimen gives a 60-pixel-wide Ronchigram, which the read-back width confirms.
    SmallSpecimenFolder folder(60, 44);
    StartedProgram run;
    StandaloneRonchigram* owner = OpenRonchigram(run.View(), Optics(1.0f, -300.0f), false);
    ASSERT_NE(owner, nullptr);
    CRonchiView* w = owner->Window();
    orvane_test::TempDir out;
    const auto path = out / "ronchi.BMP";
    // A longer file is already there. Any of its trailing bytes left after the export would break
    // the exact comparison below.
    orvane_test::WriteFileBytes(path, std::string(20000, 'x'));  // a longer file before
    // The chooser stands in for the save dialog and returns the path to write.
    SetRonchiBmpChooser([&](QWidget*) { return path.string(); });
    EXPECT_TRUE(w->OnCmdMsg(ID_EXPORT_BMP, true));
    const std::vector<uint8_t> bytes = w->m_ronchiDib.ToBmpBytes();
    EXPECT_EQ(orvane_test::ReadFileBytes(path), std::string(bytes.begin(), bytes.end()));
    CDIB back;
    ASSERT_TRUE(back.Read(path));
    EXPECT_EQ(back.Width(), 60);
    EXPECT_EQ(back.ToBmpBytes(), bytes);

    // Cancel writes nothing; an unwritable place is reported.
    SetRonchiBmpChooser([&](QWidget*) { return std::string(); });
    EXPECT_TRUE(w->OnCmdMsg(ID_EXPORT_BMP, true));
    SetRonchiBmpChooser([&](QWidget*) { return (out / "no" / "such" / "dir.BMP").string(); });
    orvane_test::ScopedMessageRecorder recorder;
    w->OnExportBmp256gray();
    // The message holds the path and the system's error text for the failed open.
    EXPECT_EQ(recorder.sink().Texts(), std::vector<std::string>{"Can't open the File....\n" +
                                                                (out / "no" / "such" / "dir.BMP").string() + "\nNo such file or directory"});
    // A full disk: the file could be opened but not written; the old
    // picture stays and the message names it.
    recorder.sink().Clear();
    orvane_test::WriteFileBytes(path, "old picture");
    SetRonchiBmpChooser([&](QWidget*) { return path.string(); });
    orvane_test::WithDiskFull([&] { w->OnExportBmp256gray(); });
    EXPECT_EQ(recorder.sink().Texts(), std::vector<std::string>{std::string(kCantWriteFileMessage) + "\n" +
                                                                path.string() + "\nNo space left on device"});
    EXPECT_EQ(orvane_test::ReadFileBytes(path), "old picture");
    // An empty function puts the default chooser back for later tests.
    SetRonchiBmpChooser({});
}

// Export BMP through the save dialog asks about the file it writes.
TEST(RonchiWindow, ExportAsksAboutTheFileItWrites)
{
    SmallSpecimenFolder folder(60, 44);
    StartedProgram run;
    StandaloneRonchigram* owner = OpenRonchigram(run.View(), Optics(1.0f, -300.0f), false);
    ASSERT_NE(owner, nullptr);
    CRonchiView* w = owner->Window();
    orvane_test::TempDir out;
    // The dialog answers x.jpg, and the file expected to be written is x.jpg.BMP. The question
    // must be about that final name.
    orvane_test::ExpectAskedAboutTheFileWritten(out / "x.jpg", out / "x.jpg.BMP",
                                                [&] { EXPECT_TRUE(w->OnCmdMsg(ID_EXPORT_BMP, true)); });
}

TEST(RonchiWindow, AMissingOrUnreadableSpecimenIsReportedAndOpensNothing)
{
    orvane_test::TempDir empty;
    SetDataDirectoryOverride(empty.path());
    StartedProgram run;
    orvane_test::ScopedMessageRecorder recorder;
    // First the specimen file is missing; then it exists but holds no bitmap. Each failure gives
    // its own message and returns null.
    EXPECT_EQ(OpenRonchigram(run.View(), Optics(1.0f, -500.0f)), nullptr);
    orvane_test::WriteFileBytes(empty / kAmorphousFileName, "not a bitmap at all");
    EXPECT_EQ(OpenRonchigram(run.View(), Optics(1.0f, -500.0f)), nullptr);
    EXPECT_EQ(recorder.sink().Texts(),
              (std::vector<std::string>{"Can't open the File....",
                                        "Amorphous for Ronchi.bmp is not a readable 8-bit BMP image."}));
    // Neither failure leaves a sub-window behind.
    EXPECT_TRUE(run.View().subWindowList().isEmpty());
    // No SmallSpecimenFolder is used here, so the override is undone by hand.
    orvane_test::UseDataCopy();
}

struct PanelProgram {
    PanelProgram() : folder(40, 36)
    {
        // True opens the aberration panel along with the window.
        owner = OpenRonchigram(run.View(), Optics(1.0f, -500.0f), true);
    }
    // Whether the Ronchigram and its window were made (the tests assert it
    // before they use the panel); where not, what the program said.
    ::testing::AssertionResult Made() const
    {
        if (owner && owner->Window())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no Ronchigram window was made; the program said "
                                             << orvane_test::SaidSoFar();
    }
    CDlgRonchi& Panel() { return owner->Window()->Panel(); }
    std::string Text(int id) { return Panel().Field(id)->text().toStdString(); }
    void Click(int id) { Panel().Button(id)->click(); }
    // Declared before run, so the folder and its directory override exist when the program starts,
    // and outlive it.
    SmallSpecimenFolder folder;
    StartedProgram run;
    // Stays null when opening fails; Made() reports that case.
    StandaloneRonchigram* owner = nullptr;
};

TEST(RonchiPanel, UpThenDownReturnsTheFormattedStartForEveryNameAndStep)
{
    PanelProgram prog;
    ASSERT_TRUE(prog.Made());
    CDlgRonchi& panel = prog.Panel();
    ASSERT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.windowTitle().toStdString(), "Ronchi");
    EXPECT_EQ(panel.StaticText(CDlgRonchi::IDC_ABR_NAME)->text().toStdString(), "C5(mm)");
    EXPECT_EQ(prog.Text(CDlgRonchi::IDC_CS), "1.00000");
    EXPECT_EQ(prog.Text(CDlgRonchi::IDC_DF), "-500.00");
    const int sizeButtons[3] = {CDlgRonchi::IDC_STEP_C, CDlgRonchi::IDC_STEP_M, CDlgRonchi::IDC_STEP_F};
    for (int r = 0; r < kRonchiAberrationRowCount; ++r) {
        const RonchiAberrationRow& row = kRonchiAberrationRows[r];
        for (int size = 0; size < 3; ++size) {
            // Formatting the start with the row's own format makes it exactly the text the panel
            // shows.
            const std::string start = StrPrintf(row.format, 1.25);
            prog.owner->SetBeamPanelText(row.beamPanelField, start);
            panel.m_abrName = row.name;
            // The panel reads the named aberration's current value from the beam panel field.
            panel.Load_Parameters();
            ASSERT_EQ(prog.Text(CDlgRonchi::IDC_ABR_VALUE), start);
            // The three buttons select step sizes 0, 1 and 2, which index row.steps.
            panel.Control(sizeButtons[size])->click();
            EXPECT_EQ(panel.m_stepSize, size);
            prog.Click(CDlgRonchi::IDC_ABR_RIGHT);
            const std::string up = prog.owner->BeamPanelText(row.beamPanelField);
            EXPECT_EQ(up, StrPrintf(row.format, 1.25 + row.steps[size])) << row.name;
            EXPECT_EQ(prog.Text(CDlgRonchi::IDC_ABR_VALUE), up);
            prog.Click(CDlgRonchi::IDC_ABR_LEFT);
            // Stepping back must give the formatted start again, with no float drift left in the
            // text.
            EXPECT_EQ(prog.owner->BeamPanelText(row.beamPanelField), start) << row.name << " size " << size;
            EXPECT_EQ(prog.Text(CDlgRonchi::IDC_ABR_VALUE), start) << row.name << " size " << size;
            // Zeroing the field keeps earlier rows from changing the traces of later ones.
            prog.owner->SetBeamPanelText(row.beamPanelField, "0");
        }
    }
}

TEST(RonchiPanel, StepsReachTheParametersAndTheRonchigram)
{
    PanelProgram prog;
    ASSERT_TRUE(prog.Made());
    CDlgRonchi& panel = prog.Panel();
    CRonchiView* w = prog.owner->Window();
    const std::vector<uint8_t> before = w->m_ronchiDib.ToBmpBytes();

    // Two-fold astigmatism, coarse: 100 A into the block and a new picture.
    panel.m_abrName = "A2(A)";
    panel.Load_Parameters();
    panel.Control(CDlgRonchi::IDC_STEP_C)->click();
    prog.Click(CDlgRonchi::IDC_ABR_RIGHT);
    // One coarse step from 0 gives 100 A, written in the row's format.
    EXPECT_EQ(prog.owner->BeamPanelText(1276), "100.000");
    EXPECT_FLOAT_EQ(prog.owner->Parameters().m_A2, 100.0f);
    // One step changes the beam panel texts once.
    EXPECT_EQ(prog.owner->TextsChanged(), 1);
    EXPECT_NE(w->m_ronchiDib.ToBmpBytes(), before);
    prog.Click(CDlgRonchi::IDC_ABR_LEFT);
    EXPECT_FLOAT_EQ(prog.owner->Parameters().m_A2, 0.0f);
    // One step back restores the parameters, so the retrace is identical to the first picture.
    EXPECT_EQ(w->m_ronchiDib.ToBmpBytes(), before);

    // Defocus and Cs, medium.
    panel.Control(CDlgRonchi::IDC_STEP_M)->click();
    prog.Click(CDlgRonchi::IDC_DF_RIGHT);
    // A medium step moves df from -500 by 50, to -450.
    EXPECT_EQ(prog.owner->BeamPanelText(1243), "-450.0");
    EXPECT_FLOAT_EQ(prog.owner->Parameters().m_df, -450.0f);
    prog.Click(CDlgRonchi::IDC_CS_LEFT);
    // A medium step down takes Cs from 1.00 to 0.990 mm.
    EXPECT_EQ(prog.owner->BeamPanelText(1247), "0.990");
    EXPECT_NEAR(prog.owner->Parameters().m_Cs, 0.99e7, 1.0);

    // Shift: a whole picture width changes nothing.
    for (int i = 0; i < 8; ++i)
        prog.Click(CDlgRonchi::IDC_X_RIGHT);
    // Eight clicks of 5 give 40, the specimen folder's width of 40 pixels.
    EXPECT_EQ(prog.owner->Parameters().m_ronchiShiftX, 40);
    EXPECT_EQ(prog.Text(CDlgRonchi::IDC_X), "40");

    // A spin notification with no change does nothing, not even a read.
    panel.Field(CDlgRonchi::IDC_Y)->setText("7");
    // The spin control is found by its object name.
    auto* spinY = panel.findChild<SpinButtonCtrl*>("spin1719");
    ASSERT_NE(spinY, nullptr);
    emit spinY->deltaPos(0);
    // Even with 7 typed in the field, a zero delta leaves m_y at 0, so the field was not read.
    EXPECT_EQ(panel.m_y, 0);
    emit spinY->deltaPos(-1);  // the up arrow: +5 from the typed 7
    // 7 + 5 = 12.
    EXPECT_EQ(prog.owner->Parameters().m_ronchiShiftY, 12);

    // A name without a row changes no aberration but still traces again.
    panel.m_abrName = "T7(dgr)";
    panel.Field(CDlgRonchi::IDC_X)->setText("3");
    prog.Click(CDlgRonchi::IDC_ABR_RIGHT);
    // The retrace still reads the typed X shift of 3.
    EXPECT_EQ(prog.owner->Parameters().m_ronchiShiftX, 3);
    // The field for that name keeps its 0.
    EXPECT_EQ(prog.owner->BeamPanelText(1293), "0");

    // OK applies and the panel stays; CLOSE hides it, the object stays.
    panel.Field(CDlgRonchi::IDC_DF)->setText("-800");
    prog.Click(1);
    EXPECT_FLOAT_EQ(prog.owner->Parameters().m_df, -800.0f);
    EXPECT_TRUE(panel.isVisible());
    prog.Click(2);
    EXPECT_FALSE(panel.isVisible());
}

// With ORVANE_SHOT_DIR set, the window for Cs 1 mm at df 0 and at df -500 A
// (with the panel) is saved there as PNG, to be looked at.
TEST(RonchiWindow, Screenshots)
{
    const char* dir = std::getenv("ORVANE_SHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "ORVANE_SHOT_DIR not set";
    for (float df : {0.0f, -500.0f}) {
        StartedProgram run;
        StandaloneRonchigram* owner = OpenRonchigram(run.View(), Optics(1.0f, df, 20.0f), true);
        ASSERT_NE(owner, nullptr);
        // Names the files after the whole-number defocus: ronchi_df0 and ronchi_df-500.
        const std::string name = StrPrintf("%s/ronchi_df%d", dir, static_cast<int>(df));
        // Grabbing the frame includes its title bar and borders in the picture.
        Frame(owner->Window())->grab().save(QString::fromStdString(name + ".png"));
        owner->Window()->Panel().grab().save(QString::fromStdString(name + "_panel.png"));
    }
}

} // namespace
