#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/appshell.h"
#include "havrel/core/ui/command_forwarding.h"
#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/havreldoc.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/main_view_services.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/pointer_buttons.h"
#include "havrel/core/ui/printjob.h"
#include "havrel/core/ui/qsettingsprofilestore.h"
#include "havrel/core/ui/result_windows.h"
#include "havrel/gpu/runtime/gpu_runtime.h"
#include "havrel/gpu/structure_factors.h"
#include "havrel/res/command_ids.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/core/ui/window_stacking.h"
#include "caption_box.h"
#include "program_fixture.h"
#include "raise_record.h"
#include "recording_message_sink.h"
#include "temp_dir.h"

namespace {

// Every call the fakes receive, in order.
std::vector<std::string>& Calls()
{
    static std::vector<std::string> calls;
    return calls;
}
int CountOf(const std::string& what)
{
    int n = 0;
    for (const auto& c : Calls())
        n += (c == what);
    return n;
}

std::string Text(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

class FakeWindow : public CResultView {
public:
    FakeWindow(WindowKind kind, CHavrelView* view, CView* owner = nullptr) : CResultView(kind, view, owner) {}
    using CResultView::AddCommand;
    void OnActivateView(bool activate, CView*, CView*) override { activations.push_back(activate); }
    std::vector<bool> activations;
};

class FakeDiffraction : public DiffractionWindow {
public:
    using DiffractionWindow::DiffractionWindow;
    void Calc_Image_Now() override { Calls().push_back("Calc_Image_Now"); }
};

class FakeCluster : public ClusterWindow {
public:
    using ClusterWindow::ClusterWindow;
    // Owns its diffraction window, as the cluster window does.
    ~FakeCluster() override { delete diffraction.data(); }
    void RunDiffMss() override
    {
        Calls().push_back("RunDiffMss");
        if (makesDiffraction)
            diffraction = new FakeDiffraction(MainView(), this);
    }
    DiffractionWindow* DiffractionWindowAt(int slot) const override { return slot == 0 ? diffraction.data() : nullptr; }
    bool makesDiffraction = true;
    QPointer<DiffractionWindow> diffraction;
};

class FakeFhkl : public FhklWindow {
public:
    using FhklWindow::FhklWindow;
    ~FakeFhkl() override { delete cluster.data(); }
    void Show_Phase_Grating() override
    {
        Calls().push_back("Show_Phase_Grating");
        if (makesCluster) {
            auto* c = new FakeCluster(MainView(), this);
            c->makesDiffraction = clusterMakesDiffraction;
            cluster = c;
        }
    }
    ClusterWindow* OwnedClusterWindow() const override { return cluster.data(); }
    void SetStructureFactors(StructureFactorMap) override {}
    void Draw_Fhkl_Map() override {}
    bool makesCluster = true;
    bool clusterMakesDiffraction = true;
    QPointer<ClusterWindow> cluster;
};

class FakeBeam : public BeamSimulatorWindow {
public:
    explicit FakeBeam(CHavrelView* view) : BeamSimulatorWindow(view) {}
    ~FakeBeam() override { delete stem; }
    int DisplaySize() const override { return 512; }
    void SetUp() override { Calls().push_back("SetUp"); }
    void ShowAgain() override { Calls().push_back("ShowAgain"); }
    QWidget* StemPanel() const override { return stem; }
    QWidget* BeamRadiusPanel() const override { return nullptr; }
    QWidget* RonchiWindow() const override { return nullptr; }
    void SetParameterPanelTexts(const std::string&, const std::string&, const std::string&,
                                const std::string&) override
    {
    }
    void SelectArray256() override { Calls().push_back("SelectArray256"); }
    QWidget* stem = nullptr;
};

class FakeCtf : public CtfDisplay {
public:
    void InitCtfConditions() override { Calls().push_back("InitCtfConditions"); }
    void CalcCtfCoefficients() override { Calls().push_back("CalcCtfCoefficients"); }
    void DrawCtfDisplay() override { Calls().push_back("DrawCtfDisplay"); }
    void PaintCtfWindow() override { Calls().push_back("PaintCtfWindow"); }
    void OnShowCtf() override
    {
        Calls().push_back("OnShowCtf");
        shown = !shown;
    }
    bool IsShown() const override { return shown; }
    bool shown = false;
};

class FakeViewer : public CrystalViewer {
public:
    void SeedNewClusterDialog() override { Calls().push_back("SeedNewClusterDialog"); }
    void OnCrystal3DView() override { Calls().push_back("OnCrystal3DView"); }
    QWidget* ViewerWindow() const override { return window.get(); }
    QWidget* NewClusterWindow() const override { return nullptr; }
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
};

struct FakeServices : MultisliceService, ImagingService, ProbeService, Viewer3dService, ImageProcService {
    void OnClusterImageCalc(CHavrelView&) override { Calls().push_back("OnClusterImageCalc"); }
    void CalcClusterImageSeries(CHavrelView&) override { Calls().push_back("CalcClusterImageSeries"); }
    std::unique_ptr<CtfDisplay> NewCtfDisplay(CHavrelView&) override
    {
        auto ctf = std::make_unique<FakeCtf>();
        ctf->InitCtfConditions();
        ctf->CalcCtfCoefficients();
        return ctf;
    }
    FhklWindow* NewFhklWindow(CHavrelView& view) override { return new FakeFhkl(&view, &view); }
    BeamSimulatorWindow* NewElectronBeamSimulator(CHavrelView& view) override
    {
        Calls().push_back("NewElectronBeamSimulator");
        auto* beam = new FakeBeam(&view);
        beam->stem = new QWidget;
        return beam;
    }
    std::unique_ptr<CrystalViewer> NewCrystalViewer(CHavrelView&) override
    {
        return std::make_unique<FakeViewer>();
    }
    void OnImportImage(CHavrelView&) override { Calls().push_back("OnImportImage"); }

    MainViewServices All() { return {this, this, this, this, this}; }
};

// The program started with one device, the services given (none by default).
// The calls recorded by the fake services start empty with each program.
struct ClearedCalls {
    ClearedCalls() { Calls().clear(); }
};

struct Program : ClearedCalls, StartedProgram {
    explicit Program(const MainViewServices& services = {}) : StartedProgram({.services = services})
    {
        View().SetMemoryLoadSource([] { return 37; });
    }
    // The main window shown at the size the placement cases are laid out for.
    void ShowAtWorkSize()
    {
        Frame().resize(1600, 1000);
        Frame().show();
        QApplication::processEvents();
    }
};

const WindowKind kAllKinds[] = {WindowKind::ElectronBeamSimulator, WindowKind::Diffraction,
                                WindowKind::StructureFactor,       WindowKind::FourierTransform,
                                WindowKind::Image,                 WindowKind::ImportedImage,
                                WindowKind::Cluster,               WindowKind::Ronchigram};

void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

} // namespace

TEST(MainView, CommandChosenInAResultWindowReachesTheMainViewHandlerOnce)
{
    FakeServices services;
    Program p(services.All());
    for (WindowKind kind : kAllKinds) {
        Calls().clear();
        auto* w = p.Open<FakeWindow>("w", kind, &p.View());
        ASSERT_EQ(p.Active(), w) << WindowKindName(kind);
        EXPECT_TRUE(p.Frame().Dispatch(ID_IMPORT_IMAGE));
        EXPECT_TRUE(p.Frame().Dispatch(ID_CALC_CLUSTER_IMAGE));
        EXPECT_EQ(Calls(), (std::vector<std::string>{"OnImportImage", "OnClusterImageCalc"})) << WindowKindName(kind);
        // The window stays the active view: the command ran for the main view.
        EXPECT_EQ(p.Active(), w);
        delete w;
    }
}

TEST(MainView, WindowsPassOnOnlyTheCommandsOfTheirKind)
{
    FakeServices services;
    Program p(services.All());
    auto* ronchi = p.Open<FakeWindow>("r", WindowKind::Ronchigram, &p.View());
    // Not passed on by a Ronchigram window: grey, and nothing runs.
    EXPECT_FALSE(p.Frame().CanHandle(ID_CALC_PROBE_STEM));
    EXPECT_FALSE(p.Frame().CanHandle(ID_CALC_CRYSTAL_3D_VIEW));
    EXPECT_FALSE(p.Frame().Dispatch(ID_CALC_PROBE_STEM));
    EXPECT_EQ(CountOf("NewElectronBeamSimulator"), 0);
    // Commands of the application still reach it through the frame.
    EXPECT_TRUE(p.Frame().CanHandle(ID_CONDITION_CALC));
    EXPECT_TRUE(p.Frame().CanHandle(ID_APP_ABOUT));
    delete ronchi;

    auto* image = p.Open<FakeWindow>("i", WindowKind::Image, &p.View());
    EXPECT_TRUE(p.Frame().Dispatch(ID_CALC_SHOW_CTF));
    EXPECT_EQ(CountOf("OnShowCtf"), 1);
    EXPECT_TRUE(p.Frame().Dispatch(ID_CALC_PROBE_STEM));
    EXPECT_EQ(CountOf("NewElectronBeamSimulator"), 1);
    delete image;
}

TEST(MainView, ForwardingExceptions)
{
    // TEM: diffraction and cluster windows run the dialog themselves, the
    // image window has its own, the Fourier-transform window has none.
    for (WindowKind k : {WindowKind::Diffraction, WindowKind::Cluster, WindowKind::Image, WindowKind::FourierTransform})
        EXPECT_EQ(ForwardedCommand(k, ID_CONDITION_TEM), 0) << WindowKindName(k);
    for (WindowKind k : {WindowKind::ElectronBeamSimulator, WindowKind::StructureFactor, WindowKind::ImportedImage,
                         WindowKind::Ronchigram})
        EXPECT_EQ(ForwardedCommand(k, ID_CONDITION_TEM), ID_CONDITION_TEM) << WindowKindName(k);
    // "New" in an image window opens the crystal editor.
    EXPECT_EQ(ForwardedCommand(WindowKind::Image, ID_FILE_NEW), ID_CONDITION_CRYSTAL);
    EXPECT_EQ(ForwardedCommand(WindowKind::Cluster, ID_FILE_NEW), ID_FILE_NEW);
    EXPECT_EQ(ForwardedCommand(WindowKind::ImportedImage, ID_FILE_NEW), 0);
    // Only the image window passes Save As and Show CTF; nobody passes Save.
    for (WindowKind k : kAllKinds) {
        const bool image = k == WindowKind::Image;
        EXPECT_EQ(ForwardedCommand(k, ID_FILE_SAVE_AS) != 0, image) << WindowKindName(k);
        EXPECT_EQ(ForwardedCommand(k, ID_CALC_SHOW_CTF) != 0, image) << WindowKindName(k);
        EXPECT_EQ(ForwardedCommand(k, ID_FILE_SAVE), 0);
        // The seven window toggles and the calculations go on from every kind.
        for (int id : {ID_CALC_FHKL, ID_IMPORT_IMAGE, ID_CALC_CLUSTER_IMAGE, ID_CALC_CRYSTAL_IMAGE, ID_WINDOW_MENU,
                       ID_WINDOW_NEW_CLUSTER, ID_WINDOW_ELECTRON_BEAM_SIMULATOR})
            EXPECT_EQ(ForwardedCommand(k, id), id) << WindowKindName(k) << " " << id;
        // Print goes on from the windows that have a picture to print.
        EXPECT_EQ(ForwardedCommand(k, ID_FILE_PRINT) != 0, PrintSourceKind(k) != 0) << WindowKindName(k);
    }
    EXPECT_EQ(ForwardedCommand(WindowKind::FourierTransform, ID_FILE_OPEN), 0);
    EXPECT_EQ(ForwardedCommand(WindowKind::FourierTransform, ID_CONDITION_CRYSTAL), 0);
}

TEST(MainView, OwnCommandsComeBeforePassingOn)
{
    FakeServices services;
    Program p(services.All());
    auto* w = p.Open<FakeWindow>("w", WindowKind::ImportedImage, &p.View());
    int own = 0;
    w->AddCommand(ID_IMPORT_IMAGE, [&] { ++own; });
    w->AddCommand(ID_PROCESS_CALIB, [&] { ++own; });
    EXPECT_TRUE(p.Frame().Dispatch(ID_IMPORT_IMAGE));
    EXPECT_TRUE(p.Frame().Dispatch(ID_PROCESS_CALIB));
    EXPECT_EQ(own, 2);
    EXPECT_EQ(CountOf("OnImportImage"), 0);
    delete w;
}

TEST(MainView, PrintFromAWindowRecordsItAsThePrintSource)
{
    Program p;
    // The print job sees the recorded window; its end clears the record.
    std::vector<CResultView*> during;
    SetPrintPreviewRunner([&](QPrinter&, QWidget*, const PrintPagesFunction&) {
        during.push_back(p.View().PrintSource(5));
    });
    SetPrintDialogRunner([&](QPrinter&, QWidget*) {
        during.push_back(p.View().PrintSource(1));
        return false;
    });
    auto* diff = p.Open<FakeWindow>("d", WindowKind::Diffraction, &p.View());
    EXPECT_TRUE(p.Frame().Dispatch(ID_FILE_PRINT_PREVIEW));
    EXPECT_EQ(p.View().PrintSource(5), nullptr);
    auto* image = p.Open<FakeWindow>("i", WindowKind::Image, &p.View());
    EXPECT_TRUE(p.Frame().Dispatch(ID_FILE_PRINT));
    EXPECT_EQ(during, (std::vector<CResultView*>{diff, image}));
    SetPrintPreviewRunner({});
    SetPrintDialogRunner({});
    p.View().SetPrintSource(image);
    EXPECT_EQ(p.View().PrintSource(1), image);
    p.View().ClearPrintSources();
    for (int k = 1; k <= kPrintSourceCount; ++k)
        EXPECT_EQ(p.View().PrintSource(k), nullptr);
    // A window that has gone is no print source.
    p.View().SetPrintSource(diff);
    delete diff;
    EXPECT_EQ(p.View().PrintSource(5), nullptr);
    delete image;
}

TEST(MainView, SlotTablesRefuseTheWindowAfterTheirLimit)
{
    Program p;
    CHavrelView& v = p.View();
    struct Table {
        const char* name;
        int limit;
        std::function<int(QWidget**)> add;  // adds one window, returns its slot
        std::function<int()> findFree;
    };
    const Table tables[] = {
        {"cluster", 10,
         [&](QWidget** made) {
             auto* w = new FakeCluster(&v, &v);
             *made = w;
             return v.clusterWindows.Add(w);
         },
         [&] { return v.clusterWindows.FindFree(); }},
        {"structure factor", 30,
         [&](QWidget** made) {
             auto* w = new FakeFhkl(&v, &v);
             *made = w;
             return v.fhklWindows.Add(w);
         },
         [&] { return v.fhklWindows.FindFree(); }},
        {"imported image", 30,
         [&](QWidget** made) {
             auto* w = new FakeWindow(WindowKind::ImportedImage, &v);
             *made = w;
             return v.importWindows.Add(w);
         },
         [&] { return v.importWindows.FindFree(); }},
    };
    for (const Table& t : tables) {
        orvane_test::Messages().Clear();
        std::vector<QWidget*> made;
        for (int i = 0; i < t.limit; ++i) {
            QWidget* w = nullptr;
            ASSERT_EQ(t.add(&w), i) << t.name;
            made.push_back(w);
        }
        EXPECT_TRUE(orvane_test::Messages().Texts().empty()) << t.name;
        EXPECT_EQ(t.findFree(), -1) << t.name;
        EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{"Too many Windows ! "}) << t.name;
        // A window that closes frees its slot for the next one.
        delete made[3];
        made[3] = nullptr;
        EXPECT_EQ(t.findFree(), 3) << t.name;
        for (QWidget* w : made)
            delete w;
    }
}

