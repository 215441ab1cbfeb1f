// The cluster window's own commands in the main view: its context menu,
// Mis-uvw with the MisTilt dialog, the BMP export with its text file, Align,
// and a cluster window that shows the total of its slice potentials.

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/disk_full.h"
#include "havrel/core/file_set.h"
#include "havrel/core/dib.h"
#include "havrel/core/file_util.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/structure_factors.h"
#include "havrel/multislice/cluster_specimen_potentials.h"
#include "havrel/multislice/cluster_window_display.h"
#include "havrel/multislice/ui/cluster_diffraction_service.h"
#include "havrel/multislice/ui/dlgcrtilt.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "tests/core/ui/menu_items.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/core/ui/save_question.h"

using orvane_test::Messages;

namespace {

// Stand-ins for the windows of the layers above.
class FakeDiffraction : public DiffractionWindow {
public:
    using DiffractionWindow::DiffractionWindow;
    // An empty override, so opening a diffraction window in these tests computes no image.
    void Calc_Image_Now() override {}
};

// A map window whose drawing overrides do nothing and which reports no owned cluster window. Align
// can then move its frame without any map being drawn.
class FakeMap : public FhklWindow {
public:
    using FhklWindow::FhklWindow;
    void SetStructureFactors(StructureFactorMap) override {}
    void Draw_Fhkl_Map() override {}
    void Show_Phase_Grating() override {}
    ClusterWindow* OwnedClusterWindow() const override { return nullptr; }
};

// Records where Align sends each diffraction window's image windows.
class RecordingService : public ClusterDiffractionService {
public:
    // Counts the Diff(MSS) and n-Diff(MSS) requests that reach the diffraction layer, so the
    // context-menu test can check that each item makes exactly one call.
    void RunDiffMss(CPrptView&) override { ++diffRuns; }
    void OnNDiffMss(CPrptView&) override { ++nDiffRuns; }
    // Keeps each window and target point in call order. The Align test reads moved[0] and moved[1]
    // to check that d2 is sent before d7.
    void MoveImageWindowsAlong(DiffractionWindow& w, QPoint at) override { moved.emplace_back(&w, at); }
    int diffRuns = 0, nDiffRuns = 0;
    std::vector<std::pair<DiffractionWindow*, QPoint>> moved;
};

// Returns the QMdiSubWindow around a view when it sits in the MDI area, else the widget itself.
// The tests read positions and stacking from this frame because the area moves sub-windows, not
// the views inside them.
QWidget* Frame(QWidget* w)
{
    auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
    return sub ? static_cast<QWidget*>(sub) : w;
}

// Opens a shown 1400 x 900 main frame with a crystal cluster window at (40, 30), built from 64 x
// 64 structure factors. The recording service is installed first, so every Diff(MSS) request or
// image-window move during the test lands in it.
struct Program {
    explicit Program(bool ownedByMap = false)
    {
        SetClusterDiffractionService(&service);
        run.Frame().resize(1400, 900);
        run.Frame().show();
        app.nx = app.ny = 64;
        // EXPECT rather than ASSERT: a failure is recorded, but construction goes on and the
        // window is still opened.
        EXPECT_EQ(ComputeStructureFactors(app, map), gpuSuccess);
        if (ownedByMap)
            fhkl = run.Open<FakeMap>("Fhkl", &run.View(), &run.View());
        // fhkl.data() is null unless ownedByMap opened a FakeMap, so by default the cluster window
        // has no map window.
        cluster = OpenCrystalClusterWindow(run.View(), map, QPoint(40, 30), fhkl.data());
    }
    ~Program()
    {
        // Resets the three global hooks so the next test starts with the program's own dialog,
        // file chooser and no service.
        ReplaceMisTiltDialogForTests({});
        CPrptView::SetExportChooser({});
        SetClusterDiffractionService(nullptr);
    }
    bool Dispatch(int id) { return run.Frame().Dispatch(id); }

    // Declared before run, so it is destroyed after the program's windows.
    RecordingService service;
    StartedProgram run;
    CHavrelApp& app = run.app;
    StructureFactorMap map;
    QPointer<FakeMap> fhkl;
    // A QPointer turns null if the window is never created or is deleted, which
    // ASSERT_TRUE(p.cluster) then catches.
    QPointer<CPrptView> cluster;
};

} // namespace

