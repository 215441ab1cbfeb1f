// The crystal road through the windows: "Cystal  Image Calc" opens the
// structure-factor map, its cluster window, the pattern and the image window
// with its Image Control panel, in that order; the panel's controls drive the
// image; the atom overlay dialog edits the overlay.

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <QWheelEvent>
#include <functional>
#include <gtest/gtest.h>

#include <cstdlib>

#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/imaging/image_display.h"
#include "havrel/imaging/ui/crystal_diffraction_commands.h"
#include "havrel/imaging/ui/ctfdisplay.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/dlgatmov.h"
#include "havrel/imaging/ui/fhklvew.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imaging/ui/imagingservice.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "havrel/core/ui/window_placement.h"
#include "recording_message_sink.h"
#include "tests/imaging/ui/crystal_road_program.h"

using orvane_test::Messages;

namespace {

struct Program : CrystalRoadProgram {
    Program() : CrystalRoadProgram(1600, 1000, 256) {}
    void Shot(const char* name)
    {
        if (const char* dir = std::getenv("ORVANE_SHOT_DIR"))
            run.Frame().grab().save(QString("%1/%2.png").arg(dir, name));
    }
};

void Wheel(QWidget* target, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWheelEvent e(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
}

} // namespace

namespace {

// Where a panel beside the sub-window `frame` goes on the screen.
QPoint PlacedBeside(const QWidget* panel, const QWidget* frame)
{
    return BesideRect(FramedSizeOf(panel), ScreenFrameOf(frame), panel->screen()->availableGeometry()).topLeft();
}

} // namespace

TEST(ImageWindow, CrystalImageCalcOpensTheWindowsInOrder)
{
    Program p;
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE));
    std::vector<WindowKind> kinds;
    for (QMdiSubWindow* sub : p.run.View().subWindowList(QMdiArea::CreationOrder))
        if (auto* w = dynamic_cast<CResultView*>(sub->widget()))
            kinds.push_back(w->Kind());
    const std::vector<WindowKind> expected = {WindowKind::StructureFactor, WindowKind::Cluster, WindowKind::Diffraction,
                                              WindowKind::Image};
    EXPECT_EQ(kinds, expected);
    CImgView* img = p.Image();
    ASSERT_NE(img, nullptr);
    ImageWindowState* s = img->State();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(img->windowTitle().toStdString(), s->title);
    EXPECT_EQ(img->size(), QSize(256, 256));
    // The picture has contrast.
    const CDIB& pic = img->Picture();
    int lo = 255, hi = 0;
    for (int y = 0; y < pic.Height(); ++y)
        for (int x = 0; x < pic.Width(); ++x) {
            const int v = pic.GetBits()[static_cast<std::size_t>(y) * pic.Stride() + x];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    EXPECT_GT(hi - lo, 100);
    // The panel is open beside the window.
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowTitle(), "Image Control");
    // Beside the window where the screen has room (the small offscreen
    // screen has none beside it; the placement on the screens users have is
    // tested in imaging_ui_screen_tests); always whole on the screen.
    const QRect panelFrame(panel->pos(), FramedSizeOf(panel));
    const QRect beside(PlacedBeside(panel, img->parentWidget()), FramedSizeOf(panel));
    if (!beside.intersects(ScreenFrameOf(img->parentWidget()))) {
        EXPECT_EQ(panel->pos(), beside.topLeft());
    }
    EXPECT_TRUE(panel->screen()->availableGeometry().contains(panelFrame));
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(ImageWindow, AnEntryOutOfItsRangeAppliesNothing)
{
    Program p;
    p.app.tem.defocus = -500.0;
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE));
    CImgView* img = p.Image();
    ASSERT_NE(img, nullptr);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    const float mag = panel->m_fields.m_mag;
    // A new defocus and a magnification of 0 (0.1 to 1000), then Enter.
    panel->Field(1016)->setText("-320");
    QLineEdit* magField = panel->Field(EditIdOfField(kFieldMag));
    ASSERT_NE(magField, nullptr);
    magField->setText("0");
    Messages().Clear();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(panel->Field(1016), &enter);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Enter a number between 0.1 and 1000."});
    EXPECT_EQ(panel->m_fields.m_mag, mag);
    EXPECT_EQ(img->State()->optics.tem.defocus, -500.0);
    EXPECT_NE(img->windowTitle().toStdString().find(" df=-500 "), std::string::npos);
    // Put right, Enter applies both.
    magField->setText(QString::number(static_cast<double>(mag)));
    Messages().Clear();
    QApplication::sendEvent(panel->Field(1016), &enter);
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(img->State()->optics.tem.defocus, -320.0);
}

