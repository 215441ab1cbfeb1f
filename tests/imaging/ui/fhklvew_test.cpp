// The structure-factor map window: made by the main view's Fhkl command
// through the imaging service, its picture, zoom, context menu, BMP export
// and the Phase.Grtng link to a cluster window.

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/imaging/ui/bmpexport.h"
#include "havrel/imaging/ui/crystal_diffraction_commands.h"
#include "havrel/imaging/ui/dialogdff.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/imaging/ui/fhklvew.h"
#include "havrel/imaging/ui/imagingservice.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "temp_dir.h"
#include "tests/core/ui/program_fixture.h"

namespace {

using orvane_test::Messages;

// The program with the imaging service, F(hkl) of the built-in silicon [110].
struct Program {
    Program() : run({.services = Services(imaging)})
    {
        run.View().SetMemoryLoadSource([] { return 37; });
        SetClusterDiffractionService(&CrystalDiffractionService());
    }
    ~Program()
    {
        SetClusterDiffractionService(nullptr);
        SetBmpExportChooser({});
    }
    static MainViewServices Services(CImagingService& imaging)
    {
        MainViewServices s;
        s.imaging = &imaging;
        return s;
    }
    CHavrelView& View() { return run.View(); }
    CFhklVew* Map(int slot) { return dynamic_cast<CFhklVew*>(View().fhklWindows.At(slot)); }
    CFhklVew* Fhkl()
    {
        EXPECT_TRUE(run.Frame().Dispatch(ID_CALC_FHKL));
        return Map(View().fhklWindows.OpenCount() - 1);
    }

    CImagingService imaging;
    StartedProgram run;
    CHavrelApp& app = run.app;
};

// Pixel (x, y) of the map, y counted from the top.
int Pixel(const CDIB& dib, int x, int y) { return dib.GetBits()[(dib.Height() - 1 - y) * dib.Stride() + x]; }

void Wheel(QWidget* w, int delta)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(w, &e);
}

uint32_t Le32(const std::string& b, std::size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}
uint16_t Le16(const std::string& b, std::size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

} // namespace

TEST(FhklMapWindow, TheFhklCommandShowsTheMapOfSilicon)
{
    Program p;
    CFhklVew* map = p.Fhkl();
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(map->Slot(), 0);
    EXPECT_EQ(map->Title(), "Fhkl: Si.txt [110]");
    EXPECT_EQ(map->windowTitle().toStdString(), "Fhkl: Si.txt [110]");
    // The command ends with the main view active again (the memory load).
    EXPECT_EQ(p.run.Active(), static_cast<CView*>(&p.View()));
    // The display defaults of the application.
    EXPECT_EQ(map->Mag(), p.app.diffMag);
    EXPECT_EQ(map->MinIntensity(), p.app.minIntensity);
    EXPECT_EQ(map->LabelMode(), kLabelNone);

    const CDIB& dib = map->Dib();
    const int S = p.app.diffWindowSize;
    ASSERT_EQ(dib.Width(), S);
    ASSERT_EQ(dib.Height(), S);
    EXPECT_EQ(map->size(), QSize(S, S));
    const RGBQUAD* pal = dib.GetPalette();
    EXPECT_EQ(pal[85].rgbRed, 200);
    EXPECT_EQ(pal[200].rgbBlue, 200);
    // The discs where the indices say (g2 = 0 0 1 up, g1 = -1 1 0 right):
    // 000 at the centre, 1 -1 1 = -g1 + g2 up left, 0 0 4 straight up;
    // the forbidden 0 0 2 left white.
    const double mag = map->Mag(), a = 5.43;
    auto at = [&](double gx, double gy) {
        return Pixel(dib, S / 2 + static_cast<int>(std::trunc(mag * gx)), S / 2 - static_cast<int>(std::trunc(mag * gy)));
    };
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(at(-std::sqrt(2.0) / a, 1.0 / a), 0);
    EXPECT_EQ(at(std::sqrt(2.0) / a, -1.0 / a), 0);
    EXPECT_EQ(at(0, 4.0 / a), 0);
    EXPECT_EQ(at(0, 2.0 / a), 255);
    EXPECT_EQ(at(0.5 * std::sqrt(2.0) / a, 0.5 / a), 255);  // between reflections
    // With no labels the picture holds only black and white.
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            const int v = Pixel(dib, x, y);
            ASSERT_TRUE(v == 0 || v == 255) << x << "," << y << ": " << v;
        }

    // Labels (" h k l") are written in the label colour, shown red, below
    // and left of each disc.
    map->ApplyDiffCondition(80.0, 1.0, kLabelHkl);
    int red = 0;
    const int x111 = S / 2 + static_cast<int>(std::trunc(80.0 * -std::sqrt(2.0) / a));
    const int y111 = S / 2 - static_cast<int>(std::trunc(80.0 / a));
    for (int y = y111 + 3; y < y111 + 16; ++y)
        for (int x = x111 - 16; x < x111 + 20; ++x)
            red += Pixel(dib, x, y) == 85 ? 1 : 0;
    EXPECT_GT(red, 10);
    // Pictures to look at, on request.
    if (const char* dir = std::getenv("ORVANE_SHOT_DIR"))
        for (int mode = kLabelHkl; mode <= kLabelDSpacing; ++mode) {
            map->ApplyDiffCondition(mode == kLabelHkl ? 80.0 : 250.0, 1.0, mode);
            map->grab().save(QString::fromStdString(std::string(dir) + "/fhkl_map_" + std::to_string(mode) + ".png"));
        }
}

