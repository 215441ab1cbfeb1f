// The rows of the image-processing layer: the commands of an imported image.
#include "bench/command_answers/command_answers.h"

#include <cmath>
#include <cstdint>

#include "havrel/core/dib.h"
#include "havrel/imageproc/imp_analysis.h"
#include "havrel/imageproc/ui/dlgimgrot.h"
#include "havrel/imageproc/ui/dlgxcf.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/res/command_ids.h"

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
    ImportedProgram()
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
        const std::vector<uint8_t> px = ImagePixels(Lattice(1024));
        const int slot = OpenImageWindowFromData(p.View(), px.data(), "lattice", 1024, 1024);
        window = dynamic_cast<CImpView*>(p.View().importWindows.At(slot));
    }
    // The command `id` chosen with the picture active: true when it added a window.
    bool Run(int id)
    {
        p.app.ActivateView(window);
        const std::size_t before = p.View().subWindowList().size();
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
    const Kind& k = kinds[state.range(0)];
    ImportedProgram c;
    Measure(state, k.name, "imported 8-bit lattice, 1024^2", [&] { return c.Run(k.id); },
            [&] { return c.window != nullptr; });
}

} // namespace

void RegisterImageProcRows() { Add("Imported", BM_Imported)->DenseRange(0, 4); }

} // namespace command_answers
