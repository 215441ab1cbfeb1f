#pragma once
// The steps and inputs the whole-program sequences share: the silicon
// crystal read at the start, the pictures they import, and a picture
// imported with its transform.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "havrel/core/dib.h"
#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/res/command_ids.h"
#include "tests/wm/whole_program_wm.h"

namespace whole_program_wm {

// The crystal of the runs, read from a file of the test's own.
inline std::string SiliconFile(WholeProgram& p)
{
    const std::filesystem::path to = p.Folder() / "si.txt";
    std::filesystem::copy_file(std::filesystem::path(ORVANE_SOURCE_DATA_DIR) / "Crystal" / "Si.txt", to,
                               std::filesystem::copy_options::overwrite_existing);
    return to.string();
}

// The program started, the main window on the screen, the silicon crystal
// read through File > Open Crystal file..., and the runs made quick (a
// 256 x 256 grid; the windows keep the sizes a user has).
inline void StartWithSilicon(WholeProgram& p)
{
    ASSERT_TRUE(p.OnTheScreen()) << wm::Layout(p.Windows());
    const std::string si = SiliconFile(p);
    p.Step("File > Open Crystal file... si.txt", [&] {
        p.answers.ExpectFile(si);
        ASSERT_NO_FATAL_FAILURE(p.Menu(ID_FILE_OPEN));
        ASSERT_EQ(p.App().currentFile, "si.txt");
    });
    p.App().nx = p.App().ny = 256;
    p.App().defaultArraySize = 0;
}

// An 8-bit BMP of `width` x `height` with a cosine of `cycles` periods
// across, for the imported images.
inline std::string CosineBmp(WholeProgram& p, const std::string& name, int width, int height, int cycles)
{
    constexpr double kPi = 3.14159265358979323846;
    CDIB d;
    d.Create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            d.GetBits()[y * d.Stride() + x] =
                static_cast<uint8_t>(128.0 + 100.0 * std::cos(2.0 * kPi * cycles * (x + 0.5 * y) / width));
    const std::filesystem::path path = p.Folder() / name;
    d.Write(path);
    return path.string();
}

// Two steps: the picture `file` imported, then its transform
// (Process > FT/IFT), the first of each.
inline void ImportWithItsTransform(WholeProgram& p, const std::string& file)
{
    p.Step("Import/Export > Import Image " + std::filesystem::path(file).filename().string(), [&] {
        p.answers.ExpectFile(file);
        p.Menu(ID_IMPORT_IMAGE);
        p.Expect([&] { return p.Results<CImpView>().size() == 1; }, "the imported image");
    });
    p.Step("the imported image: Process > FT/IFT", [&] {
        p.Activate(p.Results<CImpView>().front());
        p.Menu(ID_PROCESS_FT_IFT);
        p.Expect([&] { return p.Results<FtView>().size() == 1; }, "the transform");
    });
}

// The step that opens the New Cluster dialog from the 3-D view shown.
inline void NewClusterFromThe3DView(WholeProgram& p)
{
    p.Step("3-D view: Cluster: Save or Imaging", [&] {
        p.Click(ShownWindowTitled("3D Crystal View"), "Cluster: Save or Imaging");
        p.Expect([&] { return ShownWindowTitled("New Cluster X Y Z") != nullptr; }, "the New Cluster dialog");
    });
}

// Two steps: the 3-D view from the Menus panel, then its New Cluster
// dialog.
inline void NewClusterFromTheMenusPanel(WholeProgram& p)
{
    p.Step("Menus panel: Display Crystal Model", [&] {
        p.MenusButton(CExtrMnuDlg::IDC_DISPLAY_CRYSTAL);
        p.Expect([&] { return ShownWindowTitled("3D Crystal View") != nullptr; }, "the 3-D view");
    });
    NewClusterFromThe3DView(p);
}

} // namespace whole_program_wm