// The defocus in the window's title reads as the Image Control panel's
// field shows it, whatever is typed: 0.001 is "df=0.001", never "1.e-03".
TEST(ImageWindow, TheTitleShowsTheDefocusAsThePanelFieldDoes)
{
    Program p;
    p.app.tem.defocus = 0.001;
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE));
    CImgView* img = p.Image();
    ASSERT_NE(img, nullptr);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    QLineEdit* df = panel->Field(1016);
    ASSERT_NE(df, nullptr);
    const auto titleDefocus = [&] {
        const std::string title = img->windowTitle().toStdString();
        const std::size_t at = title.find(" df=");
        if (at == std::string::npos)
            return std::string("(none)");
        return title.substr(at + 4, title.find(' ', at + 4) - at - 4);
    };
    EXPECT_EQ(titleDefocus(), "0.001");
    EXPECT_EQ(df->text().toStdString(), "0.001");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // 12345.678 needs eight digits: six ("12345.7") would change it.
    for (const char* typed : {"0.001", "1e-5", "1.9525", "-612.35", "12345.678", "-500", "0.00012", "-0.05"}) {
        df->setText(typed);
        QApplication::sendEvent(df, &enter);
        EXPECT_EQ(titleDefocus(), df->text().toStdString()) << typed;
        // Applied again from what the field shows, the value stays.
        const double applied = img->State()->optics.tem.defocus;
        QApplication::sendEvent(df, &enter);
        EXPECT_EQ(img->State()->optics.tem.defocus, applied) << typed;
    }
    EXPECT_EQ(titleDefocus(), "-0.05");
    df->setText("12345.678");
    QApplication::sendEvent(df, &enter);
    EXPECT_EQ(titleDefocus(), "12345.678");
    EXPECT_EQ(df->text().toStdString(), "12345.678");
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(ImageWindow, PanelControlsDriveTheImage)
{
    Program p;
    p.app.tem.defocus = -500.0;
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE));
    CImgView* img = p.Image();
    ASSERT_NE(img, nullptr);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_NE(img->windowTitle().toStdString().find(" df=-500 "), std::string::npos);

    // Typing a defocus and Enter: the window's title follows.
    QLineEdit* df = panel->Field(1016);
    ASSERT_NE(df, nullptr);
    df->setText("-320");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(df, &enter);
    EXPECT_NE(img->windowTitle().toStdString().find(" df=-320 "), std::string::npos);
    EXPECT_EQ(img->State()->optics.tem.defocus, -320.0);
    // A defocus with decimals shows as typed, not with the digits of its
    // single-precision widening ("-600.95001").
    df->setText("-600.95");
    QApplication::sendEvent(df, &enter);
    EXPECT_NE(img->windowTitle().toStdString().find(" df=-600.95 "), std::string::npos) << img->windowTitle().toStdString();
    df->setText("-320");
    QApplication::sendEvent(df, &enter);

    // The wheel edits the field that had the focus last.
    panel->activateWindow();
    panel->Field(1015)->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->m_fields.m_focusField, kFieldCc);
    // The wheel on the defocus with Shift: Cs follows the Scherzer rule.
    df->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->m_fields.m_focusField, kFieldDf);
    Wheel(panel, 120, Qt::ShiftModifier);
    EXPECT_FLOAT_EQ(panel->m_fields.m_df, -319.0f);
    const double lambda = img->State()->optics.tem.wavelength;
    EXPECT_NEAR(panel->m_fields.m_Cs, 3.0 * 319.0 * 319.0 * 1e-7 / (4.0 * lambda), 1e-3);
    EXPECT_FLOAT_EQ(panel->Field(1014)->text().toFloat(), panel->m_fields.m_Cs);

    // The dose field takes the focus but not the wheel: the defocus still moves.
    panel->Toggle_Other_Aberrations();
    QCoreApplication::processEvents();
    panel->Field(1651)->setFocus();
    QCoreApplication::processEvents();
    Wheel(panel, 120);
    EXPECT_TRUE(panel->Field(1651)->hasFocus());
    EXPECT_FLOAT_EQ(panel->m_fields.m_df, -318.0f);
    EXPECT_EQ(panel->m_fields.m_dose, 20.0f);
    panel->Toggle_Other_Aberrations();
    QCoreApplication::processEvents();

    // "Show other aberrations" opens the right half.
    const int narrow = panel->width();
    panel->Toggle_Other_Aberrations();
    QCoreApplication::processEvents();
    EXPECT_GT(panel->width(), narrow + 100);
    EXPECT_EQ(panel->Button(1331)->text(), "Hide other aberrations");

    // Overlay on, then the atom dialog changes the first species' colour.
    panel->Control(1196)->click();
    EXPECT_TRUE(img->OverlayOn());
    panel->Button(1118)->click();
    ASSERT_NE(panel->m_atomDlg, nullptr);
    ASSERT_TRUE(panel->m_atomDlg->isVisible());
    EXPECT_EQ(panel->m_atomDlg->windowTitle(), "Atm ");
    ASSERT_EQ(panel->m_atomDlg->List()->count(), img->overlay.speciesCount);
    EXPECT_EQ(panel->m_atomDlg->List()->item(0)->text(), "  Si");
    ASSERT_EQ(panel->m_atomDlg->Colours()->count(), 20);
    EXPECT_EQ(panel->m_atomDlg->Colours()->itemText(9), "Ligth Gray");
    panel->m_atomDlg->Colours()->setCurrentIndex(3);
    EXPECT_EQ(img->overlay.speciesColour[0], 3);
    panel->m_atomDlg->Field(1075)->setText("9");
    panel->m_atomDlg->OnOK();
    EXPECT_EQ(img->overlay.speciesRadius[0], 9);
    panel->m_atomDlg->Field(1075)->setText("31");  // refused: the radius stays
    panel->m_atomDlg->OnOK();
    EXPECT_EQ(img->overlay.speciesRadius[0], 9);
    Messages().Clear();

    // FT/IFT opens the transform window.
    p.app.ActivateView(img);
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_PROCESS_FT_IFT));
    ASSERT_NE(img->FtWindow(), nullptr);
    EXPECT_EQ(img->FtWindow()->windowTitle(), img->windowTitle() + "+FT");

    // Thickness stepping: "<" goes one stored slice down.
    CDiffView* diff = img->DiffView();
    ASSERT_NE(diff, nullptr);
    const int index = diff->record.sliceIndex;
    panel->Button(1215)->click();
    EXPECT_EQ(diff->record.sliceIndex, index - 1);
    // The panel shows the thickness as the title does.
    const std::string shown = panel->StaticText(1571)->text().toStdString();
    EXPECT_EQ(shown, ThicknessText((index - 1) * diff->record.sliceThickness));
    EXPECT_NE(img->windowTitle().toStdString().find(" T= " + shown + " "), std::string::npos)
        << img->windowTitle().toStdString();
    p.Shot("image_window");
    if (const char* dir = std::getenv("ORVANE_SHOT_DIR")) {
        panel->grab().save(QString("%1/image_panel.png").arg(dir));
        panel->m_atomDlg->grab().save(QString("%1/atom_dialog.png").arg(dir));
    }

    // The Mag spin draws the image again at the new magnification only.
    const std::vector<float> intensity = img->State()->waveRe;
    const double magBefore = img->State()->mag;
    panel->OnSpin(kFieldMag, -1);
    EXPECT_EQ(img->State()->mag, magBefore + 1.0);
    EXPECT_EQ(p.app.imageMag, magBefore + 1.0);
    EXPECT_EQ(img->State()->waveRe, intensity);

    // Moving the image windows along with the pattern: the panel follows,
    // beside the image (to its right, within a step of the 8-pixel grid, and
    // no higher than the image's top), clear of the Menus panel.
    diff->Move_Image_Windows(300, 200);
    QWidget* frame = img->parentWidget();
    EXPECT_EQ(frame->pos(), QPoint(310, 200));
    const QRect image = ScreenFrameOf(frame), follows = ScreenFrameOf(panel);
    EXPECT_LE(std::abs(follows.left() - PlacedBeside(panel, frame).x()), 8) << follows.x() << "," << follows.y();
    EXPECT_GE(follows.top(), image.top());
    EXPECT_FALSE(follows.intersects(image));
    ASSERT_NE(p.run.View().menuPanel, nullptr);
    EXPECT_FALSE(follows.intersects(ScreenFrameOf(p.run.View().menuPanel.data())));

    // Closing the image window frees its slot; the transform window stays.
    QPointer<FtView> ft = img->FtWindow();
    delete img->parentWidget();
    EXPECT_FALSE(diff->imaging.imageSlots.IsOpen(0));
    EXPECT_TRUE(ft);
}

