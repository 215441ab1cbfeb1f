// The "Over sampling Demo" dialog of an imported-image window and the "CT"
// reconstruction dialog, driven through their buttons.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QMenu>
#include <QContextMenuEvent>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "havrel/core/dib.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/imageproc/ui/dialogovsdemo.h"
#include "havrel/imageproc/ui/dlgctv.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imageproc/ui/impview.h"
#include "recording_message_sink.h"
#include "rod_projections.h"
#include "run_check_points.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/core/ui/save_question.h"

using orvane_test::Messages;

namespace {

void Shot(QWidget* w, const char* name)
{
    if (const char* dir = std::getenv("ORVANE_SHOT_DIR")) {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        w->grab().save(QString("%1/%2.png").arg(dir, name));
    }
}

struct Program {
    Program()
    {
        run.Frame().resize(1400, 900);
        run.Frame().show();
    }
    // A 64 x 64 picture: an asymmetric bright L on a dark ground.
    CImpView* OpenPicture()
    {
        std::vector<uint8_t> px(64 * 64, 10);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if ((x >= 8 && x < 20 && y >= 6 && y < 50) || (y >= 6 && y < 16 && x >= 8 && x < 44))
                    px[static_cast<std::size_t>(y * 64 + x)] = static_cast<uint8_t>(120 + 2 * x);
        const int slot = OpenImageWindowFromData(run.View(), px.data(), "L", 64, 64);
        return dynamic_cast<CImpView*>(run.View().importWindows.At(slot));
    }
    StartedProgram run;
};

std::string Text(CDialog_OVS_demo* d, int id)
{
    return d->Field(id)->text().toStdString();
}

void SetField(CDialog_OVS_demo* d, int id, const char* text)
{
    d->Field(id)->setText(text);
}

QWidget* Frame(QWidget* w)
{
    return w->parentWidget() ? w->parentWidget() : w;
}

} // namespace

TEST(OversamplingDemoDialog, OpensFromThePicturesContextMenu)
{
    Program p;
    CImpView* imp = p.OpenPicture();
    ASSERT_NE(imp, nullptr);
    bool chosen = false;
    QTimer::singleShot(0, [&chosen] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* a : menu->actions())
            if (a->menu() && a->text() == "Process")
                for (QAction* b : a->menu()->actions())
                    if (b->text() == "Over sampling Demo") {
                        chosen = true;
                        b->trigger();
                    }
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(30, 30), imp->mapToGlobal(QPoint(30, 30)));
    QCoreApplication::sendEvent(imp, &event);
    ASSERT_TRUE(chosen);
    ASSERT_TRUE(imp->OversamplingDemo()->isVisible());
    EXPECT_NE(imp->OversamplingDemo()->ModulusWindow(), nullptr);
}

// Many iterations show their progress and Cancel in the abort box stops
// them after a whole iteration: the count says how many were made.
TEST(OversamplingDemoDialog, CancelInTheBoxStopsTheIterationsAfterAWholeOne)
{
    Program p;
    CImpView* imp = p.OpenPicture();
    ASSERT_NE(imp, nullptr);
    imp->Open_Oversampling_Demo();
    CDialog_OVS_demo* d = imp->OversamplingDemo();
    ASSERT_NE(d, nullptr);
    d->SetSeed(7);
    p.run.app.abortMode = 2;
    SetField(d, CDialog_OVS_demo::IDC_ITERATIONS, "100000");
    orvane_test::PumpAtEveryCheckPoint pump;
    bool clicked = false, progressShown = false;
    orvane_test::AtCheckPoints cancel([&](int n) {
        progressShown = progressShown || orvane_test::ShownProgress() != nullptr;
        QMessageBox* box = orvane_test::ShownCalcBox();
        if (n < 4 || clicked || !box)
            return;
        clicked = true;
        QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    });
    QTest::mouseClick(d->Button(CDialog_OVS_demo::IDC_PROCESS), Qt::LeftButton);
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(progressShown);
    const int made = std::atoi(Text(d, CDialog_OVS_demo::IDC_COUNT).c_str());
    EXPECT_GE(made, 1);
    EXPECT_LT(made, 100);
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
}

