#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/command_target.h"
#include "havrel/core/ui/darkdialogtheme.h"
#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/res/command_ids.h"

TEST(ProgressDialog, RangeStartAndTheEndOfAFinishedRun)
{
    CPrgrsDialog dlg;
    EXPECT_EQ(dlg.m_text, "Cluster calculation in process, please wait...");
    ASSERT_TRUE(dlg.Create());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.m_progress->minimum(), 0);
    // Nothing done yet shows an empty bar; 200, a finished run, a full one.
    EXPECT_EQ(dlg.m_progress->maximum(), 200);
    EXPECT_EQ(dlg.m_progress->value(), 0);
    EXPECT_EQ(dlg.Step(), 10);
    EXPECT_EQ(dlg.ShownText(), "Cluster calculation in process, please wait...");

    dlg.m_text = "Calculation in process...";
    dlg.UpdateData(false);
    EXPECT_EQ(dlg.ShownText(), "Calculation in process...");

    // The position of done of total steps: the last step of a run leaves
    // the bar at 199, a finished run at 200, the end of the bar.
    const int total = 360;
    for (int i = 0; i < total; ++i)
        dlg.SetProgress(i, total);
    EXPECT_EQ(dlg.m_progress->value(), 199);
    dlg.SetProgress(total, total);
    EXPECT_EQ(dlg.m_progress->value(), 200);
    EXPECT_EQ(dlg.m_progress->value(), dlg.m_progress->maximum());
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

TEST(ProgressDialog, StepsStopAtTheEndInsteadOfStartingAgain)
{
    CPrgrsDialog dlg;
    ASSERT_TRUE(dlg.Create());
    int last = dlg.m_progress->value();
    for (int i = 0; i < 30; ++i) {
        dlg.StepIt();
        EXPECT_GE(dlg.m_progress->value(), last) << "step " << i;
        last = dlg.m_progress->value();
    }
    EXPECT_EQ(dlg.m_progress->value(), dlg.m_progress->maximum());
}

TEST(ProgressDialog, TextIsLimitedTo128Characters)
{
    CPrgrsDialog dlg;
    dlg.m_text = std::string(200, 'x');
    dlg.Create();
    EXPECT_EQ(dlg.ShownText().size(), 128);
}

