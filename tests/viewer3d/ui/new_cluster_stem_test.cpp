// The New Cluster dialog with the STEM panel: the panel's detector limit
// follows the cut-out's cell, and a STEM run on the cut-out marks in the 3-D
// view the atoms down to the slice its page shows.
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "havrel/core/text_format.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/res/command_ids.h"
#include "havrel/probe/stem_dialog_fields.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/stemdlg.h"
#include "havrel/core/ui/window_stacking.h"
#include "new_cluster_fixture.h"
#include "raise_record.h"
#include "recording_message_sink.h"

using new_cluster_test::Program;
using orvane_test::Messages;

namespace {

// The STEM panel opened from the main view; null when it has no window.
CBeamDiaView* OpenStem(Program& p)
{
    p.run->View().OnProbeFormingStem();
    auto* sim = dynamic_cast<CBeamDiaView*>(p.run->View().beamView.data());
    return sim && sim->StemDialog() && sim->StemDialog()->HasWindow() ? sim : nullptr;
}

// The STEM panel's runs see 64 GiB of free GPU memory.
void PlentyOfMemory(CSTEMdlg& stem)
{
    stem.SetFreeMemorySource([] { return std::optional<uint64_t>(uint64_t(64) << 30); });
}

// The result of the panel's current run slot; null when there is none.
const BeamRunRecord* CurrentResult(const CBeamDiaView& sim)
{
    const BeamClusterRecord* rec = sim.m_clusterWnd.CurrentRecord();
    return rec ? rec->m_resultView.get() : nullptr;
}

} // namespace

TEST(NewClusterDialog, TheStemDetectorLimitFollowsTheCutOutCell)
{
    Program p;
    ASSERT_TRUE(p.Made());
    CBeamDiaView* sim = OpenStem(p);
    ASSERT_NE(sim, nullptr);
    CSTEMdlg* stem = sim->StemDialog();
    // The STEM panel opened over the New Cluster dialog: the dialog runs.
    EXPECT_TRUE(p.Dialog().Button(IDC_CLUSTER_STEM)->isEnabled());
    EXPECT_FALSE(stem->Button(CSTEMdlg::IDC_STEM)->isEnabled());
    stem->Field(CSTEMdlg::IDC_INNER)->setText("100");
    stem->UpdateData(true);
    // A unit of 60 A: kmax = lambda N / (2 60 A) in mrad.
    const float lambdaN = static_cast<float>(sim->m_params.m_lambda) * static_cast<float>(sim->m_params.m_n);
    const double kmax = static_cast<double>(lambdaN) / 60.0 / 2.0 * 1000.0;
    ASSERT_LT(kmax, 100.0);
    CNewClusterDialog& d = p.Dialog();
    d.Field(IDC_CLUSTER_X)->setText("60");
    d.Field(IDC_CLUSTER_Y)->setText("60");
    Messages().Clear();
    d.Button(IDC_CLUSTER_REUNIT)->click();
    ASSERT_EQ(p.Viewer().Model().m_cell.a, 60.0);
    ASSERT_FALSE(Messages().Texts().empty());
    EXPECT_EQ(Messages().Texts()[0],
              "Detector size exseeds the maximum k value used in calculation!!\r inner size will be changed  "
              "automatically");
    EXPECT_EQ(Messages().Texts().size(), 1u);
    EXPECT_EQ(stem->m_inner, static_cast<float>(static_cast<int>(kmax) - 10));
    EXPECT_EQ(stem->m_maxDetectText, StrPrintf("%2.lf", kmax));
    // Quit gives the STEM panel its run buttons back.
    d.OnQuit();
    EXPECT_TRUE(stem->Button(CSTEMdlg::IDC_STEM)->isEnabled());
}