// A TCC image with an aperture past the grid's limit: the panel shows the
// aperture that was set, an aperture typed into it stays as typed, and its
// apply leaves the application's aperture as the user set it. The image
// takes the beams of the |Wave|2 road.
TEST(ImageWindow, TheTccImageKeepsTheAperture)
{
    Program p;
    p.app.imagingMode = 0;  // TCC
    p.app.tem.objAperture = 2.0;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    QLineEdit* aperture = panel->Field(1488);
    ASSERT_NE(aperture, nullptr);
    EXPECT_EQ(aperture->text(), "2");
    EXPECT_EQ(img->State()->optics.tem.objAperture, 2.0);
    EXPECT_EQ(p.app.tem.objAperture, 2.0);
    const ImageBeams tccBeams = img->State()->beams;
    ASSERT_GT(tccBeams.count, 1);

    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    aperture->setText("0.635");
    QApplication::sendEvent(aperture, &enter);
    EXPECT_EQ(aperture->text(), "0.635");
    EXPECT_EQ(p.app.tem.objAperture, static_cast<double>(0.635f));
    EXPECT_EQ(img->State()->optics.tem.objAperture, static_cast<double>(0.635f));
    EXPECT_LT(img->State()->beams.count, tccBeams.count);

    aperture->setText("2");
    QApplication::sendEvent(aperture, &enter);
    EXPECT_EQ(aperture->text(), "2");
    EXPECT_EQ(p.app.tem.objAperture, 2.0);
    EXPECT_EQ(img->State()->beams.h, tccBeams.h);
    EXPECT_EQ(img->State()->beams.k, tccBeams.k);

    // The same road on |Wave|2: the same beams.
    p.app.imagingMode = 1;
    CImgView* diffImage = nullptr;
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE));
    for (QMdiSubWindow* sub : p.run.View().subWindowList(QMdiArea::CreationOrder))
        if (auto* w = dynamic_cast<CImgView*>(sub->widget()))
            diffImage = w;
    ASSERT_NE(diffImage, nullptr);
    ASSERT_NE(diffImage, img);
    EXPECT_EQ(diffImage->State()->beams.h, tccBeams.h);
    EXPECT_EQ(diffImage->State()->beams.k, tccBeams.k);
    EXPECT_EQ(p.app.tem.objAperture, 2.0);
}

