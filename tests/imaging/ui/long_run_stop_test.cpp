// Long runs of the crystal road stopped by the user through the abort box
// (Diff(MSS) at a large thickness, n-Images), and series refused before
// they close anything: the progress dialog shows while they go, Cancel
// stops them at the next slice or image, and what was whole is kept.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "havrel/core/text_format.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/imaging/defocus_series.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/dlgnimg.h"
#include "havrel/imaging/ui/fhklvew.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/crystal_multislice.h"
#include "havrel/multislice/ui/dlgndiff.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "tests/core/ui/context_menu_driver.h"
#include "run_check_points.h"
#include "tests/support/tcc_block.h"
#include "tests/imaging/ui/crystal_road_program.h"

using orvane_test::AtCheckPoints;
using orvane_test::CancelAt;
using orvane_test::Messages;

namespace {

struct Program : CrystalRoadProgram {
    Program() : CrystalRoadProgram(1400, 900, 64) {}
    // The n-Images box answered with the previous images deleted.
    void AnswerNImagesDeleting(double begin, double end, double inc)
    {
        ReplaceNImgDialogForTests([=](CDlgNImg& d) {
            d.m_begin = begin;
            d.m_end = end;
            d.m_inc = inc;
            d.m_imageSize = 64;
            d.m_deletePrevious = 1;
            d.m_saveMode = kSeriesSaveNone;
            return IDOK;
        });
    }
};

// The cluster's pattern window other than `first` (the last one found).
const CDiffView* PatternOtherThan(CPrptView& cluster, const CDiffView* first)
{
    const CDiffView* other = nullptr;
    for (int i = 0; i < cluster.diffViews.Capacity(); ++i)
        if (auto* d = dynamic_cast<CDiffView*>(cluster.diffViews.At(i)); d && d != first)
            other = d;
    return other;
}

} // namespace

TEST(LongRunStop, CancelStopsDiffMssAtASliceAndKeepsThePatternOfTheSlicesMade)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CPrptView* cluster = img->DiffView()->ClusterOwner();
    ASSERT_NE(cluster, nullptr);
    const int before = cluster->diffViews.OpenCount();
    p.app.abortMode = 2;
    p.app.thickness = 4000.0;
    const double dz = img->DiffView()->record.sliceThickness;
    const int whole = PropagationCount(p.app.thickness, dz, false);
    ASSERT_GT(whole, 100);
    Messages().Clear();
    {
        CancelAt user(5);
        p.app.ActivateView(cluster);
        ASSERT_TRUE(cluster->OnCmdMsg(ID_CALC_DIFF_MSS, true));
        EXPECT_TRUE(user.clicked);
        EXPECT_TRUE(user.progressShown);
    }
    // The pattern of the slices made, in a window of its own, said as such.
    ASSERT_EQ(cluster->diffViews.OpenCount(), before + 1);
    const CDiffView* stopped = PatternOtherThan(*cluster, img->DiffView());
    ASSERT_NE(stopped, nullptr);
    const DiffractionRecord& d = stopped->record;
    EXPECT_GE(d.propagations, 0);
    EXPECT_LT(d.propagations, whole);
    EXPECT_DOUBLE_EQ(d.thickness, d.propagations * dz);
    EXPECT_EQ(d.sliceWaveCount, d.propagations + 1);
    EXPECT_EQ(d.sliceIndex, d.propagations + 1);
    // T is the thickness reached, not the one asked for.
    EXPECT_EQ(d.caption.find("T=" + CaptionThicknessText(4000.0) + " "), std::string::npos) << d.caption;
    EXPECT_NE(d.caption.find("T=" + CaptionThicknessText(d.thickness) + " "), std::string::npos) << d.caption;
    // The window's caption says that the run was stopped, and where.
    const std::string note = StrPrintf("  [Stopped: thickness reached %.1lf A]", d.thickness);
    ASSERT_GE(d.caption.size(), note.size());
    EXPECT_EQ(d.caption.substr(d.caption.size() - note.size()), note) << d.caption;
    const auto* frame = qobject_cast<const QMdiSubWindow*>(stopped->parentWidget());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->windowTitle().toStdString(), d.caption);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    // The box and the progress have gone, the guard is free.
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
}

