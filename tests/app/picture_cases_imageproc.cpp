// The picture windows of the image-processing commands: Fourier-transform
// windows (FT/IFT, correlations, Mask Apply) of real-space values and of
// imported pictures, the imports of 8- and 16-bit pictures, rotation and
// sampling.

#include <QMdiSubWindow>
#include <QPoint>
#include <QPushButton>
#include <QSize>
#include <QTest>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/imageproc/ui/cmdialog.h"
#include "havrel/imageproc/ui/dlgimgrot.h"
#include "havrel/imageproc/ui/dlgsmpl.h"
#include "havrel/imageproc/ui/dlgxcf.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/res/command_ids.h"
#include "tests/app/picture_windows.h"
#include "tests/imageproc/tiff_bytes.h"
#include "tests/imageproc/ui/imageproc_program.h"

namespace picture_windows {

namespace {

Opened Shown(CImpView* w)
{
    Opened o;
    o.window = w;
    if (w)
        o.picture = [w] { return Bytes(w->m_dib); };
    return o;
}

using picture_windows::Shown;

// The window the last command made active, as an FT window.
FtView* ActiveFt(Program& p) { return dynamic_cast<FtView*>(p.run.Active()); }

constexpr int kSide = 128;

// The lattice picture's values times `factor` in a Fourier-transform window
// of real-space data, the source of the FT window's own commands.
FtView* RealSpaceWindow(Program& p, double factor)
{
    const CDIB lattice = LatticePicture(kSide);
    auto* w = new FtView(&p.run.View(), nullptr);
    w->data.Alloc(kSide, kSide);
    w->data.kind = kFtRealImage;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            w->data.re[static_cast<std::size_t>(y) * kSide + x] = lattice.GetBits()[y * lattice.Stride() + x] * factor;
    Copy_Real_Part(w->data);
    w->Display_Linear();
    p.run.View().ShowResultWindow(w, "values", QPoint(20, 20), QSize(kSide, kSide));
    p.app.ActivateView(w);
    return w;
}

// The picture an import of a case reads, `side` pixels square: the lattice
// with its grey levels brought down to 0 and 1 (Tiny) or as it is (Huge);
// Ordinary, a faint lattice (2 grey levels) under a grain of +-20 levels,
// as a micrograph of a thin film is: its power spectrum peaks at about
// 1e-2, the transform of its correlation map at about 1e-12.
CDIB PictureOfSize(Size s, int side)
{
    CDIB d = LatticePicture(side);
    std::uint32_t state = 12345;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            uint8_t& v = d.GetBits()[y * d.Stride() + x];
            state = state * 1664525u + 1013904223u;
            if (s == Size::Tiny)
                v = v > 120 ? 1 : 0;
            else if (s == Size::Ordinary)
                v = static_cast<uint8_t>(120 + (v - 110) / 40 + static_cast<int>(state >> 24) % 41 - 20);
        }
    return d;
}

// An imported picture of the case's size (an 8-bit BMP), through Import Image.
CImpView* Imported(Program& p, Size s, int side = 512)
{
    const std::filesystem::path path = p.run.dir.path() / "picture.bmp";
    PictureOfSize(s, side).Write(path);
    p.imageproc.SetChooser([path](QWidget*, const std::string&) { return path.string(); });
    if (!p.run.Frame().Dispatch(ID_IMPORT_IMAGE))
        return nullptr;
    return dynamic_cast<CImpView*>(p.run.Active());
}

// A 16-bit (or 8-bit) grey TIFF of the lattice whose largest sample is
// about 3 (Tiny), 255 (Ordinary) or 65535 (Huge), through Import Image.
CImpView* ImportedTiff(Program& p, Size s, int bits)
{
    const CDIB lattice = LatticePicture(kSide);
    const double top = s == Size::Tiny ? 3.0 : s == Size::Huge && bits == 16 ? 65535.0 : 255.0;
    std::vector<unsigned> values;
    for (int y = kSide - 1; y >= 0; --y)
        for (int x = 0; x < kSide; ++x)
            values.push_back(static_cast<unsigned>(std::lround(lattice.GetBits()[y * lattice.Stride() + x] * top / 255.0)));
    const std::vector<uint8_t> bytes = orvane_test::Tiff(kSide, kSide, bits, 1, values);
    const std::filesystem::path path = p.run.dir.path() / "picture.tif";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    p.imageproc.SetChooser([path](QWidget*, const std::string&) { return path.string(); });
    if (!p.run.Frame().Dispatch(ID_IMPORT_IMAGE))
        return nullptr;
    return dynamic_cast<CImpView*>(p.run.Active());
}

// The "Cross Correlation" dialog answered with the window itself as partner.
void PartnerIsItself()
{
    ImpPrompts().crossCorrelation = [](CDlgXCF& d) {
        const std::vector<std::string> entries = d.Entries();
        const auto self = std::find(entries.begin(), entries.end(), d.title);
        if (self == entries.end())
            return false;
        d.selection = static_cast<int>(self - entries.begin());
        return true;
    };
    ImpPrompts().saveLineProfile = [](QWidget*) { return false; };
}

// A Pair mask on the FT window `ft` and "Apply" in its Mask dialog.
FtView* MaskApplied(Program& p, FtView* ft)
{
    if (!ft || !Choose(p, ft, ID_PROCESS_MASK))
        return nullptr;
    CMDialog* md = ft->MaskDialog();
    md->Control(CMDialog::IDC_PAIR)->click();
    QTest::mouseClick(ft, Qt::LeftButton, Qt::NoModifier, QPoint(kSide / 2 + 16, kSide / 2));
    QTest::mouseClick(md->Button(CMDialog::IDC_APPLY), Qt::LeftButton);
    return ft->MaskChild();
}

FtView* AutoCorrelationOf(Program& p, QWidget* w)
{
    PartnerIsItself();
    return w && Choose(p, w, ID_PROCESS_A_CORRE) ? ActiveFt(p) : nullptr;
}

FtView* CrossCorrelationOf(Program& p, QWidget* w, int id = ID_PROCESS_X_CORRE)
{
    PartnerIsItself();
    return w && Choose(p, w, id) ? ActiveFt(p) : nullptr;
}

} // namespace

