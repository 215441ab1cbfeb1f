// Every window the program opens, opened in long sequences as a user opens
// them (the menus, the Menus panel, the buttons of the 3-D view, of the New
// Cluster dialog, of Image Control and of the beam simulator's panels,
// modal dialogs answered by real clicks and keys), under a real window
// manager at the harness's screen size. After each step every frame is
// whole on the screen, no two windows open at one spot, no caption or
// close box is wholly covered and the Menus panel's buttons are clear
// (wm_invariants.h); every modal dialog is whole on the screen while open.
// A caption or close box may be covered only by or under a window placed in
// that step which finds no place at all that keeps them in sight (as after
// three crystal image runs at 1600x1000: four 520x540 result windows and a
// 531x665 Image Control each leave no such place for more); where a place
// existed, the failure names it.
#include <QMdiSubWindow>
#include <QPointer>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/fhklvew.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "tests/wm/program_steps.h"
#include "tests/wm/whole_program_wm.h"

using namespace whole_program_wm;

namespace {

// The window that is minimised and restored for `w`: its sub-window, or
// the window itself.
QWidget* OuterWindow(QWidget* w)
{
    if (w && !w->isWindow() && !w->inherits("QMdiSubWindow"))
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
            return sub;
    return w;
}

}  // namespace

// From a fresh start: the condition dialogs, five crystal image runs from
// the Menus panel (five Image Control panels), Image Control's own buttons
// and the atom dialog, the CTF display, the crystal road step by step from
// the Calc menu with each window's own commands, series of patterns and
// images, a Fourier transform of an image.
TEST(OpenersUnderWm, TheCrystalRoadStepByStep)
{
    WholeProgram p;
    ASSERT_NO_FATAL_FAILURE(StartWithSilicon(p));
    p.Step("Condition > TEM, OK", [&] {
        p.answers.ExpectClick("TEM", "OK");
        p.Menu(ID_CONDITION_TEM);
    });
    p.Step("Condition > Calc., OK", [&] {
        p.answers.ExpectClick("Calculation", "OK");
        p.Menu(ID_CONDITION_CALC);
    });
    p.Step("Condition > Display, OK", [&] {
        p.answers.ExpectClick("Display", "OK");
        p.Menu(ID_CONDITION_DISPLAY);
    });
    p.Step("Condition > Crystal, Cancel", [&] {
        p.answers.ExpectClick("Crystal", "Cancel");
        p.Menu(ID_CONDITION_CRYSTAL);
    });
    for (std::size_t run = 1; run <= 5; ++run)
        p.Step("Menus panel: Calc TEM Image, run " + std::to_string(run), [&] {
            p.MenusButton(CExtrMnuDlg::IDC_CALC_TEM_IMAGE);
            p.Expect([&] {
                const std::vector<CImgView*> images = p.Results<CImgView>();
                return images.size() == run && images.back()->Panel() && images.back()->Panel()->isVisible();
            }, "the run's image and its Image Control");
        });
    p.Step("Image Control of the last run: Show other aberrations", [&] {
        p.Click(p.Results<CImgView>().back()->Panel(), "Show other aberrations");
    });
    p.Step("Image Control of the last run: Edit Atoms", [&] {
        CDialogCnt* panel = p.Results<CImgView>().back()->Panel();
        p.Click(panel, "Edit Atoms");
        p.Expect([&] { return ShownWindowTitled("Atm ") != nullptr; }, "the atom dialog");
    });
    p.Step("Image Control of the first run: Edit Atoms", [&] {
        p.Click(p.Results<CImgView>().front()->Panel(), "Edit Atoms");
    });
    p.Step("Calc > Show CTF", [&] {
        p.Menu(ID_CALC_SHOW_CTF);
        p.Expect([&] { return ShownWindowTitled("CTF ") != nullptr; }, "the CTF panel");
    });
    p.Step("Calc > Fhkl", [&] {
        const std::size_t before = p.Results<CFhklVew>().size();
        p.Menu(ID_CALC_FHKL);
        p.Expect([&] { return p.Results<CFhklVew>().size() == before + 1; }, "a structure-factor window");
    });
    p.Step("the new structure-factor window: Calc > Phase.Grtng", [&] {
        p.Activate(p.Results<CFhklVew>().back());
        p.Menu(ID_CALC_PHASE_GRATING);
    });
    p.Step("the new cluster window: Calc > Diff(MSS)", [&] {
        p.Activate(p.Results<CPrptView>().back());
        p.Menu(ID_CALC_DIFF_MSS);
    });
    p.Step("the cluster window: Condition > Mis-uvw, OK", [&] {
        p.Activate(p.Results<CPrptView>().back());
        p.answers.ExpectClick("MisTilt", "OK");
        p.Menu(ID_CONDITION_MIS_UVW);
    });
    p.Step("the cluster window: Calc > n-Diff(MSS), Calc", [&] {
        p.Activate(p.Results<CPrptView>().back());
        p.answers.ExpectClick("n-Diff", "Calc");
        p.Menu(ID_CALC_N_DIFF_MSS);
    });
    p.Step("the newest pattern: Condition > Diff.Index", [&] {
        p.Activate(p.Results<CDiffView>().back());
        p.Menu(ID_CONDITION_DIFF_INDEX);
        p.Expect([&] { return ShownWindowTitled("Diff Condition") != nullptr; }, "the pattern's condition panel");
    });
    p.Step("the pattern: Calc > Image", [&] {
        const std::size_t before = p.Results<CImgView>().size();
        p.Activate(p.Results<CDiffView>().back());
        p.Menu(ID_CALC_IMAGE);
        p.Expect([&] { return p.Results<CImgView>().size() == before + 1; }, "the pattern's image");
    });
    p.Step("the pattern: Calc > n-Images, OK", [&] {
        p.Activate(p.Results<CDiffView>().back());
        p.answers.ExpectClick("n-Images", "OK");
        p.Menu(ID_CALC_N_IMAGES);
    });
    p.Step("the first image: Condition > Img.Cntrl", [&] {
        p.Activate(p.Results<CImgView>().front());
        p.Menu(ID_CONDITION_IMG_CNTRL);
    });
    p.Step("the first image: Process > FT/IFT", [&] {
        p.Activate(p.Results<CImgView>().front());
        p.Menu(ID_PROCESS_FT_IFT);
        p.Expect([&] { return !p.Results<FtView>().empty(); }, "the image's transform");
    });
    p.Step("Window > Menus in Front", [&] {
        p.AsksBack(p.View().menuPanel);
        p.Menu(ID_WINDOW_MENU_TO_FRONT);
    });
    p.Step("Calc > Cystal Image Calc", [&] {
        const std::size_t before = p.Results<CImgView>().size();
        p.Menu(ID_CALC_CRYSTAL_IMAGE);
        p.Expect([&] { return p.Results<CImgView>().size() == before + 1; }, "the run's image");
    });
    p.Step("Menus panel: Calc TEM Image once more", [&] {
        const std::size_t before = p.Results<CImgView>().size();
        p.MenusButton(CExtrMnuDlg::IDC_CALC_TEM_IMAGE);
        p.Expect([&] { return p.Results<CImgView>().size() == before + 1; }, "the run's image");
    });
    EXPECT_TRUE(p.answers.Unused().empty()) << p.answers.Unused().front();
}