TEST(LongRunStop, TheBarOfDiffMssIsTheWorkDoneAndStandsThereWhenStopped)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CPrptView* cluster = img->DiffView()->ClusterOwner();
    ASSERT_NE(cluster, nullptr);
    p.app.abortMode = 2;
    p.app.thickness = 4000.0;
    const double dz = img->DiffView()->record.sliceThickness;
    const int whole = PropagationCount(p.app.thickness, dz, false);
    ASSERT_GT(whole, 100);
    // The bar as shown at every check point; Cancel a good way into the run.
    std::vector<int> shown;
    {
        CancelAt user(60);
        AtCheckPoints look([&](int) {
            if (CPrgrsDialog* d = orvane_test::ShownProgress())
                shown.push_back(d->m_progress->value() * 200 / d->m_progress->maximum());
        });
        p.app.ActivateView(cluster);
        ASSERT_TRUE(cluster->OnCmdMsg(ID_CALC_DIFF_MSS, true));
        EXPECT_TRUE(user.clicked);
    }
    const CDiffView* stopped = PatternOtherThan(*cluster, img->DiffView());
    ASSERT_NE(stopped, nullptr);
    const DiffractionRecord& d = stopped->record;
    ASSERT_GT(d.propagations, 10);
    ASSERT_LT(d.propagations, whole);
    // The bar starts empty, never goes back, and at the stop shows the
    // share of the work done (within a slice): the grating and the
    // propagator (a unit each), the whole + 1 per-slice copies of the wave,
    // then the slices the wave went through.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 0);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    const double work = 2.0 * whole + 3.0;
    const double reached = (2.0 + whole + 1.0 + d.propagations) / work;
    EXPECT_NEAR(shown.back() / 200.0, reached, 1.0 / 200 + 1.0 / work)
        << shown.back() << " of 200 at T = " << d.thickness;
}

// n-Diff(MSS) as its command runs it, its dialog answered by typing: a
// thick first pattern (600 A) and three thin ones. Every propagation has a
// check point, and the bar, read at every check point, moves with the
// propagations: never back, never more than one unit of the series' work
// from one check point to the next, past the first pattern's share when
// its window opens and full at the end.
TEST(LongRunStop, TheNDiffCommandMovesItsBarWithThePropagations)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CPrptView* cluster = img->DiffView()->ClusterOwner();
    ASSERT_NE(cluster, nullptr);
    const double dz = cluster->specimen.dz;
    const NDiffPlan plan = PlanNDiffSeries(600.0, 660.0, 4, dz, 128);
    ASSERT_EQ(plan.patterns.size(), 4u);
    const long long work = NDiffWorkBefore(plan, 4);
    long long propagations = 0;
    for (const NDiffPattern& pattern : plan.patterns)
        propagations += pattern.propagations;
    ASSERT_GT(plan.patterns[0].propagations, 50);
    QTimer::singleShot(0, [] {
        auto* dlg = dynamic_cast<CDlgNDiff*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        for (auto [field, text] : {std::pair{CDlgNDiff::IDC_NDIFF_BEGIN, "600"}, std::pair{CDlgNDiff::IDC_NDIFF_END, "660"},
                                   std::pair{CDlgNDiff::IDC_NDIFF_COUNT, "4"}}) {
            QLineEdit* edit = dlg->Field(field);
            edit->selectAll();
            QTest::keyClicks(edit, text);
        }
        QTest::mouseClick(dlg->Button(CDlgNDiff::IDC_NDIFF_CALC), Qt::LeftButton);
    });
    // At every check point: the bar and the patterns the series has shown.
    struct Reading {
        int bar, shown;
    };
    std::vector<Reading> readings;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        AtCheckPoints look([&](int) {
            CPrgrsDialog* d = orvane_test::ShownProgress();
            if (!d)
                return;
            int shown = 0;
            for (int i = 0; i < cluster->diffViews.Capacity(); ++i)
                if (auto* w = dynamic_cast<CDiffView*>(cluster->diffViews.At(i)); w && w->record.thickness > 599.0)
                    ++shown;
            readings.push_back({d->m_progress->value() * 200 / d->m_progress->maximum(), shown});
        });
        p.app.ActivateView(cluster);
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_DIFF_MSS));
    }
    // "Del.pre.diff": the four patterns alone, each at its thickness.
    ASSERT_EQ(cluster->diffViews.OpenCount(), 4);
    EXPECT_TRUE(Messages().Texts().empty());
    ASSERT_GE(static_cast<long long>(readings.size()), propagations);
    // (From the last propagation of a pattern to the first of the next: the
    // propagation and the pattern's own unit.)
    const int step = static_cast<int>((2 * 200 + work - 1) / work);
    for (std::size_t i = 1; i < readings.size(); ++i) {
        EXPECT_GE(readings[i].bar, readings[i - 1].bar) << i;
        EXPECT_LE(readings[i].bar - readings[i - 1].bar, step) << i;
    }
    // While pattern k is made the bar stays within its share of the work,
    // and it has reached the end of that share once its window shows.
    for (const Reading& r : readings) {
        const int k = std::min(r.shown, 3);
        EXPECT_GE(r.bar, RunPosition(NDiffWorkBefore(plan, r.shown), work) - 1) << r.shown;
        EXPECT_LE(r.bar, RunPosition(NDiffWorkBefore(plan, k + 1), work) + 1) << r.shown;
    }
    // Halfway through the first pattern's propagations the bar stands
    // near the share they are of the series, not at 0.
    const std::size_t half = static_cast<std::size_t>(plan.patterns[0].propagations / 2);
    EXPECT_GE(readings[half].bar, RunPosition(plan.patterns[0].propagations / 4, work));
}