// Quit of the 3-D view while the New Cluster dialog is open takes the dialog
// with it: the STEM panel gets its own run buttons back, and the runs no
// longer read the dialog's layers.
TEST(NewClusterDialog, QuittingTheViewWithTheDialogOpenGivesTheStemPanelItsRunsBack)
{
    Program p;
    ASSERT_TRUE(p.Made());
    CBeamDiaView* sim = OpenStem(p);
    ASSERT_NE(sim, nullptr);
    CSTEMdlg* stem = sim->StemDialog();
    ASSERT_FALSE(stem->Button(CSTEMdlg::IDC_STEM)->isEnabled());
    p.Dialog().Field(IDC_CLUSTER_UPPER)->setText("20");
    ClusterEmbeddingValues e;
    ASSERT_TRUE(p.Viewer().NewClusterEmbedding(e));
    EXPECT_EQ(e.upperThickness, 20.0f);
    p.Viewer().Dialog()->OnCancel();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int id : {CSTEMdlg::IDC_STEM, CSTEMdlg::IDC_CBD})
        EXPECT_TRUE(stem->Button(id)->isEnabled()) << id;
    EXPECT_FALSE(p.Viewer().NewClusterEmbedding(e));
}

// A TEM image of the cut-out under amorphous layers, then Quit: a later plain
// STEM run of the STEM panel has no layer (the New Cluster dialog is gone),
// and its report values say so.
TEST(NewClusterDialog, AStemRunAfterTheDialogHasGoneReportsNoLayersOfAnEarlierTemImage)
{
    Program p;
    ASSERT_TRUE(p.Made());
    p.Dialog().Field(IDC_CLUSTER_UPPER)->setText("20");
    p.Dialog().Field(IDC_CLUSTER_LOWER)->setText("5");
    p.Dialog().Control(IDC_CLUSTER_ICE)->setChecked(true);
    Messages().Clear();
    p.Dialog().Button(IDC_CLUSTER_TEM_IMAGING)->click();
    Program::ExpectNoMessages();
    p.Dialog().OnQuit();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CBeamDiaView* sim = OpenStem(p);
    ASSERT_NE(sim, nullptr);
    CSTEMdlg* stem = sim->StemDialog();
    PlentyOfMemory(*stem);
    auto set = [&](int id, const char* text) { stem->Field(id)->setText(text); };
    set(CSTEMdlg::IDC_PIXELS_X, "2");
    set(CSTEMdlg::IDC_PIXELS_Y, "2");
    set(CSTEMdlg::IDC_DZ, "2.88");
    set(CSTEMdlg::IDC_INNER, "30");
    set(CSTEMdlg::IDC_OUTER, "100");
    stem->UpdateData(true);
    ASSERT_TRUE(stem->Button(CSTEMdlg::IDC_STEM)->isEnabled());
    stem->Button(CSTEMdlg::IDC_STEM)->click();
    Program::ExpectNoMessages();
    const BeamRunRecord* result = CurrentResult(*sim);
    ASSERT_NE(result, nullptr);
    const DiffractionRecord& d = result->m_diff;
    EXPECT_EQ(d.resultKind, 3);
    EXPECT_EQ(d.clusterInfo[3], 0.0f);  // lower layer
    EXPECT_EQ(d.clusterInfo[4], 0.0f);  // upper layer
    EXPECT_EQ(d.amorphousFill, 0u);
}

