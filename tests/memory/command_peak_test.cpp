// Every command of the image processing and of the crystal road that asks
// the memory rule takes no more than it asked, and nothing before it asks
// (command_peak.h).
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/core/memory_status.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/imageproc/image_matching.h"
#include "havrel/imageproc/imp_analysis.h"
#include "havrel/imageproc/ui/cbdialog.h"
#include "havrel/imageproc/ui/cmdialog.h"
#include "havrel/imageproc/ui/dialogovsdemo.h"
#include "havrel/imageproc/ui/dlgctv.h"
#include "havrel/imageproc/ui/dlgimgrot.h"
#include "havrel/imageproc/ui/dlgsmpl.h"
#include "havrel/imageproc/ui/dlgxcf.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/imageproc/ui/matchcommands.h"
#include "havrel/imaging/crystal_diffraction_run.h"
#include "havrel/imaging/image_export.h"
#include "havrel/imaging/ui/crystal_diffraction_commands.h"
#include "havrel/imaging/ui/imagingservice.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/res/command_ids.h"
#include "command_peak.h"
#include "machine_memory.h"
#include "recording_message_sink.h"
#include "rod_projections.h"
#include "tests/core/ui/context_menu_driver.h"
#include "tests/core/ui/menu_items.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/imageproc/ui/imageproc_program.h"

using orvane_test::Messages;
namespace fs = std::filesystem;

namespace {

// The side of the pictures (the transforms' FFT size).
constexpr int kSide = 2048;

// Members are built in the order declared, so imageproc and imaging exist before run, whose
// initializer hands references to both to the started program; moving run above them would pass
// references to services not yet constructed.
struct Program {
    CImageProcService imageproc;
    CImagingService imaging;
    StartedProgram run{{.services = Services(imageproc, imaging)}};
    CImpView* picture = nullptr;
    std::string importPath;
    // A machine of the command's own (none: the tests' generous one).
    std::optional<orvane_test::MachineMemory> machine;

    // Starts from the image processing services and adds the imaging service, so the image
    // processing commands and the crystal road share one main view.
    static MainViewServices Services(CImageProcService& imageproc, CImagingService& imaging)
    {
        MainViewServices m = ImageProcServices(imageproc);
        m.imaging = &imaging;
        return m;
    }

    // A side of 0 opens no picture, which leaves picture null; commands that open their own window
    // use this so that the window count starts from none.
    explicit Program(int side = kSide)
    {
        // These global settings are undone in the destructor so a later Program in the same
        // process starts from none.
        SetClusterDiffractionService(&CrystalDiffractionService());
        SetShiftKeySource([] { return false; });
        run.Frame().resize(1400, 900);
        run.Frame().show();
        // The prompts are reset before any is set, so answers left by another Program never reach
        // this one.
        ImpPrompts() = {};
        // A BMP export is answered with picture.bmp in the run's folder, which
        // ExportBmpOfThePicture then looks for with FileWritten.
        ImpPrompts().bmpPath = [this](QWidget*, const std::string&) { return (run.dir / "picture.bmp").string(); };
        ImpPrompts().crossCorrelation = [](CDlgXCF& d) {
            d.selection = 0;
            return true;
        };
        ImpPrompts().rotation = [](CDlg_Img_Rot& d) {
            d.m_angle = 30;
            return true;
        };
        ImpPrompts().sampling = [](CDlgSmpl& d) {
            // Selection 3 is followed by the same recomputation of size, magnification and scroll
            // bars that the dialog would make, so the state is as if a user had chosen it.
            d.state.selection = 3;
            SelectSamplingSize(d.state);
            Fit_Sampling_Magnification(d.state);
            Set_Sampling_Scroll_Bars(d.state, false);
            return true;
        };
        // The line profile is never saved (false declines the save).
        ImpPrompts().saveLineProfile = [](QWidget*) { return false; };
        // The chooser answers with importPath, which stays empty until an import command's prepare
        // sets it.
        imageproc.SetChooser([this](QWidget*, const std::string&) { return importPath; });
        if (side > 0) {
            const std::vector<uint8_t> px = ImagePixels(LatticePicture(side));
            const int slot = OpenImageWindowFromData(run.View(), px.data(), "lattice", side, side);
            // picture stays null when the window at that slot is not a CImpView.
            picture = dynamic_cast<CImpView*>(run.View().importWindows.At(slot));
        }
        // Messages from opening the picture are cleared so they are not taken as the command's.
        Messages().Clear();
    }
    ~Program()
    {
        ImpPrompts() = {};
        SetMatchFileChooser(nullptr);
        SetMatchFolderPicker(nullptr);
        SetMatchReportViewer(nullptr);
        SetShiftKeySource({});
        SetClusterDiffractionService(nullptr);
    }

