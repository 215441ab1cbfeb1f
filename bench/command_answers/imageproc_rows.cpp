// The rows of the image-processing layer: the commands of an imported image.
#include "bench/command_answers/command_answers.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <cstdint>

#include "havrel/core/dib.h"
#include "havrel/imageproc/image_matching.h"
#include "havrel/imageproc/imp_analysis.h"
#include "havrel/imageproc/ui/matchcommands.h"
#include "havrel/imageproc/ui/dialogovsdemo.h"
#include "havrel/imageproc/ui/dlgctv.h"
#include "havrel/imageproc/ui/dlgimgrot.h"
#include "havrel/imageproc/ui/cbdialog.h"
#include "havrel/imageproc/ui/cmdialog.h"
#include "havrel/imageproc/ui/dlgxcf.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/res/command_ids.h"
#include "tests/support/rod_projections.h"

namespace command_answers {

namespace {

// An n x n 8-bit lattice of period n / 16 with a diagonal fringe and a slow
// background.
CDIB Lattice(int n)
{
    const double pi = 3.14159265358979323846;
    CDIB d;
    d.Create(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double v = 110.0 + 50.0 * std::cos(2.0 * pi * 16.0 * x / n) * std::cos(2.0 * pi * 16.0 * y / n) +
                             40.0 * std::cos(2.0 * pi * (8.0 * x + 8.0 * y) / n) + 30.0 * x / n;
            d.GetBits()[static_cast<std::size_t>(y) * d.Stride() + static_cast<std::size_t>(x)] =
                static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    return d;
}

// The program with one imported 1024^2 lattice; the partner of a
// correlation is the picture itself, a rotation turns it by 30 degrees,
// line profiles are not saved.
struct ImportedProgram {
    explicit ImportedProgram(int side = 1024)
    {
        ImpPrompts() = {};
        ImpPrompts().crossCorrelation = [](CDlgXCF& d) {
            d.selection = 0;
            d.realWeight = 1.0;
            return true;
        };
        ImpPrompts().saveLineProfile = [](QWidget*) { return false; };
        ImpPrompts().rotation = [](CDlg_Img_Rot& d) {
            d.m_angle = 30;
            return true;
        };
        p.onExit.push_back([] { ImpPrompts() = {}; });
        const std::vector<uint8_t> px = ImagePixels(Lattice(side));
        const int slot = OpenImageWindowFromData(p.View(), px.data(), "lattice", side, side);
        window = dynamic_cast<CImpView*>(p.View().importWindows.At(slot));
    }
    // The command `id` chosen with the picture active: true when it added a window.
    bool Run(int id)
    {
        p.app.ActivateView(window);
        const qsizetype before = p.View().subWindowList().size();
        return p.Choose(id) && p.View().subWindowList().size() > before;
    }
    Program p;
    CImpView* window = nullptr;
};

void BM_Imported(benchmark::State& state)
{
    struct Kind {
        const char* name;
        int id;
    };
    static const Kind kinds[] = {
        {"FT/IFT", ID_PROCESS_FT_IFT},
        {"A.Corre.", ID_PROCESS_A_CORRE},
        {"X.Corre.", ID_PROCESS_X_CORRE},
        {"X.Angle-Corre.", ID_PROCESS_X_ANGLE_CORRE},
        {"Rotate Image, 30 degrees", ID_PROCESS_ROTATE_IMAGE},
    };
    const int which = static_cast<int>(state.range(0));
    const int side = static_cast<int>(state.range(1));
    ImportedProgram c(side);
    const std::string n = std::to_string(side);
    const std::string size = side != 1024 ? ", " + n + "^2" : "";
    if (which == 5) {
        // FT/IFT of the picture's FT window (its inverse transform).
        QPointer<FtView> ft;
        Measure(
            state, "FT/IFT of the FT window" + size, "imported 8-bit lattice, " + n + "^2",
            [&] {
                c.p.app.ActivateView(ft.data());
                const qsizetype before = c.p.View().subWindowList().size();
                return c.p.Choose(ID_PROCESS_FT_IFT) && c.p.View().subWindowList().size() > before;
            },
            [&] {
                if (!ft)
                    ft = c.Run(ID_PROCESS_FT_IFT) ? c.p.LastWindow<FtView>() : nullptr;
                return ft != nullptr;
            });
        return;
    }
    const Kind& k = kinds[which];
    Measure(state, k.name + size, "imported 8-bit lattice, " + n + "^2", [&] { return c.Run(k.id); },
            [&] { return c.window != nullptr; });
}


// The FT window's panels on a large picture's spectrum: a step of P.S.C/B's
// contrast (the spectrum drawn again), and Mask's "Apply" with one mask
// placed (the masked spectrum in a window of its own).
void BM_SpectrumPanels(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    const int side = static_cast<int>(state.range(1));
    ImportedProgram c(side);
    QPointer<FtView> ft;
    const std::string n = std::to_string(side);
    int step = 0;
    Measure(
        state, (which == 0 ? "P.S.C/B contrast step, " : "Mask Apply, ") + n + "^2",
        "spectrum of an imported 8-bit lattice, " + n + "^2",
        [&] {
            if (which == 0) {
                ft->CbDialog()->OnSpinContrast((++step % 2) ? 1 : -1);
                ft->repaint();
                return true;
            }
            const qsizetype before = c.p.View().subWindowList().size();
            ft->MaskDialog()->OnApply();
            return c.p.View().subWindowList().size() >= before;
        },
        [&] {
            if (!ft) {
                ft = c.Run(ID_PROCESS_FT_IFT) ? c.p.LastWindow<FtView>() : nullptr;
                if (!ft)
                    return false;
                if (which == 0) {
                    ft->OnContrastBrightness();
                } else {
                    ft->OnMask();
                    ft->MaskDialog()->OnNew();
                    ft->ClickAt(side / 2 + side / 16, side / 2);
                }
            }
            return true;
        });
}

// The oversampling demonstration on a 512^2 picture: 20 iterations, "Process".
void BM_Oversampling(benchmark::State& state)
{
    Program p;
    const std::vector<uint8_t> px = ImagePixels(Lattice(512));
    const int slot = OpenImageWindowFromData(p.View(), px.data(), "lattice", 512, 512);
    auto* window = dynamic_cast<CImpView*>(p.View().importWindows.At(slot));
    CDialog_OVS_demo* d = nullptr;
    if (window) {
        window->Open_Oversampling_Demo();
        d = window->OversamplingDemo();
    }
    if (d) {
        d->SetSeed(7);
        d->Field(CDialog_OVS_demo::IDC_ITERATIONS)->setText("20");
    }
    Measure(
        state, "Oversampling demo, 20 iterations", "512^2 picture (1024^2 arrays)",
        [&] {
            const int before = d->m_count;
            QTest::mouseClick(d->Button(CDialog_OVS_demo::IDC_PROCESS), Qt::LeftButton);
            return d->m_count > before;
        },
        [&] { return d != nullptr; });
}

// The CT dialog on 360 projections of 512^2 (two rods): the slice ("Get
// 2D") and a volume of 4 slices ("Get 3D").
void BM_Ct(benchmark::State& state)
{
    const bool volume = state.range(0) != 0;
    Program p;
    const fs::path data = Scratch() / "ct";
    static bool written = false;
    if (!written) {
        orvane_test::WriteRodProjections(data);
        written = true;
    }
    auto* dlg = new CDlg_CT_V(&p.Frame());
    dlg->m_mainView = &p.View();
    dlg->m_dataFolder = data;
    dlg->show();
    if (volume) {
        dlg->Field(CDlg_CT_V::IDC_BOTTOM)->setText("200");
        dlg->Field(CDlg_CT_V::IDC_TOP)->setText("204");
    }
    Measure(state, volume ? "CT, Get 3D, 4 slices" : "CT, Get 2D", "360 projections of 512^2", [&] {
        QTest::mouseClick(dlg->Control(volume ? CDlg_CT_V::IDC_GET_3D : CDlg_CT_V::IDC_GET_2D), Qt::LeftButton);
        return true;
    });
}

// Matching a 512^2 picture against a library of 6 pictures (the chooser
// picks one file of the library's folder), 1-D and 2-D.
void BM_Matching(benchmark::State& state)
{
    const bool twoD = state.range(0) != 0;
    Program p;
    const fs::path lib = Scratch() / "library";
    fs::create_directories(lib);
    for (int k = 0; k < 6; ++k) {
        CDIB d = Lattice(kMatchSide);
        // Each library picture a little different: shifted fringes.
        for (int y = 0; y < kMatchSide; ++y)
            for (int x = 0; x < kMatchSide; ++x) {
                uint8_t& v = d.GetBits()[static_cast<std::size_t>(y) * d.Stride() + static_cast<std::size_t>(x)];
                v = static_cast<uint8_t>((v + 7 * k * ((x + y + k) % 5)) % 256);
            }
        d.Write(lib / ("lib" + std::to_string(k) + ".bmp"));
    }
    const std::string chosen = (lib / "lib3.bmp").string();
    SetMatchFileChooser([chosen](QWidget*, const std::string&) { return chosen; });
    SetMatchFolderPicker([lib](QWidget*) { return lib.string(); });
    SetMatchReportViewer([](const std::string&) { return true; });
    p.onExit.push_back([] {
        SetMatchFileChooser(nullptr);
        SetMatchFolderPicker(nullptr);
        SetMatchReportViewer(nullptr);
    });
    const std::vector<uint8_t> px = ImagePixels(Lattice(kMatchSide));
    const int slot = OpenImageWindowFromData(p.View(), px.data(), "exp", kMatchSide, kMatchSide);
    auto* window = dynamic_cast<CImpView*>(p.View().importWindows.At(slot));
    Measure(
        state, twoD ? "Img Match 2D, 6 pictures" : "Img Match 1D, 6 pictures", "512^2 picture, library of 6",
        [&] {
            p.app.ActivateView(window);
            const qsizetype before = p.View().subWindowList().size();
            return p.Choose(twoD ? ID_PROCESS_IMG_MATCH_2D : ID_PROCESS_IMG_MATCH_1D) &&
                   p.View().subWindowList().size() > before;
        },
        [&] { return window != nullptr; });
}

// Import Image of a 16384^2 8-bit BMP (the largest picture the import
// reads), chosen from the menu with the file dialog answered: from the
// command until the picture shows in its window. The window of the run
// before is closed first, unmeasured.
void BM_ImportLargest(benchmark::State& state)
{
    constexpr int kSide = 16384;
    Program p;
    const fs::path file = Scratch() / "import16384.bmp";
    if (!fs::exists(file)) {
        CDIB d;
        d.Create(kSide, kSide);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                d.GetBits()[static_cast<std::size_t>(y) * d.Stride() + static_cast<std::size_t>(x)] =
                    static_cast<uint8_t>((x ^ y) & 0xff);
        d.Write(file);
    }
    p.imageproc.SetChooser([file](QWidget*, const std::string&) { return file.string(); });
    Measure(
        state, "Import Image, 16384^2 BMP", "8-bit BMP of 16384^2 (256 MB)",
        [&] {
            p.app.ActivateView(&p.View());
            return p.Choose(ID_IMPORT_IMAGE) && p.LastWindow<CImpView>() != nullptr;
        },
        [&] {
            for (CImpView* w : p.Windows<CImpView>())
                delete w->parentWidget();
            QCoreApplication::processEvents();
            return p.Windows<CImpView>().empty();
        });
}

} // namespace

void RegisterImageProcRows()
{
    Add("ImportLargest", BM_ImportLargest);
    Add("Imported", BM_Imported)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1024}});
    // The largest pictures: the transforms and correlations that have no
    // check point of their own.
    Add("Imported", BM_Imported)->ArgsProduct({{0, 1, 5}, {1000, 4096, 8192}});
    // The spectrum's panels on the largest pictures.
    Add("SpectrumPanels", BM_SpectrumPanels)->ArgsProduct({{0, 1}, {4096, 8192, 16384}});
    Add("Oversampling", BM_Oversampling);
    Add("Ct", BM_Ct)->Arg(0)->Arg(1);
    Add("Matching", BM_Matching)->Arg(0)->Arg(1);
}

} // namespace command_answers
