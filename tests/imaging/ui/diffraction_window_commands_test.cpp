// The diffraction window's own commands as a user reaches them: "Image",
// "TEM" and the rest through the main menu bar while a pattern is the
// active window, and its right-click menu; a window that a run opens is the
// active window at once.

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "havrel/gpu/structure_factors.h"
#include "havrel/imageproc/ft_data.h"
#include "havrel/imaging/diffraction_record.h"
#include "havrel/imaging/image_display.h"
#include "havrel/imageproc/ui/cbdialog.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/crystal_diffraction_commands.h"
#include "havrel/imaging/ui/dialogdff.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/dlgndiff.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "tests/core/ui/context_menu_driver.h"
#include "tests/core/ui/menu_items.h"
#include "tests/imaging/ui/crystal_road_program.h"

using orvane_test::Messages;

namespace {

struct Program : CrystalRoadProgram {
    Program() : CrystalRoadProgram(1400, 900, 128) {}
    ~Program() { ReplaceNDiffDialogForTests({}); }
    bool Choose(int id) { return ChooseFromMenuBar(*run.Frame().menuBar(), id); }
    bool Enabled(int id) { return MenuItemEnabled(*run.Frame().menuBar(), id); }
    template <class W>
    std::vector<W*> Windows()
    {
        std::vector<W*> out;
        for (QMdiSubWindow* sub : run.View().subWindowList(QMdiArea::CreationOrder))
            if (auto* w = dynamic_cast<W*>(sub->widget()))
                out.push_back(w);
        return out;
    }
    CDiffView* Pattern()
    {
        const auto all = Windows<CDiffView>();
        return all.empty() ? nullptr : all.front();
    }
    void Shot(const char* name)
    {
        if (const char* dir = std::getenv("ORVANE_SHOT_DIR"))
            run.Frame().grab().save(QString("%1/%2.png").arg(dir, name));
    }
};

QWidget* Frame(QWidget* w) { return w->parentWidget() ? w->parentWidget() : w; }

void CloseWindow(QWidget* w)
{
    Frame(w)->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

} // namespace

// "Cystal  Image Calc" from the menu bar: the image window it opens is the
// active window, so its exports are offered without a click on it.
TEST(DiffractionWindowCommands, TheImageWindowOfARunIsActiveAtOnce)
{
    Program p;
    ASSERT_TRUE(p.Choose(ID_CALC_CRYSTAL_IMAGE));
    CImgView* img = p.Image();
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(p.run.Active(), img);
    for (int id : {ID_EXPORT_BMP, ID_EXPORT_TIFF_8, ID_EXPORT_TIFF_16, ID_EXPORT_RAW})
        EXPECT_TRUE(p.Enabled(id)) << id;
    EXPECT_TRUE(Messages().Texts().empty());
}

// A pattern whose image window was closed: "Image" from the main menu and
// from its right-click menu forms the image again, "TEM" opens the TEM
// dialog; the right-click menu holds every item of the window.
TEST(DiffractionWindowCommands, APatternFormsItsImageFromTheMenus)
{
    Program p;
    ASSERT_TRUE(p.Choose(ID_CALC_CRYSTAL_IMAGE));
    QPointer<CImgView> first = p.Image();
    ASSERT_TRUE(first);
    CloseWindow(first);
    ASSERT_FALSE(first);
    CDiffView* d = p.Pattern();
    ASSERT_NE(d, nullptr);
    p.app.ActivateView(d);

    // The main menu.
    EXPECT_TRUE(p.Enabled(ID_CALC_IMAGE));
    EXPECT_TRUE(p.Enabled(ID_CONDITION_TEM));
    ASSERT_TRUE(p.Choose(ID_CALC_IMAGE));
    std::vector<CImgView*> images = p.Windows<CImgView>();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(p.run.Active(), images[0]);
    EXPECT_EQ(images[0]->State()->dispSize, 128);

    std::string title;
    QTimer::singleShot(0, [&] {
        if (auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            title = dlg->windowTitle().toStdString();
            dlg->reject();
        }
    });
    p.app.ActivateView(d);
    ASSERT_TRUE(p.Choose(ID_CONDITION_TEM));
    EXPECT_EQ(title, "TEM");

    // The right-click menu: its items, then Calc/Image opens a second image.
    QMenu menu;
    d->BuildContextMenu(menu);
    using Item = std::pair<std::string, int>;
    EXPECT_EQ(MenuItems(menu, MenuItemsKept::All), (std::vector<Item>{{"Condition/Diff.Index", 4005},
                                                                     {"Calc/Fhkl", 4010},
                                                                     {"Calc/Image", 4012},
                                                                     {"Calc/n-Images", 4013},
                                                                     {"Export/Export BMP (256 gray)", 4021},
                                                                     {"Align", 4026}}));
    const ContextMenuChoice image = ChooseFromContextMenu(*d, QPoint(30, 30), {"Calc", "Image"});
    EXPECT_TRUE(image.found);
    EXPECT_EQ(image.topItems, (std::vector<std::string>{"Condition", "Calc", "Export", "Align"}));
    images = p.Windows<CImgView>();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(p.run.Active(), images[1]);

    // Condition/Diff.Index opens the "Diff Condition" panel beside it.
    EXPECT_TRUE(ChooseFromContextMenu(*d, QPoint(30, 30), {"Condition", "Diff.Index"}).found);
    EXPECT_TRUE(d->DiffDlg().isVisible());
    d->DiffDlg().close();

    // Align: the cluster window lines its patterns up behind it.
    CPrptView* cluster = d->ClusterOwner();
    ASSERT_NE(cluster, nullptr);
    Frame(d)->move(600, 500);
    EXPECT_TRUE(ChooseFromContextMenu(*d, QPoint(30, 30), {"Align"}).found);
    EXPECT_EQ(Frame(d)->pos(), Frame(cluster)->pos() + QPoint(10, 10));
    p.Shot("diffraction_window_commands");
    EXPECT_TRUE(Messages().Texts().empty());

    // In cluster mode the menu has no "Fhkl".
    d->record.isCluster = 1;
    QMenu clusterMenu;
    d->BuildContextMenu(clusterMenu);
    EXPECT_EQ(MenuItems(clusterMenu, MenuItemsKept::All), (std::vector<Item>{{"Condition/Diff.Index", 4005},
                                                                            {"Calc/Image", 4012},
                                                                            {"Calc/n-Images", 4013},
                                                                            {"Export/Export BMP (256 gray)", 4021},
                                                                            {"Align", 4026}}));
}

// A pattern of n-Diff(MSS), which no image calculation made: "Image" forms
// its image from the main menu.
TEST(DiffractionWindowCommands, AnNDiffPatternFormsItsImage)
{
    Program p;
    ASSERT_TRUE(p.Choose(ID_CALC_CRYSTAL_IMAGE));
    for (CImgView* w : p.Windows<CImgView>())
        CloseWindow(w);
    std::vector<CPrptView*> clusters = p.Windows<CPrptView>();
    ASSERT_EQ(clusters.size(), 1u);
    ReplaceNDiffDialogForTests([](CDlgNDiff& dlg) {
        dlg.m_begin = 20.0;
        dlg.m_end = 40.0;
        dlg.m_count = 2;
        dlg.m_deletePrevious = 1;
        return IDOK;
    });
    p.app.ActivateView(clusters[0]);
    ASSERT_TRUE(p.Choose(ID_CALC_N_DIFF_MSS));
    std::vector<CDiffView*> patterns = p.Windows<CDiffView>();
    ASSERT_EQ(patterns.size(), 2u);
    EXPECT_EQ(p.run.Active(), patterns[1]);
    ASSERT_TRUE(p.Choose(ID_CALC_IMAGE));
    std::vector<CImgView*> images = p.Windows<CImgView>();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(p.run.Active(), images[0]);
    EXPECT_TRUE(Messages().Texts().empty());
}

// The image of an n-Diff pattern: the pattern keeps no per-slice waves, so
// its Image Control panel shows the pattern's thickness and its "<" and ">"
// are disabled; pressed, they change nothing. The image of the road's
// Diff(MSS) pattern, which keeps them, can step. The panel closed and
// opened again from the menu shows the same.
TEST(DiffractionWindowCommands, AnNDiffImageShowsItsThicknessAndHasNoStepsToTake)
{
    Program p;
    ASSERT_TRUE(p.Choose(ID_CALC_CRYSTAL_IMAGE));
    CImgView* road = p.Image();
    ASSERT_NE(road, nullptr);
    ASSERT_NE(road->Panel(), nullptr);
    EXPECT_TRUE(road->Panel()->Button(1215)->isEnabled());  // "<": the road's pattern has its slices
    EXPECT_TRUE(road->Panel()->Button(1214)->isEnabled());
    std::vector<CPrptView*> clusters = p.Windows<CPrptView>();
    ASSERT_EQ(clusters.size(), 1u);
    ReplaceNDiffDialogForTests([](CDlgNDiff& dlg) {
        dlg.m_begin = 20.0;
        dlg.m_end = 45.5;
        dlg.m_count = 2;
        dlg.m_deletePrevious = 0;
        return IDOK;
    });
    p.app.ActivateView(clusters[0]);
    ASSERT_TRUE(p.Choose(ID_CALC_N_DIFF_MSS));
    std::vector<CDiffView*> patterns = p.Windows<CDiffView>();
    ASSERT_EQ(patterns.size(), 3u);
    CDiffView* series = patterns[2];
    ASSERT_EQ(p.run.Active(), series);
    ASSERT_EQ(series->record.thickness, 45.5);
    ASSERT_LT(series->record.sliceIndex, 0);  // no per-slice waves
    ASSERT_TRUE(p.Choose(ID_CALC_IMAGE));
    CImgView* img = p.Windows<CImgView>().back();
    ASSERT_NE(img, road);
    ASSERT_EQ(img->DiffView(), series);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible());
    QPushButton* down = panel->Button(1215);
    QPushButton* up = panel->Button(1214);
    ASSERT_TRUE(down && up);
    ASSERT_EQ(down->text(), "<");
    ASSERT_EQ(up->text(), ">");
    EXPECT_EQ(panel->StaticText(1571)->text(), "45.5");
    EXPECT_FALSE(down->isEnabled());
    EXPECT_FALSE(up->isEnabled());