// The dialog has no caption; its title is what the window manager lists it
// by: the running command's name and the program's, the program's alone
// outside a run or for a run that names no command. It never is empty.
TEST(ProgressDialog, TheTitleNamesTheRunningCommandAndTheProgram)
{
    struct Case {
        const char* kind;  // null: no run
        const char* title;
    };
    const Case cases[] = {
        {nullptr, "Orvane"},
        {"Cluster Image Calc", "Cluster Image Calc - Orvane"},
        {"Img Match 1D folders", "Img Match 1D folders - Orvane"},
        {kUnnamedRunKind, "Orvane"},
        {kUnnamedCommandKind, "Orvane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind ? c.kind : "no run");
        std::optional<RunScope> run;
        if (c.kind)
            run.emplace(c.kind);
        CPrgrsDialog dlg;
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Orvane");
        dlg.Create();
        EXPECT_EQ(dlg.windowTitle().toStdString(), c.title);
        // The caption stays hidden: the title is for the window manager.
        EXPECT_FALSE(dlg.windowFlags().testFlag(Qt::WindowTitleHint));
    }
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

namespace {

// The simulator's windows in a main view of `view` pixels: the simulator and
// the Ronchigram as sub-windows (their content 512 x 512 and 1024 x 1024),
// the two panels (of the STEM and beam panels' sizes) as windows of their
// own.
struct StemCbdScene {
    explicit StemCbdScene(QSize view)
    {
        area.resize(view);
        area.show();
        simContent = new QWidget;
        simContent->resize(512, 512);
        sim = area.addSubWindow(simContent);
        sim->show();
        sim->resize(QSize(512, 512) + (sim->size() - simContent->size()));
        ronchiContent = new QWidget;
        ronchiContent->resize(1024, 1024);
        ronchi = area.addSubWindow(ronchiContent);
        ronchi->show();
        ronchi->resize(QSize(1024, 1024) + (ronchi->size() - ronchiContent->size()));
        ronchi->move(280, 280);
        stem.resize(849, 798);
        stem.show();
        beam.resize(672, 576);
        beam.show();
    }
    CExtrMnuDlg::StemCbdWindows Windows()
    {
        CExtrMnuDlg::StemCbdWindows w;
        w.beamRadiusPanel = &beam;
        w.simulator = sim;
        w.stemPanel = &stem;
        w.ronchiWindow = ronchiContent;
        return w;
    }
    QRect View() const { return QRect(area.mapToGlobal(QPoint(0, 0)), area.size()); }
    QRect OnScreen(const QMdiSubWindow* s) const { return QRect(area.mapToGlobal(s->pos()), s->size()); }
    // A window of its own with the caption and borders a window manager
    // puts round it (the room FramedSizeOf gives).
    static QRect Framed(const QWidget& w)
    {
        const QSize framed = FramedSizeOf(&w);
        const int border = (framed.width() - w.width()) / 2;
        return QRect(w.geometry().topLeft() - QPoint(border, framed.height() - w.height() - border), framed);
    }
    QMdiArea area;
    QWidget* simContent;
    QWidget* ronchiContent;
    QMdiSubWindow* sim;
    QMdiSubWindow* ronchi;
    QWidget stem, beam;
};

} // namespace

TEST(MenusPanel, StemCbdMovesTheSubWindowsAndLaysTheWindowsOutApartInTheMainView)
{
    for (const QSize view : {QSize(1600, 962), QSize(1920, 1042), QSize(2800, 1500)}) {
        SCOPED_TRACE(view.width());
        StemCbdScene s(view);
        const QPoint ronchiContentAt = s.ronchiContent->pos();
        CExtrMnuDlg::ArrangeStemCbdWindows(s.Windows(), s.View());
        // The sub-windows moved as a whole; their content stays in its frame.
        EXPECT_EQ(s.ronchiContent->pos(), ronchiContentAt);
        EXPECT_EQ(s.simContent->geometry(), s.sim->contentsRect());
        EXPECT_EQ(s.sim->pos(), QPoint(0, 0));
        // Every window inside the main view, none over another.
        const QRect v = s.View();
        const QRect frames[] = {s.OnScreen(s.sim), s.OnScreen(s.ronchi), StemCbdScene::Framed(s.stem),
                                StemCbdScene::Framed(s.beam)};
        for (const QRect& r : frames)
            EXPECT_TRUE(v.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                EXPECT_FALSE(frames[i].intersects(frames[j])) << i << " and " << j;
        // The pictures scaled to their rooms, square like their pictures,
        // never above full size.
        EXPECT_LE(s.ronchiContent->width(), 1024);
        EXPECT_EQ(s.ronchiContent->width(), s.ronchiContent->height());
        EXPECT_GE(s.ronchiContent->width(), 256);
        EXPECT_LE(s.simContent->width(), 512);
        EXPECT_EQ(s.simContent->width(), s.simContent->height());
        EXPECT_GE(s.simContent->width(), 280);
        if (view.width() >= 2800) {
            // With room: the simulator at full size, the STEM panel beside
            // it and the Ronchigram below it.
            EXPECT_EQ(s.simContent->width(), 512);
            EXPECT_EQ(StemCbdScene::Framed(s.stem).topLeft(), QPoint(v.left() + s.sim->width(), v.top()));
            EXPECT_EQ(s.ronchi->pos(), QPoint(0, s.sim->height()));
        } else {
            // Else the STEM panel at the top-right corner and the beam panel
            // at the bottom-left one.
            EXPECT_EQ(StemCbdScene::Framed(s.stem).topRight(), v.topRight());
            EXPECT_EQ(StemCbdScene::Framed(s.beam).bottomLeft(), v.bottomLeft());
        }
    }
}