// An apply in the Image Control panel refreshes the transform window: it
// carries the image's new caption and becomes the active view, in front of
// its image.
TEST(ImageWindow, TheRefreshedTransformBecomesTheActiveView)
{
    Program p;
    p.app.tem.defocus = 0.0;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_PROCESS_FT_IFT));
    QPointer<FtView> ft = img->FtWindow();
    ASSERT_TRUE(ft);
    EXPECT_NE(ft->windowTitle().toStdString().find(" df=0 "), std::string::npos);
    // The image in front again and active, as after a click on it.
    p.app.ActivateView(img);
    ASSERT_EQ(p.run.View().subWindowList(QMdiArea::StackingOrder).last(), img->parentWidget());

    // A new defocus typed into the panel, Enter.
    panel->activateWindow();
    QLineEdit* df = panel->Field(1016);
    ASSERT_NE(df, nullptr);
    df->setFocus();
    df->setText("-250");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(df, &enter);
    ASSERT_NE(img->windowTitle().toStdString().find(" df=-250 "), std::string::npos);
    ASSERT_EQ(img->FtWindow(), ft.data());
    EXPECT_EQ(ft->windowTitle(), img->windowTitle() + "+FT");
    EXPECT_EQ(p.run.Active(), ft.data());
    EXPECT_EQ(p.run.View().subWindowList(QMdiArea::StackingOrder).last(), ft->parentWidget());
    EXPECT_EQ(p.run.View().activeSubWindow(), ft->parentWidget());
}