TEST(MainView, OwnerTablesOfTheResultWindowsHaveTheirLimits)
{
    Program p;
    // A cluster window keeps 30 diffraction windows, a diffraction window 90
    // image windows, the beam simulator 20 cluster windows.
    for (int limit : {30, 90, 20}) {
        orvane_test::Messages().Clear();
        WindowSlots<CResultView> table(limit);
        std::vector<std::unique_ptr<FakeWindow>> windows;
        for (int i = 0; i < limit; ++i) {
            windows.push_back(std::make_unique<FakeWindow>(WindowKind::Image, &p.View()));
            ASSERT_EQ(table.Add(windows.back().get()), i);
        }
        auto extra = std::make_unique<FakeWindow>(WindowKind::Image, &p.View());
        EXPECT_EQ(table.Add(extra.get()), -1);
        EXPECT_EQ(table.OpenCount(), limit);
        EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{"Too many Windows ! "});
    }
}

TEST(MainView, ShowMemoryLoadSetsTheTitleAndTakesTheActiveRole)
{
    Program p;
    p.app.currentFile = "Si.txt";
    auto* w = p.Open<FakeWindow>("w", WindowKind::Image, &p.View());
    ASSERT_EQ(p.Active(), w);
    p.View().ShowMemoryLoad();
    EXPECT_EQ(p.shell->Document()->GetTitle(), "Si.txt    37 % memory used ");
    EXPECT_EQ(p.Frame().windowTitle().toStdString(), "Si.txt    37 % memory used  - Orvane");
    EXPECT_EQ(p.Active(), &p.View());
    EXPECT_EQ(w->activations, (std::vector<bool>{true, false}));
    delete w;
}