    // `id` chosen from the menu bar with `active` the active window.
    bool Choose(QWidget* active, int id)
    {
        // A widget that is not a CView is passed as null.
        run.app.ActivateView(dynamic_cast<CView*>(active));
        // Returns whether the menu bar had the item with this id and chose it.
        return ChooseFromMenuBar(*run.Frame().menuBar(), id);
    }
    int Windows() { return static_cast<int>(run.View().subWindowList().size()); }
    // The picture's FT window, made on first use by choosing FT/IFT on the picture; null without a
    // picture or when the FT did not open.
    FtView* Spectrum()
    {
        if (picture && !picture->FtWindow())
            Choose(picture, ID_PROCESS_FT_IFT);
        return picture ? picture->FtWindow() : nullptr;
    }
    // The inverse transform of the spectrum, made on first use by choosing FT/IFT again on the
    // spectrum window, so a first call can open two windows.
    FtView* RealSpace()
    {
        FtView* ft = Spectrum();
        if (ft && !ft->FtChild())
            Choose(ft, ID_PROCESS_FT_IFT);
        return ft ? ft->FtChild() : nullptr;
    }
    // The whole crystal road on a grid of `n`, its image window.
    CImgView* Road(int n)
    {
        run.app.nx = run.app.ny = n;
        run.app.imageWindowSize = 256;
        run.app.diffWindowSize = 256;
        if (!run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE))
            return nullptr;
        for (QMdiSubWindow* sub : run.View().subWindowList(QMdiArea::CreationOrder))
            if (auto* w = dynamic_cast<CImgView*>(sub->widget()))
                return w;
        return nullptr;
    }
};

// One command: made ready (the window it is chosen on), chosen, and what
// shows that it ran to its end.
struct Command {
    // Also the test's name suffix, so each name must be unique and made only of letters, digits
    // and underscores.
    const char* name;
    std::function<QWidget*(Program&)> prepare;
    std::function<void(Program&, QWidget* on)> choose;
    // Gets the widget the command was chosen on and the window count taken just before it was
    // chosen.
    std::function<bool(Program&, QWidget* on, int windowsBefore)> done;
    // The side of the picture the Program opens; 0 opens none.
    int side = kSide;
    // The one message the command shows (none: it shows none).
    const char* message = nullptr;
};

// Lets gtest print a Command by its name instead of its bytes.
void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }

std::function<void(Program&, QWidget*)> Menu(int id)
{
    return [id](Program& p, QWidget* on) { EXPECT_TRUE(p.Choose(on, id)); };
}

QWidget* ThePicture(Program& p) { return p.picture; }

// The command ran when the main view has more sub-windows than before it was chosen.
bool NewWindow(Program& p, QWidget*, int before) { return p.Windows() > before; }

bool FileWritten(Program& p, const char* name) { return fs::exists(p.run.dir / name); }

// A 512 x 512 picture (the size image matching takes) and a library of two
// pictures beside it.
QWidget* MatchPicture(Program& p)
{
    const std::vector<uint8_t> px = ImagePixels(LatticePicture(kMatchSide));
    const int slot = OpenImageWindowFromData(p.run.View(), px.data(), "exp", kMatchSide, kMatchSide);
    fs::create_directories(p.run.dir / "library");
    for (const char* name : {"a.bmp", "b.bmp"})
        LatticePicture(kMatchSide).Write(p.run.dir / "library" / name);
    // The chooser keeps a reference to p, which outlives every command chosen in the test.
    SetMatchFileChooser([&p](QWidget*, const std::string&) { return (p.run.dir / "library" / "a.bmp").string(); });
    return p.run.View().importWindows.At(slot);
}

