// Cluster and diffraction windows in the main view: the main menu's
// Diff(MSS) and n-Diff(MSS) reach the active cluster window, whose patterns
// open as child windows in its slots; limits, closing and the n-Diff series.

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "havrel/gpu/structure_factors.h"
#include "havrel/imaging/ui/crystal_diffraction_commands.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/crystal_multislice.h"
#include "havrel/multislice/ui/dlgndiff.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "tests/core/ui/menu_items.h"
#include "tests/core/ui/program_fixture.h"

using orvane_test::Messages;

namespace {

struct Program {
    Program()
    {
        SetClusterDiffractionService(&CrystalDiffractionService());
        run.Frame().resize(1400, 900);
        run.Frame().show();
        app.nx = app.ny = 64;
        EXPECT_EQ(ComputeStructureFactors(app, map), gpuSuccess);
        cluster = OpenCrystalClusterWindow(run.View(), map, QPoint(10, 10));
    }
    ~Program()
    {
        ReplaceNDiffDialogForTests({});
        SetClusterDiffractionService(nullptr);
    }
    // Whether the cluster window was made; where a refusal made none, what
    // the program said.
    ::testing::AssertionResult Made() const
    {
        if (cluster)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no cluster window was made; the program said "
                                             << orvane_test::SaidSoFar();
    }
    // The pattern in `slot` of the cluster window (none without the window).
    CDiffView* Pattern(int slot)
    {
        return cluster ? dynamic_cast<CDiffView*>(cluster->DiffractionWindowAt(slot)) : nullptr;
    }
    bool Dispatch(int id) { return run.Frame().Dispatch(id); }
    // A picture of the main view with its windows, when ORVANE_SHOT_DIR asks for one.
    void Shot(const char* name)
    {
        if (const char* dir = std::getenv("ORVANE_SHOT_DIR")) {
            run.Frame().grab().save(QString("%1/%2.png").arg(dir, name));
        }
    }

    StartedProgram run;
    CHavrelApp& app = run.app;
    StructureFactorMap map;
    QPointer<CPrptView> cluster;
};

} // namespace

TEST(DiffractionWindows, MainMenuDiffMssReachesTheClusterWindow)
{
    Program p;
    ASSERT_TRUE(p.Made());
    auto* clusterFrame = qobject_cast<QMdiSubWindow*>(p.cluster->parentWidget());
    ASSERT_NE(clusterFrame, nullptr);
    EXPECT_EQ(clusterFrame->mdiArea(), &p.run.View());
    EXPECT_EQ(p.run.Active(), p.cluster.data());
    EXPECT_EQ(p.cluster->windowTitle().toStdString(), "Phase Grtng: Si.txt [110] kv=200.");
    EXPECT_EQ(p.run.Frame().mssDiffOff, 0);  // a crystal window enables Diff(MSS)

    ASSERT_TRUE(p.Dispatch(ID_CALC_DIFF_MSS));
    CDiffView* d = p.Pattern(0);
    ASSERT_NE(d, nullptr);
    auto* frame = qobject_cast<QMdiSubWindow*>(d->parentWidget());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->mdiArea(), &p.run.View());
    // The place asked for (10 pixels right of and below the cluster window)
    // would share its caption's place: a step further down the diagonal,
    // the cluster window's caption in sight.
    EXPECT_EQ(frame->pos(), clusterFrame->pos() + QPoint(34, 34));
    EXPECT_EQ(d->size(), QSize(p.app.diffWindowSize, p.app.diffWindowSize));
    EXPECT_EQ(p.run.Active(), d);
    const int n = PropagationCount(p.app.thickness, p.cluster->specimen.dz, false);
    EXPECT_EQ(d->record.propagations, n);
    EXPECT_EQ(d->record.sliceWaveCount, n + 1);
    EXPECT_EQ(d->windowTitle().toStdString(), d->record.caption);
    EXPECT_NE(d->record.caption.find("(eff. "), std::string::npos);
    // The pattern is drawn: the direct beam is a black disc at the centre.
    const CDIB& picture = d->Picture();
    ASSERT_EQ(picture.Width(), p.app.diffWindowSize);
    const int c = picture.Width() / 2;
    EXPECT_EQ(picture.GetBits()[static_cast<std::size_t>(picture.Height() - 1 - c) * picture.Stride() + c], 0);
    p.Shot("diffmss");
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(DiffractionWindows, ThirtyFirstPatternIsRefusedAndClosedSlotsAreReused)
{
    Program p;
    ASSERT_TRUE(p.Made());
    p.app.thickness = 10.0;
    for (int i = 0; i < 30; ++i) {
        p.app.ActivateView(p.cluster);
        ASSERT_TRUE(p.Dispatch(ID_CALC_DIFF_MSS));
    }
    EXPECT_EQ(p.cluster->diffViews.OpenCount(), 30);
    EXPECT_TRUE(Messages().Texts().empty());
    p.app.ActivateView(p.cluster);
    p.Dispatch(ID_CALC_DIFF_MSS);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Too many Windows ! "});
    EXPECT_EQ(p.cluster->diffViews.OpenCount(), 30);

    // Closing the window of slot 5 frees it; the next pattern takes it.
    ASSERT_NE(p.Pattern(5), nullptr);
    delete p.Pattern(5)->parentWidget();
    EXPECT_EQ(p.Pattern(5), nullptr);
    p.app.ActivateView(p.cluster);
    p.Dispatch(ID_CALC_DIFF_MSS);
    ASSERT_NE(p.Pattern(5), nullptr);
    EXPECT_EQ(p.Pattern(5)->record.slot, 5);

    // Closing the cluster window closes all of them and hands the role back.
    QPointer<CDiffView> some = p.Pattern(12);
    p.cluster->parentWidget()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(p.cluster);
    EXPECT_FALSE(some);
    EXPECT_EQ(p.run.Active(), &p.run.View());
}

