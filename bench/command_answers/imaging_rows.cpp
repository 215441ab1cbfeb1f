// The rows of the imaging layer: Cluster Image Calc and the commands on
// its TCC image.
#include "bench/command_answers/command_answers.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <cstdio>

#include "havrel/imaging/defocus_series.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/fhklvew.h"
#include "havrel/imaging/ui/dlgnimg.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/clstrprcs.h"
#include "havrel/multislice/ui/dlgndiff.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "havrel/viewer3d/ui/crystalpicture.h"
#include "havrel/viewer3d/ui/crystalviewdlg.h"
#include "havrel/viewer3d/ui/crystalviewer.h"
#include "havrel/viewer3d/ui/newclusterdialog.h"
#include "havrel/viewer3d/ui/newunitdlg.h"
#include "havrel/core/ui/save_file_dialog.h"

namespace command_answers {

namespace {

// The grid, slices and thickness of a result; with its image, the beams
// the image was formed from and the beam pairs its TCC summed, as the
// image's record says them.
std::string NoteOf(const DiffractionRecord& d, const ImageWindowState* img = nullptr)
{
    char buf[200];
    int n = std::snprintf(buf, sizeof buf, "%dx%d, T %.1f A, dz %.3f A", d.nx, d.ny, d.thickness, d.sliceThickness);
    if (img && n > 0 && n < static_cast<int>(sizeof buf)) {
        if (img->tccPairs > 0)
            std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ", %d beams, %lld pairs",
                          img->imagedBeams, img->tccPairs);
        else
            std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ", %d beams, no pairs (coherent)",
                          img->imagedBeams);
    }
    return buf;
}

// The note of an image window: its pattern and its image.
std::string NoteOf(CImgView* img)
{
    CDiffView* d = img ? img->DiffView() : nullptr;
    return d ? NoteOf(d->record, img->State()) : std::string();
}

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