TEST(NewClusterDialog, StemRunOnTheCutOutMarksTheAtomsOfTheShownSlice)
{
    Program p;
    ASSERT_TRUE(p.Made());
    CBeamDiaView* sim = OpenStem(p);
    ASSERT_NE(sim, nullptr);
    CSTEMdlg* stem = sim->StemDialog();
    PlentyOfMemory(*stem);
    auto set = [&](int id, const char* text) { stem->Field(id)->setText(text); };
    set(CSTEMdlg::IDC_PIXELS_X, "4");
    set(CSTEMdlg::IDC_PIXELS_Y, "4");
    set(CSTEMdlg::IDC_SCAN_AREA_X, "2");
    set(CSTEMdlg::IDC_SCAN_AREA_Y, "2");
    set(CSTEMdlg::IDC_DZ, "2.88");
    set(CSTEMdlg::IDC_INNER, "30");
    set(CSTEMdlg::IDC_OUTER, "100");
    stem->UpdateData(true);
    Messages().Clear();
    p.Dialog().Button(IDC_CLUSTER_STEM)->click();
    Program::ExpectNoMessages();
    p.ExpectModelBack();
    EXPECT_EQ(p.app().amorphousIce, 0);
    const BeamRunRecord* result = CurrentResult(*sim);
    ASSERT_NE(result, nullptr);
    const DiffractionRecord& d = result->m_diff;
    ASSERT_EQ(d.sliceIndexA.size(), 28u);
    ASSERT_GE(d.sliceImageCount, 2);
    ASSERT_EQ(d.sliceIndexC.size(), static_cast<size_t>(d.sliceImageCount) + 1);
    EXPECT_EQ(d.sliceIndexC[static_cast<size_t>(d.sliceImageCount - 1)], 27);
    // The plain run's report values: the cut orientation of the run.
    EXPECT_EQ(d.clusterInfo[0], static_cast<float>(p.Viewer().Model().m_cutTilt));
    EXPECT_EQ(d.clusterInfo[1], static_cast<float>(p.Viewer().Model().m_cutAzimuth));
    // The last slice is shown: every atom. One slice back hides the deepest ones.
    EXPECT_EQ(p.Shown(), 27);
    stem->OnStemSlicePrev();
    const int k = result->m_diff.sliceImageIndex;
    ASSERT_EQ(k, d.sliceImageCount - 2);
    const int expected = d.sliceIndexC[static_cast<size_t>(k)];
    EXPECT_LT(expected, 27);
    EXPECT_EQ(p.Shown(), expected);
    // The shown atoms are exactly the first `expected` of the depth list.
    std::set<std::pair<int, int>> listed;
    for (int i = 0; i < expected; ++i)
        listed.insert({d.sliceIndexB[static_cast<size_t>(i)], d.sliceIndexA[static_cast<size_t>(i)]});
    const auto& sites = p.Viewer().Model().m_sites;
    for (size_t i = 0; i < sites.size(); ++i)
        for (size_t j = 0; j < sites[i].positions.size(); ++j)
            EXPECT_EQ(sites[i].positions[j].flag == 0, listed.count({static_cast<int>(i), static_cast<int>(j)}) == 1)
                << i << " " << j;
    // Another structure's result leaves the view alone.
    const std::string file = p.app().currentFile;
    p.app().currentFile = "other.txt";
    stem->OnStemSliceNext();
    EXPECT_EQ(p.Shown(), expected);
    p.app().currentFile = file;
    stem->OnStemSliceNext();
    EXPECT_EQ(p.Shown(), 27);
}

TEST(NewClusterDialog, CbdRunOnTheCutOutClearsReuseAndPutsTheModelBack)
{
    Program p;
    ASSERT_TRUE(p.Made());
    CBeamDiaView* sim = OpenStem(p);
    ASSERT_NE(sim, nullptr);
    CSTEMdlg* stem = sim->StemDialog();
    PlentyOfMemory(*stem);
    stem->Field(CSTEMdlg::IDC_DZ)->setText("2.88");
    stem->UpdateData(true);
    // The cut-out's orientation and layers are the run's while it runs.
    p.Dialog().Field(IDC_CLUSTER_UPPER)->setText("0");
    Messages().Clear();
    p.Dialog().Button(IDC_CLUSTER_CBD)->click();
    Program::ExpectNoMessages();
    const BeamRunRecord* result = CurrentResult(*sim);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->m_kind, 2);
    // A CBD run sets Reuse Prpt; the dialog clears it again for the next
    // run on another cut-out.
    EXPECT_EQ(stem->m_reusePrpt, 0);
    EXPECT_FALSE(stem->Control(CSTEMdlg::IDC_REUSE_PRPT)->isChecked());
    p.ExpectModelBack();
    EXPECT_EQ(p.app().amorphousLower, 0.0f);
}