// n-Diff(MSS) stopped by Cancel once its first pattern shows: that pattern
// stays, no later one is made, and once the run has ended the note says
// how many were kept.
TEST(LongRunStop, CancelStopsNDiffAfterAWholePatternAndSaysWhatIsKept)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CPrptView* cluster = img->DiffView()->ClusterOwner();
    ASSERT_NE(cluster, nullptr);
    p.app.abortMode = 2;
    QTimer::singleShot(0, [] {
        auto* dlg = dynamic_cast<CDlgNDiff*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        for (auto [field, text] : {std::pair{CDlgNDiff::IDC_NDIFF_BEGIN, "300"}, std::pair{CDlgNDiff::IDC_NDIFF_END, "360"},
                                   std::pair{CDlgNDiff::IDC_NDIFF_COUNT, "4"}}) {
            QLineEdit* edit = dlg->Field(field);
            edit->selectAll();
            QTest::keyClicks(edit, text);
        }
        QTest::mouseClick(dlg->Button(CDlgNDiff::IDC_NDIFF_CALC), Qt::LeftButton);
    });
    auto shown = [&] {
        int n = 0;
        for (int i = 0; i < cluster->diffViews.Capacity(); ++i)
            if (auto* w = dynamic_cast<CDiffView*>(cluster->diffViews.At(i)); w && w->record.thickness > 299.0)
                ++n;
        return n;
    };
    const orvane_test::NotesBefore notes;
    bool clicked = false;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        AtCheckPoints user([&](int) {
            if (clicked || shown() != 1)
                return;
            if (QMessageBox* box = orvane_test::ShownCalcBox()) {
                QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
                clicked = true;
            }
        });
        p.app.ActivateView(cluster);
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_DIFF_MSS));
    }
    ASSERT_TRUE(clicked) << "no Cancel once the first pattern showed";
    EXPECT_EQ(shown(), 1);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    orvane_test::ExpectEndNote(notes, "Stopped: 1 of 4 patterns formed and kept.");
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(LongRunStop, CancelStopsNImagesAfterAWholeImage)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CDiffView* diff = img->DiffView();
    ASSERT_NE(diff, nullptr);
    p.app.abortMode = 2;
    p.AnswerNImages(0.0, 2000.0, 100.0, 64);  // 21 frames
    const orvane_test::NotesBefore notes;
    {
        CancelAt user(3);
        p.app.ActivateView(diff);
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
        EXPECT_TRUE(user.clicked);
        EXPECT_TRUE(user.progressShown);
    }
    const int made = diff->imaging.imageSlots.OpenCount() - 1;
    EXPECT_GE(made, 0);
    EXPECT_LT(made, 21);
    // Once the run has ended, the note says which frames are kept.
    orvane_test::ExpectEndNote(notes, made > 0 ? StrPrintf("Stopped: %d of 21 images formed and kept.", made)
                                               : std::string("Stopped: the pattern is kept; no image was formed."));
    // Every frame kept has its window and its picture.
    for (const QPointer<CImgView>& w : ImageWindows(*diff)) {
        ASSERT_TRUE(w);
        EXPECT_NE(w->State(), nullptr);
    }
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
}

