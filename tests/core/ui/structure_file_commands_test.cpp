// New, Open, Save and Save As of the main view, with the file choosers
// replaced: what each changes, what a refused file leaves alone, and how an
// opened structure reaches the 3-D viewer and the electron-beam simulator.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "havrel/core/crystal_text.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/dialogc.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/main_view_services.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/result_windows.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/core/ui/savecrystaltext.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "program_fixture.h"
#include "temp_dir.h"

namespace {

const std::string kNotEffective = "This File is not effective..";

// A cluster of two carbon atoms with its imaging unit, 40 by 30.
const std::string kCluster = "6\r\np1\r\n1\r\na=40.00000\r\nb=30.00000\r\nc=20.00000\r\n"
                             "alp=90.00\r\nbeta=90.00\r\ngam=90.00\r\n"
                             "NO of atomic sites: 2\r\nElement: C\r\nSite ocp.: 1.00\r\nDby fctr.: 0.3000\r\n"
                             "Atomic coordinate( x  y  z)\r\n0.50000   0.50000   0.50000\r\n"
                             "0.53000   0.50000   0.50000\r\n"
                             "Cluster\r\nunit X (in A) = 40.0000\n\r\nunit Y (in A) = 30.0000\n\r\n";

// What the fakes of the later subsystems were told.
struct Seen {
    int viewerRefreshes = 0;
    std::vector<std::pair<double, double>> stemUpdates;
};

class FakeViewer : public CrystalViewer {
public:
    explicit FakeViewer(Seen& seen) : seen_(seen) {}
    void SeedNewClusterDialog() override {}
    void OnCrystal3DView() override {}
    QWidget* ViewerWindow() const override { return window.get(); }
    QWidget* NewClusterWindow() const override { return nullptr; }
    void OnStructureOpened() override { ++seen_.viewerRefreshes; }
    void OnCrystalEdited() override { ++seen_.viewerRefreshes; }
    std::unique_ptr<QWidget> window;

private:
    Seen& seen_;
};

class FakeBeam : public BeamSimulatorWindow {
public:
    FakeBeam(CHavrelView* view, Seen& seen) : BeamSimulatorWindow(view), seen_(seen) {}
    int DisplaySize() const override { return 512; }
    void SetUp() override {}
    void ShowAgain() override {}
    QWidget* StemPanel() const override { return nullptr; }
    QWidget* BeamRadiusPanel() const override { return nullptr; }
    QWidget* RonchiWindow() const override { return nullptr; }
    void SetParameterPanelTexts(const std::string&, const std::string&, const std::string&,
                                const std::string&) override
    {
    }
    void SelectArray256() override {}
    void OnStructureOpened(double unitX, double unitY) override { seen_.stemUpdates.emplace_back(unitX, unitY); }

private:
    Seen& seen_;
};

struct FakeViewerService : Viewer3dService {
    std::unique_ptr<CrystalViewer> NewCrystalViewer(CHavrelView&) override
    {
        auto v = std::make_unique<FakeViewer>(seen);
        viewer = v.get();
        return v;
    }
    Seen seen;
    FakeViewer* viewer = nullptr;
};

// The fake 3-D viewer, made before the program starts.
struct InstalledViewer {
    MainViewServices Services()
    {
        MainViewServices services;
        services.viewer3d = &viewerService;
        return services;
    }
    FakeViewerService viewerService;
};

struct StructureFiles : ::testing::Test, InstalledViewer, StartedProgram {
    StructureFiles() : StartedProgram({.services = Services()}) {}
    void SetUp() override
    {
        ASSERT_TRUE(started);
        orvane_test::Messages().Clear();
    }
    void TearDown() override
    {
        SetCrystalOpenChooser({});
        SetCrystalSaveChooser({});
    }