TEST(MainView, DestroyedWindowsHandTheRoleToTheirOwner)
{
    Program p;
    CHavrelView& v = p.View();
    auto* fhkl = p.Open<FakeWindow>("fhkl", WindowKind::StructureFactor, &v);
    auto* cluster = p.Open<FakeWindow>("cluster", WindowKind::Cluster, &v, fhkl);
    auto* diff = p.Open<FakeWindow>("diff", WindowKind::Diffraction, &v, cluster);
    ASSERT_EQ(p.Active(), diff);
    delete diff;
    FlushDeletes();
    // Its empty frame went with it.
    EXPECT_EQ(v.subWindowList().size(), 2);
    EXPECT_EQ(p.Active(), cluster);
    // A window that does not hold the role hands nothing over.
    auto* other = p.Open<FakeWindow>("other", WindowKind::ImportedImage, &v);
    delete cluster;
    EXPECT_EQ(p.Active(), other);
    // The owner gone first: the role goes to the main view.
    auto* orphan = p.Open<FakeWindow>("orphan", WindowKind::Image, &v, fhkl);
    delete fhkl;
    ASSERT_EQ(p.Active(), orphan);
    delete orphan;
    EXPECT_EQ(p.Active(), &v);
    delete other;
}

TEST(MainView, ClosingAWindowFreesItsSlotAndHandsTheRoleBack)
{
    Program p;
    CHavrelView& v = p.View();
    auto* w = new FakeWindow(WindowKind::ImportedImage, &v);
    const int slot = v.importWindows.Add(w);
    QMdiSubWindow* sub = v.ShowResultWindow(w, "Imported", QPoint(0, 0), QSize(100, 80));
    EXPECT_EQ(w->size(), QSize(100, 80));
    EXPECT_EQ(w->windowTitle(), "Imported");
    ASSERT_EQ(p.Active(), w);
    sub->close();
    FlushDeletes();
    EXPECT_EQ(v.importWindows.At(slot), nullptr);
    EXPECT_EQ(v.importWindows.IsOpen(slot), 0);
    EXPECT_TRUE(v.subWindowList().isEmpty());
    EXPECT_EQ(p.Active(), &v);
}

TEST(MainView, WindowsOpenedAtOnePlaceCascadeAndTheNewestIsInFront)
{
    Program p;
    CHavrelView& v = p.View();
    p.ShowAtWorkSize();
    std::vector<QWidget*> frames;
    for (const char* t : {"a", "b", "c"}) {
        auto* w = p.Open<FakeWindow>(t, WindowKind::ImportedImage, &v);
        frames.push_back(w->parentWidget());
        EXPECT_EQ(v.subWindowList(QMdiArea::StackingOrder).last(), frames.back()) << t << " is in front";
    }
    EXPECT_EQ(frames[0]->pos(), QPoint(10, 10));
    EXPECT_EQ(frames[1]->pos(), QPoint(34, 34));
    EXPECT_EQ(frames[2]->pos(), QPoint(58, 58));
    // A place freed where the new window would cover the captions of the
    // windows after it is not taken again: the new window goes where it
    // leaves them in sight. A window elsewhere stays where it is put.
    qobject_cast<QMdiSubWindow*>(frames[0])->close();
    QApplication::processEvents();
    FlushDeletes();
    const QWidget* d = p.Open<FakeWindow>("d", WindowKind::ImportedImage, &v)->parentWidget();
    EXPECT_NE(d->pos(), QPoint(10, 10));
    for (const QWidget* f : {frames[1], frames[2]})
        EXPECT_FALSE(d->geometry().intersects(QRect(f->pos(), QSize(f->width(), f->contentsMargins().top()))));
    auto* e = new FakeWindow(WindowKind::ImportedImage, &v);
    v.ShowResultWindow(e, "e", QPoint(300, 200), QSize(64, 64));
    EXPECT_EQ(e->parentWidget()->pos(), QPoint(300, 200));
    // Near the bottom of the view the next diagonal starts at the first row.
    QPoint low(500, v.viewport()->height() - 80);
    QWidget* first = nullptr;
    for (int i = 0; i < 2; ++i) {
        auto* w = new FakeWindow(WindowKind::ImportedImage, &v);
        v.ShowResultWindow(w, "low", low, QSize(32, 32));
        if (!first)
            first = w->parentWidget();
        else
            EXPECT_EQ(w->parentWidget()->pos(), low + QPoint(48, 0));
    }
    EXPECT_EQ(first->pos(), low);
}

TEST(ResultWindow, ANarrowWindowShowsItsFocusAndThicknessInItsCorner)
{
    EXPECT_EQ(CornerCaptionText("Si.txt [110] df=-400. T= 53.75 kv=200."), "df=-400. T=53.75");
    EXPECT_EQ(CornerCaptionText("Si.txt [110] T=120.5 kv=200"), "T=120.5");
    EXPECT_EQ(CornerCaptionText("Fhkl: Si.txt [110]"), "");

    Program p;
    CHavrelView& v = p.View();
    p.Frame().resize(1600, 1000);
    p.Frame().show();
    const std::string title = "Si.txt [110] df=-400. T= 53.75 kv=200.";
    auto* narrow = new FakeWindow(WindowKind::Image, &v);
    v.ShowResultWindow(narrow, title, QPoint(10, 10), QSize(128, 128));
    auto* wide = new FakeWindow(WindowKind::Image, &v);
    v.ShowResultWindow(wide, title, QPoint(300, 10), QSize(600, 600));
    QApplication::processEvents();
    const auto* corner = narrow->findChild<QLabel*>("cornerCaption");
    ASSERT_NE(corner, nullptr);
    EXPECT_TRUE(corner->isVisible());
    EXPECT_EQ(corner->text(), "df=-400. T=53.75");
    EXPECT_LE(corner->width(), 128) << "whole inside the picture";
    const auto* none = wide->findChild<QLabel*>("cornerCaption");
    EXPECT_TRUE(!none || !none->isVisible()) << "a window wide enough for its caption shows nothing more";
    // Widened until the caption fits, the corner is clear again.
    narrow->parentWidget()->resize(900, 200);
    QApplication::processEvents();
    EXPECT_FALSE(corner->isVisible());
}