TEST(OversamplingDemoDialog, OpensThreeWindowsAndCountsIterationsAcrossPresses)
{
    Program p;
    CImpView* imp = p.OpenPicture();
    ASSERT_NE(imp, nullptr);
    imp->Open_Oversampling_Demo();
    CDialog_OVS_demo* d = imp->OversamplingDemo();
    ASSERT_TRUE(d->isVisible());
    EXPECT_EQ(d->windowTitle(), "Over sampling Demo");
    d->SetSeed(7);
    FtView* mod = d->ModulusWindow();
    FtView* est = d->EstimateWindow();
    FtView* sup = d->SupportWindow();
    ASSERT_TRUE(mod && est && sup);
    EXPECT_EQ(mod->windowTitle(), "Modulus");
    EXPECT_EQ(est->windowTitle(), "Image");
    EXPECT_EQ(sup->windowTitle(), "Mask");
    // They open beside the picture, each a caption below the one before,
    // the first a caption below the picture's own (10 pixels would cover it).
    std::vector<int> steps;
    for (FtView* w : {mod, est, sup}) {
        EXPECT_EQ(w->size(), QSize(128, 128));
        const QPoint d = Frame(w)->pos() - Frame(imp)->pos();
        EXPECT_EQ(d.x(), d.y());
        steps.push_back(d.x());
        EXPECT_EQ(w->Source(), imp);
    }
    std::sort(steps.begin(), steps.end());
    EXPECT_EQ(steps, (std::vector<int>{34, 58, 82}));
    EXPECT_EQ(mod->data.displayOffset, 100);
    EXPECT_EQ(mod->data.displayGain, 1.2);
    EXPECT_EQ(Text(d, CDialog_OVS_demo::IDC_WIDTH_X), "64");
    EXPECT_EQ(Text(d, CDialog_OVS_demo::IDC_WIDTH_Y), "64");
    // The placed picture and the support, before any iteration.
    EXPECT_EQ(est->data.re[static_cast<std::size_t>((32 + 6) * 128 + 32 + 8)], 120 + 2 * 8);
    EXPECT_EQ(sup->data.re[0], 0.3);
    EXPECT_EQ(sup->data.re[static_cast<std::size_t>(32 * 128 + 32)], 1.0);
    // A second opening does nothing.
    imp->Open_Oversampling_Demo();
    EXPECT_EQ(d->ModulusWindow(), mod);

    d->Button(CDialog_OVS_demo::IDC_PROCESS)->click();
    EXPECT_EQ(Text(d, CDialog_OVS_demo::IDC_COUNT), "5");
    const std::string real = d->StaticText(CDialog_OVS_demo::IDC_REAL_TEXT)->text().toStdString();
    EXPECT_NE(real.find('.'), std::string::npos);
    EXPECT_EQ(real.size() - real.find('.') - 1, 4u);  // "%.4lf"
    d->Button(CDialog_OVS_demo::IDC_PROCESS)->click();
    EXPECT_EQ(Text(d, CDialog_OVS_demo::IDC_COUNT), "10");
    Shot(p.run.Frame().centralWidget(), "ovs_windows");
    Shot(mod, "ovs_modulus");
    Shot(est, "ovs_estimate");
    Shot(sup, "ovs_support");
    Shot(d, "ovs_dialog");

    // Only the outer constant: the support is made again, the count goes on.
    SetField(d, CDialog_OVS_demo::IDC_OUTER, "0.5");
    d->Button(CDialog_OVS_demo::IDC_PROCESS)->click();
    EXPECT_EQ(Text(d, CDialog_OVS_demo::IDC_COUNT), "15");
    EXPECT_EQ(sup->data.re[0], 0.5);
    // The 3rd order or the start mode: a fresh start.
    SetField(d, CDialog_OVS_demo::IDC_THIRD_ORDER, "2");
    d->Button(CDialog_OVS_demo::IDC_PROCESS)->click();
    EXPECT_EQ(Text(d, CDialog_OVS_demo::IDC_COUNT), "5");
    d->Control(CDialog_OVS_demo::IDC_REAL_SYMMETRY)->click();
    d->Button(CDialog_OVS_demo::IDC_PROCESS)->click();
    EXPECT_EQ(Text(d, CDialog_OVS_demo::IDC_COUNT), "5");
    // Widths beyond the picture are lowered to it.
    SetField(d, CDialog_OVS_demo::IDC_WIDTH_X, "100");
    SetField(d, CDialog_OVS_demo::IDC_WIDTH_Y, "70");
    d->Button(CDialog_OVS_demo::IDC_PROCESS)->click();
    EXPECT_EQ(Text(d, CDialog_OVS_demo::IDC_WIDTH_X), "64");
    EXPECT_EQ(Text(d, CDialog_OVS_demo::IDC_WIDTH_Y), "64");
    // "Rel Pk sub": the real mean stays at 0.
    d->Control(CDialog_OVS_demo::IDC_REL_PK)->click();
    d->Button(CDialog_OVS_demo::IDC_PROCESS)->click();
    EXPECT_NEAR(std::atof(d->StaticText(CDialog_OVS_demo::IDC_REAL_TEXT)->text().toStdString().c_str()), 0.0,
                1e-4);
    // "Restart" begins again from the picture.
    d->Button(CDialog_OVS_demo::IDC_RESTART)->click();
    EXPECT_EQ(Text(d, CDialog_OVS_demo::IDC_COUNT), "5");
    // A window closed by hand is made again by the next press, from count 0.
    delete Frame(d->EstimateWindow());
    d->Button(CDialog_OVS_demo::IDC_PROCESS)->click();
    ASSERT_NE(d->EstimateWindow(), nullptr);
    EXPECT_EQ(Text(d, CDialog_OVS_demo::IDC_COUNT), "5");

    QPointer<FtView> m = d->ModulusWindow();
    d->Button(CDialog_OVS_demo::IDC_QUIT)->click();
    EXPECT_FALSE(m);
    EXPECT_EQ(d->ModulusWindow(), nullptr);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->m_count, 0);
    EXPECT_TRUE(Messages().Texts().empty());
}