// The program with the Si cluster loaded (in a box of `side` A); the image
// as TCC (mode 0) or |Wave|^2 (mode 1) at objective aperture 2.
struct ClusterProgram {
    explicit ClusterProgram(int imagingMode, double side = 128.0)
    {
        InstallSiCluster(p.app, side, 48.0, 40.0);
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
        const bool ok = p.Choose(ID_CALC_CLUSTER_IMAGE) && p.Windows<CImgView>().size() > before;
        if (ok)
            Note() = NoteOf(p.LastWindow<CImgView>());
        else if (CDiffView* last = p.LastWindow<CDiffView>())
            Note() = NoteOf(last->record);
        return ok;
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

// The same sphere in a box of 200 A on the same grid: finer reciprocal
// steps, so many more beams inside the aperture, and their pairs.
void BM_ClusterImageCalcBox200(benchmark::State& state)
{
    ClusterProgram c(0, 200.0);
    Measure(state, "Cluster Image Calc, TCC, ap. 2, 200 A", "Si sphere 40 A, box 200 A, 1024^2",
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
            Note() = NoteOf(img);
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
            Note() = NoteOf(img);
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
            const bool ok = c.p.Choose(ID_CALC_N_IMAGES) && c.p.Windows<CImgView>().size() >= before;
            CImgView* last = c.p.LastWindow<CImgView>();
            Note() = last && last->DiffView() == diff ? NoteOf(last) : NoteOf(diff->record);
            return ok;
        },
        [&] { return c.made; });
}


// ---- the crystal road ---------------------------------------------------------

constexpr const char* kCrystal = "Si [110], 1024^2, 200 kV, 200 A, TCC";

// The program on its default crystal (Si), [110] along the beam, the image
// as TCC at the profile's aperture.
struct CrystalProgram {
    explicit CrystalProgram(int grid = 1024)
    {
        CHavrelApp& app = p.app;
        ready = app.elementCount > 0 && app.clusterFlag == 0;
        app.zoneAxis[0] = 1;
        app.zoneAxis[1] = 1;
        app.zoneAxis[2] = 0;
        app.SetUpZoneAxisOrientation();
        app.defaultArraySize = 0;
        app.nx = app.ny = grid;
        app.tem.accVoltage = 200e3;
        app.CalcElectronWavelength();
        app.thickness = 200.0;
        app.imagingMode = 0;
        p.Frame().SetClusterModeOff();
    }
    // Crystal Image Calc from the menu: true when an image window came.
    bool Road()
    {
        const std::size_t before = p.Windows<CImgView>().size();
        return p.Choose(ID_CALC_CRYSTAL_IMAGE) && p.Windows<CImgView>().size() > before;
    }
    CImgView* RoadImage()
    {
        if (!road)
            road = Road() ? p.LastWindow<CImgView>() : nullptr;
        return road;
    }
    // `id` chosen from the menu with `active` the active window; true when
    // a new window of type W came.
    template <class W>
    bool ChooseOn(QWidget* active, int id)
    {
        if (!active)
            return false;
        p.app.ActivateView(dynamic_cast<CView*>(active));
        const std::size_t before = p.Windows<W>().size();
        return p.Choose(id) && p.Windows<W>().size() > before;
    }
    Program p;
    bool ready = false;
    QPointer<CImgView> road;
};

void BM_CrystalImageCalc(benchmark::State& state)
{
    const int grid = static_cast<int>(state.range(0));
    CrystalProgram c(grid);
    const std::string n = std::to_string(grid);
    Measure(
        state, grid == 1024 ? "Crystal Image Calc" : "Crystal Image Calc, " + n + "^2",
        "Si [110], " + n + "^2, 200 kV, 200 A, TCC",
        [&] {
            const bool ok = c.Road();
            if (ok)
                Note() = NoteOf(c.p.LastWindow<CImgView>());
            else if (CDiffView* last = c.p.LastWindow<CDiffView>())
                Note() = NoteOf(last->record);
            return ok;
        },
        [&] { return c.ready; });
}

void BM_CrystalWindows(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    CrystalProgram c;
    ReplaceNDiffDialogForTests([](CDlgNDiff& d) {
        d.m_begin = 100.0;
        d.m_end = 200.0;
        d.m_count = 3;
        d.m_deletePrevious = 0;
        return IDOK;
    });
    c.p.onExit.push_back([] { ReplaceNDiffDialogForTests({}); });
    static const char* const names[] = {"Diff(MSS)", "n-Diff(MSS), 100-200 A in 3", "Image, TCC"};
    Measure(
        state, names[which], kCrystal,
        [&] {
            CImgView* img = c.RoadImage();
            CDiffView* diff = img ? img->DiffView() : nullptr;
            CPrptView* cluster = diff ? diff->ClusterOwner() : nullptr;
            bool ok = false;
            switch (which) {
            case 0: ok = c.ChooseOn<CDiffView>(cluster, ID_CALC_DIFF_MSS); break;
            case 1: ok = c.ChooseOn<CDiffView>(cluster, ID_CALC_N_DIFF_MSS); break;
            default: ok = c.ChooseOn<CImgView>(diff, ID_CALC_IMAGE); break;
            }
            if (which == 2 && ok)
                Note() = NoteOf(c.p.LastWindow<CImgView>());
            else if (CDiffView* last = c.p.LastWindow<CDiffView>())
                Note() = NoteOf(last->record);
            return ok;
        },
        [&] { return c.ready && c.RoadImage(); });
}

// The crystal road's first steps on their own at 2048^2: Fhkl from the
// menu, Phase.Grtng on its map, Show CTF.
void BM_CrystalSteps(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    CrystalProgram c(2048);
    static const char* const names[] = {"Fhkl, 2048^2", "Phase.Grtng, 2048^2", "Show CTF"};
    Measure(
        state, names[which], "Si [110], 2048^2, 200 kV",
        [&] {
            CHavrelView& v = c.p.View();
            switch (which) {
            case 0: {
                const int before = v.fhklWindows.OpenCount();
                return c.p.Choose(ID_CALC_FHKL) && v.fhklWindows.OpenCount() > before;
            }
            case 1: {
                CFhklVew* map = dynamic_cast<CFhklVew*>(v.fhklWindows.At(0));
                return c.ChooseOn<CPrptView>(map, ID_CALC_PHASE_GRATING);
            }
            default: {
                const qsizetype before = QApplication::topLevelWidgets().size() + v.subWindowList().size();
                return c.p.Choose(ID_CALC_SHOW_CTF) &&
                       QApplication::topLevelWidgets().size() + v.subWindowList().size() >= before;
            }
            }
        },
        [&] {
            if (!c.ready)
                return false;
            if (which == 1 && c.p.View().fhklWindows.OpenCount() == 0)
                return c.p.Choose(ID_CALC_FHKL);
            return true;
        });
}

// ---- the New Cluster series -------------------------------------------------------

// The 3-D view of the Si crystal, its cut-out made (the New Cluster dialog
// open), the images as TCC at aperture 2 on a 1024^2 grid.
struct NewClusterProgram {
    NewClusterProgram()
    {
        CHavrelApp& app = p.app;
        if (app.elementCount == 0 || !p.Choose(ID_CALC_CRYSTAL_3D_VIEW))
            return;
        viewer = dynamic_cast<CCrystalViewer*>(p.View().GetCrystalView());
        if (!viewer || !viewer->Dialog())
            return;
        // The crystal shown 24 cells each way, a cut-out of 64 x 64 x 40 A.
        for (int id : {IDC_V3D_REPEAT_A, IDC_V3D_REPEAT_B, IDC_V3D_REPEAT_C})
            viewer->Dialog()->Field(id)->setText("24");
        viewer->Dialog()->OnOK();
        viewer->Dialog()->Button(IDC_V3D_CLUSTER_SAVE)->click();
        dialog = viewer->Dialog()->ClusterDialog();
        if (dialog) {
            dialog->Field(IDC_CLUSTER_X)->setText("64");
            dialog->Field(IDC_CLUSTER_Y)->setText("64");
            dialog->Field(IDC_CLUSTER_Z)->setText("40");
        }
        app.defaultArraySize = 0;
        app.nx = app.ny = 1024;
        app.tem.accVoltage = 300e3;
        app.CalcElectronWavelength();
        app.imagingMode = 0;
        app.tem.objAperture = 2.0;
        ReplaceClusterCalcDialogForTests([](CClstrPrcs& d) {
            d.m_sliceThickness = 1.92;
            return IDOK;
        });
        p.onExit.push_back([] { ReplaceClusterCalcDialogForTests({}); });
        if (!dialog)
            return;
        if (QAbstractButton* random = dialog->Control(IDC_CLUSTER_RANDOM); random && !random->isChecked())
            random->click();
        dialog->Field(IDC_CLUSTER_RANDOM_COUNT)->setText("2");
        ready = true;
    }
    Program p;
    CCrystalViewer* viewer = nullptr;
    CNewClusterDialog* dialog = nullptr;
    bool ready = false;
};

void BM_NewCluster(benchmark::State& state)
{
    const bool series = state.range(0) != 0;
    NewClusterProgram c;
    Measure(
        state, series ? "New Cluster Imaging Test, 2 orient." : "New Cluster TEM Imaging",
        "Si cut-out 64x64 A, 1024^2, 300 kV, TCC, ap. 2",
        [&] {
            QTest::mouseClick(c.dialog->Button(series ? IDC_CLUSTER_IMAGING_TEST : IDC_CLUSTER_TEM_IMAGING),
                              Qt::LeftButton);
            if (CImgView* img = c.p.LastWindow<CImgView>())
                Note() = NoteOf(img);
            else if (CDiffView* last = c.p.LastWindow<CDiffView>())
                Note() = NoteOf(last->record);
            return c.p.View().clusterWindows.OpenCount() > 0 && c.p.LastWindow<CImgView>() != nullptr;
        },
        [&] { return c.ready; });
}

// ---- the 3-D view ------------------------------------------------------------------

// The 3-D view of the Si crystal shown 50 cells each way (the most its
// fields take): "OK" with the repeats typed (the crystal built and drawn),
// then a turn by 10 degrees (typed, "OK"), then the New Cluster dialog's
// cut-out of 64 x 64 x 40 A ("Cluster: Save or Imaging").
void BM_CrystalView(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    Program p;
    CCrystalViewer* viewer = nullptr;
    if (p.app.elementCount > 0 && p.Choose(ID_CALC_CRYSTAL_3D_VIEW))
        viewer = dynamic_cast<CCrystalViewer*>(p.View().GetCrystalView());
    const auto repeats = [&](const char* n) {
        for (int id : {IDC_V3D_REPEAT_A, IDC_V3D_REPEAT_B, IDC_V3D_REPEAT_C})
            viewer->Dialog()->Field(id)->setText(n);
    };
    static const char* const names[] = {"3-D view, 50 cells each way, OK", "3-D view turned 10 degrees, OK",
                                        "3-D view cut-out (Cluster: Save or Imaging)"};
    int turn = 0;
    Measure(
        state, names[which], "Si, 50 x 50 x 50 cells",
        [&] {
            switch (which) {
            // (the picture is drawn when it paints: painted here, as the
            // event loop paints it next)
            case 0:
                repeats("50");
                viewer->Dialog()->OnOK();
                viewer->Dialog()->Picture()->repaint();
                return true;
            case 1:
                viewer->Dialog()->Field(IDC_V3D_AMP)->setText(QString::number(10 + (++turn % 2)));
                viewer->Dialog()->Field(IDC_V3D_DIR)->setText("20");
                viewer->Dialog()->OnOK();
                viewer->Dialog()->Picture()->repaint();
                return true;
            default:
                viewer->Dialog()->Button(IDC_V3D_CLUSTER_SAVE)->click();
                return viewer->Dialog()->ClusterDialog() != nullptr;
            }
        },
        [&] {
            if (!viewer || !viewer->Dialog())
                return false;
            if (which == 0) {
                repeats("2");
                viewer->Dialog()->OnOK();
            } else if (which >= 1) {
                repeats("50");
                viewer->Dialog()->OnOK();
            }
            return true;
        });
}

// ---- the supercell of the 3-D view ----------------------------------------------

// The 3-D view of the Si crystal tilted 10 degrees, "Super Cell: Save" with
// a block of 60 x 60 units of 5.43 A, 40 A deep, saved into a file.
void BM_SupercellSave(benchmark::State& state)
{
    Program p;
    CCrystalViewer* viewer = nullptr;
    CNewUnitDlg* unit = nullptr;
    const fs::path file = Scratch() / "supercell.txt";
    if (p.app.elementCount > 0 && p.Choose(ID_CALC_CRYSTAL_3D_VIEW))
        viewer = dynamic_cast<CCrystalViewer*>(p.View().GetCrystalView());
    if (viewer && viewer->Dialog()) {
        viewer->Dialog()->Field(IDC_V3D_AMP)->setText("10");
        viewer->Dialog()->Field(IDC_V3D_DIR)->setText("20");
        viewer->Dialog()->OnOK();
        viewer->Dialog()->Button(IDC_V3D_SUPERCELL_SAVE)->click();
        unit = viewer->Dialog()->UnitDialog();
    }
    SetSaveDialogTyping([file](QWidget*, const std::string&, const std::string&, const std::string&) {
        return file.string();
    });
    p.onExit.push_back([] { SetSaveDialogTyping({}); });
    Measure(
        state, "Super Cell Save, 60x60 units, 40 A", "Si tilted 10 degrees",
        [&] {
            QPointer<CNewUnitDlg> alive(unit);
            for (auto [id, text] : {std::pair{IDC_UNIT_X, "5.43"}, std::pair{IDC_UNIT_Y, "5.43"},
                                    std::pair{IDC_UNIT_NX, "60"}, std::pair{IDC_UNIT_NY, "60"},
                                    std::pair{IDC_UNIT_Z, "40"}})
                unit->Field(id)->setText(text);
            QTest::mouseClick(unit->Button(IDC_UNIT_SAVE), Qt::LeftButton);
            std::error_code ec;
            const auto size = fs::file_size(file, ec);
            Note() = "file of " + std::to_string(ec ? 0 : size / 1000) + " kB";
            return !ec && size > 0;
        },
        [&] {
            std::error_code ec;
            fs::remove(file, ec);
            if (viewer && !viewer->Dialog()->UnitDialog())
                viewer->Dialog()->Button(IDC_V3D_SUPERCELL_SAVE)->click();
            unit = viewer ? viewer->Dialog()->UnitDialog() : nullptr;
            return unit != nullptr;
        });
}

} // namespace

void RegisterImagingRows()
{
    Add("ClusterImageCalc", BM_ClusterImageCalc)->Arg(1)->Arg(0);
    Add("ClusterImageCalcBox200", BM_ClusterImageCalcBox200);
    Add("ImageControlApply", BM_ImageControlApply);
    Add("ImageControlThickness", BM_ImageControlThickness);
    Add("NImagesTcc", BM_NImagesTcc);
    // The crystal road at the default grid and the largest the calculation
    // dialog accepts.
    Add("CrystalImageCalc", BM_CrystalImageCalc)->Arg(1024)->Arg(2048);
    Add("CrystalWindows", BM_CrystalWindows)->DenseRange(0, 2);
    Add("CrystalSteps", BM_CrystalSteps)->DenseRange(0, 2);
    Add("NewCluster", BM_NewCluster)->Arg(0)->Arg(1);
    Add("SupercellSave", BM_SupercellSave);
    Add("CrystalView", BM_CrystalView)->DenseRange(0, 2);
}

} // namespace command_answers