    const std::string caption = series->windowTitle().toStdString();
    const std::string title = img->windowTitle().toStdString();
    EXPECT_NE(title.find(" T= 45.5 "), std::string::npos) << title;
    const std::vector<float> wave = series->record.waveRe;
    const std::vector<float> image = img->State()->waveRe;
    for (QPushButton* b : {down, up, down}) {
        QTest::mouseClick(b, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(series->record.sliceIndex, -1);
        EXPECT_EQ(series->record.thickness, 45.5);
        EXPECT_EQ(series->record.waveRe, wave);
        EXPECT_EQ(img->State()->waveRe, image);
        EXPECT_EQ(series->windowTitle().toStdString(), caption);
        EXPECT_EQ(img->windowTitle().toStdString(), title);
        EXPECT_EQ(panel->StaticText(1571)->text(), "45.5");
    }
    // Enter in a field forms the image again; the panel still shows the
    // thickness and no steps.
    QTest::keyClick(panel->Field(EditIdOfField(kFieldDf)), Qt::Key_Return);
    EXPECT_EQ(panel->StaticText(1571)->text(), "45.5");
    EXPECT_FALSE(down->isEnabled());
    EXPECT_FALSE(up->isEnabled());
    // Closed and opened again from the menu.
    QTest::mouseClick(panel->Button(2), Qt::LeftButton);
    ASSERT_FALSE(panel->isVisible());
    p.app.ActivateView(img);
    ASSERT_TRUE(p.Choose(ID_CONDITION_IMG_CNTRL));
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->StaticText(1571)->text(), "45.5");
    EXPECT_FALSE(down->isEnabled());
    EXPECT_FALSE(up->isEnabled());
    // The road's image still steps through its pattern's slices.
    CDiffView* roadPattern = road->DiffView();
    const int last = roadPattern->record.sliceIndex;
    QTest::mouseClick(road->Panel()->Button(1215), Qt::LeftButton);
    EXPECT_EQ(roadPattern->record.sliceIndex, last - 1);
    EXPECT_TRUE(Messages().Texts().empty());
}