void AddImageProcPictureCases(std::vector<PictureCase>& cases)
{
    const PictureCase table[] = {
        // ---- Fourier-transform windows of real-space values ----
        {"FtOfRealSpaceValues", [](Program& p, Size s) { return Shown(p, FtOf(p, RealSpaceWindow(p, Factor(s)))); }},
        {"FtOfASpectrum",
         [](Program& p, Size s) { return Shown(p, FtOf(p, FtOf(p, RealSpaceWindow(p, Factor(s))))); }},
        {"ACorreOfRealSpaceValues",
         [](Program& p, Size s) { return Shown(p, AutoCorrelationOf(p, RealSpaceWindow(p, Factor(s)))); }},
        {"FtOfTheirAutoCorrelationMap",
         [](Program& p, Size s) { return Shown(p, FtOf(p, AutoCorrelationOf(p, RealSpaceWindow(p, Factor(s))))); }},
        {"FtOfTheMapsSpectrum",
         [](Program& p, Size s) {
             return Shown(p, FtOf(p, FtOf(p, AutoCorrelationOf(p, RealSpaceWindow(p, Factor(s))))));
         }},
        {"XCorreOfRealSpaceValues",
         [](Program& p, Size s) { return Shown(p, CrossCorrelationOf(p, RealSpaceWindow(p, Factor(s)))); }},
        {"FtOfTheirCrossCorrelationMap",
         [](Program& p, Size s) { return Shown(p, FtOf(p, CrossCorrelationOf(p, RealSpaceWindow(p, Factor(s))))); }},
        {"MaskApplyOnASpectrum",
         [](Program& p, Size s) { return Shown(p, MaskApplied(p, FtOf(p, RealSpaceWindow(p, Factor(s))))); }},
        {"FtOfAMaskApplyResult",
         [](Program& p, Size s) { return Shown(p, FtOf(p, MaskApplied(p, FtOf(p, RealSpaceWindow(p, Factor(s)))))); }},
        // ---- imported pictures and their commands ----
        {"ImportOf8BitBmp", [](Program& p, Size s) { return Shown(Imported(p, s)); }},
        {"ImportOf8BitTiff", [](Program& p, Size s) { return Shown(ImportedTiff(p, s, 8)); }},
        {"ImportOf16BitTiff", [](Program& p, Size s) { return Shown(ImportedTiff(p, s, 16)); }},
        {"FtOfAPicture", [](Program& p, Size s) { return Shown(p, FtOf(p, Imported(p, s))); }},
        {"ACorreOfAPicture", [](Program& p, Size s) { return Shown(p, AutoCorrelationOf(p, Imported(p, s))); }},
        {"FtOfAPicturesAutoCorrelationMap",
         [](Program& p, Size s) { return Shown(p, FtOf(p, AutoCorrelationOf(p, Imported(p, s)))); }},
        {"XCorreOfAPicture", [](Program& p, Size s) { return Shown(p, CrossCorrelationOf(p, Imported(p, s))); }},
        {"FtOfAPicturesCrossCorrelationMap",
         [](Program& p, Size s) { return Shown(p, FtOf(p, CrossCorrelationOf(p, Imported(p, s)))); }},
        {"XAngleCorreOfAPicture",
         [](Program& p, Size s) {
             return Shown(p, CrossCorrelationOf(p, Imported(p, s, kSide), ID_PROCESS_X_ANGLE_CORRE));
         }},
        {"FtOfAPicturesAngleCorrelationMap",
         [](Program& p, Size s) {
             return Shown(p, FtOf(p, CrossCorrelationOf(p, Imported(p, s, kSide), ID_PROCESS_X_ANGLE_CORRE)));
         }},
        {"RotateImage",
         [](Program& p, Size s) {
             CImpView* w = Imported(p, s);
             ImpPrompts().rotation = [](CDlg_Img_Rot& d) {
                 d.m_angle = 30;
                 return true;
             };
             return Shown(w && Choose(p, w, ID_PROCESS_ROTATE_IMAGE) ? dynamic_cast<CImpView*>(p.run.Active()) : nullptr);
         }},
        {"Sampling",
         [](Program& p, Size s) {
             CImpView* w = Imported(p, s);
             ImpPrompts().sampling = [](CDlgSmpl& d) {
                 d.show();
                 d.OnOkButton();
                 return d.result() == QDialog::Accepted;
             };
             return Shown(w && Choose(p, w, ID_PROCESS_SAMPLING) ? w->SampledWindow() : nullptr);
         }},
    };
    cases.insert(cases.end(), std::begin(table), std::end(table));
}

} // namespace picture_windows