// From a fresh start: the 3-D view and its New Cluster and New Unit cell
// dialogs, the beam simulator with its Beam radius calc and STEM panels
// opened over them, New Cluster's TEM Imaging, Open STEM & CBD, the
// Window menu's toggles and Menus in Front, a crystal image run at the end.
TEST(OpenersUnderWm, The3DViewNewClusterAndTheBeamSimulator)
{
    WholeProgram p;
    ASSERT_NO_FATAL_FAILURE(StartWithSilicon(p));
    p.Step("Calc > Crystal 3D Viewing", [&] {
        p.Menu(ID_CALC_CRYSTAL_3D_VIEW);
        p.Expect([&] { return ShownWindowTitled("3D Crystal View") != nullptr; }, "the 3-D view");
    });
    NewClusterFromThe3DView(p);
    p.Step("Calc > Probe Forming and STEM", [&] {
        p.Menu(ID_CALC_PROBE_STEM);
        p.Expect([&] { return ShownWindowTitled("Beam radius calc") && ShownWindowTitled("STEM"); },
               "the beam simulator's panels");
    });
    p.Step("3-D view: Super Cell: Save", [&] {
        p.Click(ShownWindowTitled("3D Crystal View"), "Super Cell:  Save");
        p.Expect([&] { return ShownWindowTitled("New Unit cell X  x Y x Z") != nullptr; }, "the New Unit cell dialog");
    });
    p.Step("New Cluster: TEM Imaging, Calc", [&] {
        const std::size_t before = p.Results<CImgView>().size();
        p.answers.ExpectClick("Cluster MSS calculation", "Calc");
        p.Click(ShownWindowTitled("New Cluster X Y Z"), "TEM Imaging");
        p.Expect([&] { return p.Results<CImgView>().size() > before; }, "the cluster's image");
    });
    p.Step("Menus panel: Open STEM & CBD", [&] { p.MenusButton(CExtrMnuDlg::IDC_OPEN_STEM_CBD); });
    p.Step("Beam radius calc: Calc Beam", [&] { p.Click(ShownWindowTitled("Beam radius calc"), "Calc Beam"); });
    p.Step("Beam radius calc: Open STEM", [&] { p.Click(ShownWindowTitled("Beam radius calc"), "Open STEM"); });
    // Each window the Window menu minimises and restores: pressed until it
    // is away (a press on a window behind others brings it forward first),
    // then once more to bring it back.
    const std::pair<int, const char*> toggles[] = {
        {ID_WINDOW_STEM, "STEM"},
        {ID_WINDOW_BEAM_RADIUS_CALC, "Beam radius calc"},
        {ID_WINDOW_ELECTRON_BEAM_SIMULATOR, "Electron Beam simulator"},
        {ID_WINDOW_RONCHI, "Ronchi"},
        {ID_WINDOW_NEW_CLUSTER, "New Cluster X Y Z"},
        {ID_WINDOW_3D_CRYSTAL_VIEW, "3D Crystal View"},
        {ID_WINDOW_MENU, "Menus"},
    };
    for (const auto& [id, title] : toggles)
        p.Step(std::string("Window > Minimize/Restore > ") + p.Frame().Action(id)->text().toStdString() +
                   ": away, then back",
               [&, id = id, title = title] {
                   QPointer<QWidget> window = OuterWindow(ShownWindowTitled(title));
                   ASSERT_NE(window, nullptr) << title;
                   p.AsksBack(window);
                   p.Menu(id);
                   if (window && !window->isMinimized())
                       p.Menu(id);
                   p.Expect([&] { return window && window->isMinimized(); }, std::string(title) + " away");
                   p.Menu(id);
                   p.Expect([&] { return window && window->isVisible() && !window->isMinimized(); },
                            std::string(title) + " back");
               });
    p.Step("Window > Menus in Front", [&] {
        p.AsksBack(p.View().menuPanel);
        p.Menu(ID_WINDOW_MENU_TO_FRONT);
    });
    p.Step("New Unit cell: Quit", [&] { p.Click(ShownWindowTitled("New Unit cell X  x Y x Z"), "Quit"); });
    p.Step("New Cluster: Quit", [&] { p.Click(ShownWindowTitled("New Cluster X Y Z"), "Quit"); });
    p.Step("Menus panel: Display Crystal Model", [&] { p.MenusButton(CExtrMnuDlg::IDC_DISPLAY_CRYSTAL); });
    p.Step("3-D view: Cluster: Save or Imaging again", [&] {
        p.Click(ShownWindowTitled("3D Crystal View"), "Cluster: Save or Imaging");
        p.Expect([&] { return ShownWindowTitled("New Cluster X Y Z") != nullptr; }, "the New Cluster dialog");
    });
    // The crystal read from a file is no cluster: the Menus panel runs the
    // crystal's road, New Cluster open or not.
    p.Step("Menus panel: Calc TEM Image", [&] {
        const std::size_t before = p.Results<CImgView>().size();
        p.MenusButton(CExtrMnuDlg::IDC_CALC_TEM_IMAGE);
        p.Expect([&] { return p.Results<CImgView>().size() > before; }, "the run's image");
    });
    EXPECT_TRUE(p.answers.Unused().empty()) << p.answers.Unused().front();
}