namespace {

// The CT dialog of the main view, shown over the frame, on the rod
// projections written into the program's data folder.
CDlg_CT_V* OpenCtOnRods(Program& p)
{
    auto* dlg = new CDlg_CT_V(&p.run.Frame());
    dlg->m_mainView = &p.run.View();
    orvane_test::WriteRodProjections(p.run.dir.path(), 100, 412);
    dlg->m_dataFolder = p.run.dir.path();
    dlg->show();
    return dlg;
}

} // namespace

TEST(CtDialog, ReconstructsASliceShowsProjectionsAndMeasures)
{
    Program p;
    CDlg_CT_V* dlg = OpenCtOnRods(p);
    QPointer<CDlg_CT_V> alive = dlg;
    EXPECT_EQ(dlg->windowTitle(), "CT");
    EXPECT_TRUE(dlg->Control(CDlg_CT_V::IDC_DATA_TEM)->isChecked());
    EXPECT_EQ(dlg->Field(CDlg_CT_V::IDC_Z_POS)->text(), "256");
    EXPECT_FALSE(dlg->Control(CDlg_CT_V::IDC_CCW)->isEnabled());

    dlg->Control(CDlg_CT_V::IDC_GET_2D)->click();
    EXPECT_EQ(dlg->m_shownDib, &dlg->m_sliceDib);
    EXPECT_EQ(dlg->m_angle, 359);
    // Both rods stand out of the ground (the short row filter leaves a halo).
    const auto at = [&](int x, int y) { return dlg->m_slice[static_cast<std::size_t>((256 + y) * 512 + 256 + x)]; };
    EXPECT_GT(at(-60, 40), 5.0f * std::fabs(at(0, -150)));
    EXPECT_GT(at(90, -70), 5.0f * std::fabs(at(0, -150)));
    // Bitmap row y is slice row y, on the linear grey scale.
    const auto [lo, hi] = std::minmax_element(dlg->m_slice.begin(), dlg->m_slice.end());
    const int grey = static_cast<int>(255.0f / (*hi - *lo) * (at(-60, 40) - *lo));
    EXPECT_EQ(dlg->m_sliceDib.GetBits()[(256 + 40) * dlg->m_sliceDib.Stride() + 256 - 60], grey);
    Shot(dlg, "ct_slice");

    // The projection with the z line and the 3-D range; two points measured.
    dlg->Control(CDlg_CT_V::IDC_PRJ_DATA)->click();
    EXPECT_EQ(dlg->m_shownDib, &dlg->m_prjDib);
    EXPECT_EQ(dlg->m_prjShown, 1);
    dlg->Control(CDlg_CT_V::IDC_P1)->click();
    EXPECT_EQ(dlg->Control(CDlg_CT_V::IDC_P1)->text(), "?");
    const int cx = dlg->Picture()->width() / 2, cy = dlg->Picture()->height() / 2;
    dlg->ClickAt(cx - 60, cy + 40);
    EXPECT_EQ(dlg->Control(CDlg_CT_V::IDC_P1)->text(), "P1");
    dlg->Control(CDlg_CT_V::IDC_P2)->click();
    dlg->ClickAt(cx + 90, cy - 70);
    EXPECT_EQ(dlg->Control(CDlg_CT_V::IDC_P2)->text(), "P2");
    const double d = std::hypot(150.0, 110.0) * 0.01953125;
    EXPECT_NEAR(dlg->m_distance, d, 1e-4);
    EXPECT_NEAR(dlg->Field(CDlg_CT_V::IDC_DISTANCE)->text().toDouble(), d, 1e-4);
    Shot(dlg, "ct_projection");

    // Measure: the shown picture doubled in a "Measure" window; the dialog hides.
    dlg->Control(CDlg_CT_V::IDC_MEASURE)->click();
    EXPECT_FALSE(dlg->isVisible());
    CImpView* m = dynamic_cast<CImpView*>(p.run.View().importWindows.At(0));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->windowTitle(), "Measure");
    EXPECT_EQ(m->m_dib.Width(), 1024);
    EXPECT_DOUBLE_EQ(m->pixelSize, 0.01953125 / 2.0);

    // Volume files through the dialogs' choosers (a thin volume).
    dlg->m_nz = 2;
    const std::filesystem::path file = p.run.dir.path() / "v.dat";
    dlg->SetSaveChooser([&](QWidget*) { return file.string(); });
    dlg->SetOpenChooser([&](QWidget*) { return (p.run.dir.path() / "none.dat").string(); });
    dlg->Control(CDlg_CT_V::IDC_SAVE_3D)->click();
    EXPECT_EQ(std::filesystem::file_size(file), 512u * 512u * 2u * 2u);
    dlg->Control(CDlg_CT_V::IDC_LOAD_3D)->click();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Can't open the File...."});
    // Through the save dialog: the question is about the file written.
    dlg->SetSaveChooser({});
    orvane_test::ExpectAskedAboutTheFileWritten(p.run.dir.path() / "v.raw", p.run.dir.path() / "v.raw.dat",
                                                [&] { dlg->Control(CDlg_CT_V::IDC_SAVE_3D)->click(); });

    dlg->Control(CDlg_CT_V::IDC_BYE)->click();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive);
}