// Pictures of the New Cluster dialog and of the 3-D view showing one STEM
// slice (written only when ORVANE_SHOT_DIR names a folder).
TEST(NewClusterDialog, Screenshot)
{
    const char* dir = std::getenv("ORVANE_SHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "ORVANE_SHOT_DIR not set";
    Program p;
    ASSERT_TRUE(p.Made());
    CBeamDiaView* sim = OpenStem(p);
    ASSERT_NE(sim, nullptr);
    CSTEMdlg* stem = sim->StemDialog();
    PlentyOfMemory(*stem);
    stem->Field(CSTEMdlg::IDC_PIXELS_X)->setText("12");
    stem->Field(CSTEMdlg::IDC_PIXELS_Y)->setText("12");
    stem->Field(CSTEMdlg::IDC_DZ)->setText("2.88");
    stem->Field(CSTEMdlg::IDC_INNER)->setText("30");
    stem->Field(CSTEMdlg::IDC_OUTER)->setText("150");
    stem->UpdateData(true);
    p.Dialog().Button(IDC_CLUSTER_STEM)->click();
    stem->OnStemSlicePrev();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    p.Dialog().grab().save(QString(dir) + "/new_cluster_dialog.png");
    p.Viewer().Dialog()->grab().save(QString(dir) + "/viewer_stem_slice.png");
    stem->grab().save(QString(dir) + "/stem_slice_page.png");
}

TEST(NewClusterDialog, WindowsOfTheirOwnAreMinimisedAloneFromTheWindowMenuAndFromTheirOwnBox)
{
    Program p;
    ASSERT_TRUE(p.Made());
    CBeamDiaView* sim = OpenStem(p);
    ASSERT_NE(sim, nullptr);
    CMainFrame& frame = p.run->Frame();
    frame.show();
    QCoreApplication::processEvents();
    const std::pair<int, QWidget*> windows[] = {
        {ID_WINDOW_STEM, sim->StemPanel()},
        {ID_WINDOW_BEAM_RADIUS_CALC, sim->BeamRadiusPanel()},
        {ID_WINDOW_3D_CRYSTAL_VIEW, p.Viewer().Dialog()},
        {ID_WINDOW_NEW_CLUSTER, &p.Dialog()},
    };
    for (const auto& [id, window] : windows) {
        ASSERT_NE(window, nullptr) << id;
        ASSERT_TRUE(window->isVisible()) << id;
        ASSERT_TRUE(window->isWindow()) << id;
        EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint) << id;
    }
    auto minimise = [](QWidget* w) { w->setWindowState(w->windowState() | Qt::WindowMinimized); };
    auto othersShown = [&](int id) {
        for (const auto& [other, shown] : windows) {
            if (other != id) {
                EXPECT_TRUE(shown->isVisible()) << id << " took " << other << " along";
            }
        }
    };
    for (const auto& entry : windows) {
        const int id = entry.first;
        QWidget* const window = entry.second;
        // The Window menu takes it away alone, in front as the user sees it,
        // and brings it back.
        window->raise();
        ASSERT_TRUE(frame.Dispatch(id)) << id;
        EXPECT_TRUE(window->isMinimized()) << id;
        EXPECT_FALSE(window->isVisible()) << id;
        EXPECT_TRUE(frame.isVisible()) << id;
        EXPECT_FALSE(frame.isMinimized()) << id;
        othersShown(id);
        ASSERT_TRUE(frame.Dispatch(id)) << id;
        EXPECT_FALSE(window->isMinimized()) << id;
        EXPECT_TRUE(window->isVisible()) << id;
        // Its own minimise box: a window manager minimises the main window
        // and every window of the program with it.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }, 120000)) << id;
        minimise(&frame);
        for (const auto& [other, w] : windows)
            minimise(w);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !frame.isMinimized(); }, 120000)) << id;
        EXPECT_TRUE(frame.isVisible()) << id;
        EXPECT_FALSE(window->isVisible()) << id;
        EXPECT_TRUE(window->isMinimized()) << id;
        for (const auto& [other, w] : windows)
            if (other != id)
                w->showNormal();
        othersShown(id);
        ASSERT_TRUE(frame.Dispatch(id)) << id;
        EXPECT_TRUE(window->isVisible()) << id;
        EXPECT_FALSE(window->isMinimized()) << id;
    }
    // Minimised from the Window menu, the New Cluster dialog is still the
    // view's: its cut-out button brings it back rather than making another.
    p.Dialog().raise();
    ASSERT_TRUE(frame.Dispatch(ID_WINDOW_NEW_CLUSTER));
    ASSERT_FALSE(p.Dialog().isVisible());
    p.Viewer().Dialog()->Button(IDC_V3D_CLUSTER_SAVE)->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(p.Dialog().isVisible());
    EXPECT_FALSE(p.Dialog().isMinimized());
    EXPECT_EQ(p.Viewer().Dialog()->findChildren<CNewClusterDialog*>().size(), 1);
}