TEST(DiffractionWindows, NDiffMakesAThicknessSeriesInSmallWindows)
{
    Program p;
    ASSERT_TRUE(p.Made());
    p.Dispatch(ID_CALC_DIFF_MSS);
    ASSERT_NE(p.Pattern(0), nullptr);
    int shown = 0;
    ReplaceNDiffDialogForTests([&](CDlgNDiff& dlg) {
        ++shown;
        EXPECT_DOUBLE_EQ(dlg.m_begin, p.app.thickness);
        EXPECT_DOUBLE_EQ(dlg.m_end, p.app.thickness + 50.0);
        EXPECT_EQ(dlg.m_dispSize, 128);
        EXPECT_EQ(dlg.m_count, 4);
        EXPECT_EQ(dlg.m_deletePrevious, 1);
        dlg.m_begin = 100;
        dlg.m_end = 200;
        dlg.m_count = 3;
        dlg.m_dispSize = 130;
        return IDOK;
    });
    p.app.ActivateView(p.cluster);
    ASSERT_TRUE(p.Dispatch(ID_CALC_N_DIFF_MSS));
    EXPECT_EQ(shown, 1);
    // "Del.pre.diff" closed the earlier pattern; three new ones in slots 0..2.
    EXPECT_EQ(p.cluster->diffViews.OpenCount(), 3);
    const double dz = p.cluster->specimen.dz;
    const double thickness[] = {100, 150, 200};
    for (int i = 0; i < 3; ++i) {
        CDiffView* d = p.Pattern(i);
        ASSERT_NE(d, nullptr) << i;
        EXPECT_EQ(d->size(), QSize(128, 128));
        EXPECT_DOUBLE_EQ(d->record.thickness, thickness[i]);
        EXPECT_EQ(d->record.propagations, PropagationCount(thickness[i], dz, false));
        EXPECT_EQ(d->record.sliceWaveCount, -1);
    }
    EXPECT_GT(p.Pattern(1)->parentWidget()->pos().y(), p.Pattern(0)->parentWidget()->pos().y());
    p.Shot("ndiffmss");
    // Cancel makes nothing.
    ReplaceNDiffDialogForTests([](CDlgNDiff&) { return IDCANCEL; });
    p.app.ActivateView(p.cluster);
    p.Dispatch(ID_CALC_N_DIFF_MSS);
    EXPECT_EQ(p.cluster->diffViews.OpenCount(), 3);
}