TEST(MainView, AResultWindowOpensWhereTheCrystalViewDoesNotHideIt)
{
    FakeServices services;
    Program p(services.All());
    CHavrelView& v = p.View();
    p.ShowAtWorkSize();
    // The 3-D view, a window of its own, over the left part of the view.
    QWidget* viewer = v.GetCrystalView()->ViewerWindow();
    const QPoint origin = v.viewport()->mapToGlobal(QPoint(0, 0));
    viewer->setGeometry(QRect(origin + QPoint(200, 0), QSize(600, 700)));
    viewer->show();
    QApplication::processEvents();
    const QRect hiding = viewer->frameGeometry();
    auto* w = new FakeWindow(WindowKind::Image, &v);
    v.ShowResultWindow(w, "run", QPoint(10, 10), QSize(256, 256));
    QWidget* sub = w->parentWidget();
    const QRect shown(v.viewport()->mapToGlobal(sub->pos()), sub->size());
    EXPECT_FALSE(shown.intersects(hiding)) << "in sight beside the 3-D view";
    EXPECT_TRUE(v.viewport()->rect().contains(sub->geometry())) << "and inside the main view";
    // Without the 3-D view it opens where it is put.
    viewer->hide();
    auto* u = new FakeWindow(WindowKind::Image, &v);
    v.ShowResultWindow(u, "run", QPoint(300, 300), QSize(256, 256));
    EXPECT_EQ(u->parentWidget()->pos(), QPoint(300, 300));
}

// Result windows moved clear of the 3-D view cascade among the places it
// leaves free instead of landing on one spot; a window larger than the view
// opens fitted to it.
TEST(MainView, ResultWindowsClearOfTheCrystalViewCascadeAndFitTheView)
{
    FakeServices services;
    Program p(services.All());
    CHavrelView& v = p.View();
    p.ShowAtWorkSize();
    QWidget* viewer = v.GetCrystalView()->ViewerWindow();
    viewer->setGeometry(QRect(v.viewport()->mapToGlobal(QPoint(0, 0)), QSize(760, 700)));
    viewer->show();
    QApplication::processEvents();
    const QRect hiding = viewer->frameGeometry();
    std::vector<QWidget*> frames;
    for (int i = 0; i < 5; ++i) {
        auto* w = new FakeWindow(WindowKind::Image, &v);
        v.ShowResultWindow(w, "run", QPoint(10, 10), QSize(256, 256));
        frames.push_back(w->parentWidget());
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const QRect shown(v.viewport()->mapToGlobal(frames[i]->pos()), frames[i]->size());
        EXPECT_FALSE(shown.intersects(hiding)) << i;
        EXPECT_TRUE(v.viewport()->rect().contains(frames[i]->geometry())) << i;
        if (i > 0) {
            EXPECT_EQ(frames[i]->pos() - frames[i - 1]->pos(), QPoint(24, 24)) << i << ": one caption apart";
        }
    }
    viewer->hide();

    auto* big = new FakeWindow(WindowKind::ImportedImage, &v);
    QMdiSubWindow* sub = v.ShowResultWindow(big, "big", QPoint(40, 40), QSize(2400, 1600));
    EXPECT_TRUE(v.viewport()->rect().contains(sub->geometry()));
    EXPECT_EQ(big->geometry(), sub->contentsRect());
}

TEST(MainView, ClosedWindowHandsTheRoleToItsOwnerNotToTheLastActiveWindow)
{
    Program p;
    CHavrelView& v = p.View();
    // Shown and active, as in use.
    p.Frame().show();
    p.Frame().activateWindow();
    QApplication::processEvents();
    auto* other = p.Open<FakeWindow>("other", WindowKind::ImportedImage, &v);
    auto* owner = p.Open<FakeWindow>("owner", WindowKind::Cluster, &v);
    auto* child = p.Open<FakeWindow>("child", WindowKind::Diffraction, &v, owner);
    ASSERT_EQ(p.Active(), child);
    qobject_cast<QMdiSubWindow*>(child->parentWidget())->close();
    QApplication::processEvents();
    FlushDeletes();
    EXPECT_EQ(p.Active(), owner);
    EXPECT_EQ(v.activeSubWindow(), owner->parentWidget());
    EXPECT_EQ(v.subWindowList().size(), 2) << "two result windows";
    // Owned by the main view: the role goes to it, and no sub-window is active.
    auto* second = p.Open<FakeWindow>("second", WindowKind::Image, &v);
    qobject_cast<QMdiSubWindow*>(second->parentWidget())->close();
    QApplication::processEvents();
    FlushDeletes();
    EXPECT_EQ(p.Active(), &v);
    EXPECT_EQ(v.activeSubWindow(), nullptr);
    delete other;
    delete owner;
}

TEST(MainView, ActivatingASubWindowMakesItTheActiveView)
{
    Program p;
    auto* a = p.Open<FakeWindow>("a", WindowKind::Image, &p.View());
    auto* b = p.Open<FakeWindow>("b", WindowKind::Image, &p.View());
    ASSERT_EQ(p.Active(), b);
    p.View().setActiveSubWindow(qobject_cast<QMdiSubWindow*>(a->parentWidget()));
    EXPECT_EQ(p.Active(), a);
    // A click on the main view gives it the role back.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(p.View().viewport(), &press);
    EXPECT_EQ(p.Active(), &p.View());
    delete a;
    delete b;
}

TEST(MainView, CrystalImageCalcRunsTheRoadAndStopsWhereAStepMadeNoWindow)
{
    struct Case {
        const char* what;
        bool makesCluster, makesDiffraction;
        std::vector<std::string> calls;
        bool done;
    };
    const Case cases[] = {
        {"whole road", true, true, {"Show_Phase_Grating", "RunDiffMss", "Calc_Image_Now"}, true},
        {"no diffraction window", true, false, {"Show_Phase_Grating", "RunDiffMss"}, false},
        {"no cluster window", false, true, {"Show_Phase_Grating"}, false},
    };
    for (const Case& c : cases) {
        Program p;
        CHavrelView& v = p.View();
        // Never shown, so no sub-window deletes it: gone (with the windows it
        // made) before the program.
        auto fhkl = std::make_unique<FakeFhkl>(&v, &v);
        fhkl->makesCluster = c.makesCluster;
        fhkl->clusterMakesDiffraction = c.makesDiffraction;
        const int slot = v.fhklWindows.Add(fhkl.get());
        Calls().clear();
        EXPECT_EQ(v.CalcCrystalImageFrom(slot), c.done) << c.what;
        EXPECT_EQ(Calls(), c.calls) << c.what;
        EXPECT_TRUE(orvane_test::Messages().Texts().empty()) << c.what;
    }
    Program p;
    EXPECT_FALSE(p.View().CalcCrystalImageFrom(0));  // an empty slot
}

TEST(MainView, StructureFactorCommandsWithoutTheirCalculationDoNothing)
{
    Program p;
    const std::string title = p.shell->Document()->GetTitle();
    EXPECT_TRUE(p.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE));
    EXPECT_EQ(p.shell->Document()->GetTitle(), title);
    EXPECT_EQ(p.View().fhklWindows.OpenCount(), 0);
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
}