namespace {

// The windows raised, in order: a window manager stacks them so, the last
// in front.
class RaiseLog : public QObject {
public:
    explicit RaiseLog(std::vector<QWidget*> watched)
    {
        for (QWidget* w : watched)
            w->installEventFilter(this);
    }
    std::vector<QObject*> raised;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ZOrderChange)
            raised.push_back(watched);
        return false;
    }
};

} // namespace

TEST(NewClusterDialog, ComesBackInFrontOfTheViewRestoredFromTheWindowMenu)
{
    Program p;
    ASSERT_TRUE(p.Made());
    CMainFrame& frame = p.run->Frame();
    frame.show();
    QCoreApplication::processEvents();
    QWidget* viewer = p.Viewer().Dialog();
    QWidget* dialog = &p.Dialog();
    ASSERT_TRUE(viewer->isVisible());
    ASSERT_TRUE(dialog->isVisible());
    // A press in the main view brings the main window in front: the first
    // press of the view's toggle brings the view forward with its dialog,
    // the second takes it away.
    frame.raise();
    frame.activateWindow();
    {
        RaiseLog forward({viewer, dialog, &frame});
        ASSERT_TRUE(frame.Dispatch(ID_WINDOW_3D_CRYSTAL_VIEW));
        EXPECT_FALSE(viewer->isMinimized());
        EXPECT_TRUE(dialog->isVisible());
        ASSERT_FALSE(forward.raised.empty());
        EXPECT_EQ(forward.raised.back(), dialog);
        EXPECT_TRUE(std::find(forward.raised.begin(), forward.raised.end(), viewer) != forward.raised.end());
    }
    ASSERT_TRUE(frame.Dispatch(ID_WINDOW_3D_CRYSTAL_VIEW));
    ASSERT_TRUE(viewer->isMinimized());
    RaiseLog log({viewer, dialog, &frame});
    ASSERT_TRUE(frame.Dispatch(ID_WINDOW_3D_CRYSTAL_VIEW));
    QCoreApplication::processEvents();
    EXPECT_FALSE(viewer->isMinimized());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isMinimized());
    // The dialog is raised after the view, so that it stands in front.
    ASSERT_FALSE(log.raised.empty());
    EXPECT_EQ(log.raised.back(), dialog);
    // One press of its own toggle then takes it away, the next brings it back.
    ASSERT_TRUE(frame.Dispatch(ID_WINDOW_NEW_CLUSTER));
    EXPECT_TRUE(dialog->isMinimized());
    log.raised.clear();
    ASSERT_TRUE(frame.Dispatch(ID_WINDOW_NEW_CLUSTER));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isMinimized());
    ASSERT_FALSE(log.raised.empty());
    EXPECT_EQ(log.raised.back(), dialog);
}

