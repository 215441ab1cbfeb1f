// The series commands n-Images and n-Diff(MSS) ask first and compute under
// the run guard afterwards: while another run goes they are refused, with a
// sign, before any dialog opens, from the menus and from the windows' own
// commands; their real dialogs (the series box, the series' file dialog)
// show with the guard free, so the file dialog's path popup takes keys; the
// file dialog comes while every earlier image window is still open.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMdiSubWindow>
#include <QPointer>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "havrel/core/ui/key_state.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/imaging/ui/bmpexport.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/dlgnimg.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/dlgndiff.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "modal_dialog_driver.h"
#include "recording_message_sink.h"
#include "tests/core/ui/context_menu_driver.h"
#include "tests/imaging/ui/crystal_road_program.h"

using orvane_test::Messages;
using orvane_test::ModalDialogDriver;

namespace {

struct Program : CrystalRoadProgram {
    Program() : CrystalRoadProgram(1400, 900, 64)
    {
        SetSaveFileChooser({});
        SetShiftKeySource([] { return false; });
        app.exportFolder = Folder().string();
        std::filesystem::create_directories(Folder());
    }
    ~Program()
    {
        SetShiftKeySource({});
        ReplaceNDiffDialogForTests({});
    }
    std::filesystem::path Folder() { return run.dir / "export"; }
};


bool AllOpen(const std::vector<QPointer<CImgView>>& windows)
{
    for (const QPointer<CImgView>& w : windows)
        if (!w)
            return false;
    return true;
}

// The series box answered through its controls: the save choice clicked,
// then the driver's OK. Records whether the earlier windows were all open
// while the series box and the file dialog showed.
struct SeriesBoxAnswer {
    SeriesBoxAnswer(ModalDialogDriver& driver, const char* save, std::vector<QPointer<CImgView>> earlier)
        : earlier_(std::move(earlier))
    {
        driver.other = [this, save](QDialog* d) {
            if (!dynamic_cast<CDlgNImg*>(d))
                return false;
            openInBox = openInBox && AllOpen(earlier_);
            for (QRadioButton* r : d->findChildren<QRadioButton*>())
                if (r->text() == save && !r->isChecked())
                    QTest::mouseClick(r, Qt::LeftButton, Qt::NoModifier, QPoint(4, r->height() / 2));
            return false;  // the driver clicks OK
        };
        watch_.setInterval(5);
        QObject::connect(&watch_, &QTimer::timeout, [this] {
            if (qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                fileDialogSeen = true;
                openInFileDialog = openInFileDialog && AllOpen(earlier_);
            }
        });
        watch_.start();
    }
    bool openInBox = true;
    bool openInFileDialog = true;
    bool fileDialogSeen = false;

private:
    std::vector<QPointer<CImgView>> earlier_;
    QTimer watch_;
};

} // namespace