    Seen& seen() { return viewerService.seen; }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        orvane_test::WriteFileBytes(dir / name, bytes);
        return (dir / name).string();
    }
    std::string Folder() const { return dir.path().generic_string() + "/"; }
    // Open through the menu, the chooser answering `path`.
    void Open(const std::string& path)
    {
        SetCrystalOpenChooser([this, path](QWidget*, const std::string& folder) {
            askedIn.push_back(folder);
            return path;
        });
        EXPECT_TRUE(Frame().Dispatch(ID_FILE_OPEN));
    }
    // An electron-beam simulator in the main view.
    void OpenBeamSimulator() { View().beamView = new FakeBeam(&View(), seen()); }
    std::vector<std::string> Texts() const { return orvane_test::Messages().Texts(); }

    std::vector<std::string> askedIn;
};

// Every byte of every record but its positions pointer, and the positions.
std::string ModelBytes(const CrystalModel& m)
{
    std::string out = std::to_string(m.crystalSystem) + "|" + m.spaceGroup + "|" + std::to_string(m.elementCount);
    out.append(reinterpret_cast<const char*>(&m.a), sizeof(double) * 6);
    for (int i = 0; i < m.elementCount; ++i) {
        out.append(reinterpret_cast<const char*>(&m.elements[i]), offsetof(Element, sites));
        out.append(reinterpret_cast<const char*>(m.elements[i].sites), sizeof(Atmcoordi) * m.elements[i].siteCount);
    }
    return out;
}

} // namespace

TEST_F(StructureFiles, OpenOfAFileWithTextInItsAngleLineChangesNothing)
{
    const std::string folder = app.crystalFolder, file = app.currentFile, title = Title();
    // The model was edited since it was read: the edit stays too.
    app.elements[0].occupancy = 0.5f;
    View().supercellCounts[0] = 2;
    const std::string model = ModelBytes(app);
    std::string bad = kCluster;
    bad.replace(bad.find("alp=90.00"), 9, "alp=ninety");
    Open(Write("bad.txt", bad));
    EXPECT_EQ(askedIn, std::vector<std::string>{folder});
    EXPECT_EQ(Texts(), std::vector<std::string>{kNotEffective});
    EXPECT_EQ(ModelBytes(app), model);
    EXPECT_EQ(app.crystalFolder, folder);
    EXPECT_EQ(app.currentFile, file);
    EXPECT_EQ(Title(), title);
    EXPECT_EQ(View().supercellCounts[0], 2);
    EXPECT_EQ(Frame().clusterMode, 0);
}