// Restoring the 3-D view restores the New Cluster dialog that went away
// with it; a dialog behind the main window or under the STEM panel comes
// to the front at the first press of its toggle, and goes at the second.
TEST(NewClusterDialog, ComesBackWithItsViewAndInFrontAtTheFirstPress)
{
    Program p;
    ASSERT_TRUE(p.Made());
    CBeamDiaView* sim = OpenStem(p);
    ASSERT_NE(sim, nullptr);
    CMainFrame& frame = p.run->Frame();
    frame.show();
    QCoreApplication::processEvents();
    QWidget* viewer = p.Viewer().Dialog();
    QWidget* dialog = &p.Dialog();
    QWidget* stem = sim->StemPanel();
    // The view's own minimise box: the window manager takes the main window
    // and every window of the program; the view goes alone, its dialog with it.
    viewer->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == viewer; }, 120000));
    auto minimise = [](QWidget* w) { w->setWindowState(w->windowState() | Qt::WindowMinimized); };
    minimise(&frame);
    for (QWidget* w : {viewer, dialog, stem})
        minimise(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame.isMinimized(); }, 120000));
    stem->showNormal();
    ASSERT_TRUE(viewer->isMinimized());
    ASSERT_TRUE(dialog->isMinimized());
    {
        orvane_test::RaiseRecord raised;
        ASSERT_TRUE(frame.Dispatch(ID_WINDOW_3D_CRYSTAL_VIEW));
        EXPECT_FALSE(viewer->isMinimized());
        EXPECT_TRUE(viewer->isVisible());
        EXPECT_FALSE(dialog->isMinimized());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(raised.RaisedAfter(dialog, {viewer, &frame, stem}));
    }
    struct Cover {
        const char* what;
        std::function<void()> put;
    };
    const Cover covers[] = {
        {"behind the main window", [&] {
             frame.raise();
             frame.activateWindow();
         }},
        {"under the STEM panel", [&] {
             stem->move(dialog->pos());
             stem->raise();
         }},
    };
    for (const Cover& c : covers) {
        c.put();
        ASSERT_FALSE(InFrontAndUncovered(dialog)) << c.what;
        orvane_test::RaiseRecord raised;
        ASSERT_TRUE(frame.Dispatch(ID_WINDOW_NEW_CLUSTER));
        EXPECT_TRUE(dialog->isVisible()) << c.what;
        EXPECT_FALSE(dialog->isMinimized()) << c.what;
        EXPECT_TRUE(raised.RaisedAfter(dialog, {viewer, &frame, stem})) << c.what;
        EXPECT_TRUE(InFrontAndUncovered(dialog)) << c.what;
        ASSERT_TRUE(frame.Dispatch(ID_WINDOW_NEW_CLUSTER));
        EXPECT_TRUE(dialog->isMinimized()) << c.what;
        EXPECT_FALSE(dialog->isVisible()) << c.what;
        ASSERT_TRUE(frame.Dispatch(ID_WINDOW_NEW_CLUSTER));
        EXPECT_TRUE(dialog->isVisible()) << c.what;
    }
}

// The view's own minimise box once more, the window manager's reports
// coming late: it iconified the view and its dialog with the main window,
// and reports that they are no longer iconic only after the program has
// taken them away (withdrawn, the window manager has them no longer). The
// view restored from the Window menu still brings its dialog back.
TEST(NewClusterDialog, ComesBackWithItsViewWhenTheWindowManagersReportsComeLate)
{
    Program p;
    ASSERT_TRUE(p.Made());
    CMainFrame& frame = p.run->Frame();
    frame.show();
    QCoreApplication::processEvents();
    QWidget* viewer = p.Viewer().Dialog();
    QWidget* dialog = &p.Dialog();
    viewer->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == viewer; }, 120000));
    frame.setWindowState(frame.windowState() | Qt::WindowMinimized);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame.isMinimized(); }, 120000));
    ASSERT_TRUE(viewer->isMinimized());
    ASSERT_TRUE(dialog->isMinimized());
    ASSERT_TRUE(dialog->isHidden());
    // The window system's reports for the withdrawn windows.
    for (QWidget* w : {dialog, viewer})
        w->windowHandle()->setWindowStates(Qt::WindowNoState);
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->isMinimized());
    EXPECT_TRUE(viewer->isMinimized());
    ASSERT_TRUE(frame.Dispatch(ID_WINDOW_3D_CRYSTAL_VIEW));
    QCoreApplication::processEvents();
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_FALSE(viewer->isMinimized());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isMinimized());
    // The dialog then answers its own toggle: away, and back.
    ASSERT_TRUE(frame.Dispatch(ID_WINDOW_NEW_CLUSTER));
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(frame.Dispatch(ID_WINDOW_NEW_CLUSTER));
    EXPECT_TRUE(dialog->isVisible());
}