TEST(ClusterWindowCommands, ContextMenuOfACrystalAndOfAClusterWindow)
{
    Program p;
    ASSERT_TRUE(p.cluster);
    QMenu menu;
    // A crystal window (isCluster not set) offers all six items, each with its command id.
    p.cluster->BuildContextMenu(menu);
    using Item = std::pair<std::string, int>;
    EXPECT_EQ(MenuItems(menu, MenuItemsKept::All), (std::vector<Item>{{"Condition/Mis-uvw", 4006},
                                              {"Calc/Fhkl", 4010},
                                              {"Calc/Diff(MSS)", 4014},
                                              {"Calc/n-Diff(MSS)", 4015},
                                              {"Export/Export BMP (256 gray)", 4021},
                                              {"Align", 4026}}));
    // Screenshots are taken only when ORVANE_SHOT_DIR names a folder; otherwise the menu is never
    // shown.
    if (const char* dirName = std::getenv("ORVANE_SHOT_DIR")) {
        menu.popup(p.cluster->mapToGlobal(QPoint(50, 50)));
        QApplication::processEvents();
        menu.grab().save(QString("%1/cluster_context_menu.png").arg(dirName));
        menu.close();
    }
    // Its Diff(MSS) items reach the diffraction layer.
    p.cluster->RunContextCommand(CPrptView::kMenuDiffMss);
    p.cluster->RunContextCommand(CPrptView::kMenuNDiffMss);
    EXPECT_EQ(p.service.diffRuns, 1);
    EXPECT_EQ(p.service.nDiffRuns, 1);

    // The menu is read when it is built, so setting cluster mode changes only menus built after
    // this line. In cluster mode the Calc items are gone.
    p.cluster->specimen.isCluster = 1;
    QMenu clusterMenu;
    p.cluster->BuildContextMenu(clusterMenu);
    EXPECT_EQ(MenuItems(clusterMenu, MenuItemsKept::All), (std::vector<Item>{{"Condition/Mis-uvw", 4006},
                                                     {"Export/Export BMP (256 gray)", 4021},
                                                     {"Align", 4026}}));

    // A right click outside the client area opens nothing (a popup would be
    // closed by the timer and fail the check). The timer goes with the test.
    bool popupSeen = false;
    QObject timerOwner;
    // sendEvent is synchronous and nothing pumps events before the check. The timer can therefore
    // fire only inside a nested loop, such as a popup menu's exec, and popupSeen turns true only
    // if the event opened one.
    QTimer::singleShot(300, &timerOwner, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popupSeen = true;
            popup->close();
        }
    });
    // (-4, -12) lies above and left of the window's client area.
    QContextMenuEvent outside(QContextMenuEvent::Mouse, QPoint(-4, -12), p.cluster->mapToGlobal(QPoint(-4, -12)));
    QApplication::sendEvent(p.cluster, &outside);
    EXPECT_FALSE(popupSeen);
    // Nothing in this test raised a message.
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(ClusterWindowCommands, MisUvwShowsTheBaseReflectionsAndTakesTheTiltsOnOk)
{
    Program p;
    ASSERT_TRUE(p.cluster);
    ClusterSpecimen& s = p.cluster->specimen;
    s.crystalTiltDeg = 1.25;
    s.crystalTiltAzDeg = -30.0;
    s.beamTiltMrad = 0.1;  // shown in single precision
    s.beamTiltAzDeg = 45.0;
    int shown = 0;
    // The replacement runs instead of the modal dialog, and its return value acts as the button
    // pressed. The first call answers OK and every later call Cancel, after writing the same edits
    // both times.
    ReplaceMisTiltDialogForTests([&](CDlgCrtilt& dlg) {
        ++shown;
        EXPECT_EQ(dlg.windowTitle().toStdString(), "MisTilt");
        EXPECT_DOUBLE_EQ(dlg.m_crystalTilt, 1.25);
        EXPECT_DOUBLE_EQ(dlg.m_crystalTiltAz, -30.0);
        // Compared with 0.1f, not 0.1: the double 0.1 narrowed to float is not equal to the double
        // 0.1.
        EXPECT_EQ(dlg.m_beamTilt, 0.1f);
        EXPECT_EQ(dlg.m_beamTiltAz, 45.0f);
        // The dialog's read-only texts are exactly what MisTiltTexts derives from the specimen.
        EXPECT_EQ(dlg.m_texts, MisTiltTexts(s));
        EXPECT_EQ(dlg.m_texts[0], "0.0");
        EXPECT_EQ(dlg.m_texts[1], "90.");  // cubic: gamma* = 90 degrees
        // At the window's top-right corner on the screen.
        QWidget* frame = Frame(p.cluster);
        // The dialog's position is the frame's top-right corner, that is local (width, 0) mapped
        // to global.
        EXPECT_EQ(dlg.m_pos, frame->mapToGlobal(QPoint(frame->width(), 0)));
        // These edits stand in for the user's typing; on OK they are copied back into the
        // specimen.
        dlg.m_crystalTilt = 2.5;
        dlg.m_crystalTiltAz = 10.0;
        dlg.m_beamTilt = 3.0f;
        dlg.m_beamTiltAz = -90.0f;
        return shown == 1 ? IDOK : IDCANCEL;
    });
    // From the main menu while the cluster window is active.
    p.app.ActivateView(p.cluster);
    ASSERT_TRUE(p.Dispatch(ID_CONDITION_MIS_UVW));
    EXPECT_EQ(shown, 1);
    EXPECT_DOUBLE_EQ(s.crystalTiltDeg, 2.5);
    EXPECT_DOUBLE_EQ(s.crystalTiltAzDeg, 10.0);
    // 3.0f and -90.0f are exact in float, so they widen to exactly 3.0 and -90.0.
    EXPECT_DOUBLE_EQ(s.beamTiltMrad, 3.0);
    EXPECT_DOUBLE_EQ(s.beamTiltAzDeg, -90.0);
    // Cancel changes nothing (the values above are shown and dropped).
    s.crystalTiltDeg = 1.25;
    s.crystalTiltAzDeg = -30.0;
    s.beamTiltMrad = 0.1;
    s.beamTiltAzDeg = 45.0;
    // This time from the context menu, so both routes reach the same dialog.
    p.cluster->RunContextCommand(CPrptView::kMenuMisUvw);
    EXPECT_EQ(shown, 2);
    EXPECT_DOUBLE_EQ(s.crystalTiltDeg, 1.25);
    // 0.1 survives exactly, so Cancel did not even round-trip it through the float field.
    EXPECT_DOUBLE_EQ(s.beamTiltMrad, 0.1);
}