// The image window's transform keeps the grey scale the user set in its
// Contrast/Brightness dialog when the Image Control panel forms the image
// again.
TEST(DiffractionWindowCommands, AnImageControlApplyKeepsTheTransformsOffsetAndGain)
{
    Program p;
    ASSERT_TRUE(p.Choose(ID_CALC_CRYSTAL_IMAGE));
    CImgView* img = p.Image();
    ASSERT_NE(img, nullptr);
    p.app.ActivateView(img);
    ASSERT_TRUE(p.Choose(ID_PROCESS_FT_IFT));
    auto* ft = dynamic_cast<FtView*>(p.run.Active());
    ASSERT_NE(ft, nullptr);
    ASSERT_EQ(ft->data.displayOffset, 450);
    ASSERT_TRUE(p.Choose(ID_PROCESS_PSC_B));
    CBDialog* cb = ft->CbDialog();
    ASSERT_TRUE(cb->isVisible());
    cb->Field(CBDialog::IDC_BRIGHTNESS)->setText("120");
    cb->Field(CBDialog::IDC_CONTRAST)->setText("5");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(cb->Field(CBDialog::IDC_CONTRAST), &enter);
    ASSERT_EQ(ft->data.displayOffset, 120);
    ASSERT_EQ(ft->data.displayGain, 5.0);
    const std::vector<double> before = ft->data.re;

    // A new defocus typed into the panel: the image and its transform change,
    // the grey scale stays.
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    QLineEdit* df = panel->Field(1016);
    ASSERT_NE(df, nullptr);
    df->setText("-250");
    QApplication::sendEvent(df, &enter);
    EXPECT_NE(ft->data.re, before);
    EXPECT_EQ(ft->data.displayOffset, 120);
    EXPECT_EQ(ft->data.displayGain, 5.0);
    EXPECT_EQ(cb->Field(CBDialog::IDC_BRIGHTNESS)->text(), "120");
    CDIB expected;
    ASSERT_TRUE(Display_Log_Spectrum(ft->data, expected));
    EXPECT_EQ(ft->Picture().ToBmpBytes(), expected.ToBmpBytes());
    EXPECT_TRUE(Messages().Texts().empty());
}