// The same picture and a folder of two library folders of one picture each
// (the 1-D matching over folders), its report not shown.
QWidget* MatchPictureAndFolders(Program& p)
{
    QWidget* picture = MatchPicture(p);
    for (const char* folder : {"a", "b"}) {
        fs::create_directories(p.run.dir / "folders" / folder);
        LatticePicture(kMatchSide).Write(p.run.dir / "folders" / folder / "l.bmp");
    }
    // The folder picker answers with the folder holding a and b, each with one picture.
    SetMatchFolderPicker([&p](QWidget*) { return (p.run.dir / "folders").string(); });
    SetMatchReportViewer([](const std::string&) { return true; });
    return picture;
}

// The CT dialog over the frame on rod projections of 512 x 512.
CDlg_CT_V* CtDialog(Program& p)
{
    auto* dlg = new CDlg_CT_V(&p.run.Frame());
    dlg->m_mainView = &p.run.View();
    orvane_test::WriteRodProjections(p.run.dir.path(), 100, 412);
    dlg->m_dataFolder = p.run.dir.path();
    // A volume of 64 slices, slices 10 .. 43 of it reconstructed.
    dlg->m_nz = 64;
    dlg->m_bottom = 10;
    dlg->m_top = 44;
    dlg->show();
    dlg->UpdateData(false);
    return dlg;
}

// True when any value of the volume is not zero; CtLoad3D zeroes the volume before loading, so
// only the load can make this true.
bool VolumeHasValues(CDlg_CT_V& dlg)
{
    const std::vector<float>& v = dlg.Volume();
    return std::any_of(v.begin(), v.end(), [](float x) { return x != 0.0f; });
}

