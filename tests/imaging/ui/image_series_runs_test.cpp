// The image series as runs of the program (Cancel in the box stops the
// dwell series during its dwell): n-Images whose frames do not fit
// the free image slots, and n-Diff(MSS) whose patterns do not fit the free
// diffraction windows, are refused once before they compute; while the
// dwell-time series plays no other run starts, the main window is not
// closed from the window system, and the guard is free again at its end.
#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/gpu/structure_factors.h"
#include "havrel/imaging/ui/crystal_diffraction_commands.h"
#include "havrel/imaging/ui/defocusseriesplayer.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/dlgnimg.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/dlgndiff.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "tests/support/tcc_block.h"
#include "tests/imaging/ui/crystal_road_program.h"

using orvane_test::Messages;

namespace {

// Waits for a run's end are bounded only to stop a hang of a broken build;
// a busy machine may take long, so the bound is minutes (shorter than the
// ten-minute dwell the cancel test relies on).
constexpr qint64 kHangBoundMs = 5 * 60 * 1000;

struct Program : CrystalRoadProgram {
    Program() : CrystalRoadProgram(1400, 900, 64) {}
};

} // namespace

TEST(ImageSeriesRuns, NImagesBeyondTheFreeImageSlotsIsRefusedOnceBeforeItComputes)
{
    Program p;
    CImgView* first = p.Road();
    ASSERT_NE(first, nullptr);
    CDiffView* diff = first->DiffView();
    ASSERT_NE(diff, nullptr);
    ASSERT_EQ(diff->imaging.imageSlots.OpenCount(), 1);
    // 101 frames (a step of 100 A over 10000 A) for 89 free slots.
    p.AnswerNImages(0.0, 10000.0, 100.0, 64);
    p.app.ActivateView(diff);
    Messages().Clear();
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Too many Windows ! "});
    EXPECT_EQ(diff->imaging.imageSlots.OpenCount(), 1);  // no frame was formed
    // A series that fits runs.
    Messages().Clear();
    p.AnswerNImages(0.0, 200.0, 100.0, 64);
    p.app.ActivateView(diff);
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    EXPECT_EQ(diff->imaging.imageSlots.OpenCount(), 4);
}

TEST(ImageSeriesRuns, WhileTheDwellSeriesPlaysNoOtherRunStartsAndTheProgramStaysOpen)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CDiffView* diff = img->DiffView();
    ASSERT_NE(diff, nullptr);
    CRunGuard& guard = CRunGuard::Instance();
    p.AnswerNImages(0.0, 300.0, 100.0, 10);
    p.app.ActivateView(img);
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
    CDefocusSeriesPlayer* player = diff->findChild<CDefocusSeriesPlayer*>();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->Running());
    EXPECT_TRUE(guard.Busy());

    // Another run asked for while the series plays: refused, nothing made.
    const int refused = guard.RunsRefused(), open = diff->imaging.imageSlots.OpenCount();
    p.AnswerNImages(0.0, 100.0, 100.0, 64);
    p.app.ActivateView(diff);
    Messages().Clear();
    p.run.Frame().Dispatch(ID_CALC_N_IMAGES);
    EXPECT_EQ(guard.RunsRefused(), refused + 1);
    EXPECT_EQ(diff->imaging.imageSlots.OpenCount(), open);
    EXPECT_TRUE(player->Running());

    // The main window closed from the window system stays open, with the
    // reason given by a sign that waits for no answer.
    QCloseEvent close;
    QSpontaneKeyEvent::setSpontaneous(&close);
    qApp->notify(&p.run.Frame(), &close);  // as the window system delivers it
    EXPECT_FALSE(close.isAccepted());
    EXPECT_TRUE(p.run.Frame().isVisible());
    EXPECT_EQ(guard.LastSign(), kRunCloseRefusedMessage);
    EXPECT_NE(guard.SignNote(), nullptr);
    EXPECT_TRUE(Messages().Texts().empty());

    // A click on another window while it plays is refused.
    const int inputRefused = guard.InputRefused();
    QTest::mouseClick(p.run.View().viewport(), Qt::LeftButton);
    EXPECT_GT(guard.InputRefused(), inputRefused);

    // Played to its end: the guard is free.
    QElapsedTimer bound;  // only keeps a broken build from hanging
    bound.start();
    QPointer<CDefocusSeriesPlayer> playing(player);
    while (playing && playing->Running() && bound.elapsed() < kHangBoundMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_FALSE(playing && playing->Running());
    EXPECT_FALSE(guard.Busy());
}