TEST(MainView, CommandsWithoutTheirServiceDoNothing)
{
    Program p;
    const std::string title = p.shell->Document()->GetTitle();
    for (int id : {ID_CALC_CLUSTER_IMAGE, ID_CALC_SHOW_CTF, ID_CALC_CRYSTAL_3D_VIEW, ID_CALC_PROBE_STEM, ID_IMPORT_IMAGE,
                   ID_WINDOW_MENU, ID_WINDOW_STEM, ID_WINDOW_BEAM_RADIUS_CALC, ID_WINDOW_ELECTRON_BEAM_SIMULATOR,
                   ID_WINDOW_RONCHI, ID_WINDOW_3D_CRYSTAL_VIEW, ID_WINDOW_NEW_CLUSTER})
        EXPECT_TRUE(p.Frame().Dispatch(id)) << id;
    p.View().CalcClusterImageSeries();
    EXPECT_TRUE(p.View().subWindowList().isEmpty());
    EXPECT_EQ(p.View().beamView, nullptr);
    EXPECT_EQ(p.shell->Document()->GetTitle(), title);
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
    EXPECT_EQ(p.Active(), &p.View());
}

TEST(MainView, ProbeFormingCreatesTheSimulatorOnceAndAfreshAfterItCloses)
{
    FakeServices services;
    Program p(services.All());
    CHavrelView& v = p.View();
    Calls().clear();
    EXPECT_TRUE(p.Frame().Dispatch(ID_CALC_PROBE_STEM));
    ASSERT_NE(v.beamView, nullptr);
    EXPECT_EQ(v.BeamViewOpen(), 1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"NewElectronBeamSimulator", "SetUp"}));
    EXPECT_EQ(v.beamView->windowTitle(), "Electron Beam simulator");
    EXPECT_EQ(v.beamView->size(), QSize(512, 512));
    EXPECT_EQ(p.Active(), v.beamView.data());
    QMdiSubWindow* sub = qobject_cast<QMdiSubWindow*>(v.beamView->parentWidget());
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->pos(), QPoint(0, 0));

    // The simulator does not pass the command on; from the main view it
    // makes nothing new while the simulator exists, and brings it back.
    EXPECT_FALSE(p.Frame().CanHandle(ID_CALC_PROBE_STEM));
    sub->showMinimized();
    p.app.ActivateView(&v);
    Calls().clear();
    EXPECT_TRUE(p.Frame().Dispatch(ID_CALC_PROBE_STEM));
    EXPECT_EQ(Calls(), std::vector<std::string>{"ShowAgain"});
    EXPECT_FALSE(sub->isMinimized());

    // Closed: the main view gets the role back, the next command makes a new one.
    sub->close();
    FlushDeletes();
    EXPECT_EQ(v.beamView, nullptr);
    EXPECT_EQ(v.BeamViewOpen(), 0);
    EXPECT_EQ(p.Active(), &v);
    Calls().clear();
    EXPECT_TRUE(p.Frame().Dispatch(ID_CALC_PROBE_STEM));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"NewElectronBeamSimulator", "SetUp"}));
}

TEST(MainView, WindowTogglesMinimiseAndRestoreWindowsThatExist)
{
    FakeServices services;
    Program p(services.All());
    CHavrelView& v = p.View();
    ASSERT_TRUE(p.Frame().Dispatch(ID_CALC_PROBE_STEM));
    QWidget* simulator = v.beamView->parentWidget();
    QWidget* stem = v.beamView->StemPanel();
    stem->show();
    QWidget* viewer = v.GetCrystalView()->ViewerWindow();
    viewer->show();
    // The Menus panel comes with the view's first showing.
    ASSERT_EQ(v.menuPanel, nullptr);
    p.Frame().show();
    ASSERT_NE(v.menuPanel, nullptr);
    // The panel is a window of its own that stays with the main window.
    QWidget* menu = v.menuPanel;
    EXPECT_TRUE(menu->isWindow());
    EXPECT_EQ(menu->parentWidget(), &v);
    EXPECT_EQ(v.menuPanel->mainView, &v);
    EXPECT_TRUE(menu->isVisible());
    // In front of the windows shown before it, at the top right of the
    // view, whole on the screen.
    const std::vector<QWidget*> stacked = StackedWindows();
    auto at = [&stacked](const QWidget* w) { return std::find(stacked.begin(), stacked.end(), w) - stacked.begin(); };
    EXPECT_GT(at(menu), at(stem));
    EXPECT_GT(at(menu), at(viewer));
    const QRect frame = ScreenFrameOf(menu);
    EXPECT_TRUE(menu->screen()->availableGeometry().contains(frame));
    EXPECT_GT(frame.center().x(), v.viewport()->mapToGlobal(QPoint(v.viewport()->width() / 2, 0)).x());
    const std::pair<int, QWidget*> toggles[] = {
        {ID_WINDOW_ELECTRON_BEAM_SIMULATOR, simulator},
        {ID_WINDOW_STEM, stem},
        {ID_WINDOW_3D_CRYSTAL_VIEW, viewer},
        {ID_WINDOW_MENU, menu},
    };
    for (const auto& [id, window] : toggles) {
        ASSERT_FALSE(window->isMinimized()) << id;
        // In front, as the user sees it before pressing.
        window->window()->raise();
        window->raise();
        EXPECT_TRUE(p.Frame().Dispatch(id));
        EXPECT_TRUE(window->isMinimized()) << id;
        EXPECT_TRUE(p.Frame().Dispatch(id));
        EXPECT_FALSE(window->isMinimized()) << id;
    }
    // The simulator has no Ronchigram and no panel window: nothing happens.
    EXPECT_TRUE(p.Frame().Dispatch(ID_WINDOW_RONCHI));
    EXPECT_TRUE(p.Frame().Dispatch(ID_WINDOW_BEAM_RADIUS_CALC));
    EXPECT_TRUE(p.Frame().Dispatch(ID_WINDOW_NEW_CLUSTER));
    // Showing the view again makes no second panel.
    p.Frame().hide();
    p.Frame().show();
    EXPECT_EQ(v.menuPanel.data(), menu);
    EXPECT_EQ(v.findChildren<CExtrMnuDlg*>().size(), 1);
}

TEST(MainView, CtfDisplayAndCrystalViewAreMadeWithTheView)
{
    FakeServices services;
    Program p(services.All());
    CHavrelView& v = p.View();
    ASSERT_NE(v.GetCtfDisplay(), nullptr);
    ASSERT_NE(v.GetCrystalView(), nullptr);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"InitCtfConditions", "CalcCtfCoefficients", "SeedNewClusterDialog"}));
    Calls().clear();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // A click redraws the CTF display only while it is shown.
    QApplication::sendEvent(v.viewport(), &press);
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(p.Frame().Dispatch(ID_CALC_SHOW_CTF));
    QApplication::sendEvent(v.viewport(), &press);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"OnShowCtf", "DrawCtfDisplay", "PaintCtfWindow"}));
    Calls().clear();
    EXPECT_TRUE(p.Frame().Dispatch(ID_CALC_CRYSTAL_3D_VIEW));
    v.CalcClusterImageSeries();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"OnCrystal3DView", "CalcClusterImageSeries"}));
}