// "Show CTF" from an image window whose Image Control panel stands where
// the CTF window would open: the CTF window opens where the panel leaves it
// whole, its caption and close box in sight.
TEST(ImageWindow, TheCtfWindowOpensClearOfTheImageControlPanel)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible());
    CHavrelView& v = p.run.View();
    // The panel over the place the CTF window opens at.
    panel->move(v.viewport()->mapToGlobal(QPoint(300, 0)));
    QCoreApplication::processEvents();
    ASSERT_TRUE(panel->frameGeometry().intersects(QRect(v.viewport()->mapToGlobal(QPoint(10, 10)), QSize(600, 400))));
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_SHOW_CTF));
    auto* ctf = dynamic_cast<CCtfDisplay*>(v.GetCtfDisplay());
    ASSERT_NE(ctf, nullptr);
    ASSERT_NE(ctf->WindowFrame(), nullptr);
    const QWidget* frame = ctf->WindowFrame();
    const QRect shown(v.viewport()->mapToGlobal(frame->pos()), frame->size());
    EXPECT_EQ(frame->size(), QSize(600, 400));
    EXPECT_FALSE(shown.intersects(panel->frameGeometry()));
    EXPECT_TRUE(v.viewport()->rect().contains(frame->geometry()));
}

// "Show CTF" with an image window's Image Control panel where the CTF
// control panel would stand beside the CTF window: the control panel covers
// neither the CTF window nor the Image Control panel's caption.
TEST(ImageWindow, TheCtfControlPanelLeavesTheImageControlCaptionInSight)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    CHavrelView& v = p.run.View();
    // Right of the place the CTF window opens at, a little lower.
    panel->move(v.viewport()->mapToGlobal(QPoint(700, 100)));
    QCoreApplication::processEvents();
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_SHOW_CTF));
    auto* ctf = dynamic_cast<CCtfDisplay*>(v.GetCtfDisplay());
    ASSERT_NE(ctf, nullptr);
    ASSERT_NE(ctf->WindowFrame(), nullptr);
    const QWidget* frame = ctf->WindowFrame();
    const QRect shown(v.viewport()->mapToGlobal(frame->pos()), frame->size());
    ASSERT_FALSE(shown.intersects(panel->frameGeometry()));
    QWidget* control = ctf->Panel();
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isVisible());
    const QRect controlAt(control->pos(), FramedSizeOf(control));
    const QRect caption(panel->frameGeometry().topLeft(), QSize(panel->frameGeometry().width(), 24));
    EXPECT_FALSE(controlAt.intersects(caption)) << controlAt.x() << "," << controlAt.y();
    EXPECT_FALSE(controlAt.intersects(shown)) << controlAt.x() << "," << controlAt.y();
    EXPECT_TRUE(v.viewport()->rect().contains(QRect(v.viewport()->mapFromGlobal(controlAt.topLeft()), controlAt.size())));
}

// "Image" of a minimised pattern window opens the image whole inside the
// main view, not at the minimised frame's place along its bottom edge.
TEST(ImageWindow, AnImageOfAMinimisedPatternOpensInsideTheView)
{
    Program p;
    CImgView* first = p.Road();
    ASSERT_NE(first, nullptr);
    CDiffView* diff = first->DiffView();
    ASSERT_NE(diff, nullptr);
    auto* frame = qobject_cast<QMdiSubWindow*>(diff->parentWidget());
    ASSERT_NE(frame, nullptr);
    frame->showMinimized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(frame->isMinimized());
    const int before = diff->imaging.imageSlots.OpenCount();
    p.app.ActivateView(diff);
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_IMAGE));
    ASSERT_EQ(diff->imaging.imageSlots.OpenCount(), before + 1);
    const QRect view = p.run.View().viewport()->rect();
    for (int i = 0; i < ImageWindowSlots::kSlots; ++i)
        if (CImgView* w = diff->ImageView(i)) {
            EXPECT_TRUE(view.contains(w->parentWidget()->geometry())) << i;
        }
}