TEST(ImageSeriesRuns, NDiffBeyondTheFreeDiffractionWindowsIsRefusedOnceBeforeItComputes)
{
    SetClusterDiffractionService(&CrystalDiffractionService());
    StartedProgram run;
    run.app.nx = run.app.ny = 64;
    StructureFactorMap map;
    ASSERT_EQ(ComputeStructureFactors(run.app, map), gpuSuccess);
    QPointer<CPrptView> cluster = OpenCrystalClusterWindow(run.View(), map, QPoint(10, 10));
    ASSERT_TRUE(cluster);
    const int free = cluster->diffViews.FreeCount();
    int count = free + 1;
    ReplaceNDiffDialogForTests([&](CDlgNDiff& d) {
        d.m_begin = 10;
        d.m_end = 10.0 + 5.0 * count;
        d.m_count = count;
        d.m_dispSize = 64;
        d.m_deletePrevious = 0;
        return IDOK;
    });
    run.app.ActivateView(cluster);
    Messages().Clear();
    run.Frame().Dispatch(ID_CALC_N_DIFF_MSS);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Too many Windows ! "});
    EXPECT_EQ(cluster->diffViews.OpenCount(), 0);  // no pattern was formed
    // A series that fits runs.
    count = 2;
    Messages().Clear();
    run.app.ActivateView(cluster);
    run.Frame().Dispatch(ID_CALC_N_DIFF_MSS);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    EXPECT_EQ(cluster->diffViews.OpenCount(), 2);
    ReplaceNDiffDialogForTests({});
    SetClusterDiffractionService(nullptr);
}

TEST(ImageSeriesRuns, CancelInTheBoxStopsTheDwellSeriesDuringItsDwell)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CDiffView* diff = img->DiffView();
    ASSERT_NE(diff, nullptr);
    p.app.abortMode = 2;
    p.AnswerNImages(0.0, 300.0, 100.0, 600000);  // ten minutes between frames
    p.app.ActivateView(img);
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
    QPointer<CDefocusSeriesPlayer> player = diff->findChild<CDefocusSeriesPlayer*>();
    ASSERT_TRUE(player);
    ASSERT_EQ(player->Frame(), 1);
    QMessageBox* box = orvane_test::ShownCalcBox();
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    QElapsedTimer bound;  // only keeps a broken build from hanging
    bound.start();
    while (player && player->Running() && bound.elapsed() < kHangBoundMs) {
        EXPECT_EQ(player->Frame(), 1);  // no frame after the answer
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Stopped during the dwell, not after it.
    EXPECT_FALSE(player && player->Running());
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_EQ(p.run.View().runFlag.load(), 0);
}

// A frame of a TCC image's dwell series is formed with check points over its
// pairs: Cancel in the box during a frame ends the series there, and the
// window keeps the image it showed before.
TEST(ImageSeriesRuns, CancelDuringATccFrameEndsTheSeriesAndKeepsTheEarlierImage)
{
    Program p;
    p.app.imagingMode = 0;  // TCC
    p.app.tem.objAperture = 1.5;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CDiffView* diff = img->DiffView();
    ASSERT_NE(diff, nullptr);
    const std::vector<float> image = img->State()->waveRe;
    const double defocus = img->State()->optics.tem.defocus;
    const std::string title = img->State()->title;
    const orvane_test::TccPairsPerBlock blocks(20);
    p.app.abortMode = 2;
    p.AnswerNImages(defocus + 100.0, defocus + 400.0, 100.0, 600000);
    p.app.ActivateView(img);
    {
        orvane_test::CancelAt user(2);
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
        EXPECT_TRUE(user.clicked);
    }
    QPointer<CDefocusSeriesPlayer> player = diff->findChild<CDefocusSeriesPlayer*>();
    QElapsedTimer bound;  // only keeps a broken build from hanging
    bound.start();
    while (player && player->Running() && bound.elapsed() < kHangBoundMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_FALSE(player && player->Running());
    EXPECT_EQ(img->State()->waveRe, image);
    EXPECT_EQ(img->State()->optics.tem.defocus, defocus);
    EXPECT_EQ(diff->record.tem.defocus, defocus);
    EXPECT_EQ(img->State()->title, title);
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_TRUE(Messages().Texts().empty());
}