// Each row gives name, prepare, choose, done, then optionally side and message; a side of 0
// appears where the command opens its own window, and 1024 where the command is run on a smaller
// picture.
const Command kCommands[] = {
    {"ImportBmp",
     [](Program& p) -> QWidget* {
         // The main view is returned as the window to choose on; with side 0 the imported picture
         // is the only window and counts as the new one.
         LatticePicture(kSide).Write(p.run.dir / "other.bmp");
         p.importPath = (p.run.dir / "other.bmp").string();
         return &p.run.View();
     },
     Menu(ID_IMPORT_IMAGE), NewWindow, 0},
    {"ImportTiff16",
     [](Program& p) -> QWidget* {
         // A 16-bit picture of kSide by kSide whose values vary with the index: the product is
         // shifted right by 16, so i = 1 gives 40503.
         std::vector<uint16_t> rows(static_cast<std::size_t>(kSide) * kSide);
         for (std::size_t i = 0; i < rows.size(); ++i)
             rows[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
         p.importPath = (p.run.dir / "other.TIF").string();
         // A failed write returns null, which the test stops on.
         return WriteTiff16(p.importPath, rows.data(), kSide) ? &p.run.View() : nullptr;
     },
     Menu(ID_IMPORT_IMAGE), NewWindow, 0},
    {"FtIftOfThePicture", ThePicture, Menu(ID_PROCESS_FT_IFT), NewWindow},
    {"ACorreOfThePicture", ThePicture, Menu(ID_PROCESS_A_CORRE), NewWindow},
    {"XCorreOfThePicture", ThePicture, Menu(ID_PROCESS_X_CORRE), NewWindow},
    {"XAngleCorreOfThePicture", ThePicture, Menu(ID_PROCESS_X_ANGLE_CORRE), NewWindow, 1024},
    {"RotateImage", ThePicture, Menu(ID_PROCESS_ROTATE_IMAGE), NewWindow},
    {"Sampling", ThePicture, Menu(ID_PROCESS_SAMPLING), NewWindow},
    {"ExportBmpOfThePicture", ThePicture, Menu(ID_EXPORT_BMP),
     [](Program& p, QWidget*, int) { return FileWritten(p, "picture.bmp"); }},
    {"OversamplingDemo", ThePicture,
     [](Program&, QWidget* on) {
         EXPECT_TRUE(ChooseFromContextMenu(*on, QPoint(20, 20), {"Process", "Over sampling Demo"}).found);
     },
     NewWindow, 1024},
    {"OversamplingDemoProcess",
     [](Program& p) -> QWidget* {
         // The demo dialog is opened here, outside the measure, so only its Process click is
         // measured.
         p.picture->Open_Oversampling_Demo();
         CDialog_OVS_demo* demo = p.picture->OversamplingDemo();
         return demo && demo->isVisible() ? demo : nullptr;
     },
     [](Program&, QWidget* on) { static_cast<CDialog_OVS_demo*>(on)->Button(CDialog_OVS_demo::IDC_PROCESS)->click(); },
     [](Program&, QWidget* on, int) { return static_cast<CDialog_OVS_demo*>(on)->m_count > 0; }, 1024},
    {"MaskApply",
     [](Program& p) -> QWidget* {
         // The spectrum is made, the mask dialog opened, pair mode set and a mask placed by
         // clicking at (600, 500), all before the measure; only Apply is measured.
         FtView* ft = p.Spectrum();
         if (!ft)
             return nullptr;
         p.Choose(ft, ID_PROCESS_MASK);
         ft->MaskDialog()->Control(CMDialog::IDC_PAIR)->click();
         QTest::mouseClick(ft, Qt::LeftButton, Qt::NoModifier, QPoint(600, 500));
         return ft;
     },
     [](Program&, QWidget* on) {
         QTest::mouseClick(static_cast<FtView*>(on)->MaskDialog()->Button(CMDialog::IDC_APPLY), Qt::LeftButton);
     },
     [](Program&, QWidget* on, int) { return static_cast<FtView*>(on)->MaskChild() != nullptr; }},
    {"ContrastBrightness", [](Program& p) -> QWidget* { return p.Spectrum(); }, Menu(ID_PROCESS_PSC_B),
     [](Program&, QWidget* on, int) { return static_cast<FtView*>(on)->CbDialog()->isVisible(); }},
    {"FtIftOfTheSpectrum", [](Program& p) -> QWidget* { return p.Spectrum(); }, Menu(ID_PROCESS_FT_IFT),
     NewWindow},
    {"ACorreOfTheRealSpaceWindow", [](Program& p) -> QWidget* { return p.RealSpace(); }, Menu(ID_PROCESS_A_CORRE),
     NewWindow},
    {"XCorreOfTheRealSpaceWindow", [](Program& p) -> QWidget* { return p.RealSpace(); }, Menu(ID_PROCESS_X_CORRE),
     NewWindow},
    {"ExportBmpOfTheSpectrum",
     [](Program& p) -> QWidget* {
         // The spectrum window has a BMP chooser of its own, answered with spectrum.bmp.
         FtView* ft = p.Spectrum();
         if (ft)
             ft->SetBmpChooser([&p](QWidget*, const std::string&) { return (p.run.dir / "spectrum.bmp").string(); });
         return ft;
     },
     Menu(ID_EXPORT_BMP), [](Program& p, QWidget*, int) { return FileWritten(p, "spectrum.bmp"); }},
    {"ImgMatch1D", MatchPicture, Menu(ID_PROCESS_IMG_MATCH_1D), NewWindow, 0},
    {"ImgMatch2D", MatchPicture, Menu(ID_PROCESS_IMG_MATCH_2D), NewWindow, 0},
    {"ImgMatch1DFolders", MatchPictureAndFolders, Menu(ID_PROCESS_IMG_MATCH_1D_FOLDERS), NewWindow, 0},
    {"CtGet3D", [](Program& p) -> QWidget* { return CtDialog(p); },
     [](Program&, QWidget* on) { static_cast<CDlg_CT_V*>(on)->Control(CDlg_CT_V::IDC_GET_3D)->click(); },
     [](Program&, QWidget* on, int) { return VolumeHasValues(*static_cast<CDlg_CT_V*>(on)); }, 0},
    {"CtSave3D",
     [](Program& p) -> QWidget* {
         // The volume is reconstructed before the measure so only the save is measured.
         CDlg_CT_V* dlg = CtDialog(p);
         dlg->Control(CDlg_CT_V::IDC_GET_3D)->click();
         dlg->SetSaveChooser([&p](QWidget*) { return (p.run.dir / "v.dat").string(); });
         return dlg;
     },
     [](Program&, QWidget* on) { static_cast<CDlg_CT_V*>(on)->Control(CDlg_CT_V::IDC_SAVE_3D)->click(); },
     [](Program& p, QWidget*, int) { return FileWritten(p, "v.dat"); }, 0},
    {"CtLoad3D",
     [](Program& p) -> QWidget* {
         // The file to load is written in prepare, and the open chooser points at it.
         CDlg_CT_V* dlg = CtDialog(p);
         dlg->Control(CDlg_CT_V::IDC_GET_3D)->click();
         dlg->SetSaveChooser([&p](QWidget*) { return (p.run.dir / "v.dat").string(); });
         dlg->Control(CDlg_CT_V::IDC_SAVE_3D)->click();
         dlg->SetOpenChooser([&p](QWidget*) { return (p.run.dir / "v.dat").string(); });
         return dlg;
     },
     [](Program&, QWidget* on) {
         // The volume held emptied first: what is loaded is seen.
         auto* dlg = static_cast<CDlg_CT_V*>(on);
         std::fill(dlg->Volume().begin(), dlg->Volume().end(), 0.0f);
         dlg->Control(CDlg_CT_V::IDC_LOAD_3D)->click();
     },
     [](Program&, QWidget* on, int) { return VolumeHasValues(*static_cast<CDlg_CT_V*>(on)); }, 0},
    {"CtMeasure",
     [](Program& p) -> QWidget* {
         CDlg_CT_V* dlg = CtDialog(p);
         // The 2-D step runs before the measure so that only Measure is counted.
         dlg->Control(CDlg_CT_V::IDC_GET_2D)->click();
         return dlg;
     },
     [](Program&, QWidget* on) { static_cast<CDlg_CT_V*>(on)->Control(CDlg_CT_V::IDC_MEASURE)->click(); },
     NewWindow, 0},
    {"Fhkl", [](Program& p) -> QWidget* {
         // The Fhkl command is chosen on a grid of 1024.
         p.run.app.nx = p.run.app.ny = 1024;
         return &p.run.View();
     },
     Menu(ID_CALC_FHKL), NewWindow, 0},
    {"CrystalImageCalc",
     [](Program& p) -> QWidget* {
         p.run.app.nx = p.run.app.ny = 512;
         p.run.app.imageWindowSize = p.run.app.diffWindowSize = 256;
         // A thickness of 200 with its records kept, in contrast to the 2000 of the next command,
         // where they do not fit.
         p.run.app.thickness = 200.0;
         return &p.run.View();
     },
     Menu(ID_CALC_CRYSTAL_IMAGE), NewWindow, 0},
    {"CrystalImageCalcWithoutItsRecords",
     [](Program& p) -> QWidget* {
         // The road fits, its per-slice records do not beside it: they are
         // told of before the road begins and never made.
         CHavrelApp& app = p.run.app;
         app.nx = app.ny = 512;
         app.imageWindowSize = app.diffWindowSize = 256;
         app.thickness = 2000.0;
         // The machine's second figure covers the road and half of its records: with a road of 100
         // MiB and records of 300 MiB it would be 250 MiB, enough for the road, not for both, so
         // one message is expected.
         const long long road = static_cast<long long>(CrystalImageRoadBytes(app));
         const long long records = static_cast<long long>(CrystalImageRoadRecordBytes(app));
         p.machine.emplace(64 * orvane_test::kGiB, road + records / 2);
         return &p.run.View();
     },
     Menu(ID_CALC_CRYSTAL_IMAGE), NewWindow, 0, kWaveCopyMessage},
    {"FtIftOfTheImageWindow", [](Program& p) -> QWidget* { return p.Road(512); }, Menu(ID_PROCESS_FT_IFT),
     NewWindow, 0},
};

class CommandPeak : public testing::TestWithParam<Command> {};

} // namespace

// Order matters: prepare, activate, clear messages, count windows, then measure; anything prepare
// opens or says is counted before the measure and kept out of it.
TEST_P(CommandPeak, TakesNoMoreThanItAskedAndNothingBeforeItAsks)
{
    const Command& c = GetParam();
    Program p(c.side);
    QWidget* on = c.prepare(p);
    ASSERT_NE(on, nullptr);
    // Activated again because prepare may have left another window active.
    p.run.app.ActivateView(dynamic_cast<CView*>(on));
    Messages().Clear();
    const int before = p.Windows();
    const command_peak::Peak peak = command_peak::Measure([&] { c.choose(p, on); });
    if (c.message)
        EXPECT_EQ(Messages().Texts(), std::vector<std::string>{c.message});
    else
        EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
    // Checked before the peak, since a command that stopped early would give a peak that says
    // nothing of the full command.
    ASSERT_TRUE(c.done(p, on, before)) << "the command did not run to its end";
    command_peak::ExpectWithinAsked(peak, c.name);
}

// Each test is named after its command, so a failure names the command.
INSTANTIATE_TEST_SUITE_P(Commands, CommandPeak, testing::ValuesIn(kCommands),
                         [](const testing::TestParamInfo<Command>& info) { return std::string(info.param.name); });