TEST(SeriesDialogsFirst, WhileAnotherRunGoesTheSeriesCommandsAreRefusedBeforeAnyDialogOpens)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CDiffView* diff = img->DiffView();
    ASSERT_NE(diff, nullptr);
    CPrptView* cluster = diff->ClusterOwner();
    ASSERT_NE(cluster, nullptr);
    int boxes = 0;
    ReplaceNImgDialogForTests([&](CDlgNImg&) {
        ++boxes;
        return IDCANCEL;
    });
    ReplaceNDiffDialogForTests([&](CDlgNDiff&) {
        ++boxes;
        return IDCANCEL;
    });
    CRunGuard& guard = CRunGuard::Instance();
    ModalDialogDriver driver;
    // Each entry asked for from an event that the running calculation lets
    // through: the menu command of the pattern and of the image window, the
    // handlers their right-click menus call, and n-Diff(MSS).
    struct Entry {
        const char* name;
        std::function<void()> ask;
    };
    const std::vector<Entry> entries = {
        {"pattern menu", [&] { p.app.ActivateView(diff); p.run.Frame().Dispatch(ID_CALC_N_IMAGES); }},
        {"image menu", [&] { p.app.ActivateView(img); p.run.Frame().Dispatch(ID_CALC_N_IMAGES); }},
        {"pattern handler", [&] { diff->OnNImages(); }},
        {"image handler", [&] { img->OnNImages(); }},
        {"n-Diff menu", [&] { p.app.ActivateView(cluster); p.run.Frame().Dispatch(ID_CALC_N_DIFF_MSS); }},
        {"n-Diff handler", [&] { cluster->OnNDiffMss(); }},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        const int refused = guard.RunsRefused();
        const int signs = guard.Signs();
        {
            RunScope other("another run");
            ASSERT_TRUE(other);
            QTimer::singleShot(0, e.ask);
            guard.PumpNow();
        }
        EXPECT_EQ(guard.RunsRefused(), refused + 1);
        EXPECT_EQ(guard.Signs(), signs + 1);
        EXPECT_EQ(guard.LastSign(), kRunStartRefusedMessage);
        EXPECT_EQ(boxes, 0);
        EXPECT_TRUE(driver.seen.empty());
    }
    // While a run that returns to the event loop goes (a played series), a
    // right click on the pattern is refused with the same sign, its menu
    // does not open and no dialog does either.
    {
        const int signs = guard.Signs();
        RunScope played("played series", true);
        ASSERT_TRUE(played);
        QTest::mouseClick(diff, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
        EXPECT_EQ(guard.Signs(), signs + 1);
        EXPECT_FALSE(ChooseFromContextMenu(*diff, QPoint(20, 20), {"Calc", "n-Images"}).found);
    }
    EXPECT_EQ(boxes, 0);
    EXPECT_TRUE(driver.seen.empty());
    EXPECT_FALSE(guard.Busy());
}

TEST(SeriesDialogsFirst, TheSeriesFileDialogComesBeforeAnythingIsDeletedAndItsCancelEndsTheCommand)
{
    Program p;
    CDiffView* diff = p.PatternWithThreeImages();
    ASSERT_NE(diff, nullptr);
    const std::vector<QPointer<CImgView>> earlier = ImageWindows(*diff);
    ASSERT_EQ(earlier.size(), 3u);

    // The real series box (eleven frames, -100 to 100 by 20, "Delete
    // previous images" as it comes, "BMP(8)" clicked) and the real file
    // dialog: the path popup shows, Esc closes it, Cancel closes the dialog.
    // The guard is free in both; nothing has been deleted while they show.
    ReplaceNImgDialogForTests({});
    p.app.defocusSeriesStart = -100.0;
    p.app.defocusSeriesEnd = 100.0;
    p.app.defocusSeriesStep = 20.0;
    p.app.defocusSeriesCount = 64;
    CRunGuard& guard = CRunGuard::Instance();
    int started = guard.RunsStarted();
    Messages().Clear();
    {
        ModalDialogDriver driver;
        SeriesBoxAnswer box(driver, "BMP(8)", earlier);
        p.app.ActivateView(diff);
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
        EXPECT_EQ(driver.seen.size(), 2u);
        orvane_test::ExpectPopupThenCancelWithTheGuardFree(driver);
        EXPECT_TRUE(box.fileDialogSeen);
        EXPECT_TRUE(box.openInBox);
        EXPECT_TRUE(box.openInFileDialog);
    }
    // Cancel in the file dialog ends the command: no run starts, no frame
    // is made, every earlier image window stays and no file is written.
    EXPECT_EQ(guard.RunsStarted(), started);
    EXPECT_TRUE(FilesIn(p.Folder()).empty());
    EXPECT_EQ(diff->imaging.imageSlots.OpenCount(), 3);
    EXPECT_TRUE(AllOpen(earlier));
    EXPECT_EQ(ImageWindows(*diff), earlier);
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_FALSE(guard.Busy());

    // A chosen name: the two frames and the side text are written, the
    // earlier windows deleted.
    p.app.defocusSeriesStart = 0.0;
    p.app.defocusSeriesEnd = 100.0;
    p.app.defocusSeriesStep = 100.0;
    const std::vector<QPointer<CImgView>> second = ImageWindows(*diff);
    started = guard.RunsStarted();
    {
        ModalDialogDriver driver;
        driver.answer = ModalDialogDriver::FileAnswer::Choose;
        driver.chosen = (p.Folder() / "ser.BMP").string();
        SeriesBoxAnswer box(driver, "BMP(8)", second);
        p.app.ActivateView(diff);
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
        EXPECT_TRUE(driver.accepted);
        EXPECT_FALSE(driver.stuck);
        EXPECT_FALSE(driver.guardBusyInDialog);
        EXPECT_TRUE(box.openInFileDialog);
    }
    EXPECT_EQ(guard.RunsStarted(), started + 1);
    EXPECT_EQ(FilesIn(p.Folder()),
              (std::vector<std::string>{"ser.txt", "ser_df 0.00 A_.BMP", "ser_df 100.00 A_.BMP"}));
    EXPECT_FALSE(AllOpen(second));
    EXPECT_EQ(diff->imaging.imageSlots.OpenCount(), 2);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    EXPECT_FALSE(guard.Busy());
}