// From a fresh start: three imported images with their transforms, the
// processing commands on them (sampling, rotation, calibration, the
// correlations) and the transform windows' own dialogs.
TEST(OpenersUnderWm, ImportedImagesWithTheirTransforms)
{
    WholeProgram p;
    ASSERT_NO_FATAL_FAILURE(StartWithSilicon(p));
    const std::vector<std::string> files = {CosineBmp(p, "first.bmp", 256, 256, 8),
                                            CosineBmp(p, "second.bmp", 256, 256, 5),
                                            CosineBmp(p, "third.bmp", 300, 200, 6)};
    for (std::size_t k = 0; k < files.size(); ++k)
        p.Step("Import/Export > Import Image " + std::filesystem::path(files[k]).filename().string(), [&] {
            p.answers.ExpectFile(files[k]);
            p.Menu(ID_IMPORT_IMAGE);
            p.Expect([&] { return p.Results<CImpView>().size() == k + 1; }, "the imported image");
        });
    for (std::size_t k = 0; k < files.size(); ++k)
        p.Step("imported image " + std::to_string(k + 1) + ": Process > FT/IFT", [&] {
            const std::size_t before = p.Results<FtView>().size();
            p.Activate(p.Results<CImpView>()[k]);
            if (k == 2)
                p.answers.ExpectReturn("FFT not effective for this size..");
            p.Menu(ID_PROCESS_FT_IFT);
            p.Expect([&] { return p.Results<FtView>().size() == before + 1; }, "the transform");
        });
    p.Step("the first transform: Process > P.S.C/B", [&] {
        p.Activate(p.Results<FtView>().front());
        p.Menu(ID_PROCESS_PSC_B);
    });
    p.Step("the first transform: Process > Mask", [&] {
        p.Activate(p.Results<FtView>().front());
        p.Menu(ID_PROCESS_MASK);
        p.Expect([&] { return ShownWindowTitled("Mask") != nullptr; }, "the mask dialog");
    });
    p.Step("the first imported image: Process > A.Corre.", [&] {
        const std::size_t before = p.Results<FtView>().size();
        p.Activate(p.Results<CImpView>().front());
        p.answers.ExpectClick("Line profile", "No");
        p.Menu(ID_PROCESS_A_CORRE);
        p.Expect([&] { return p.Results<FtView>().size() == before + 1; }, "the auto-correlation");
    });
    p.Step("the first imported image: Process > X.Corre. with the second, Calc", [&] {
        const std::size_t before = p.Results<FtView>().size();
        p.Activate(p.Results<CImpView>().front());
        // The 300 x 200 image is no partner: said once as the partners
        // are counted and once as they are listed.
        p.answers.ExpectReturn("FFT not effective for this size..");
        p.answers.ExpectReturn("FFT not effective for this size..");
        p.answers.ExpectClick("Cross Correlation", "Calc");
        p.answers.ExpectClick("Line profile", "No");
        p.Menu(ID_PROCESS_X_CORRE);
        p.Expect([&] { return p.Results<FtView>().size() == before + 1; }, "the cross-correlation");
    });
    p.Step("the first imported image: Process > X. Angle-Corre. with the second, Calc", [&] {
        p.Activate(p.Results<CImpView>().front());
        p.answers.ExpectReturn("FFT not effective for this size..");
        p.answers.ExpectReturn("FFT not effective for this size..");
        p.answers.ExpectClick("Cross Correlation", "Calc");
        p.answers.ExpectClick("Line profile", "No");
        p.Menu(ID_PROCESS_X_ANGLE_CORRE);
    });
    p.Step("the first imported image: Process > Img Match 2D", [&] {
        p.Activate(p.Results<CImpView>().front());
        p.answers.ExpectReturn("This works on the Image size  512 x 512 only.");
        p.Menu(ID_PROCESS_IMG_MATCH_2D);
    });
    p.Step("the second imported image: Process > Sampling, OK", [&] {
        const std::size_t before = p.Results<CImpView>().size();
        p.Activate(p.Results<CImpView>()[1]);
        p.answers.ExpectClick("Sampling", "OK");
        p.Menu(ID_PROCESS_SAMPLING);
        p.Expect([&] { return p.Results<CImpView>().size() == before + 1; }, "the sampled image");
    });
    p.Step("the second imported image: Process > Rotate Image, OK", [&] {
        const std::size_t before = p.Results<CImpView>().size();
        p.Activate(p.Results<CImpView>()[1]);
        p.answers.ExpectClick("Rotation angle", "OK");
        p.Menu(ID_PROCESS_ROTATE_IMAGE);
        p.Expect([&] { return p.Results<CImpView>().size() == before + 1; }, "the rotated image");
    });
    p.Step("the third imported image: Process > Calib.", [&] {
        p.Activate(p.Results<CImpView>()[2]);
        p.Menu(ID_PROCESS_CALIB);
        p.Expect([&] { return ShownWindowTitled("Caliblation") != nullptr; }, "the calibration dialog");
    });
    p.Step("Menus panel: Calc TEM Image", [&] {
        p.MenusButton(CExtrMnuDlg::IDC_CALC_TEM_IMAGE);
        p.Expect([&] { return !p.Results<CImgView>().empty(); }, "the run's image");
    });
    p.Step("the simulated image: Process > FT/IFT", [&] {
        const std::size_t before = p.Results<FtView>().size();
        p.Activate(p.Results<CImgView>().front());
        p.Menu(ID_PROCESS_FT_IFT);
        p.Expect([&] { return p.Results<FtView>().size() == before + 1; }, "the image's transform");
    });
    EXPECT_TRUE(p.answers.Unused().empty()) << p.answers.Unused().front();
}