TEST_F(StructureFiles, CancelInTheOpenDialogChangesNothing)
{
    const std::string model = ModelBytes(app), title = Title();
    Open("");
    EXPECT_EQ(askedIn.size(), 1u);
    EXPECT_EQ(ModelBytes(app), model);
    EXPECT_EQ(Title(), title);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(StructureFiles, OpeningAClusterFileRefreshesTheWindowsThatExist)
{
    // Nothing but the main view: only the model and the main window change.
    Open(Write("c1.txt", kCluster));
    EXPECT_EQ(seen().viewerRefreshes, 0);
    EXPECT_EQ(app.clusterFlag, 1);

    // With the 3-D viewer's window and the simulator.
    viewerService.viewer->window = std::make_unique<QWidget>();
    OpenBeamSimulator();
    View().supercellCounts[2] = 3;
    // Chosen while the simulator is the active view: it passes Open on.
    app.ActivateView(View().beamView);
    Open(Write("cluster.txt", kCluster));
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(app.currentFile, "cluster.txt");
    EXPECT_EQ(app.crystalFolder, Folder());
    EXPECT_EQ(Title(), "cluster.txt");
    EXPECT_EQ(Frame().GetActiveView(), &View());
    EXPECT_EQ(Frame().clusterMode, 1);
    ASSERT_EQ(app.elementCount, 1);
    EXPECT_EQ(app.elements[0].siteCount, 2);
    EXPECT_EQ(app.zoneAxis[2], 1);
    EXPECT_EQ(View().supercellCounts[2], 1);
    EXPECT_EQ(View().unitX, 40.0);
    EXPECT_EQ(View().unitY, 30.0);
    EXPECT_EQ(seen().viewerRefreshes, 1);
    EXPECT_EQ(seen().stemUpdates, (std::vector<std::pair<double, double>>{{40.0, 30.0}}));

    // A ".car" file: cluster, viewer refilled, the scan area left alone.
    Open(Write("one.CAR", "!BIOSYM archive 3\nPBC=OFF\nSi1 0.5 0.5 0.5 XXXX 1 xx Si 0.000\nend\n"));
    EXPECT_EQ(app.currentFile, "one.CAR");
    EXPECT_EQ(Title(), "one.CAR");
    EXPECT_EQ(seen().viewerRefreshes, 2);
    EXPECT_EQ(seen().stemUpdates.size(), 1u);
    EXPECT_EQ(app.a, 10.0);
    EXPECT_EQ(app.clusterFlag, 1);

    // An ".xyz" file without unit lines: the unit of the earlier cluster
    // becomes the scan area again.
    Open(Write("pair.xyz", "2\npair\nGa 0 0 0\nAs 2.5 0 0\n"));
    EXPECT_EQ(app.currentFile, "pair.xyz");
    EXPECT_EQ(app.elementCount, 2);
    EXPECT_EQ(seen().viewerRefreshes, 3);
    EXPECT_EQ(seen().stemUpdates, (std::vector<std::pair<double, double>>{{40.0, 30.0}, {40.0, 30.0}}));
    delete View().beamView.data();
}

TEST_F(StructureFiles, ACrystalAfterAClusterSwitchesClusterModeOff)
{
    Open(Write("cluster.txt", kCluster));
    EXPECT_EQ(Frame().clusterMode, 1);
    CrystalModel si;
    SetSiliconModel(si);
    Open(Write("si.txt", FormatCrystalText(si, {})));
    EXPECT_EQ(app.clusterFlag, 0);
    EXPECT_EQ(Frame().clusterMode, 0);
    EXPECT_EQ(Title(), "si.txt");
}

TEST_F(StructureFiles, ACoordinateFileWithoutAtomsIsRefused)
{
    viewerService.viewer->window = std::make_unique<QWidget>();
    OpenBeamSimulator();
    const std::string model = ModelBytes(app), file = app.currentFile, title = Title();
    Open(Write("empty.xyz", "0\nnothing here\n"));
    EXPECT_EQ(Texts(), std::vector<std::string>{kNotEffective});
    EXPECT_EQ(ModelBytes(app), model);
    EXPECT_EQ(app.currentFile, file);
    EXPECT_EQ(Title(), title);
    EXPECT_EQ(Frame().clusterMode, 0);
    EXPECT_EQ(seen().viewerRefreshes, 0);
    EXPECT_TRUE(seen().stemUpdates.empty());
    delete View().beamView.data();
}

TEST_F(StructureFiles, NewThenCancelLeavesTheModelExactlyAsItWas)
{
    const std::string model = ModelBytes(app), file = app.currentFile, title = Title();
    QTimer::singleShot(0, [] {
        auto* dlg = dynamic_cast<CDialogC*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->reject();
    });
    EXPECT_TRUE(Frame().Dispatch(ID_FILE_NEW));
    EXPECT_EQ(ModelBytes(app), model);
    EXPECT_EQ(app.crystalSystem, 0);
    EXPECT_EQ(app.spaceGroup, "fd3m");

    // OK keeps the new structure; the current file, the cluster flag, the
    // title and the 3-D viewer stay as they were.
    viewerService.viewer->window = std::make_unique<QWidget>();
    QTimer::singleShot(0, [] {
        auto* dlg = dynamic_cast<CDialogC*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->Field(CDialogC::IDC_ELEMENT)->setText("Ga");
        dlg->Button(CDialogC::IDOK_BUTTON)->click();
    });
    EXPECT_TRUE(Frame().Dispatch(ID_FILE_NEW));
    ASSERT_EQ(app.elementCount, 1);
    EXPECT_STREQ(app.elements[0].name, "Ga");
    EXPECT_EQ(app.spaceGroup, "p1");
    EXPECT_EQ(app.currentFile, file);
    EXPECT_EQ(Title(), title);
    EXPECT_EQ(seen().viewerRefreshes, 0);
}

TEST_F(StructureFiles, SaveAndSaveAsWriteTheModelWithTheFileUnit)
{
    Open(Write("cluster.txt", kCluster));
    // The view's unit changes later (the STEM panel); Save As writes the
    // unit stored in the file the model was read from.
    View().unitX = 7.0;
    View().unitY = 8.0;
    std::vector<std::string> asked;
    SetCrystalSaveChooser([&](QWidget*, const std::string& folder, const std::string& initial) {
        asked.push_back(folder + "|" + initial);
        return (dir / ("saved" + std::to_string(asked.size()) + ".txt")).string();
    });
    EXPECT_TRUE(Frame().Dispatch(ID_FILE_SAVE));
    EXPECT_TRUE(Frame().Dispatch(ID_FILE_SAVE_AS));
    EXPECT_EQ(asked, (std::vector<std::string>{Folder() + "|cluster.txt", Folder() + "|"}));
    for (const char* name : {"saved1.txt", "saved2.txt"}) {
        CrystalText t;
        ASSERT_TRUE(ParseCrystalText(orvane_test::ReadFileBytes(dir / name), CrystalReadMode::Open, t)) << name;
        EXPECT_TRUE(t.isCluster) << name;
        EXPECT_EQ(t.unitX.value_or(-1.0), 40.0) << name;
        EXPECT_EQ(t.unitY.value_or(-1.0), 30.0) << name;
        ASSERT_EQ(t.records.size(), 1u);
        EXPECT_EQ(t.records[0].sites.size(), 2u);
    }
    // Saving changes neither the current file nor the title.
    EXPECT_EQ(app.currentFile, "cluster.txt");
    EXPECT_EQ(Title(), "cluster.txt");
    // Cancel writes nothing.
    SetCrystalSaveChooser([](QWidget*, const std::string&, const std::string&) { return std::string(); });
    EXPECT_TRUE(Frame().Dispatch(ID_FILE_SAVE_AS));
    EXPECT_FALSE(std::filesystem::exists(dir / "saved3.txt"));
}

// Save As through the save dialog: a name typed with another extension is
// written as ".txt", and the question about replacing a file is about that
// name; No leaves the file as it was, Yes replaces it.
TEST_F(StructureFiles, SaveAsAsksAboutTheFileItWrites)
{
    std::vector<std::string> typedNames;
    SetSaveDialogTyping([&](QWidget*, const std::string& filter, const std::string&, const std::string&) {
        typedNames.push_back(filter);
        return (dir / "block.xyz").string();
    });
    const std::string written = (dir / "block.xyz.txt").string();
    Write("block.xyz.txt", "old bytes");
    orvane_test::Messages().QueueAnswer(IDNO);
    EXPECT_TRUE(Frame().Dispatch(ID_FILE_SAVE_AS));
    EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{ReplaceFileQuestion(written)});
    EXPECT_EQ(orvane_test::ReadFileBytes(written), "old bytes");
    EXPECT_FALSE(std::filesystem::exists(dir / "block.xyz"));

    orvane_test::Messages().Clear();
    orvane_test::Messages().QueueAnswer(IDYES);
    EXPECT_TRUE(Frame().Dispatch(ID_FILE_SAVE_AS));
    SetSaveDialogTyping({});
    EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{ReplaceFileQuestion(written)});
    CrystalText t;
    EXPECT_TRUE(ParseCrystalText(orvane_test::ReadFileBytes(written), CrystalReadMode::Open, t));
    EXPECT_FALSE(std::filesystem::exists(dir / "block.xyz"));
    EXPECT_EQ(typedNames, (std::vector<std::string>(2, "txt Files (*.txt)")));
}
