#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/command_target.h"
#include "havrel/core/ui/darkdialogtheme.h"
#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/res/command_ids.h"

TEST(ProgressDialog, RangeStartAndTheShortfallOfAFinishedRun)
{
    CPrgrsDialog dlg;
    EXPECT_EQ(dlg.m_text, "Cluster calculation in process, please wait...");
    ASSERT_TRUE(dlg.Create());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.m_progress->minimum(), 0);
    EXPECT_EQ(dlg.m_progress->maximum(), 210);
    EXPECT_EQ(dlg.m_progress->value(), 10);
    EXPECT_EQ(dlg.Step(), 10);
    EXPECT_EQ(dlg.ShownText(), "Cluster calculation in process, please wait...");

    dlg.m_text = "Calculation in process...";
    dlg.UpdateData(false);
    EXPECT_EQ(dlg.ShownText(), "Calculation in process...");

    // The position of done of total steps: the last step of a run leaves
    // the bar at 199 of 210, a finished run at 200.
    const int total = 360;
    for (int i = 0; i < total; ++i)
        dlg.SetProgress(i, total);
    EXPECT_EQ(dlg.m_progress->value(), 199);
    dlg.SetProgress(total, total);
    EXPECT_EQ(dlg.m_progress->value(), 200);
    struct Case {
        long long done, total;
        int value;
    };
    const Case cases[] = {
        {0, 7, 0},
        {1, 3, 66},
        {2, 3, 133},
        // Counts whose product with 200 leaves 32 bits: a STEM scan of
        // 2^31 - 1 steps, and more than 64 bits hold.
        {2147483646, 2147483647, 199},
        {1LL << 40, 1LL << 41, 100},
        {(1LL << 62) - 1, 1LL << 62, 199},
    };
    for (const Case& c : cases) {
        dlg.SetProgress(c.done, c.total);
        EXPECT_EQ(dlg.m_progress->value(), c.value) << c.done << " of " << c.total;
    }
    // No total, or a count outside it: the bar stays.
    for (const auto& [done, total] : {std::pair{1LL, 0LL}, {-1LL, 5LL}, {6LL, 5LL}}) {
        dlg.SetProgress(done, total);
        EXPECT_EQ(dlg.m_progress->value(), 199);
    }
}

TEST(ProgressDialog, TextIsLimitedTo128Characters)
{
    CPrgrsDialog dlg;
    dlg.m_text = std::string(200, 'x');
    dlg.Create();
    EXPECT_EQ(dlg.ShownText().size(), 128);
}

namespace {

struct RecordingTarget final : CommandTarget {
    bool OnCmdMsg(int id, bool execute) override
    {
        if (execute)
            ids.push_back(id);
        return true;
    }
    std::vector<int> ids;
};

struct PanelFixture : ::testing::Test {
    PanelFixture() { SetHavrelApp(&app); }
    ~PanelFixture() override { SetHavrelApp(nullptr); }
    CHavrelApp app;
};

} // namespace

TEST_F(PanelFixture, ButtonsRunTheMainViewCommandsTemImageByClusterFlag)
{
    CExtrMnuDlg panel;
    RecordingTarget target;
    panel.commandTarget = &target;
    EXPECT_EQ(panel.windowTitle(), "Menus");

    app.clusterFlag = 0;
    panel.Button(CExtrMnuDlg::IDC_READ_CRYSTAL)->click();
    panel.Button(CExtrMnuDlg::IDC_DISPLAY_CRYSTAL)->click();
    panel.Button(CExtrMnuDlg::IDC_CALC_TEM_IMAGE)->click();
    app.clusterFlag = 1;
    panel.Button(CExtrMnuDlg::IDC_CALC_TEM_IMAGE)->click();
    panel.Button(CExtrMnuDlg::IDC_OPEN_STEM_CBD)->click();
    const std::vector<int> expected = {ID_FILE_OPEN, ID_CALC_CRYSTAL_3D_VIEW, ID_CALC_CRYSTAL_IMAGE,
                                       ID_CALC_CLUSTER_IMAGE, ID_CALC_PROBE_STEM};
    EXPECT_EQ(target.ids, expected);
}

TEST_F(PanelFixture, ButtonTextsOwnerDrawnAndTheCloseBoxIsGrey)
{
    CExtrMnuDlg panel;
    const std::pair<int, const char*> texts[] = {{1574, "Read Crystal/Cluster File"},
                                                 {1577, "Display Crystal Model"},
                                                 {1575, "Calc   TEM Image"},
                                                 {1576, "Open    STEM && CBD"}};
    auto* theme = panel.findChild<DarkDialogTheme*>();
    ASSERT_NE(theme, nullptr);
    for (const auto& [id, text] : texts) {
        QPushButton* b = panel.Button(id);
        ASSERT_NE(b, nullptr) << id;
        EXPECT_EQ(b->text(), text);
        EXPECT_TRUE(theme->IsOwnerDrawn(b));
    }
    EXPECT_FALSE(panel.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(panel.windowFlags() & Qt::WindowMinimizeButtonHint);
    panel.show();
    panel.close();
    EXPECT_TRUE(panel.isVisible()) << "the panel can only be minimised";
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&panel, &esc);
    EXPECT_TRUE(panel.isVisible());
}

TEST(MenusPanel, StemCbdArrangesTheSimulatorWindowsBesideTheMainView)
{
    QWidget beamPanel, simulator, stemPanel, ronchi;
    beamPanel.resize(300, 200);
    simulator.resize(532, 552);
    stemPanel.resize(410, 700);
    ronchi.resize(256, 256);
    CExtrMnuDlg::StemCbdWindows w;
    w.beamRadiusPanel = &beamPanel;
    w.simulator = &simulator;
    w.stemPanel = &stemPanel;
    w.ronchiWindow = &ronchi;

    CExtrMnuDlg::ArrangeStemCbdWindows(w, QRect(40, 60, 1200, 800));
    EXPECT_EQ(beamPanel.pos(), QPoint(40, 60 + 800 - 200));
    EXPECT_EQ(simulator.pos(), QPoint(410, 0));
    EXPECT_EQ(ronchi.pos(), QPoint(410, 552));

    // A main view lower than the panel: the panel stays at its top edge.
    CExtrMnuDlg::ArrangeStemCbdWindows(w, QRect(40, 60, 1200, 150));
    EXPECT_EQ(beamPanel.pos(), QPoint(40, 60));
}