TEST(CtDialog, DataSetsWheelAndFocus)
{
    Program p;
    auto* dlg = new CDlg_CT_V(&p.run.Frame());
    dlg->m_mainView = &p.run.View();
    dlg->m_dataFolder = p.run.dir.path();
    dlg->show();
    dlg->Control(CDlg_CT_V::IDC_DATA_B)->click();
    EXPECT_EQ(dlg->m_dataSet, kCtDataB);
    EXPECT_EQ(dlg->m_nz, 640);
    EXPECT_EQ(dlg->Field(CDlg_CT_V::IDC_Z_POS)->text(), "320");
    EXPECT_EQ(dlg->Field(CDlg_CT_V::IDC_CENTRE_LOW)->text(), "17");
    EXPECT_EQ(dlg->m_sliceDib.Width(), 480);
    // "Auto" off and on again: the data set's axis shifts.
    dlg->Control(CDlg_CT_V::IDC_AUTO)->click();
    dlg->Control(CDlg_CT_V::IDC_AUTO)->click();
    EXPECT_EQ(dlg->m_auto, 1);
    EXPECT_EQ(dlg->Field(CDlg_CT_V::IDC_CENTRE_HIGH)->text(), "15");
    EXPECT_EQ(dlg->Field(CDlg_CT_V::IDC_CENTRE_LOW)->text(), "11");
    // The wheel on "Top" after typing a value below "Bottom".
    dlg->OnFieldFocus(5);
    dlg->Field(CDlg_CT_V::IDC_TOP)->setText("150");
    dlg->OnWheel(120);
    EXPECT_EQ(dlg->Field(CDlg_CT_V::IDC_TOP)->text(), "201");
    // The angle field shows the projections; the wheel steps through them.
    dlg->OnFieldFocus(0);
    EXPECT_EQ(dlg->m_display, 0);
    dlg->Field(CDlg_CT_V::IDC_ANGLE)->setText("359");
    dlg->OnWheel(240);
    EXPECT_EQ(dlg->Field(CDlg_CT_V::IDC_ANGLE)->text(), "1");
    EXPECT_EQ(dlg->m_prjShown, 1);
    dlg->Control(CDlg_CT_V::IDC_DATA_TEM)->click();
    EXPECT_EQ(dlg->m_nz, 512);
    EXPECT_TRUE(Messages().Texts().empty());
    delete dlg;
}