TEST(LongRunStop, ARefusedNImagesSeriesClosesNoImageWindowAnAcceptedOneStillDeletes)
{
    Program p;
    CDiffView* diff = p.PatternWithThreeImages();
    ASSERT_NE(diff, nullptr);
    const std::vector<QPointer<CImgView>> earlier = ImageWindows(*diff);
    ASSERT_EQ(earlier.size(), 3u);

    // 2001 frames with "Delete previous images": refused once, nothing closed.
    p.AnswerNImagesDeleting(-1000.0, 1000.0, 1.0);
    p.app.ActivateView(diff);
    Messages().Clear();
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Too many Windows ! "});
    for (const QPointer<CImgView>& w : earlier)
        EXPECT_TRUE(w);
    EXPECT_EQ(diff->imaging.imageSlots.OpenCount(), 3);

    // A series that fits once the earlier images have gone (89 frames for
    // 87 free slots and 3 to be deleted) runs and deletes them.
    p.AnswerNImagesDeleting(0.0, 8800.0, 100.0);
    p.app.ActivateView(diff);
    Messages().Clear();
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    for (const QPointer<CImgView>& w : earlier)
        EXPECT_FALSE(w);
    EXPECT_EQ(diff->imaging.imageSlots.OpenCount(), 89);
}

// n-Images chosen from the pattern's right-click menu computes under the run
// guard like the menu command: while it goes, a click on the pattern's frame
// (its close box, say) and a further start are refused, and the series ends
// whole with its windows.
TEST(LongRunStop, NImagesFromTheContextMenuIsGuardedWhileItComputes)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    QPointer<CDiffView> diff = img->DiffView();
    ASSERT_TRUE(diff);
    p.AnswerNImages(0.0, 400.0, 100.0, 64);  // 5 frames
    orvane_test::PumpAtEveryCheckPoint pump;
    CRunGuard& guard = CRunGuard::Instance();
    bool busy = false, tried = false;
    int refusedBefore = 0, refusedAfter = 0;
    AtCheckPoints during([&](int n) {
        if (n != 2 || tried)
            return;
        tried = true;
        busy = guard.Busy();
        auto* frame = qobject_cast<QMdiSubWindow*>(diff->parentWidget());
        ASSERT_NE(frame, nullptr);
        refusedBefore = guard.InputRefused();
        QTest::mouseClick(frame, Qt::LeftButton, Qt::NoModifier, QPoint(frame->width() - 8, 8));
        refusedAfter = guard.InputRefused();
    });
    const int started = guard.RunsStarted();
    EXPECT_TRUE(ChooseFromContextMenu(*diff, QPoint(20, 20), {"Calc", "n-Images"}).found);
    EXPECT_TRUE(tried);
    EXPECT_TRUE(busy);
    EXPECT_GT(refusedAfter, refusedBefore);
    EXPECT_EQ(guard.RunsStarted(), started + 1);
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->imaging.imageSlots.OpenCount(), 1 + 5);
    EXPECT_FALSE(guard.Busy());
}