TEST(SeriesDialogsFirst, CancelInTheFileDialogOfThePlayedSeriesPlaysNothing)
{
    Program p;
    CDiffView* diff = p.PatternWithThreeImages();
    ASSERT_NE(diff, nullptr);
    const std::vector<QPointer<CImgView>> earlier = ImageWindows(*diff);
    ASSERT_EQ(earlier.size(), 3u);
    CImgView* img = earlier.back().data();
    ImageWindowState* s = img->State();
    ASSERT_NE(s, nullptr);
    const double defocus = s->optics.tem.defocus;
    const QString title = img->windowTitle();
    ReplaceNImgDialogForTests({});
    p.app.defocusSeriesStart = -100.0;
    p.app.defocusSeriesEnd = 100.0;
    p.app.defocusSeriesStep = 20.0;
    CRunGuard& guard = CRunGuard::Instance();
    const int started = guard.RunsStarted();
    Messages().Clear();
    {
        // The image window's n-Images plays the series in that window: the
        // real series box ("BMP(8)" clicked, OK), the real file dialog
        // cancelled.
        ModalDialogDriver driver;
        SeriesBoxAnswer box(driver, "BMP(8)", earlier);
        p.app.ActivateView(img);
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
        orvane_test::ExpectPopupThenCancelWithTheGuardFree(driver);
        EXPECT_TRUE(box.fileDialogSeen);
    }
    // Time for a series that would play: nothing does.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(guard.RunsStarted(), started);
    EXPECT_FALSE(guard.Busy());
    EXPECT_EQ(ImageWindows(*diff), earlier);
    EXPECT_EQ(s->optics.tem.defocus, defocus);
    EXPECT_EQ(img->windowTitle(), title);
    EXPECT_TRUE(FilesIn(p.Folder()).empty());
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(SeriesDialogsFirst, TheNDiffBoxShowsWithTheGuardFreeAndTheSeriesComputesUnderIt)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CPrptView* cluster = img->DiffView()->ClusterOwner();
    ASSERT_NE(cluster, nullptr);
    const int before = cluster->diffViews.OpenCount();
    CRunGuard& guard = CRunGuard::Instance();
    const int started = guard.RunsStarted();
    QPointer<CPrptView> owner(cluster);
    {
        ModalDialogDriver driver;
        bool boxSeen = false;
        driver.other = [&](QDialog* d) {
            boxSeen = boxSeen || dynamic_cast<CDlgNDiff*>(d) != nullptr;
            return false;  // the driver clicks Calc
        };
        p.app.ActivateView(cluster);
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_DIFF_MSS));
        EXPECT_TRUE(boxSeen);
        EXPECT_FALSE(driver.guardBusyInDialog);
        EXPECT_FALSE(driver.stuck);
    }
    ASSERT_TRUE(owner);
    EXPECT_EQ(guard.RunsStarted(), started + 1);
    EXPECT_GT(cluster->diffViews.OpenCount(), before);
    EXPECT_FALSE(guard.Busy());
}