TEST(FhklMapWindow, CrystalImageCalcRunsThroughTheClusterWindowToThePattern)
{
    Program p;
    // The service's CTF display opens quietly.
    ASSERT_NE(p.View().GetCtfDisplay(), nullptr);
    p.run.Frame().Dispatch(ID_CALC_SHOW_CTF);
    EXPECT_TRUE(p.View().GetCtfDisplay()->IsShown());
    // Crystal Image Calc: the map, its cluster window, the pattern in slot 0
    // (the image window is not there yet).
    EXPECT_TRUE(p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE));
    ASSERT_NE(p.Map(0), nullptr);
    auto* cluster = dynamic_cast<CPrptView*>(p.Map(0)->OwnedClusterWindow());
    ASSERT_NE(cluster, nullptr);
    EXPECT_NE(dynamic_cast<CDiffView*>(cluster->DiffractionWindowAt(0)), nullptr);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(FhklMapWindow, TheWheelZoomsWithinItsRange)
{
    Program p;
    CFhklVew* map = p.Fhkl();
    ASSERT_NE(map, nullptr);
    const double start = map->Mag();
    Wheel(map, 120);
    EXPECT_EQ(map->Mag(), start + 10.0);
    Wheel(map, -120);
    Wheel(map, -120);
    EXPECT_EQ(map->Mag(), start - 10.0);
    // The 111 disc moves outwards with the zoom.
    for (int i = 0; i < 1200; ++i)
        Wheel(map, 120);
    EXPECT_EQ(map->Mag(), 10000.0);
    for (int i = 0; i < 1200; ++i)
        Wheel(map, -120);
    EXPECT_EQ(map->Mag(), 10.0);
    const int S = map->Dib().Width();
    EXPECT_EQ(Pixel(map->Dib(), S / 2, S / 2), 0);
}

TEST(FhklMapWindow, ContextMenuAndMainMenuCommands)
{
    Program p;
    CFhklVew* map = p.Fhkl();
    ASSERT_NE(map, nullptr);
    QMenu menu;
    map->BuildContextMenu(menu);
    std::vector<std::string> layout;
    for (QAction* sub : menu.actions()) {
        layout.push_back(sub->text().toStdString());
        ASSERT_NE(sub->menu(), nullptr);
        for (QAction* item : sub->menu()->actions())
            layout.push_back("  " + item->text().toStdString() + " " + std::to_string(item->data().toInt()));
    }
    EXPECT_EQ(layout, (std::vector<std::string>{"Condition", "  Diff.Index 4005", "Calc", "  Fhkl 4010",
                                                "  Phase.Grtng 4011", "Export", "  Export BMP (256 gray) 4021"}));
    // "Fhkl" of the menu is the main view's command: a second map.
    map->RunContextCommand(CFhklVew::kMenuFhkl);
    ASSERT_NE(p.Map(1), nullptr);
    EXPECT_EQ(p.View().fhklWindows.OpenCount(), 2);
    // Diff.Index: the panel beside the map, with the map's values and no overlays.
    map->RunContextCommand(CFhklVew::kMenuDiffIndex);
    CDialogDff& panel = map->DiffDlg();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.m_ownerKind, CDialogDff::kOwnerFhklMap);
    EXPECT_EQ(panel.m_diffMag, map->Mag());
    EXPECT_EQ(panel.m_minIntensity, map->MinIntensity());
    EXPECT_FALSE(panel.Control(CDialogDff::IDC_SHOW_APERTURE)->isEnabled());
    EXPECT_FALSE(panel.Control(CDialogDff::IDC_SHOW_PHASE_PLATE)->isEnabled());
    // Its labels and clamps reach the map: Diff Mag 5 becomes 10.
    panel.Control(CDialogDff::IDC_LABEL_DSPACING)->click();
    EXPECT_EQ(map->LabelMode(), kLabelDSpacing);
    panel.Field(CDialogDff::IDC_DIFF_MAG)->setText("5");
    panel.Field(CDialogDff::IDC_MIN_INTENSITY)->setText("50");
    panel.OnOK();
    EXPECT_EQ(map->Mag(), 10.0);
    EXPECT_EQ(map->MinIntensity(), 20.0);
    EXPECT_EQ(panel.Field(CDialogDff::IDC_DIFF_MAG)->text().toStdString(), "10");
    EXPECT_TRUE(Messages().Texts().empty());

    // The main menu's Export BMP while the map is the active view.
    orvane_test::TempDir dir;
    SetBmpExportChooser([&](QWidget*, const std::string&) { return (dir / "menu.BMP").string(); });
    p.app.ActivateView(p.Map(1));
    EXPECT_TRUE(p.run.Frame().Dispatch(ID_EXPORT_BMP));
    EXPECT_TRUE(std::filesystem::exists(dir / "menu.BMP"));
}