TEST(MainView, BackgroundPictureIsCentredOrShowsItsTopLeftPart)
{
    const QSize picture(1280, 720);
    struct Case {
        QSize client;
        QPoint origin;
    };
    const Case cases[] = {
        {{1920, 1080}, {320, 180}}, {{1280, 720}, {0, 0}}, {{800, 600}, {0, 0}},
        {{1000, 901}, {0, 90}},     {{1283, 500}, {1, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CHavrelView::BackgroundOrigin(c.client, picture), c.origin) << c.client.width();
}

TEST(MainView, ShutDownWithOpenWindowsHandsNothingBack)
{
    FakeServices services;
    Program p(services.All());
    p.Open<FakeWindow>("a", WindowKind::Image, &p.View());
    p.Open<FakeWindow>("b", WindowKind::Diffraction, &p.View());
    ASSERT_TRUE(p.Frame().Dispatch(ID_CALC_PROBE_STEM));
    p.shell->DestroyMainWindow();
    EXPECT_EQ(p.shell->MainFrame(), nullptr);
}

namespace {

// The caption of a sub-window (with its buttons), in viewport coordinates.
QRect CaptionOf(const QWidget* frame)
{
    return QRect(frame->pos(), QSize(frame->width(), frame->contentsMargins().top()));
}

// The right end of a caption, where the close box is.
QRect CloseBoxOf(const QWidget* frame)
{
    const QRect c = CaptionOf(frame);
    return QRect(c.right() + 1 - 72, c.top(), 72, c.height());
}

}  // namespace

TEST(MainView, ANewWindowKeepsClearOfThePanelsAndCaptionsOfOthers)
{
    Program p;
    CHavrelView& v = p.View();
    p.ShowAtWorkSize();
    auto* a = new FakeWindow(WindowKind::Image, &v);
    v.ShowResultWindow(a, "a", QPoint(100, 100), QSize(300, 300));
    QWidget* aFrame = a->parentWidget();
    ASSERT_EQ(aFrame->pos(), QPoint(100, 100));
    ASSERT_GT(aFrame->contentsMargins().top(), 0);
    // A panel of that window (as Image Control is), a window of its own
    // beside it.
    auto* panel = new QDialog(a);
    const QPoint origin = v.viewport()->mapToGlobal(QPoint(0, 0));
    panel->setGeometry(QRect(origin + QPoint(420, 60), QSize(400, 500)));
    panel->show();
    QApplication::processEvents();
    const QRect panelInView(v.viewport()->mapFromGlobal(panel->frameGeometry().topLeft()), panel->frameGeometry().size());
    struct Case {
        QPoint wanted;
        const char* what;
    };
    const Case cases[] = {
        {QPoint(90, 90), "over the caption of the first window"},
        {QPoint(450, 100), "under the panel"},
        {QPoint(700, 400), "half under the panel"},
    };
    std::vector<QWidget*> opened{aFrame};
    for (const Case& c : cases) {
        auto* w = new FakeWindow(WindowKind::ImportedImage, &v);
        v.ShowResultWindow(w, c.what, c.wanted, QSize(256, 256));
        QWidget* frame = w->parentWidget();
        EXPECT_TRUE(v.viewport()->rect().contains(frame->geometry())) << c.what;
        EXPECT_FALSE(frame->geometry().intersects(panelInView)) << c.what << ": under the panel";
        for (const QWidget* o : opened)
            EXPECT_FALSE(frame->geometry().intersects(CaptionOf(o))) << c.what << ": over a caption";
        opened.push_back(frame);
    }
    delete panel;
}

TEST(MainView, ManyWindowsAtOnePlaceLeaveEveryCloseBoxInSight)
{
    Program p;
    CHavrelView& v = p.View();
    p.ShowAtWorkSize();
    // More than one diagonal of large windows.
    std::vector<QWidget*> frames;
    for (int i = 0; i < 21; ++i) {
        auto* w = new FakeWindow(WindowKind::Image, &v);
        v.ShowResultWindow(w, "w" + std::to_string(i), QPoint(10, 10), QSize(512, 512));
        frames.push_back(w->parentWidget());
    }
    for (std::size_t j = 0; j < frames.size(); ++j) {
        EXPECT_TRUE(v.viewport()->rect().contains(frames[j]->geometry())) << j;
        for (std::size_t i = 0; i < j; ++i) {
            EXPECT_FALSE(frames[j]->geometry().intersects(CloseBoxOf(frames[i])))
                << "window " << j << " over the close box of window " << i;
            EXPECT_NE(frames[j]->pos(), frames[i]->pos()) << j << " on " << i;
        }
    }
}

TEST(MainView, NewWindowsKeepClearOfTheIconsOfMinimisedWindows)
{
    Program p;
    CHavrelView& v = p.View();
    p.ShowAtWorkSize();
    auto* image = new FakeWindow(WindowKind::Image, &v);
    auto* sub = v.ShowResultWindow(image, "image", QPoint(100, 100), QSize(256, 256));
    sub->showMinimized();
    QApplication::processEvents();
    ASSERT_TRUE(sub->isMinimized());
    const QRect icon = sub->geometry();
    ASSERT_GT(icon.top(), v.viewport()->height() / 2) << "the icon lies at the foot of the view";
    // A window made from the minimised one (its transform) asks for a place
    // beside the icon; another for the foot of the view.
    for (QPoint wanted : {icon.topLeft() + QPoint(10, 10), QPoint(0, v.viewport()->height())}) {
        auto* w = new FakeWindow(WindowKind::FourierTransform, &v);
        v.ShowResultWindow(w, "made", wanted, QSize(256, 256));
        EXPECT_TRUE(v.viewport()->rect().contains(w->parentWidget()->geometry()));
        EXPECT_FALSE(w->parentWidget()->geometry().intersects(icon))
            << wanted.x() << "," << wanted.y() << ": over the icon";
    }
}

// A press of a window's toggle is to see it: one shown but covered by
// another window comes to the front at once, where it is (minimised, it
// would be gone unseen); the next press, with the window in sight,
// minimises it.
TEST(MainView, AWindowToggleBringsACoveredWindowForwardBeforeItMinimisesIt)
{
    FakeServices services;
    Program p(services.All());
    CHavrelView& v = p.View();
    ASSERT_TRUE(p.Frame().Dispatch(ID_CALC_PROBE_STEM));
    p.Frame().show();
    QWidget* stem = v.beamView->StemPanel();
    QWidget* viewer = v.GetCrystalView()->ViewerWindow();
    QWidget* simulator = v.beamView->parentWidget();
    for (QWidget* w : {stem, viewer}) {
        w->setGeometry(100, 100, 200, 200);
        w->show();
    }
    struct Case {
        const char* what;
        int id;
        QWidget* window;
        std::function<void()> cover;
    };
    const Case cases[] = {
        {"a panel under the 3-D view", ID_WINDOW_STEM, stem, [&] { viewer->raise(); }},
        {"a panel behind the main window", ID_WINDOW_STEM, stem, [&] { p.Frame().raise(); }},
        {"the 3-D view under a panel", ID_WINDOW_3D_CRYSTAL_VIEW, viewer, [&] { stem->raise(); }},
        {"the simulator under a result window", ID_WINDOW_ELECTRON_BEAM_SIMULATOR, simulator,
         [&] {
             p.Frame().raise();
             v.ShowResultWindow(new FakeWindow(WindowKind::Image, &v), "over", simulator->pos(), QSize(64, 64));
         }},
    };
    for (const Case& c : cases) {
        c.cover();
        ASSERT_FALSE(InFrontAndUncovered(c.window)) << c.what;
        const QRect before = ScreenFrameOf(c.window);
        orvane_test::RaiseRecord raised;
        EXPECT_TRUE(p.Frame().Dispatch(c.id));
        EXPECT_FALSE(c.window->isMinimized()) << c.what;
        EXPECT_TRUE(c.window->isVisible()) << c.what;
        EXPECT_TRUE(InFrontAndUncovered(c.window)) << c.what;
        EXPECT_EQ(Text(ScreenFrameOf(c.window)), Text(before)) << c.what << ": brought forward where it was";
        if (c.window->isWindow()) {
            EXPECT_TRUE(raised.RaisedAfter(c.window, {viewer, stem, &p.Frame()})) << c.what;
        } else {
            EXPECT_EQ(v.activeSubWindow(), c.window) << c.what;
        }
        EXPECT_TRUE(p.Frame().Dispatch(c.id));
        EXPECT_TRUE(c.window->isMinimized()) << c.what;
        EXPECT_TRUE(p.Frame().Dispatch(c.id));
        EXPECT_FALSE(c.window->isMinimized()) << c.what;
        EXPECT_TRUE(InFrontAndUncovered(c.window)) << c.what;
    }
    // A window in sight beside another minimises at the first press.
    stem->move(400, 100);
    viewer->move(100, 100);
    viewer->raise();
    stem->raise();
    viewer->raise();
    ASSERT_TRUE(InFrontAndUncovered(stem));
    EXPECT_TRUE(p.Frame().Dispatch(ID_WINDOW_STEM));
    EXPECT_TRUE(stem->isMinimized());
    EXPECT_TRUE(p.Frame().Dispatch(ID_WINDOW_STEM));
    ASSERT_FALSE(stem->isMinimized());
    // The simulator under a panel of its own, which stays in front of the
    // main window whatever is raised inside it: gone within two presses,
    // back at the next.
    stem->setGeometry(QRect(simulator->mapToGlobal(QPoint(0, 0)), QSize(200, 200)));
    stem->raise();
    v.setActiveSubWindow(qobject_cast<QMdiSubWindow*>(simulator));
    int presses = 0;
    while (!simulator->isMinimized() && presses < 2) {
        EXPECT_TRUE(p.Frame().Dispatch(ID_WINDOW_ELECTRON_BEAM_SIMULATOR));
        ++presses;
    }
    EXPECT_TRUE(simulator->isMinimized()) << presses << " presses";
    EXPECT_TRUE(p.Frame().Dispatch(ID_WINDOW_ELECTRON_BEAM_SIMULATOR));
    EXPECT_FALSE(simulator->isMinimized());
}

// The icons of minimised result windows stay in front of the other result
// windows: raised by a click, opened later or moved over them, a window
// reaching the foot of the view never hides an icon.
TEST(MainView, IconsOfMinimisedWindowsStayInFrontOfTheOtherResultWindows)
{
    Program p;
    CHavrelView& v = p.View();
    p.Frame().resize(1600, 1000);
    // Shown and active, as in use.
    p.Frame().show();
    QApplication::processEvents();
    p.Frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p.Frame()));
    const QSize tall(500, v.viewport()->height());
    std::vector<QMdiSubWindow*> subs;
    for (int i = 0; i < 4; ++i)
        subs.push_back(v.ShowResultWindow(new FakeWindow(WindowKind::Image, &v), "image " + std::to_string(i),
                                          QPoint(40 * i, 0), QSize(256, 256)));
    subs[1]->showMinimized();
    subs[2]->showMinimized();
    QApplication::processEvents();
    auto iconsInSight = [&](const char* after) {
        for (QMdiSubWindow* icon : {subs[1], subs[2]}) {
            ASSERT_TRUE(icon->isMinimized()) << after;
            const QRect r = icon->geometry();
            for (QPoint at : {r.center(), r.topLeft() + QPoint(2, 2), r.bottomRight() - QPoint(2, 2)}) {
                QWidget* shown = v.viewport()->childAt(at);
                EXPECT_TRUE(shown == icon || icon->isAncestorOf(shown))
                    << after << ": " << icon->windowTitle().toStdString() << " hidden at " << at.x() << ","
                    << at.y();
            }
        }
    };
    iconsInSight("minimising");
    // A window that reaches the foot of the view over the icons, raised by
    // a click on it.
    subs[3]->setGeometry(QRect(QPoint(0, 0), tall));
    subs[0]->setGeometry(QRect(QPoint(0, 0), tall));
    QTest::mouseClick(subs[0]->widget(), Qt::LeftButton, {}, QPoint(20, 20));
    QApplication::processEvents();
    ASSERT_EQ(v.activeSubWindow(), subs[0]);
    iconsInSight("a click on a window over them");
    v.setActiveSubWindow(subs[3]);
    iconsInSight("another window activated");
    // A window opened later over the foot of the view.
    auto* late = v.ShowResultWindow(new FakeWindow(WindowKind::FourierTransform, &v), "late", QPoint(0, 0),
                                    QSize(256, 256));
    late->setGeometry(QRect(QPoint(0, 0), tall));
    late->raise();
    iconsInSight("a window opened later");
    // A restored window is a window again, behind those in front of it.
    subs[1]->showNormal();
    QApplication::processEvents();
    EXPECT_FALSE(subs[1]->isMinimized());
    ASSERT_TRUE(subs[2]->isMinimized());
    const QRect icon = subs[2]->geometry();
    QWidget* shown = v.viewport()->childAt(icon.center());
    EXPECT_TRUE(shown == subs[2] || subs[2]->isAncestorOf(shown)) << "the icon left after a restore";
}