// Without a main view neither Get 2D nor Get 3D runs; with one, Get 3D
// reconstructs the range and shows the volume slice at the centre row.
TEST(CtDialog, Get3DShowsTheCentreRowSliceAndNothingRunsWithoutAMainView)
{
    Program p;
    auto* dlg = new CDlg_CT_V(&p.run.Frame());
    orvane_test::WriteRodProjections(p.run.dir.path(), 100, 412);
    dlg->m_dataFolder = p.run.dir.path();
    dlg->show();
    const std::vector<float> before = dlg->m_slice;
    dlg->Control(CDlg_CT_V::IDC_GET_2D)->click();
    dlg->Control(CDlg_CT_V::IDC_GET_3D)->click();
    EXPECT_EQ(dlg->m_angle, 0);  // no projection was loaded
    EXPECT_EQ(dlg->m_slice, before);

    dlg->m_mainView = &p.run.View();
    dlg->m_nz = 40;
    dlg->m_rowCentre = 11;
    dlg->Field(CDlg_CT_V::IDC_BOTTOM)->setText("10");
    dlg->Field(CDlg_CT_V::IDC_TOP)->setText("13");
    Messages().Clear();
    dlg->Control(CDlg_CT_V::IDC_GET_3D)->click();
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(dlg->m_angle, 359);
    EXPECT_EQ(dlg->m_prjShown, 0);
    EXPECT_EQ(dlg->m_shownDib, &dlg->m_sliceDib);
    const std::size_t S = 512u * 512u;
    const std::vector<float>& v = dlg->Volume();
    ASSERT_EQ(v.size(), 40u * S);
    const std::vector<float> row11(v.begin() + static_cast<std::ptrdiff_t>(11 * S),
                                   v.begin() + static_cast<std::ptrdiff_t>(12 * S));
    EXPECT_EQ(dlg->m_slice, row11);
    EXPECT_GT(*std::max_element(row11.begin(), row11.end()), 0.0f);
    dlg->close();
}

// "Get 2D" without a single projection file says so and shows nothing new:
// the picture shown before (here the reconstructed slice) stays as it was.
TEST(CtDialog, GetTwoDWithoutProjectionFilesTellsTheUserAndShowsNothingNew)
{
    Program p;
    CDlg_CT_V* dlg = OpenCtOnRods(p);
    QPointer<CDlg_CT_V> alive = dlg;
    dlg->Control(CDlg_CT_V::IDC_GET_2D)->click();
    ASSERT_TRUE(Messages().Texts().empty());
    const std::vector<float> slice = dlg->m_slice;
    dlg->Control(CDlg_CT_V::IDC_PRJ_DATA)->click();
    ASSERT_EQ(dlg->m_shownDib, &dlg->m_prjDib);
    const CDIB* shown = dlg->m_shownDib;
    const std::vector<uint8_t> shownBits(shown->GetBits(), shown->GetBits() + shown->Stride() * shown->Height());

    const std::filesystem::path empty = p.run.dir.path() / "empty";
    std::filesystem::create_directories(empty);
    dlg->m_dataFolder = empty;
    Messages().Clear();
    dlg->Control(CDlg_CT_V::IDC_GET_2D)->click();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kCtNoProjectionsMessage});
    EXPECT_EQ(dlg->m_slice, slice);
    EXPECT_EQ(dlg->m_shownDib, shown);
    EXPECT_EQ(dlg->m_prjShown, 1);
    EXPECT_TRUE(std::equal(shownBits.begin(), shownBits.end(), dlg->m_shownDib->GetBits()));
    dlg->Control(CDlg_CT_V::IDC_BYE)->click();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive);
}
