// The picture windows of the crystal road: the structure-factor map, the
// cluster window of its phase grating, the diffraction pattern, the image
// and the image's Fourier transform.

#include <QAbstractButton>

#include "havrel/imaging/ui/dialogdff.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/fhklvew.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "tests/app/picture_windows.h"

namespace picture_windows {

namespace {

// Crystal Image Calc of the built-in silicon: its map, cluster window,
// diffraction window and image; the diffraction window.
CDiffView* CrystalRoad(Program& p)
{
    if (!p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE))
        return nullptr;
    return p.LastWindow<CDiffView>();
}

// The diffraction window's result scaled to the case's size: its wave times
// sqrt(factor), its intensities times factor.
void ScaleDiffraction(CDiffView* d, Size s)
{
    DiffractionRecord& r = d->record;
    Scale(r.waveRe, std::sqrt(Factor(s)));
    Scale(r.waveIm, std::sqrt(Factor(s)));
    Scale(r.intensity, Factor(s));
    r.patternMax *= Factor(s);
}

// The image the road's diffraction window forms from its result scaled to
// the case's size; none where the road or the image was not made.
CImgView* ImageOfTheRoad(Program& p, Size s)
{
    CDiffView* d = CrystalRoad(p);
    if (!d)
        return nullptr;
    ScaleDiffraction(d, s);
    return Choose(p, d, ID_CALC_IMAGE) ? dynamic_cast<CImgView*>(p.run.Active()) : nullptr;
}

// The structure-factor map of the model with its F(hkl) scaled to the
// case's size (|F|^2 times factor), drawn anew by its "Diff Condition"
// panel.
CFhklVew* ScaledMap(Program& p, Size s)
{
    if (!p.run.Frame().Dispatch(ID_CALC_FHKL))
        return nullptr;
    CFhklVew* map = p.LastWindow<CFhklVew>();
    if (!map)
        return nullptr;
    StructureFactorMap m = map->Record();
    Scale(m.reF, std::sqrt(Factor(s)));
    Scale(m.imF, std::sqrt(Factor(s)));
    Scale(m.intensity, Factor(s));
    m.maxIntensity *= Factor(s);
    map->SetStructureFactors(std::move(m));
    if (!Choose(p, map, ID_CONDITION_DIFF_INDEX))
        return nullptr;
    dialog_fields::ReturnIn(map->DiffDlg(), CDialogDff::IDC_DIFF_MAG);
    return map;
}

} // namespace

void AddImagingPictureCases(std::vector<PictureCase>& cases)
{
    const PictureCase table[] = {
        {"StructureFactorMap",
         [](Program& p, Size s) {
             CFhklVew* map = ScaledMap(p, s);
             return Shown(map, [map] { return &map->Dib(); });
         }},
        {"PhaseGratingOfAMap",
         [](Program& p, Size s) {
             CFhklVew* map = ScaledMap(p, s);
             CPrptView* cluster =
                 map && Choose(p, map, ID_CALC_PHASE_GRATING) ? dynamic_cast<CPrptView*>(p.run.Active()) : nullptr;
             return Shown(cluster, [cluster] { return &cluster->Picture(); });
         }},
        {"DiffractionPattern",
         [](Program& p, Size s) {
             CDiffView* d = CrystalRoad(p);
             if (!d || !Choose(p, d, ID_CONDITION_DIFF_INDEX))
                 return Opened{};
             ScaleDiffraction(d, s);
             // The spots alone: the aperture's circle off (its click draws
             // the pattern anew).
             CDialogDff& panel = d->DiffDlg();
             if (panel.Control(CDialogDff::IDC_SHOW_APERTURE)->isChecked())
                 panel.Control(CDialogDff::IDC_SHOW_APERTURE)->click();
             else
                 dialog_fields::ReturnIn(panel, CDialogDff::IDC_DIFF_MAG);
             return Shown(d, [d] { return &d->Picture(); });
         }},
        {"ImageOfAPattern",
         [](Program& p, Size s) {
             CImgView* img = ImageOfTheRoad(p, s);
             return Shown(img, [img] { return &img->Picture(); });
         }},
        {"ImageOfAPatternShownLogarithmically",
         [](Program& p, Size s) {
             p.app.displayType = 1;
             CImgView* img = ImageOfTheRoad(p, s);
             return Shown(img, [img] { return &img->Picture(); });
         }},
        {"FtOfASimulatedImage",
         [](Program& p, Size s) {
             CImgView* img = ImageOfTheRoad(p, s);
             return Shown(p, FtOf(p, img));
         }},
    };
    cases.insert(cases.end(), std::begin(table), std::end(table));
}

} // namespace picture_windows
