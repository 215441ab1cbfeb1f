// The windows a user works in, under a real window manager at the
// harness's screen size: a panel opens off the run buttons of the other
// panels and off the picture it works on, the windows already on the
// screen stay where the user saw them, and each new picture shows.
#include <QMdiSubWindow>
#include <QPointer>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/res/command_ids.h"
#include "tests/wm/whole_program_wm.h"

using namespace whole_program_wm;

namespace {

constexpr double kPi = 3.14159265358979323846;

void StartWithSilicon(WholeProgram& p)
{
    ASSERT_TRUE(p.OnTheScreen()) << wm::Layout(p.Windows());
    const std::filesystem::path to = p.Folder() / "si.txt";
    std::filesystem::copy_file(std::filesystem::path(ORVANE_SOURCE_DATA_DIR) / "Crystal" / "Si.txt", to,
                               std::filesystem::copy_options::overwrite_existing);
    p.Step("File > Open Crystal file... si.txt", [&] {
        p.answers.ExpectFile(to.string());
        ASSERT_NO_FATAL_FAILURE(p.Menu(ID_FILE_OPEN));
        ASSERT_EQ(p.App().currentFile, "si.txt");
    });
    p.App().nx = p.App().ny = 256;
    p.App().defaultArraySize = 0;
}

// A small cluster: two carbon atoms in a 40 x 30 x 20 box.
std::string ClusterFile(WholeProgram& p)
{
    const std::filesystem::path to = p.Folder() / "two_carbons.txt";
    std::ofstream(to, std::ios::binary) << "6\r\np1\r\n1\r\na=40.00000\r\nb=30.00000\r\nc=20.00000\r\n"
                                           "alp=90.00\r\nbeta=90.00\r\ngam=90.00\r\n"
                                           "NO of atomic sites: 2\r\nElement: C\r\nSite ocp.: 1.00\r\n"
                                           "Dby fctr.: 0.3000\r\nAtomic coordinate( x  y  z)\r\n"
                                           "0.50000   0.50000   0.50000\r\n0.53000   0.50000   0.50000\r\n"
                                           "Cluster\r\nunit X (in A) = 40.0000\r\nunit Y (in A) = 30.0000\r\n";
    return to.string();
}

// An 8-bit BMP of `side` x `side` with a cosine across.
std::string CosineBmp(WholeProgram& p, const std::string& name, int side)
{
    CDIB d;
    d.Create(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            d.GetBits()[y * d.Stride() + x] =
                static_cast<uint8_t>(128.0 + 100.0 * std::cos(2.0 * kPi * 8 * (x + 0.5 * y) / side));
    const std::filesystem::path path = p.Folder() / name;
    d.Write(path);
    return path.string();
}

}  // namespace

// After a crystal image, a cluster image and an imported picture with its
// transform, Open STEM & CBD.
TEST(WorkingPartsUnderWm, OpenStemAndCbdAmongResults)
{
    WholeProgram p;
    ASSERT_NO_FATAL_FAILURE(StartWithSilicon(p));
    p.Step("Menus panel: Calc TEM Image", [&] {
        p.MenusButton(CExtrMnuDlg::IDC_CALC_TEM_IMAGE);
        p.Expect([&] { return p.Results<CImgView>().size() == 1 && p.Results<CImgView>().back()->Panel(); },
                 "the run's image and its Image Control");
    });
    const std::string cluster = ClusterFile(p);
    p.Step("File > Open Crystal file... two_carbons.txt", [&] {
        p.answers.ExpectFile(cluster);
        p.Menu(ID_FILE_OPEN);
        p.Expect([&] { return p.App().clusterFlag == 1; }, "the cluster read");
    });
    p.Step("Calc > Cluster Image Calc, Calc", [&] {
        const std::size_t before = p.Results<CImgView>().size();
        p.answers.ExpectClick("Cluster MSS calculation", "Calc");
        p.Menu(ID_CALC_CLUSTER_IMAGE);
        p.Expect([&] { return p.Results<CImgView>().size() > before; }, "the cluster's image");
    });
    const std::string image = CosineBmp(p, "picture.bmp", 512);
    p.Step("Import/Export > Import Image picture.bmp", [&] {
        p.answers.ExpectFile(image);
        p.Menu(ID_IMPORT_IMAGE);
        p.Expect([&] { return p.Results<CImpView>().size() == 1; }, "the imported image");
    });
    p.Step("the imported image: Process > FT/IFT", [&] {
        p.Activate(p.Results<CImpView>().front());
        p.Menu(ID_PROCESS_FT_IFT);
        p.Expect([&] { return p.Results<FtView>().size() == 1; }, "the transform");
    });
    p.Step("Menus panel: Open STEM & CBD", [&] {
        p.MenusButton(CExtrMnuDlg::IDC_OPEN_STEM_CBD);
        p.Expect([&] { return ShownWindowTitled("STEM") && ShownWindowTitled("Beam radius calc"); },
                 "the STEM panel and Beam radius calc");
    });
    std::cerr << wm::Layout(p.Windows()) << "\n";
    wm::SaveScreen("stem-among-results");
    EXPECT_TRUE(p.answers.Unused().empty()) << p.answers.Unused().front();
}

// The 3-D view, its New Cluster dialog, Open STEM & CBD, New Cluster's
// TEM Imaging and STEM run.
TEST(WorkingPartsUnderWm, NewClusterWithTheStemPanels)
{
    WholeProgram p;
    ASSERT_NO_FATAL_FAILURE(StartWithSilicon(p));
    p.Step("Menus panel: Display Crystal Model", [&] {
        p.MenusButton(CExtrMnuDlg::IDC_DISPLAY_CRYSTAL);
        p.Expect([&] { return ShownWindowTitled("3D Crystal View") != nullptr; }, "the 3-D view");
    });
    wm::SaveScreen("3d-view");
    p.Step("3-D view: Cluster: Save or Imaging", [&] {
        p.Click(ShownWindowTitled("3D Crystal View"), "Cluster: Save or Imaging");
        p.Expect([&] { return ShownWindowTitled("New Cluster X Y Z") != nullptr; }, "the New Cluster dialog");
    });
    std::cerr << wm::Layout(p.Windows()) << "\n";
    wm::SaveScreen("new-cluster");
    p.Step("New Cluster: TEM Imaging, Calc", [&] {
        const std::size_t before = p.Results<CImgView>().size();
        p.answers.ExpectClick("Cluster MSS calculation", "Calc");
        p.Click(ShownWindowTitled("New Cluster X Y Z"), "TEM Imaging");
        p.Expect([&] { return p.Results<CImgView>().size() > before; }, "the cluster's image");
    });
    std::cerr << wm::Layout(p.Windows()) << "\n";
    wm::SaveScreen("new-cluster-image");
    p.Step("Menus panel: Open STEM & CBD", [&] {
        p.MenusButton(CExtrMnuDlg::IDC_OPEN_STEM_CBD);
        p.Expect([&] { return ShownWindowTitled("STEM") && ShownWindowTitled("Beam radius calc"); },
                 "the STEM panel and Beam radius calc");
    });
    std::cerr << wm::Layout(p.Windows()) << "\n";
    wm::SaveScreen("new-cluster-stem-cbd");
    p.Step("New Cluster: STEM", [&] {
        const std::size_t before = p.Results<CDiffView>().size();
        p.Click(ShownWindowTitled("New Cluster X Y Z"), "STEM");
        p.Expect([&] { return p.Results<CDiffView>().size() > before; }, "the STEM run's window");
    });
    std::cerr << wm::Layout(p.Windows()) << "\n";
    wm::SaveScreen("new-cluster-stem-run");
    EXPECT_TRUE(p.answers.Unused().empty()) << p.answers.Unused().front();
}

// An imported picture's transform and its mask dialog.
TEST(WorkingPartsUnderWm, TheMaskDialogBesideItsTransform)
{
    WholeProgram p;
    ASSERT_NO_FATAL_FAILURE(StartWithSilicon(p));
    const std::string image = CosineBmp(p, "picture.bmp", 512);
    p.Step("Import/Export > Import Image picture.bmp", [&] {
        p.answers.ExpectFile(image);
        p.Menu(ID_IMPORT_IMAGE);
        p.Expect([&] { return p.Results<CImpView>().size() == 1; }, "the imported image");
    });
    p.Step("the imported image: Process > FT/IFT", [&] {
        p.Activate(p.Results<CImpView>().front());
        p.Menu(ID_PROCESS_FT_IFT);
        p.Expect([&] { return p.Results<FtView>().size() == 1; }, "the transform");
    });
    p.Step("the transform: Process > Mask", [&] {
        p.Activate(p.Results<FtView>().front());
        p.Menu(ID_PROCESS_MASK);
        p.Expect([&] { return ShownWindowTitled("Mask") != nullptr; }, "the mask dialog");
    });
    std::cerr << wm::Layout(p.Windows()) << "\n";
    wm::SaveScreen("mask");
    EXPECT_TRUE(p.answers.Unused().empty()) << p.answers.Unused().front();
}

// A picture larger than the screen imported.
TEST(WorkingPartsUnderWm, ALargePictureImported)
{
    WholeProgram p;
    ASSERT_NO_FATAL_FAILURE(StartWithSilicon(p));
    const std::string image = CosineBmp(p, "large.bmp", 4096);
    p.Step("Import/Export > Import Image large.bmp", [&] {
        p.answers.ExpectFile(image);
        p.Menu(ID_IMPORT_IMAGE);
        p.Expect([&] { return p.Results<CImpView>().size() == 1; }, "the imported image");
    });
    std::cerr << wm::Layout(p.Windows()) << "\n";
    wm::SaveScreen("large-import");
    EXPECT_TRUE(p.answers.Unused().empty()) << p.answers.Unused().front();
}