TEST(FhklMapWindow, BmpExportReplacesALongerFileAndReadsBackWithItsPalette)
{
    Program p;
    CFhklVew* map = p.Fhkl();
    ASSERT_NE(map, nullptr);
    map->ApplyDiffCondition(80.0, 1.0, kLabelHkl);
    orvane_test::TempDir dir;
    const std::filesystem::path file = dir / "map.BMP";
    // An earlier file of the same name, longer than the export.
    orvane_test::WriteFileBytes(file, std::string(600000, 'x'));
    std::string seenFolder;
    SetBmpExportChooser([&](QWidget*, const std::string& folder) {
        seenFolder = folder;
        return file.string();
    });
    p.app.exportFolder = "/start/here";
    map->RunContextCommand(CFhklVew::kMenuExportBmp);
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(seenFolder, "/start/here");
    EXPECT_EQ(p.app.exportFolder, dir.path().string());

    const int S = p.app.diffWindowSize;
    const std::string bytes = orvane_test::ReadFileBytes(file);
    // Exactly the headers, the 256-entry palette and the rows: no stale tail.
    ASSERT_EQ(bytes.size(), std::size_t{14 + 40 + 1024} + static_cast<std::size_t>(S) * S);
    const std::vector<uint8_t> expected = map->Dib().ToBmpBytes();
    EXPECT_EQ(bytes, std::string(expected.begin(), expected.end()));
    // The headers read field by field.
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(Le32(bytes, 2), bytes.size());
    EXPECT_EQ(Le32(bytes, 10), 1078u);
    EXPECT_EQ(Le32(bytes, 14), 40u);
    EXPECT_EQ(static_cast<int32_t>(Le32(bytes, 18)), S);
    EXPECT_EQ(static_cast<int32_t>(Le32(bytes, 22)), S);
    EXPECT_EQ(Le16(bytes, 26), 1);
    EXPECT_EQ(Le16(bytes, 28), 8);
    EXPECT_EQ(Le32(bytes, 30), 0u);
    // Palette entries (blue, green, red, 0) at 54.
    auto entry = [&](int i) {
        const std::size_t at = 54 + 4 * static_cast<std::size_t>(i);
        return std::vector<int>{static_cast<uint8_t>(bytes[at + 2]), static_cast<uint8_t>(bytes[at + 1]),
                                static_cast<uint8_t>(bytes[at])};
    };
    EXPECT_EQ(entry(0), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(entry(50), (std::vector<int>{0, 50, 0}));
    EXPECT_EQ(entry(85), (std::vector<int>{200, 0, 0}));
    EXPECT_EQ(entry(200), (std::vector<int>{0, 0, 200}));
    EXPECT_EQ(entry(255), (std::vector<int>{255, 255, 255}));
    // The centre pixel (000 disc) is black; rows stored bottom-up.
    EXPECT_EQ(static_cast<uint8_t>(bytes[1078 + static_cast<std::size_t>(S / 2) * S + S / 2]), 0);

    // An independent reader, when the machine has one.
    std::string python;
    for (const char* candidate : {"/usr/bin/python3", "python3"})
        if (std::system((std::string(candidate) + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0) {
            python = candidate;
            break;
        }
    if (python.empty())
        GTEST_SKIP() << "python3 with PIL not available; the byte checks above stand";
    const std::string out = (dir / "pil.txt").string();
    const std::string cmd = python + " -c \"from PIL import Image; im = Image.open('" + file.string() +
                            "'); p = im.getpalette(); c = im.convert('RGB');"
                            " print(im.size[0], im.size[1], im.mode, p[85*3:85*3+3], p[200*3:200*3+3],"
                            " c.getpixel((" + std::to_string(S / 2) + "," + std::to_string(S / 2) + ")))\" > " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string line = orvane_test::ReadFileBytes(out);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    EXPECT_EQ(line, std::to_string(S) + " " + std::to_string(S) + " P [200, 0, 0] [0, 0, 200] (0, 0, 0)");
}

TEST(FhklMapWindow, BmpExportFailuresAndCancel)
{
    Program p;
    CFhklVew* map = p.Fhkl();
    ASSERT_NE(map, nullptr);
    orvane_test::TempDir dir;
    p.app.exportFolder = "keep";
    // Cancel: nothing written, the folder kept.
    SetBmpExportChooser([](QWidget*, const std::string&) { return std::string(); });
    map->ExportBmp();
    EXPECT_EQ(p.app.exportFolder, "keep");
    EXPECT_TRUE(Messages().Texts().empty());
    // A folder that does not exist.
    const std::filesystem::path missing = dir / "no such folder" / "x.BMP";
    SetBmpExportChooser([&](QWidget*, const std::string&) { return missing.string(); });
    map->ExportBmp();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Can't open the File....\n" + missing.string() + "\nNo such file or directory"});
    EXPECT_FALSE(std::filesystem::exists(missing));
    // A name that is a folder.
    Messages().Clear();
    std::filesystem::create_directory(dir / "a folder.BMP");
    SetBmpExportChooser([&](QWidget*, const std::string&) { return (dir / "a folder.BMP").string(); });
    map->ExportBmp();
    EXPECT_EQ(Messages().Texts(),
              std::vector<std::string>{"Can't open the File....\n" + (dir / "a folder.BMP").string() + "\nIs a directory"});
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a folder.BMP"));
}

TEST(FhklMapWindow, PhaseGratingKeepsOneLinkedClusterWindowThatRunsDiffMss)
{
    Program p;
    CFhklVew* map = p.Fhkl();
    ASSERT_NE(map, nullptr);
    // The main menu's Phase.Grtng while the map is the active view.
    p.app.ActivateView(map);
    EXPECT_TRUE(p.run.Frame().Dispatch(ID_CALC_PHASE_GRATING));
    QPointer<CPrptView> first = dynamic_cast<CPrptView*>(map->OwnedClusterWindow());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(map->PhaseWindowOpen(), 1);
    EXPECT_EQ(p.run.Active(), static_cast<CView*>(first.data()));
    EXPECT_EQ(first->Owner(), static_cast<CView*>(map));
    EXPECT_EQ(first->windowTitle().toStdString(), "Phase Grtng: Si.txt [110] kv=200.");
    // 10 pixels right of and below the map's corner.
    auto* mapFrame = qobject_cast<QMdiSubWindow*>(map->parentWidget());
    ASSERT_NE(mapFrame, nullptr);
    EXPECT_EQ(first->parentWidget()->pos(), mapFrame->pos() + QPoint(10, 10));
    // What the cluster window holds: the potential of one period (its mean
    // the unscaled F(000)), dz the repeat distance |[110]| = a sqrt(2).
    const ClusterSpecimen& s = first->specimen;
    EXPECT_EQ(s.nx, map->Record().nx);
    EXPECT_DOUBLE_EQ(s.dz, map->Record().repeatLength);
    EXPECT_NEAR(s.dz, 5.43 * std::sqrt(2.0), 1e-6);
    EXPECT_EQ(s.potentialShown, s.gratingRe);
    double mean = 0.0;
    for (float v : s.gratingRe)
        mean += v;
    mean /= static_cast<double>(s.gratingRe.size());
    EXPECT_NEAR(mean, map->Record().reF[0], 1e-3 * map->Record().reF[0]);

    // Diff(MSS) of that window: a pattern in its slot 0 whose slice thickness is dz.
    EXPECT_TRUE(p.run.Frame().Dispatch(ID_CALC_DIFF_MSS));
    auto* pattern = dynamic_cast<CDiffView*>(first->DiffractionWindowAt(0));
    ASSERT_NE(pattern, nullptr);
    EXPECT_DOUBLE_EQ(pattern->record.sliceThickness, s.dz);
    EXPECT_EQ(p.run.Active(), static_cast<CView*>(pattern));
    EXPECT_GT(pattern->record.patternMax, 0.0);

    // A second Phase.Grtng replaces the first (and its patterns).
    QPointer<CDiffView> firstPattern = pattern;
    map->RunContextCommand(CFhklVew::kMenuPhaseGrating);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(firstPattern.isNull());
    QPointer<ClusterWindow> second = map->OwnedClusterWindow();
    ASSERT_NE(second, nullptr);
    int clusters = 0;
    for (QMdiSubWindow* sub : p.View().subWindowList())
        clusters += dynamic_cast<ClusterWindow*>(sub->widget()) ? 1 : 0;
    EXPECT_EQ(clusters, 1);

    // Closing the map keeps its cluster window, which falls back to the main view.
    delete mapFrame;
    QApplication::processEvents();
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(second->Owner(), static_cast<CView*>(&p.View()));
    EXPECT_EQ(p.View().fhklWindows.OpenCount(), 0);
    EXPECT_TRUE(Messages().Texts().empty());
}