TEST(ClusterWindowCommands, MisTiltDialogRefusesValuesOutsideTheirRanges)
{
    CDlgCrtilt dlg;
    // Fourteen texts. UpdateData(false) pushes the members and texts into the controls.
    dlg.m_texts = {"0.0", "90.", "1", "0", "0", "0", "1", "0", "5.431", "0.2646", "4.618", "5.431", "0.2646", "4.618"};
    dlg.UpdateData(false);
    // Two static controls show texts from m_texts after UpdateData(false).
    EXPECT_EQ(dlg.StaticText(1165)->text().toStdString(), "90.");
    EXPECT_EQ(dlg.StaticText(1177)->text().toStdString(), "4.618");
    if (const char* dirName = std::getenv("ORVANE_SHOT_DIR")) {
        dlg.show();
        QApplication::processEvents();
        dlg.grab().save(QString("%1/mistilt_dialog.png").arg(dirName));
        dlg.hide();
    }
    struct Case {
        int field;
        const char* text;
        bool accepted;
    };
    // By these cases, tilts of 50 and -50 and an azimuth of 360 are accepted. 50.01, 50.5, 361 and
    // -360.5 are refused with a message.
    const Case cases[] = {{CDlgCrtilt::IDC_BEAM_TILT, "50.5", false},   {CDlgCrtilt::IDC_BEAM_TILT, "-50", true},
                          {CDlgCrtilt::IDC_CRYSTAL_TILT, "50.01", false}, {CDlgCrtilt::IDC_CRYSTAL_TILT, "50", true},
                          {CDlgCrtilt::IDC_CRYSTAL_TILT_AZ, "-360.5", false},
                          {CDlgCrtilt::IDC_BEAM_TILT_AZ, "361", false}, {CDlgCrtilt::IDC_BEAM_TILT_AZ, "360", true}};
    for (const Case& c : cases) {
        // (A refused field's member keeps the refused number: start afresh.)
        dlg.m_crystalTilt = dlg.m_crystalTiltAz = 0.0;
        dlg.m_beamTilt = dlg.m_beamTiltAz = 0.0f;
        // Every edit is reset to 0, so only the field under test can be out of range.
        dlg.UpdateData(false);
        dlg.Field(c.field)->setText(c.text);
        Messages().Clear();
        // Rejected is set first, so a refused accept() leaves the result Rejected and a passing
        // one turns it Accepted.
        dlg.setResult(QDialog::Rejected);
        dlg.accept();
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted) << c.field << " " << c.text;
        // A message is raised exactly when the value is refused.
        EXPECT_EQ(Messages().Texts().empty(), c.accepted) << c.field << " " << c.text;
    }
    // The last case accepted 360, which reached the float member.
    EXPECT_FLOAT_EQ(dlg.m_beamTiltAz, 360.0f);
    // Messages are cleared so they do not leak into later tests.
    Messages().Clear();
}

