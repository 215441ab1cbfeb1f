// The rows of the imaging layer: Cluster Image Calc and the commands on
// its TCC image.
#include "bench/command_answers/command_answers.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cmath>

#include "havrel/imaging/defocus_series.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/dlgnimg.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/clstrprcs.h"
#include "havrel/multislice/ui/dlgndiff.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"

namespace command_answers {

namespace {

// ---- the Si cluster in a 128 A box ---------------------------------------------

// A Si sphere (diamond, [001] along the beam) of `diameter` in a box of
// side x side x depth, as the application's cluster model.
void InstallSiCluster(CHavrelApp& app, double side, double depth, double diameter)
{
    constexpr double a = 5.431;
    std::vector<Atmcoordi> sites;
    const double fcc[4][3] = {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
    const int n = static_cast<int>(std::ceil(diameter / a)) + 1;
    const double r = diameter / 2;
    for (int i = -n; i <= n; ++i)
        for (int j = -n; j <= n; ++j)
            for (int k = -n; k <= n; ++k)
                for (const auto& f : fcc)
                    for (double q : {0.0, 0.25}) {
                        const double x = a * (i + f[0] + q), y = a * (j + f[1] + q), z = a * (k + f[2] + q);
                        if (x * x + y * y + z * z > r * r)
                            continue;
                        sites.push_back({static_cast<float>(0.5 + x / side), static_cast<float>(0.5 + y / side),
                                         static_cast<float>(0.5 + z / depth)});
                    }
    app.FreeAtomSites();
    app.FreeElements();
    app.NewElm(1);
    app.elementCount = 1;
    Element& e = app.elements[0];
    SetElementName(e, "Si");
    e.occupancy = 1.0f;
    e.debyeB = 0.45f;
    app.NewAtmCd(1, static_cast<int>(sites.size()));
    e.siteCount = static_cast<int32_t>(sites.size());
    std::copy(sites.begin(), sites.end(), e.sites);
    app.a = app.b = side;
    app.c = depth;
    app.alpha = app.beta = app.gamma = 3.1415926535 / 2.0;
    app.zoneAxis[0] = 0;
    app.zoneAxis[1] = 0;
    app.zoneAxis[2] = 1;
    app.clusterFlag = 1;
    app.SetUpZoneAxisOrientation();
    app.defaultArraySize = 0;
    app.nx = app.ny = 1024;
    app.tem.accVoltage = 300e3;
    app.CalcElectronWavelength();
    app.currentFile = "Si_sphere";
}

constexpr const char* kSiCluster = "Si sphere 40 A, box 128 A, 1024^2";

// The program with the Si cluster loaded; the image as TCC (mode 0) or
// |Wave|^2 (mode 1) at objective aperture 2.
struct ClusterProgram {
    explicit ClusterProgram(int imagingMode)
    {
        InstallSiCluster(p.app, 128.0, 48.0, 40.0);
        // As when a cluster file is opened: the menus of the cluster runs.
        p.Frame().SetClusterModeOn();
        p.app.imagingMode = imagingMode;
        p.app.tem.objAperture = 2.0;
        ReplaceClusterCalcDialogForTests([](CClstrPrcs& d) {
            d.m_sliceThickness = 1.92;
            return IDOK;
        });
        p.onExit.push_back([] { ReplaceClusterCalcDialogForTests({}); });
    }
    // Cluster Image Calc from the menu; true when an image window came.
    bool Calc()
    {
        const std::size_t before = p.Windows<CImgView>().size();
        return p.Choose(ID_CALC_CLUSTER_IMAGE) && p.Windows<CImgView>().size() > before;
    }
    Program p;
};

void BM_ClusterImageCalc(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    ClusterProgram c(mode);
    Measure(state, mode == 0 ? "Cluster Image Calc, TCC, aperture 2" : "Cluster Image Calc, |Wave|^2", kSiCluster,
            [&] { return c.Calc(); });
}

// The TCC image of the Si cluster made once; the commands on it.
struct TccImageProgram : ClusterProgram {
    TccImageProgram() : ClusterProgram(0) { made = Calc(); }
    CImgView* Image() { return p.LastWindow<CImgView>(); }
    bool made = false;
};

// Image Control of the TCC image: a new defocus typed, Enter.
void BM_ImageControlApply(benchmark::State& state)
{
    TccImageProgram c;
    int step = 0;
    Measure(
        state, "Image Control apply (df), TCC", kSiCluster,
        [&] {
            CImgView* img = c.Image();
            CDialogCnt* panel = img ? img->Panel() : nullptr;
            QLineEdit* df = panel ? panel->Field(EditIdOfField(kFieldDf)) : nullptr;
            if (!df)
                return false;
            df->setText(QString::number(-300 - 50 * (++step % 4)));
            QTest::keyClick(df, Qt::Key_Return);
            return img->State() && img->State()->maxIntensity > 0.0;
        },
        [&] { return c.made; });
}

// Image Control's thickness step (">") on the TCC image.
void BM_ImageControlThickness(benchmark::State& state)
{
    TccImageProgram c;
    bool up = false;
    Measure(
        state, "Image Control thickness step, TCC", kSiCluster,
        [&] {
            CImgView* img = c.Image();
            CDialogCnt* panel = img ? img->Panel() : nullptr;
            QPushButton* step = nullptr;
            if (panel)
                for (QPushButton* b : panel->findChildren<QPushButton*>())
                    if (b->text() == (up ? ">" : "<"))
                        step = b;
            up = !up;
            if (!step)
                return false;
            QTest::mouseClick(step, Qt::LeftButton);
            return img->State() && img->State()->maxIntensity > 0.0;
        },
        [&] { return c.made; });
}

// n-Images of the TCC image's pattern: two images (df -200 and -100 A), the
// previous ones kept.
void BM_NImagesTcc(benchmark::State& state)
{
    TccImageProgram c;
    ReplaceNImgDialogForTests([](CDlgNImg& d) {
        d.m_begin = -200.0;
        d.m_end = -100.0;
        d.m_inc = 100.0;
        d.m_imageSize = 512;
        d.m_deletePrevious = 1;
        d.m_saveMode = kSeriesSaveNone;
        return IDOK;
    });
    c.p.onExit.push_back([] { ReplaceNImgDialogForTests({}); });
    Measure(
        state, "n-Images, TCC, aperture 2", kSiCluster + std::string(", 2 images"),
        [&] {
            CImgView* img = c.Image();
            CDiffView* diff = img ? img->DiffView() : nullptr;
            if (!diff)
                return false;
            c.p.app.ActivateView(diff);
            const std::size_t before = c.p.Windows<CImgView>().size();
            return c.p.Choose(ID_CALC_N_IMAGES) && c.p.Windows<CImgView>().size() >= before;
        },
        [&] { return c.made; });
}

} // namespace

void RegisterImagingRows()
{
    Add("ClusterImageCalc", BM_ClusterImageCalc)->Arg(1)->Arg(0);
    Add("ImageControlApply", BM_ImageControlApply);
    Add("ImageControlThickness", BM_ImageControlThickness);
    Add("NImagesTcc", BM_NImagesTcc);
}

} // namespace command_answers