// Each pattern of an n-Diff(MSS) series continues the wave of the one
// before: chosen from the menu bar with its dialog answered by typing, every
// pattern is the pattern of Diff(MSS), also from the menu bar, at the same
// thickness. Begin 2.7 dz, End 5.9 dz in three patterns: 2, 4 and 5
// propagations in all, but only 2, 1 and 1 of them within each pattern's
// own step, with the part of a slice left over carried on.
TEST(DiffractionWindows, EveryNDiffPatternIsTheDiffMssPatternOfItsThickness)
{
    Program p;
    ASSERT_TRUE(p.Made());
    const double dz = p.cluster->specimen.dz;
    const double begin = 2.7 * dz, end = 5.9 * dz;
    QTimer::singleShot(0, [=] {
        auto* dlg = dynamic_cast<CDlgNDiff*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        for (auto [field, text] : {std::pair{CDlgNDiff::IDC_NDIFF_BEGIN, QString::number(begin, 'g', 12)},
                                   std::pair{CDlgNDiff::IDC_NDIFF_END, QString::number(end, 'g', 12)},
                                   std::pair{CDlgNDiff::IDC_NDIFF_COUNT, QString("3")}}) {
            QLineEdit* edit = dlg->Field(field);
            edit->selectAll();
            QTest::keyClicks(edit, text);
        }
        QTest::mouseClick(dlg->Button(CDlgNDiff::IDC_NDIFF_CALC), Qt::LeftButton);
    });
    p.app.ActivateView(p.cluster);
    ASSERT_TRUE(ChooseFromMenuBar(*p.run.Frame().menuBar(), ID_CALC_N_DIFF_MSS));
    ASSERT_EQ(p.cluster->diffViews.OpenCount(), 3);
    const int total[] = {2, 4, 5};
    std::vector<const DiffractionRecord*> series;
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(p.Pattern(i), nullptr) << i;
        const DiffractionRecord& r = p.Pattern(i)->record;
        EXPECT_NEAR(r.thickness, begin + i * 1.6 * dz, 1e-9) << i;
        ASSERT_EQ(r.propagations, total[i]) << i;
        series.push_back(&r);
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const DiffractionRecord& made = *series[static_cast<std::size_t>(i)];
        p.app.thickness = made.thickness;
        p.app.ActivateView(p.cluster);
        ASSERT_TRUE(ChooseFromMenuBar(*p.run.Frame().menuBar(), ID_CALC_DIFF_MSS));
        ASSERT_EQ(p.cluster->diffViews.OpenCount(), 4 + i);
        const CDiffView* one = p.Pattern(3 + i);
        ASSERT_NE(one, nullptr);
        const DiffractionRecord& want = one->record;
        ASSERT_EQ(want.propagations, total[i]);
        ASSERT_EQ(made.waveRe.size(), want.waveRe.size());
        ASSERT_EQ(made.waveIm.size(), want.waveIm.size());
        double peak = 0.0;
        for (std::size_t k = 0; k < want.waveRe.size(); ++k)
            peak = std::max(peak, std::hypot(double(want.waveRe[k]), double(want.waveIm[k])));
        ASSERT_GT(peak, 0.0);
        // Strong beams beside the direct one: a pattern of other
        // propagations would differ far beyond the rounding of the two loops.
        for (std::size_t k = 0; k < want.waveRe.size(); ++k)
            ASSERT_LT(std::hypot(double(made.waveRe[k]) - want.waveRe[k], double(made.waveIm[k]) - want.waveIm[k]),
                      2e-5 * peak)
                << "beam " << k;
    }
    EXPECT_TRUE(Messages().Texts().empty());
}

// The series opens in one column below the cluster window's caption, every
// pattern whole in the view with its caption in sight, wherever the
// cluster window stands.
TEST(DiffractionWindows, NDiffPatternsStandInOneColumnInsideTheView)
{
    struct Case {
        int y, count, size;
    };
    const Case cases[] = {{10, 4, 128}, {500, 4, 128}, {10, 4, 256}, {300, 6, 256}};
    for (const Case& c : cases) {
        Program p;
        ASSERT_TRUE(p.Made());
        QWidget* clusterFrame = p.cluster->parentWidget();
        clusterFrame->move(10, c.y);
        ReplaceNDiffDialogForTests([&](CDlgNDiff& dlg) {
            dlg.m_begin = 0;
            dlg.m_end = 100;
            dlg.m_count = c.count;
            dlg.m_dispSize = c.size;
            return IDOK;
        });
        p.app.ActivateView(p.cluster);
        ASSERT_TRUE(p.Dispatch(ID_CALC_N_DIFF_MSS));
        ASSERT_EQ(p.cluster->diffViews.OpenCount(), c.count) << c.y;
        const QRect view = p.run.View().viewport()->rect();
        const int caption = clusterFrame->contentsMargins().top();
        const QRect clusterCaption(clusterFrame->pos(), QSize(clusterFrame->width(), caption));
        for (int i = 0; i < c.count; ++i) {
            ASSERT_NE(p.Pattern(i), nullptr) << c.y << ": pattern " << i;
            const QWidget* frame = p.Pattern(i)->parentWidget();
            EXPECT_TRUE(view.contains(frame->geometry())) << c.y << ": pattern " << i;
            EXPECT_FALSE(frame->geometry().intersects(clusterCaption)) << c.y << ": pattern " << i;
            if (i > 0) {
                const QWidget* before = p.Pattern(i - 1)->parentWidget();
                EXPECT_EQ(frame->x(), before->x()) << c.y << ": pattern " << i << " out of the column";
                EXPECT_GE(frame->y() - before->y(), caption) << c.y << ": pattern " << i;
            }
        }
    }
}