// Export BMP through the save dialog asks about the file it writes.
TEST(ClusterWindowCommands, ExportAsksAboutTheFileItWrites)
{
    Program p;
    ASSERT_TRUE(p.cluster);
    orvane_test::TempDir dir;
    p.app.ActivateView(p.cluster);
    // By the paths given, choosing pot.jpg writes pot.jpg.BMP, and pot.jpg.txt is the side file
    // asked about.
    orvane_test::ExpectAskedAboutTheFileWritten(dir / "pot.jpg", dir / "pot.jpg.BMP",
                                                [&] { ASSERT_TRUE(p.Dispatch(ID_EXPORT_BMP)); },
                                                {dir / "pot.jpg.txt"});
    // The side text alone exists: asked about it; No writes no picture.
    orvane_test::ExpectOneQuestionAboutTheFilesReplaced(dir / "v.BMP", {dir / "v.txt"}, {dir / "v.BMP"},
                                                        [&] { ASSERT_TRUE(p.Dispatch(ID_EXPORT_BMP)); });
}

TEST(ClusterWindowCommands, ExportWritesThePictureAndItsTextFile)
{
    Program p;
    ASSERT_TRUE(p.cluster);
    orvane_test::TempDir dir;
    // A dot in a folder name plays no part in the text file's name.
    const std::filesystem::path folder = dir.path() / "run.2";
    std::filesystem::create_directories(folder);
    const std::filesystem::path bmp = folder / "pot.BMP", txt = folder / "pot.txt";
    // The old text is 5000 bytes, longer than the new one, so writing over it in place would leave
    // trailing 'x' bytes and fail the byte comparison.
    orvane_test::WriteFileBytes(txt, std::string(5000, 'x'));  // replaced as a whole
    std::string asked;
    // Stands in for the save dialog. It receives the start folder and returns the chosen path.
    CPrptView::SetExportChooser([&](QWidget*, const std::string& start) {
        asked = start;
        return bmp.string();
    });
    // The export folder seeds the dialog's start folder. After the export it becomes the chosen
    // file's folder (run.2).
    p.app.exportFolder = dir.path().string();
    p.app.ActivateView(p.cluster);
    ASSERT_TRUE(p.Dispatch(ID_EXPORT_BMP));
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(asked, dir.path().string());
    EXPECT_EQ(p.app.exportFolder, folder.string());
    // The file holds exactly the window picture's BMP bytes.
    EXPECT_EQ(orvane_test::ReadFileBytes(bmp),
              std::string(reinterpret_cast<const char*>(p.cluster->Picture().ToBmpBytes().data()),
                          p.cluster->Picture().ToBmpBytes().size()));
    const ClusterSpecimen& s = p.cluster->specimen;
    // The crystal window's potential is the F(hkl) sum: 47.87774 / Omega
    // times it is in volts.
    const double volts = s.potentialMax * 47.87774 / p.map.cellVolume;
    // Three CRLF-ended lines. The pixel size is 1 / dispMag to four places, so a dispMag of 16
    // would print 0.0625.
    EXPECT_EQ(orvane_test::ReadFileBytes(txt), s.name + "\r\nProjected potential along of the one unit\r\n" +
                                                   "Pixel size(A) = " + StrPrintf("%.4lf", 1.0 / s.dispMag) +
                                                   "\r\nMax. Intens. = " + StrPrintf("%.4lf (volt)", volts) + "\r\n");
    // The text name comes from the picture's stem, not from appending .txt or cutting at the first
    // dot of the path.
    EXPECT_FALSE(std::filesystem::exists(folder / "pot.BMP.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "run.txt"));

    // Cancel writes nothing.
    std::filesystem::remove(bmp);
    // An empty path from the chooser means Cancel.
    CPrptView::SetExportChooser([](QWidget*, const std::string&) { return std::string(); });
    p.cluster->RunContextCommand(CPrptView::kMenuExportBmp);
    EXPECT_FALSE(std::filesystem::exists(bmp));
    // A folder that does not exist: the message with the file and the
    // reason, nothing written.
    CPrptView::SetExportChooser([&](QWidget*, const std::string&) { return (dir.path() / "gone" / "a.BMP").string(); });
    p.cluster->OnExportBmp();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Can't open the File....\n" +
                                                           (dir.path() / "gone" / "a.BMP").string() +
                                                           "\nNo such file or directory"});
    Messages().Clear();

    // The picture and its text are replaced together: on a full disk, or
    // with room for the picture only, the old picture and the old text stay
    // byte for byte, and the message names the file not written and why.
    const std::string kept = std::string("\nNo space left on device\n") + kSetKeptMessage;
    CPrptView::SetExportChooser([&](QWidget*, const std::string&) { return bmp.string(); });
    struct Case {
        std::function<void(const std::function<void()>&)> disk;
        std::string message;
    };
    // The first case lacks room for the picture. The second lets the picture through and fails on
    // the text, as its message names txt.
    const Case cases[] = {
        {[](const std::function<void()>& a) { orvane_test::WithDiskFull(a); },
         "Falied to save DIB\n" + bmp.string() + kept},
        {[](const std::function<void()>& a) { orvane_test::WithRoomFor(1, a); },
         "Can't write the File.\n" + txt.string() + kept},
    };
    for (const Case& c : cases) {
        // Both files are rewritten before each case, so the checks prove the originals were left
        // untouched.
        orvane_test::WriteFileBytes(bmp, "old picture");
        orvane_test::WriteFileBytes(txt, "old text");
        c.disk([&] { p.cluster->OnExportBmp(); });
        EXPECT_EQ(Messages().Texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(orvane_test::ReadFileBytes(bmp), "old picture");
        EXPECT_EQ(orvane_test::ReadFileBytes(txt), "old text");
        Messages().Clear();
    }
}

TEST(ClusterWindowCommands, AlignStepsTheDiffractionWindowsThenTheMap)
{
    // true opens a FakeMap and passes it as the cluster window's map window.
    Program p(true);
    ASSERT_TRUE(p.cluster);
    ASSERT_TRUE(p.fhkl);
    auto* d2 = p.run.Open<FakeDiffraction>("d2", &p.run.View(), p.cluster.data());
    auto* d7 = p.run.Open<FakeDiffraction>("d7", &p.run.View(), p.cluster.data());
    Frame(d2)->move(500, 400);
    Frame(d7)->move(300, 100);
    // Keys 2 and 7. d2 lands first at +10, though d7 stands higher and further left on screen.
    p.cluster->diffViews.Put(2, d2);
    p.cluster->diffViews.Put(7, d7);
    const QSize size2 = Frame(d2)->size();
    // The cluster window is raised first, so the stacking check shows the moved windows placed
    // behind it.
    Frame(p.cluster)->raise();
    const QPoint corner = Frame(p.cluster)->pos();
    p.cluster->RunContextCommand(CPrptView::kMenuAlign);
    EXPECT_EQ(Frame(d2)->pos(), corner + QPoint(10, 10));
    EXPECT_EQ(Frame(d7)->pos(), corner + QPoint(20, 20));
    EXPECT_EQ(Frame(p.fhkl)->pos(), corner + QPoint(30, 30));
    // Align only moves the windows; their sizes stay.
    EXPECT_EQ(Frame(d2)->size(), size2);
    // Behind the cluster window.
    const QList<QMdiSubWindow*> order = p.run.View().subWindowList(QMdiArea::StackingOrder);
    // StackingOrder lists sub-windows from bottom to top, so a lower index means further behind.
    EXPECT_LT(order.indexOf(qobject_cast<QMdiSubWindow*>(Frame(d2))),
              order.indexOf(qobject_cast<QMdiSubWindow*>(Frame(p.cluster))));
    // Each one's image windows are sent after it.
    ASSERT_EQ(p.service.moved.size(), 2u);
    EXPECT_EQ(p.service.moved[0].first, d2);
    // A diffraction window's image windows are sent to the point it moved to.
    EXPECT_EQ(p.service.moved[0].second, corner + QPoint(10, 10));
    EXPECT_EQ(p.service.moved[1].first, d7);

    // In cluster mode only the result window moves, to 10.
    p.service.moved.clear();
    p.cluster->specimen.isCluster = 1;
    auto* result = p.run.Open<FakeDiffraction>("result", &p.run.View(), p.cluster.data());
    Frame(result)->move(600, 600);
    p.cluster->resultView = result;
    Frame(d2)->move(700, 10);
    p.cluster->AlignDiffractionWindows();
    EXPECT_EQ(Frame(result)->pos(), corner + QPoint(10, 10));
    // In cluster mode d2 is left where it was put.
    EXPECT_EQ(Frame(d2)->pos(), QPoint(700, 10));
    ASSERT_EQ(p.service.moved.size(), 1u);
    EXPECT_EQ(p.service.moved[0].first, result);
}

TEST(ClusterWindowCommands, ClusterWindowShowsTheTotalOfItsSlicePotentials)
{
    // A program of its own: it needs the silicon model and a 256 x 256 grid.
    StartedProgram run;
    run.Frame().resize(1400, 900);
    run.Frame().show();
    CHavrelApp& app = run.app;
    SetSiliconModel(app);
    app.scatteringFactors = 1;
    app.nx = app.ny = 256;
    // A 3 x 3 x 2 cell island of Si in a 30 A box, seen along [001].
    const double a0 = app.a, L = 30.0;
    ClusterSpecimen s;
    ASSERT_TRUE(MakeMainViewSpecimen(app, a0, s));
    s.isCluster = 1;
    s.box = ClusterBox{L, L, L};
    // Reciprocal vectors of the box, each 1/L long, with gamma* at 90 degrees (cos 0, sin 1).
    s.g1 = FhklReflection{1, 0, 0, 1.0 / L};
    s.g2 = FhklReflection{0, 1, 0, 1.0 / L};
    s.cosGammaStar = 0.0;
    s.sinGammaStar = 1.0;
    s.dispSize = 480;
    // 30 A times 16 pixels per A gives the 480-pixel picture.
    s.dispMag = 16.0;  // the whole box in 480 pixels
    s.name = "Si island";
    std::vector<std::vector<Atmcoordi>> positions;
    std::vector<Element> records;
    const double origin = (L - 3 * a0) / 2;
    // For each element, every site is repeated over 3 x 3 x 2 cells, with box fractions (origin +
    // (cell + f) * a0) / L.
    for (int e = 0; e < app.elementCount; ++e) {
        std::vector<Atmcoordi> pos;
        for (int cz = 0; cz < 2; ++cz)
            for (int cy = 0; cy < 3; ++cy)
                for (int cx = 0; cx < 3; ++cx)
                    for (int k = 0; k < app.elements[e].siteCount; ++k) {
                        const Atmcoordi f = app.elements[e].sites[k];
                        pos.push_back({static_cast<float>((origin + (cx + f.x) * a0) / L),
                                       static_cast<float>((origin + (cy + f.y) * a0) / L),
                                       static_cast<float>((origin + (cz + f.z) * a0) / L)});
                    }
        positions.push_back(std::move(pos));
        records.push_back(app.elements[e]);
        // The Debye factor is set on the copies only; app.elements keeps its own.
        records.back().debyeB = 0.5f;
    }
    for (std::size_t e = 0; e < records.size(); ++e) {
        // The records point into the positions' buffers, so positions must stay alive until
        // SiteRecordCopy has read them.
        records[e].sites = positions[e].data();
        records[e].siteCount = static_cast<int32_t>(positions[e].size());
    }
    s.species = SiteRecordCopy(records.data(), static_cast<int>(records.size()));
    SpecimenPotentialSettings settings;
    settings.scatteringFactors = 1;
    // Builds the slice potentials from the island; the checks expect 2 slices and a positive
    // maximum.
    ASSERT_EQ(BuildSpecimenSlicePotentials(s, settings, app, app), ClusterPotentialStatus::Ok);
    EXPECT_EQ(s.slicePotentials.nslices, 2);
    ASSERT_GT(s.potentialMax, 0.0);

    auto* w = new CPrptView(&run.View(), &run.View());
    w->specimen = std::move(s);
    // The picture is rendered from the moved-in specimen before the window is shown.
    w->RenderProjectedPotential();
    run.View().ShowResultWindow(w, "Cluster" + w->specimen.name, QPoint(20, 20), QSize(480, 480));
    const CDIB& pic = w->Picture();
    ASSERT_EQ(pic.Width(), 480);
    // The island is dark where its columns are, the empty box around it white.
    auto at = [&](double x, double y) {
        // Picture (row, column) of box point (x, y): the grid's origin sits
        // at the picture's centre minus half the grid.
        const int q = static_cast<int>(480 / 2 + (x - L / 2) * 16.0);
        const int r = static_cast<int>(480 / 2 + (y - L / 2) * 16.0);
        // Row 479 - r is read, so box y grows upward in the picture.
        return pic.GetBits()[static_cast<std::size_t>(479 - r) * pic.Stride() + q];
    };
    EXPECT_EQ(at(2.0, 2.0), 255);
    EXPECT_EQ(at(28.0, 15.0), 255);
    int dark = 0;
    // Counts pixels darker than 128. Between 200 and a quarter of the picture means a dark island
    // surrounded by white.
    for (int r = 0; r < 480; ++r)
        for (int q = 0; q < 480; ++q)
            dark += pic.GetBits()[static_cast<std::size_t>(r) * pic.Stride() + q] < 128 ? 1 : 0;
    EXPECT_GT(dark, 200);
    EXPECT_LT(dark, 480 * 480 / 4);
    if (const char* dirName = std::getenv("ORVANE_SHOT_DIR")) {
        QApplication::processEvents();
        run.Frame().grab().save(QString("%1/cluster_window.png").arg(dirName));
        // ORVANE_SHOT_HOLD_MS keeps the window up for that many milliseconds, pumping events in 50
        // ms slices.
        if (const char* hold = std::getenv("ORVANE_SHOT_HOLD_MS")) {
            QTimer::singleShot(std::atoi(hold), [] {});
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(hold));
            while (std::chrono::steady_clock::now() < until)
                QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(ClusterWindowCommands, TemFromTheClusterWindowOpensTheTemDialog)
{
    Program p;
    ASSERT_TRUE(p.cluster);
    std::string title;
    // A zero timer fires inside the dialog's modal loop, records its title and rejects it.
    QTimer::singleShot(0, [&] {
        if (auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            title = dlg->windowTitle().toStdString();
            dlg->reject();
        }
    });
    p.app.ActivateView(p.cluster);
    ASSERT_TRUE(p.Dispatch(ID_CONDITION_TEM));
    EXPECT_EQ(title, "TEM");
    // Rejecting leaves the acceleration voltage at 200000.0.
    EXPECT_DOUBLE_EQ(p.app.tem.accVoltage, 200000.0);
}