// n-Diff(MSS) through its dialog: a series whose Begin lies beyond its End
// is refused with a message and the dialog stays open for a correction.
TEST(DiffractionWindowCommands, NDiffRefusesABeginBeyondTheEnd)
{
    Program p;
    ASSERT_TRUE(p.Choose(ID_CALC_CRYSTAL_IMAGE));
    std::vector<CPrptView*> clusters = p.Windows<CPrptView>();
    ASSERT_EQ(clusters.size(), 1u);
    bool stayedOpen = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = dynamic_cast<CDlgNDiff*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        dlg->Field(CDlgNDiff::IDC_NDIFF_BEGIN)->setText("200");
        dlg->Field(CDlgNDiff::IDC_NDIFF_END)->setText("100");
        dlg->Field(CDlgNDiff::IDC_NDIFF_COUNT)->setText("3");
        dlg->Button(CDlgNDiff::IDC_NDIFF_CALC)->click();
        stayedOpen = dlg->isVisible();
        dlg->Field(CDlgNDiff::IDC_NDIFF_END)->setText("250");
        dlg->Button(CDlgNDiff::IDC_NDIFF_CALC)->click();
    });
    p.app.ActivateView(clusters[0]);
    ASSERT_TRUE(p.Choose(ID_CALC_N_DIFF_MSS));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kNDiffRangeMessage});
    std::vector<CDiffView*> patterns = p.Windows<CDiffView>();
    ASSERT_EQ(patterns.size(), 3u);
    const double expected[] = {200.0, 225.0, 250.0};
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(patterns[static_cast<std::size_t>(i)]->record.thickness, expected[i]);

    // Values that reach the command some other way are refused there too.
    Messages().Clear();
    ReplaceNDiffDialogForTests([](CDlgNDiff& dlg) {
        dlg.m_begin = 90.0;
        dlg.m_end = 30.0;
        dlg.m_count = 2;
        return IDOK;
    });
    p.app.ActivateView(clusters[0]);
    ASSERT_TRUE(p.Choose(ID_CALC_N_DIFF_MSS));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kNDiffRangeMessage});
    EXPECT_EQ(p.Windows<CDiffView>().size(), 3u);
}

// Thickness stepping with the Image Control panel's "<" and ">": the
// pattern's caption gives the thickness of the pattern shown, and its
// effective thickness with it.
TEST(DiffractionWindowCommands, TheCaptionFollowsThicknessStepping)
{
    Program p;
    ASSERT_TRUE(p.Choose(ID_CALC_CRYSTAL_IMAGE));
    CImgView* img = p.Image();
    CDiffView* d = p.Pattern();
    ASSERT_TRUE(img && d);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    const int last = d->record.sliceIndex;
    ASSERT_GT(last, 3);
    const double dz = d->record.sliceThickness;
    QPushButton* down = panel->Button(1215);  // "<"
    QPushButton* up = panel->Button(1214);    // ">"
    ASSERT_TRUE(down && up);
    ASSERT_EQ(down->text(), "<");
    down->click();
    down->click();
    ASSERT_EQ(d->record.sliceIndex, last - 2);
    // The thickness and its effective thickness printed alike.
    auto effective = [&](int slice) { return "(eff. " + CaptionThicknessText(slice * dz) + ")"; };
    const std::string caption = d->windowTitle().toStdString();
    EXPECT_NE(caption.find(effective(last - 2)), std::string::npos) << caption;
    EXPECT_NE(caption.find("T=" + CaptionThicknessText((last - 2) * dz) + " "), std::string::npos) << caption;
    up->click();
    EXPECT_NE(d->windowTitle().toStdString().find(effective(last - 1)), std::string::npos)
        << d->windowTitle().toStdString();
}