// From a fresh start: the commands the other sequences leave out, each
// dialog they open answered: the Menus panel's Read Crystal, Help > About,
// the print dialogs, the Save and Export file dialogs, the image matching of an imported
// image, the New Cluster dialog's Imaging Test and Save Cluster, New Unit
// cell's Save, the STEM panel's CBD run, the beam panel's Save intensity,
// and the saved cluster read back and run by Cluster Image Calc and the
// Menus panel.
TEST(OpenersUnderWm, TheOtherCommandsAndButtons)
{
    WholeProgram p;
    ASSERT_NO_FATAL_FAILURE(StartWithSilicon(p));
    const std::string si = (p.Folder() / "si.txt").string();
    const std::string cluster = (p.Folder() / "cluster.txt").string();
    // Image matching takes 512 x 512 pictures only.
    const std::string image = CosineBmp(p, "first.bmp", 512, 512, 8);
    p.Step("Menus panel: Read Crystal, si.txt", [&] {
        p.answers.ExpectFile(si);
        p.MenusButton(CExtrMnuDlg::IDC_READ_CRYSTAL);
        p.Expect([&] { return p.answers.Unused().empty(); }, "the file dialog answered");
    });
    p.Step("Help > About, Return", [&] {
        p.answers.ExpectReturn("About Orvane");
        p.Menu(ID_APP_ABOUT);
    });
    p.Step("Calc > Cystal Image Calc", [&] {
        p.Menu(ID_CALC_CRYSTAL_IMAGE);
        p.Expect([&] { return !p.Results<CImgView>().empty(); }, "the run's image");
    });
    p.Step("File > Print Setup..., Escape", [&] {
        p.answers.ExpectEscapeOf("QPageSetupDialog");
        p.Menu(ID_FILE_PRINT_SETUP);
    });
    p.Step("the image: File > Print..., Escape", [&] {
        p.Activate(p.Results<CImgView>().back());
        p.answers.ExpectEscapeOf("QPrintDialog");
        p.Menu(ID_FILE_PRINT);
    });
    p.Step("the image: File > Print Preview, Escape", [&] {
        p.Activate(p.Results<CImgView>().back());
        p.answers.ExpectEscapeOf("QPrintPreviewDialog");
        p.Menu(ID_FILE_PRINT_PREVIEW);
    });
    p.Step("File > Save As..., Escape", [&] {
        p.answers.ExpectFileEscape();
        p.Menu(ID_FILE_SAVE_AS);
    });
    const int exports[] = {ID_EXPORT_BMP, ID_EXPORT_TIFF_8, ID_EXPORT_TIFF_16, ID_EXPORT_RAW, ID_EXPORT_EXIT_WAVE_TIFF};
    for (int id : exports)
        p.Step("the image: Import/Export > " + p.Frame().Action(id)->text().toStdString() + ", Escape", [&, id] {
            p.Activate(p.Results<CImgView>().back());
            p.answers.ExpectFileEscape();
            p.Menu(id);
        });
    p.Step("Import/Export > Import Image first.bmp", [&] {
        p.answers.ExpectFile(image);
        p.Menu(ID_IMPORT_IMAGE);
        p.Expect([&] { return !p.Results<CImpView>().empty(); }, "the imported image");
    });
    p.Step("the imported image: Process > Img Match 1D", [&] {
        p.Activate(p.Results<CImpView>().back());
        p.answers.ExpectFileEscape();
        p.Menu(ID_PROCESS_IMG_MATCH_1D);
    });
    p.Step("the imported image: Process > Img Match 1D folders", [&] {
        p.Activate(p.Results<CImpView>().back());
        p.answers.ExpectFileEscape();
        p.Menu(ID_PROCESS_IMG_MATCH_1D_FOLDERS);
    });
    p.Step("Calc > Crystal 3D Viewing", [&] {
        p.Menu(ID_CALC_CRYSTAL_3D_VIEW);
        p.Expect([&] { return ShownWindowTitled("3D Crystal View") != nullptr; }, "the 3-D view");
    });
    NewClusterFromThe3DView(p);
    p.Step("New Cluster: Imaging Test", [&] { p.Click(ShownWindowTitled("New Cluster X Y Z"), "Imaging Test"); });
    p.Step("New Cluster: Save Cluster, cluster.txt", [&] {
        p.answers.ExpectFile(cluster);
        p.Click(ShownWindowTitled("New Cluster X Y Z"), "Save Cluster");
        p.Expect([&] { return std::filesystem::exists(cluster); }, "the cluster file");
    });
    p.Step("3-D view: Super Cell: Save", [&] {
        p.Click(ShownWindowTitled("3D Crystal View"), "Super Cell:  Save");
        p.Expect([&] { return ShownWindowTitled("New Unit cell X  x Y x Z") != nullptr; }, "the New Unit cell dialog");
    });
    p.Step("New Unit cell: Save, Escape", [&] {
        p.answers.ExpectFileEscape();
        p.Click(ShownWindowTitled("New Unit cell X  x Y x Z"), "Save");
    });
    p.Step("Menus panel: Open STEM & CBD", [&] {
        p.MenusButton(CExtrMnuDlg::IDC_OPEN_STEM_CBD);
        p.Expect([&] { return ShownWindowTitled("STEM") != nullptr; }, "the STEM panel");
    });
    p.Step("STEM panel: CBD", [&] { p.Click(ShownWindowTitled("STEM"), "CBD"); });
    p.Step("Beam radius calc: Save intensity, Escape", [&] {
        p.answers.ExpectFileEscape();
        p.Click(ShownWindowTitled("Beam radius calc"), "Save intensity");
    });
    p.Step("File > Open Crystal file... cluster.txt", [&] {
        p.answers.ExpectFile(cluster);
        p.Menu(ID_FILE_OPEN);
        p.Expect([&] { return p.App().clusterFlag == 1; }, "the cluster read");
    });
    p.Step("Calc > Cluster Image Calc", [&] {
        const std::size_t before = p.Results<CImgView>().size();
        p.answers.ExpectClick("Cluster MSS calculation", "Calc");
        p.Menu(ID_CALC_CLUSTER_IMAGE);
        p.Expect([&] { return p.Results<CImgView>().size() > before; }, "the cluster's image");
    });
    p.Step("Menus panel: Calc TEM Image on the cluster", [&] {
        const std::size_t before = p.Results<CImgView>().size();
        p.answers.ExpectClick("Cluster MSS calculation", "Calc");
        p.MenusButton(CExtrMnuDlg::IDC_CALC_TEM_IMAGE);
        p.Expect([&] { return p.Results<CImgView>().size() > before; }, "the cluster's image");
    });
    EXPECT_TRUE(p.answers.Unused().empty()) << p.answers.Unused().front();
}