// The whole road on the screen: main view, map, cluster window, pattern, the
// image with its atom overlay, the panel (half width, as it opens) and the
// overlay dialog; taken only when ORVANE_SHOT_DIR names a folder.
TEST(ImageWindow, Screenshots)
{
    const char* dir = std::getenv("ORVANE_SHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "ORVANE_SHOT_DIR not set";
    Program p;
    p.app.imageWindowSize = 400;
    p.app.tem.defocus = -500.0;
    p.app.tem.cs = 1.2e7;
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE));
    CImgView* img = p.Image();
    ASSERT_NE(img, nullptr);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    panel->Control(1196)->click();
    panel->Button(1118)->click();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(QString("%1/road_screen.png").arg(dir));
    img->grab().save(QString("%1/image_overlay.png").arg(dir));
    panel->Toggle_Other_Aberrations();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(QString("%1/road_screen_wide.png").arg(dir));
}

// The atom overlay dialog goes with its Image Control panel: Escape or
// "Close " on the panel closes it too, so that none stays open behind the
// main window with nothing to bring it back; "Edit Atoms" opens it again.
TEST(ImageWindow, TheAtomDialogClosesWithItsPanel)
{
    Program p;
    p.run.Frame().show();
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE));
    CImgView* img = p.Image();
    ASSERT_NE(img, nullptr);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    struct Way {
        const char* what;
        std::function<void()> close;
    };
    const Way ways[] = {
        {"Escape", [&] {
             panel->activateWindow();
             QTest::keyClick(panel, Qt::Key_Escape);
         }},
        {"Close", [&] { QTest::mouseClick(panel->Button(2 /* Close */), Qt::LeftButton); }},
    };
    for (const Way& w : ways) {
        panel->show();
        QTest::mouseClick(panel->Button(1118), Qt::LeftButton);  // "Edit Atoms"
        ASSERT_NE(panel->m_atomDlg, nullptr) << w.what;
        ASSERT_TRUE(panel->m_atomDlg->isVisible()) << w.what;
        w.close();
        QCoreApplication::processEvents();
        EXPECT_FALSE(panel->isVisible()) << w.what;
        EXPECT_FALSE(panel->m_atomDlg->isVisible()) << w.what;
        EXPECT_TRUE(panel->m_atomDlg->isHidden()) << w.what;
        ASSERT_NE(panel->m_atomDlg->windowHandle(), nullptr) << w.what;
        EXPECT_FALSE(panel->m_atomDlg->windowHandle()->isVisible()) << w.what;
    }
    // Opened again from the panel, it shows.
    panel->show();
    QTest::mouseClick(panel->Button(1118), Qt::LeftButton);
    EXPECT_TRUE(panel->m_atomDlg->isVisible());
}

namespace {

// Where each window of its own of the kind watched is as it shows: the
// place it opens at on the screen, before any later move.
template <class Kind>
struct PlaceAtShowing : QObject {
    std::vector<std::pair<QPointer<QWidget>, QPoint>> shown;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* w = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && w && w->isWindow() && dynamic_cast<Kind*>(w))
            shown.emplace_back(w, w->pos());
        return false;
    }
};

} // namespace

// The Image Control panel and its atom dialog open where they are placed:
// shown first and moved after, a window manager would open them where it
// puts a dialog of its own accord, and a busy one may leave them there.
TEST(ImageWindow, ThePanelAndItsAtomDialogOpenWhereTheyArePlaced)
{
    Program p;
    p.run.Frame().show();
    PlaceAtShowing<CDialogCnt> panels;
    PlaceAtShowing<CDlgAtmOv> atomDialogs;
    qApp->installEventFilter(&panels);
    qApp->installEventFilter(&atomDialogs);
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE));
    CImgView* img = p.Image();
    ASSERT_NE(img, nullptr);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    QTest::mouseClick(panel->Button(1118), Qt::LeftButton); // "Edit Atoms"
    ASSERT_NE(panel->m_atomDlg, nullptr);
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&panels);
    qApp->removeEventFilter(&atomDialogs);
    ASSERT_EQ(panels.shown.size(), 1u);
    ASSERT_EQ(atomDialogs.shown.size(), 1u);
    EXPECT_EQ(panels.shown[0].first.data(), panel);
    EXPECT_EQ(panels.shown[0].second, panel->pos());
    EXPECT_EQ(atomDialogs.shown[0].first.data(), panel->m_atomDlg);
    EXPECT_EQ(atomDialogs.shown[0].second, panel->m_atomDlg->pos());
}