TEST(DiffractionWindows, NDiffDialogChecksItsRanges)
{
    CDlgNDiff dlg;
    dlg.m_begin = 100;
    dlg.m_end = 150;
    dlg.show();
    dlg.Field(CDlgNDiff::IDC_NDIFF_COUNT)->setText("25");
    EXPECT_FALSE(dlg.UpdateData(true));
    dlg.Field(CDlgNDiff::IDC_NDIFF_COUNT)->setText("3");
    dlg.Field(CDlgNDiff::IDC_NDIFF_DISP_SIZE)->setText("130");
    EXPECT_TRUE(dlg.UpdateData(true));
    EXPECT_EQ(dlg.m_count, 3);
    EXPECT_EQ(dlg.m_dispSize, 130);
    dlg.OnOK();
    EXPECT_TRUE(dlg.isVisible());  // OK takes the values and stays open
    dlg.OnCalc();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST(DiffractionWindows, ClusterModeWindowGreysTheCommandsAndNDiffRunsOneDiffMss)
{
    Program p;
    ASSERT_TRUE(p.Made());
    p.cluster->specimen.isCluster = 1;
    p.app.ActivateView(&p.run.View());
    p.app.ActivateView(p.cluster);
    EXPECT_EQ(p.run.Frame().mssDiffOff, 1);
    int shown = 0;
    ReplaceNDiffDialogForTests([&](CDlgNDiff&) {
        ++shown;
        return IDOK;
    });
    p.app.thickness = 100.0;
    p.Dispatch(ID_CALC_N_DIFF_MSS);
    EXPECT_EQ(shown, 0);
    ASSERT_NE(p.Pattern(0), nullptr);
    EXPECT_EQ(p.Pattern(0)->record.propagations, 0);  // the projection of the whole specimen
    EXPECT_EQ(p.Pattern(0)->record.caption.rfind("Cluster: Si.txt T=100.", 0), 0u) << p.Pattern(0)->record.caption;
    EXPECT_EQ(p.cluster->diffViews.OpenCount(), 1);
}

TEST(DiffractionWindows, FailedDeviceRunShowsNoWindow)
{
    Program p;
    ASSERT_TRUE(p.Made());
    p.app.thickness = 30.0;
    {
        gpuhost::EmulatedDevice small;
        small.memoryBytes = 16 * 1024;
        gpuhost::ConfigureDevices({small});
        p.app.ActivateView(p.cluster);
        p.Dispatch(ID_CALC_DIFF_MSS);
    }
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"GPU memory over flow!!"});
    EXPECT_EQ(p.cluster->diffViews.OpenCount(), 0);
    EXPECT_EQ(p.run.Active(), p.cluster.data());
}

TEST(DiffractionWindows, ClosingTheClusterWindowWhileItsPatternIsActive)
{
    Program p;
    ASSERT_TRUE(p.Made());
    ASSERT_TRUE(p.Dispatch(ID_CALC_DIFF_MSS));
    QPointer<CDiffView> d = p.Pattern(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(p.run.Active(), d.data());
    // The pattern holds the active-view role while its cluster window goes:
    // the role goes to the cluster window's owner, not to a window being deleted.
    delete p.cluster->parentWidget();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(p.cluster);
    EXPECT_FALSE(d);
    EXPECT_EQ(p.run.Active(), &p.run.View());
}

// An image window that holds the active-view role while its pattern, or the
// pattern's cluster window, goes: the role goes to a window that stays.
TEST(DiffractionWindows, ClosingAnOwnerWhileItsImageWindowIsActive)
{
    for (const bool closeCluster : {false, true}) {
        SCOPED_TRACE(closeCluster ? "cluster window closed" : "pattern closed");
        Program p;
        ASSERT_TRUE(p.Made());
        ASSERT_TRUE(p.Dispatch(ID_CALC_DIFF_MSS));
        QPointer<CDiffView> d = p.Pattern(0);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(p.Dispatch(ID_CALC_IMAGE));
        QPointer<CImgView> image = d->ImageView(0);
        ASSERT_TRUE(image);
        ASSERT_EQ(p.run.Active(), image.data());
        if (closeCluster)
            delete p.cluster->parentWidget();
        else
            delete d->parentWidget();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(image);
        EXPECT_FALSE(d);
        EXPECT_EQ(p.cluster.isNull(), closeCluster);
        EXPECT_EQ(p.run.Active(), closeCluster ? static_cast<CView*>(&p.run.View()) : static_cast<CView*>(p.cluster.data()));
    }
}