// The first press on the minimise box of a result window minimises it, also
// when the pointer came there unseen: last seen on the caption (where a press
// moves the window), it went to the box while a run held the input, and the
// press comes without a further move. (The Menus panel is a window of its
// own: its caption is the window manager's, tested under one.)
TEST(MainView, TheFirstPressOnAMinimiseBoxMinimises)
{
    {
        Program p;
        CHavrelView& v = p.View();
        p.ShowAtWorkSize();
        QMdiSubWindow* sub = v.ShowResultWindow(new FakeWindow(WindowKind::ImportedImage, &v), "Imported",
                                                QPoint(300, 200), QSize(256, 256));
        ASSERT_NE(sub, nullptr);
        p.Frame().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&p.Frame()));
        QWindow* frame = p.Frame().windowHandle();
        ASSERT_NE(frame, nullptr);
        const QPoint box = sub->mapTo(&p.Frame(), CaptionBoxCentre(sub, QStyle::SC_TitleBarMinButton));
        const QPoint caption = sub->mapTo(&p.Frame(), CaptionBoxCentre(sub, QStyle::SC_TitleBarLabel));
        ASSERT_EQ(sub->childAt(sub->mapFrom(&p.Frame(), box)), nullptr);
        QTest::mouseMove(frame, caption);
        {
            RunScope run("Image");
            QTest::mouseMove(frame, box);
        }
        QTest::mouseClick(frame, Qt::LeftButton, {}, box);
        EXPECT_TRUE(sub->isMinimized());
    }
}

// A result window brought back (by the Window menu, or from its icon) comes
// back exactly where the user had it, in front, whatever opened at its
// place meanwhile; only where that frame is no longer whole in the view
// (the view became smaller meanwhile) it moves in by the least.
TEST(MainView, AResultWindowBroughtBackComesBackWhereItWas)
{
    struct Way {
        const char* what;
        std::function<void(Program&, QMdiSubWindow*)> back;
    };
    const Way ways[] = {
        {"the Window menu", [](Program& p, QMdiSubWindow*) { EXPECT_TRUE(p.Frame().Dispatch(ID_WINDOW_ELECTRON_BEAM_SIMULATOR)); }},
        {"its icon", [](Program&, QMdiSubWindow* sub) { sub->showNormal(); }},
    };
    enum class Meanwhile { Nothing, ANewerWindowAtItsPlace, TheViewSmaller };
    const std::pair<Meanwhile, const char*> meanwhiles[] = {
        {Meanwhile::Nothing, "nothing meanwhile"},
        {Meanwhile::ANewerWindowAtItsPlace, "a newer window at its place"},
        {Meanwhile::TheViewSmaller, "the view smaller"},
    };
    for (const Way& way : ways) {
        for (const auto& [meanwhile, what] : meanwhiles) {
            SCOPED_TRACE(std::string(way.what) + ", " + what);
            FakeServices services;
            Program p(services.All());
            CHavrelView& v = p.View();
            p.ShowAtWorkSize();
            ASSERT_TRUE(p.Frame().Dispatch(ID_CALC_PROBE_STEM));
            auto* simulator = qobject_cast<QMdiSubWindow*>(v.beamView->parentWidget());
            ASSERT_NE(simulator, nullptr);
            simulator->resize(420, 420);
            // Below the Menus panel, which stays in front at the top right.
            simulator->move(700, 300);
            v.setActiveSubWindow(simulator);
            const QRect was = simulator->geometry();
            EXPECT_TRUE(p.Frame().Dispatch(ID_WINDOW_ELECTRON_BEAM_SIMULATOR));
            ASSERT_TRUE(simulator->isMinimized());
            QMdiSubWindow* newer = nullptr;
            if (meanwhile == Meanwhile::ANewerWindowAtItsPlace) {
                const QPoint at = was.topLeft() + QPoint(40, 30);
                newer = v.ShowResultWindow(new FakeWindow(WindowKind::Image, &v), "newer", at, QSize(256, 256));
                ASSERT_NE(newer, nullptr);
                ASSERT_EQ(newer->pos(), at) << "the place is free, the window opens there";
            }
            if (meanwhile == Meanwhile::TheViewSmaller) {
                p.Frame().resize(900, 600);
                QApplication::processEvents();
                ASSERT_FALSE(v.viewport()->rect().contains(was)) << Text(v.viewport()->rect());
            }
            way.back(p, simulator);
            QApplication::processEvents();
            ASSERT_FALSE(simulator->isMinimized());
            const QRect back = simulator->geometry();
            const QRect expected =
                meanwhile == Meanwhile::TheViewSmaller ? KeptWhole(was, v.viewport()->rect()) : was;
            EXPECT_EQ(Text(back), Text(expected));
            EXPECT_TRUE(v.viewport()->rect().contains(back)) << Text(back);
            // In front of the newer window.
            if (newer) {
                const QList<QMdiSubWindow*> order = v.subWindowList(QMdiArea::StackingOrder);
                EXPECT_GT(order.indexOf(simulator), order.indexOf(newer));
            }
        }
    }
}