// A TCC image formed again from its Image Control panel is a run: the
// progress dialog shows and the guard holds while its pairs are summed,
// Cancel in the abort box stops it, and the image and the panel's values
// are the earlier ones. Let go on, the same input makes the new image.
TEST(LongRunStop, CancelStopsTheTccImageOfAnApplyAndKeepsTheEarlierImageAndValues)
{
    Program p;
    p.app.imagingMode = 0;  // TCC
    p.app.tem.objAperture = 0.9;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    QLineEdit* aperture = panel->Field(1488);
    QLineEdit* df = panel->Field(1016);
    ASSERT_TRUE(aperture && df);
    const QString apertureShown = aperture->text(), dfShown = df->text();
    const ImageWindowState before = *img->State();
    const double appAperture = p.app.tem.objAperture, appDefocus = p.app.tem.defocus;
    ASSERT_GT(before.beams.count, 1);
    // Blocks of a few pairs: a stop in the middle of the sum.
    const orvane_test::TccPairsPerBlock blocks(20);
    p.app.abortMode = 2;
    const auto type = [](QLineEdit* field, const char* text) {
        field->selectAll();
        QTest::keyClicks(field, text);
    };
    Messages().Clear();
    const orvane_test::NotesBefore notes;
    {
        CancelAt user(3);
        type(df, "-321");
        type(aperture, "2");
        QTest::keyClick(aperture, Qt::Key_Return);
        EXPECT_TRUE(user.clicked);
        EXPECT_TRUE(user.progressShown);
        EXPECT_GE(user.check.Count(), 3);  // check points while the guard held
    }
    EXPECT_EQ(aperture->text(), apertureShown);
    EXPECT_EQ(df->text(), dfShown);
    const ImageWindowState& after = *img->State();
    EXPECT_EQ(after.waveRe, before.waveRe);
    EXPECT_EQ(after.display, before.display);
    EXPECT_EQ(after.beams.h, before.beams.h);
    EXPECT_EQ(after.optics.tem.objAperture, before.optics.tem.objAperture);
    EXPECT_EQ(after.optics.tem.defocus, before.optics.tem.defocus);
    EXPECT_EQ(after.title, before.title);
    EXPECT_EQ(p.app.tem.objAperture, appAperture);
    EXPECT_EQ(p.app.tem.defocus, appDefocus);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    orvane_test::ExpectEndNote(notes, "Stopped: the image and the panel's values are as before.");

    const orvane_test::NotesBefore again;
    {
        CancelAt nobody(-1);
        type(df, "-321");
        type(aperture, "2");
        QTest::keyClick(aperture, Qt::Key_Return);
        EXPECT_TRUE(nobody.progressShown);
        EXPECT_FALSE(nobody.clicked);
    }
    EXPECT_EQ(aperture->text(), "2");
    EXPECT_EQ(img->State()->optics.tem.defocus, -321.0);
    EXPECT_GT(img->State()->beams.count, before.beams.count);
    EXPECT_NE(img->State()->waveRe, before.waveRe);
    EXPECT_EQ(p.app.tem.objAperture, 2.0);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    orvane_test::ExpectNoEndNote(again);
}

// "<" on a TCC image: the image of the thinner slice is a run; stopped,
// the slice, the pattern, the image and the thickness shown stay.
TEST(LongRunStop, CancelStopsTheTccImageOfAThicknessStepAndKeepsTheSliceShown)
{
    Program p;
    p.app.imagingMode = 0;  // TCC
    p.app.tem.objAperture = 1.5;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    QAbstractButton* down = panel->Control(1215);
    QLabel* thickness = panel->StaticText(1571);
    ASSERT_TRUE(down && thickness);
    const DiffractionRecord& d = img->DiffView()->record;
    ASSERT_GT(d.sliceIndex, 1);
    const int slice = d.sliceIndex;
    const std::vector<float> wave = d.waveRe;
    const QString shown = thickness->text();
    const std::vector<float> image = img->State()->waveRe;
    const std::string caption = d.caption;
    const orvane_test::TccPairsPerBlock blocks(20);
    p.app.abortMode = 2;
    const orvane_test::NotesBefore notes;
    {
        CancelAt user(2);
        QTest::mouseClick(down, Qt::LeftButton);
        EXPECT_TRUE(user.clicked);
        EXPECT_TRUE(user.progressShown);
    }
    orvane_test::ExpectEndNote(notes, "Stopped: the image shows the thickness it showed before.");
    EXPECT_EQ(d.sliceIndex, slice);
    EXPECT_EQ(d.waveRe, wave);
    EXPECT_EQ(d.caption, caption);
    EXPECT_EQ(thickness->text(), shown);
    EXPECT_EQ(img->State()->waveRe, image);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    {
        CancelAt nobody(-1);
        QTest::mouseClick(down, Qt::LeftButton);
    }
    EXPECT_EQ(d.sliceIndex, slice - 1);
    EXPECT_NE(thickness->text(), shown);
    EXPECT_NE(img->State()->waveRe, image);
}