// A panel of its own brought back by the Window menu comes back at the
// frame it had, in front of what came to its place meanwhile; only where
// that frame is no longer whole on the screen (the screen became smaller,
// or the panel was left partly beyond its edge) it moves in by the least.
TEST(MainView, APanelBroughtBackComesBackWhereItWas)
{
    for (const bool beyondTheEdge : {false, true}) {
        SCOPED_TRACE(beyondTheEdge ? "its frame partly beyond the screen meanwhile" : "another window at its place");
        FakeServices services;
        Program p(services.All());
        CHavrelView& v = p.View();
        p.ShowAtWorkSize();
        ASSERT_TRUE(p.Frame().Dispatch(ID_CALC_PROBE_STEM));
        QWidget* stem = v.beamView->StemPanel();
        QWidget* viewer = v.GetCrystalView()->ViewerWindow();
        ASSERT_NE(stem, nullptr);
        ASSERT_NE(viewer, nullptr);
        stem->setGeometry(300, 200, 300, 260);
        stem->show();
        viewer->setGeometry(900, 200, 200, 200);
        viewer->show();
        stem->raise();
        stem->activateWindow();
        QApplication::processEvents();
        ASSERT_TRUE(InFrontAndUncovered(stem));
        EXPECT_TRUE(p.Frame().Dispatch(ID_WINDOW_STEM));
        ASSERT_TRUE(stem->isMinimized());
        QRect was = ScreenFrameOf(stem);
        const QRect screen = ScreenAreaFor(stem, was);
        if (beyondTheEdge) {
            // As a screen that became smaller leaves it: past the right edge.
            stem->move(stem->pos() + QPoint(screen.right() - was.right() + 120, 0));
            was = ScreenFrameOf(stem);
            ASSERT_FALSE(screen.contains(was)) << Text(was);
        } else {
            // Another window over its place, its caption across the panel's.
            viewer->move(was.topLeft() + QPoint(40, -10));
            viewer->raise();
            QApplication::processEvents();
        }
        EXPECT_TRUE(p.Frame().Dispatch(ID_WINDOW_STEM));
        QApplication::processEvents();
        ASSERT_TRUE(stem->isVisible() && !stem->isMinimized());
        const QRect back = ScreenFrameOf(stem);
        EXPECT_EQ(Text(back), Text(beyondTheEdge ? KeptWhole(was, screen) : was));
        EXPECT_TRUE(screen.contains(back)) << Text(back);
        EXPECT_TRUE(InFrontAndUncovered(stem));
    }
}

// A result window pressed on its caption follows the pointer while the
// button is held, and stays where it was let go.
TEST(MainView, AResultWindowFollowsThePointerOnlyWhileItsButtonIsHeld)
{
    Program p;
    CHavrelView& v = p.View();
    p.ShowAtWorkSize();
    QMdiSubWindow* sub =
        v.ShowResultWindow(new FakeWindow(WindowKind::Image, &v), "image", QPoint(300, 200), QSize(256, 256));
    ASSERT_NE(sub, nullptr);
    p.Frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p.Frame()));
    QWindow* frame = p.Frame().windowHandle();
    const QPoint caption = sub->mapTo(&p.Frame(), CaptionBoxCentre(sub, QStyle::SC_TitleBarLabel));
    const QPoint before = sub->pos();
    QTest::mouseMove(frame, caption);
    QTest::mousePress(frame, Qt::LeftButton, {}, caption);
    // Down and to the right, the button held.
    const QPoint to = caption + QPoint(120, 140);
    QMouseEvent move(QEvent::MouseMove, QPointF(sub->mapFrom(&p.Frame(), to)), QPointF(to),
                     QPointF(p.Frame().mapToGlobal(to)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(sub, &move);
    EXPECT_EQ(sub->pos(), before + QPoint(120, 140)) << "a window dragged by its caption follows the pointer";
    // The drag over: a later move, with no button, moves nothing.
    QTest::mouseRelease(frame, Qt::LeftButton, {}, to);
    const QPoint after = sub->pos();
    QTest::mouseMove(frame, caption + QPoint(-200, 300));
    EXPECT_EQ(sub->pos(), after);
}

// Where a button went up: where the pointer was last seen with it held,
// when the release is stamped elsewhere; nothing to put right otherwise.
TEST(ReleasePlaces, AReleaseGoesWhereThePointerWasWithTheButtonHeld)
{
    struct Case {
        const char* what;
        std::function<std::optional<QPoint>(ReleasePlaces&)> input;
        std::optional<QPoint> expected;
    };
    const Case cases[] = {
        {"a click, its release stamped where the pointer went after it",
         [](ReleasePlaces& r) {
             r.Press(2, {100, 50});
             return r.Release(2, {300, 10}, false);
         },
         QPoint(100, 50)},
        {"a drag, released where it went",
         [](ReleasePlaces& r) {
             r.Press(2, {100, 50});
             r.Move(2, {130, 70});
             r.Move(2, {160, 90});
             return r.Release(2, {160, 90}, false);
         },
         std::nullopt},
        {"a drag, its release stamped where the pointer went after it",
         [](ReleasePlaces& r) {
             r.Press(2, {100, 50});
             r.Move(2, {160, 90});
             return r.Release(2, {400, 300}, false);
         },
         QPoint(160, 90)},
        {"a release with no press seen (the press went to another window)",
         [](ReleasePlaces& r) { return r.Release(2, {400, 300}, false); }, std::nullopt},
        {"moves before the press count for nothing",
         [](ReleasePlaces& r) {
             r.Move(2, {10, 10});
             r.Press(2, {100, 50});
             return r.Release(2, {100, 50}, false);
         },
         std::nullopt},
        {"another device's moves count for nothing",
         [](ReleasePlaces& r) {
             r.Press(2, {100, 50});
             r.Move(3, {160, 90});
             return r.Release(2, {160, 90}, false);
         },
         QPoint(100, 50)},
        {"the second of two clicks, after the first was let go",
         [](ReleasePlaces& r) {
             r.Press(2, {100, 50});
             r.Release(2, {100, 50}, false);
             r.Move(2, {300, 10});
             r.Press(2, {300, 10});
             return r.Release(2, {300, 10}, false);
         },
         std::nullopt},
        {"one of two buttons let go, the other still held and moved",
         [](ReleasePlaces& r) {
             r.Press(2, {100, 50});
             r.Press(2, {100, 50});
             r.Release(2, {100, 50}, true);
             r.Move(2, {140, 60});
             return r.Release(2, {500, 60}, false);
         },
         QPoint(140, 60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReleasePlaces r;
        EXPECT_EQ(c.input(r), c.expected);
        EXPECT_FALSE(r.AnyHeld());
    }
}