// Diff(MSS) of a new cluster window on a 1024 x 1024 grid: its grating and
// its propagator are made inside the run, a check point before every band
// of rows with the bar on its share; Cancel while the grating is made
// forms no pattern, leaves the window's potential as it was and says so;
// the next Diff(MSS) makes the pattern.
TEST(LongRunStop, DiffMssMakesItsGratingInsideItsRunAndAStopThereKeepsThePotential)
{
    Program p;
    p.app.nx = p.app.ny = 1024;
    p.app.abortMode = 2;
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_FHKL));
    auto* map = dynamic_cast<CFhklVew*>(p.run.View().fhklWindows.At(p.run.View().fhklWindows.OpenCount() - 1));
    ASSERT_NE(map, nullptr);
    p.app.ActivateView(map);
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_PHASE_GRATING));
    QPointer<CPrptView> cluster = dynamic_cast<CPrptView*>(map->OwnedClusterWindow());
    ASSERT_NE(cluster, nullptr);
    ASSERT_EQ(cluster->specimen.nx, 1024);
    ASSERT_EQ(cluster->specimen.rebuildGrating, 1);
    const std::vector<float> potential = cluster->specimen.gratingRe;
    // Two slices: the grating and the propagator are 2 of the 2 + 3 + 2
    // units of the run's work.
    p.app.thickness = 2.0 * cluster->specimen.dz;
    const int total = 2 + PropagationCount(p.app.thickness, cluster->specimen.dz, false) * 2 + 1;
    const int gratingEnd = RunPosition(1, total), propagatorEnd = RunPosition(2, total);
    // The bar at every check point; Cancel in the box once the grating is
    // under way (its first band made).
    const orvane_test::NotesBefore notes;
    std::vector<int> bars;
    bool clicked = false;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        AtCheckPoints look([&](int) {
            CPrgrsDialog* d = orvane_test::ShownProgress();
            if (!d)
                return;
            const int bar = d->m_progress->value() * 200 / d->m_progress->maximum();
            bars.push_back(bar);
            if (!clicked && bar > 0 && bar < gratingEnd)
                if (QMessageBox* box = orvane_test::ShownCalcBox()) {
                    QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
                    clicked = true;
                }
        });
        p.app.ActivateView(cluster);
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_DIFF_MSS));
    }
    ASSERT_TRUE(clicked);
    ASSERT_FALSE(cluster.isNull());
    EXPECT_EQ(cluster->diffViews.OpenCount(), 0);
    EXPECT_EQ(cluster->specimen.rebuildGrating, 1);
    EXPECT_EQ(cluster->specimen.gratingRe, potential);
    orvane_test::ExpectEndNote(notes, "Stopped: no pattern was formed.");
    EXPECT_TRUE(Messages().Texts().empty());

    // Not stopped: check points all through the grating and the propagator
    // (more than one while each is made), the bar never back.
    bars.clear();
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        AtCheckPoints look([&](int) {
            if (CPrgrsDialog* d = orvane_test::ShownProgress())
                bars.push_back(d->m_progress->value() * 200 / d->m_progress->maximum());
        });
        p.app.ActivateView(cluster);
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_DIFF_MSS));
    }
    ASSERT_EQ(cluster->diffViews.OpenCount(), 1);
    auto* pattern = dynamic_cast<CDiffView*>(cluster->DiffractionWindowAt(0));
    ASSERT_NE(pattern, nullptr);
    EXPECT_GT(pattern->record.patternMax, 0.0);
    EXPECT_EQ(cluster->specimen.rebuildGrating, 0);
    EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end()));
    const auto within = [&](int lo, int hi) {
        return std::count_if(bars.begin(), bars.end(), [&](int b) { return b > lo && b < hi; });
    };
    EXPECT_GE(within(0, gratingEnd), 2);
    EXPECT_GE(within(gratingEnd, propagatorEnd), 2);
}

// Crystal Image Calc on a 512 x 512 grid from the main view: its structure
// factors are summed with check points while the run goes (more than one
// before the map's window shows), and events go through between the map,
// the cluster window and the multislice.
TEST(LongRunStop, CrystalImageCalcSumsItsStructureFactorsInsideItsRun)
{
    Program p;
    p.app.nx = p.app.ny = 512;
    struct Reading {
        int maps, clusters;
    };
    std::vector<Reading> readings;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        AtCheckPoints look([&](int) {
            int clusters = 0;
            for (QMdiSubWindow* sub : p.run.View().subWindowList())
                clusters += dynamic_cast<CPrptView*>(sub->widget()) ? 1 : 0;
            readings.push_back({p.run.View().fhklWindows.OpenCount(), clusters});
        });
        ASSERT_NE(p.Road(), nullptr);
    }
    const auto count = [&](int maps, int clusters) {
        return std::count_if(readings.begin(), readings.end(),
                             [&](const Reading& r) { return r.maps == maps && r.clusters == clusters; });
    };
    EXPECT_GE(count(0, 0), 2);  // the sum, before its map shows
    EXPECT_GE(count(1, 0), 1);  // the map shown, before the potential
    EXPECT_GE(count(1, 1), 2);  // the potential shown: the multislice and the image
    EXPECT_TRUE(Messages().Texts().empty());
}
