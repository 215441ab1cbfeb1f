#pragma once
// CSTEMdlg: the modeless "STEM" panel of the electron-beam simulator. It
// holds every setting of a CBD or STEM run on a cluster (entrance beam
// position, scan area and points, slice thickness, detector radii and
// off-axis shift, specimen tilt, reciprocal aperture, frozen-phonon count,
// recording options), checks a run before it starts (GPU memory, detector
// limit, slice thickness), starts the abort watcher of the STEM runs and
// hands the run to its runner (the beam parameter panel's entry points).
//
// The simulator owns the panel for its whole life; "Quit" only takes its
// window down (OnDestroy keeps the detector radii and the scan area), and
// Open_Window brings it up again with them.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "havrel/core/file_set.h"

#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/core/ui/themeddialog.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/probe/stem_dialog_fields.h"
#include "havrel/probe/stem_panel_link.h"
#include "havrel/probe/stem_launch.h"
#include "havrel/probe/stem_page_output.h"

class CAbortWatch;
class CDIB;
class QPainter;
struct BeamClusterRecord;
struct BeamRunRecord;
class CBeamDiaView;
class CHavrelApp;
class CHavrelView;
class StemRunner;

class CSTEMdlg : public ThemedDialog, public StemDialogFields, public StemPanelLink {
public:
    // Control ids.
    enum : int {
        IDC_REDRAW = 1,
        IDC_QUIT = 2,
        IDC_PIXELS_X = 1370,
        IDC_PIXELS_Y = 1371,
        IDC_CBD = 1372,
        IDC_SCAN_START_X = 1373,
        IDC_SCAN_START_Y = 1374,
        IDC_DZ = 1375,
        IDC_REUSE_PRPT = 1376,
        IDC_BRIGHT = 1378,
        IDC_WINDOW = 1380,
        IDC_STEM = 1382,
        IDC_INNER = 1383,
        IDC_OUTER = 1384,
        IDC_PAGE_CBD = 1388,
        IDC_PAGE_ELASTIC = 1389,
        IDC_SCAN_AREA_X = 1390,
        IDC_PAGE_RPT = 1438,
        IDC_PAGE_IPT = 1439,
        IDC_PAGE_TDS = 1440,
        IDC_SCAN_AREA_Y = 1395,
        IDC_PAGE_STEM = 1445,
        IDC_PICTURE = 1377,
        IDC_DELETE = 1381,
        IDC_SAVE_BMP = 1446,
        IDC_SAVE_TIFF = 1622,
        IDC_SAVE_RAW = 1667,
        IDC_CBD_SLICE_PREV = 1497,
        IDC_CBD_SLICE_NEXT = 1498,
        IDC_CBD_THICK = 1499,
        IDC_STEM_SLICE_PREV = 1500,
        IDC_STEM_SLICE_NEXT = 1502,
        IDC_STEM_THICK = 1503,
        // Statics of the shown result.
        IDC_ST_DF = 1391,
        IDC_ST_MAX = 1409,
        IDC_ST_DZ = 1413,
        IDC_ST_INNER = 1414,
        IDC_ST_OUTER = 1415,
        IDC_ST_CS = 1416,
        IDC_ST_AP = 1417,
        IDC_ST_KV = 1418,
        IDC_ST_CC = 1432,
        IDC_ST_DE = 1433,
        IDC_ST_MEAN = 1444,
        IDC_ST_STX = 1450,
        IDC_ST_STY = 1451,
        IDC_ST_TAMP = 1452,
        IDC_ST_TAZM = 1453,
        IDC_ST_THICK = 1455,
        IDC_ST_TITLE = 1456,
        IDC_ST_A3 = 1479,
        IDC_ST_COMA = 1480,
        IDC_ST_C5 = 1481,
        IDC_ST_A6 = 1482,
        IDC_ST_A2 = 1483,
        IDC_ST_A4 = 1484,
        IDC_ST_A5 = 1485,
        IDC_ST_STAR = 1486,
        IDC_ST_3LOBE = 1494,
        IDC_ST_COMA4 = 1495,
        IDC_ST_MIN = 1509,
        IDC_ST_SPREAD = 1511,
        IDC_ST_PP_PAI = 1512,
        IDC_ST_PP_MRAD = 1513,
        IDC_ST_DTCTR_DX = 1519,
        IDC_ST_DTCTR_DY = 1520,
        IDC_ST_GIMG = 1568,
        IDC_ST_RAP = 1569,
        IDC_ST_UNIT1 = 1645,
        IDC_ST_UNIT2 = 1646,
        IDC_ST_UNIT3 = 1647,
        IDC_ST_FP_LABEL = 1668,
        IDC_ST_FP_COUNT = 1669,
        // What a stopped run's result holds (empty for a whole run).
        IDC_ST_STOPPED = 1690,
        IDC_MAG = 1225,
        IDC_CBD_CC = 1429,
        IDC_STEM_CC = 1431,
        IDC_WRITE_FORM_FACTOR = 1443,
        IDC_TILT_AZM = 1447,
        IDC_TILT_AMP = 1448,
        IDC_DISP_SQRT = 1454,
        IDC_SHOW_SCAN_AREA = 1501,
        IDC_IMAX_LOCK = 1506,
        IDC_OFF_AXIS_X = 1517,
        IDC_OFF_AXIS_Y = 1518,
        IDC_POOL_INTENSITY = 1521,
        IDC_RECIP_AP_1 = 1523,
        IDC_RECIP_AP_HALF = 1524,
        IDC_RECIP_AP_2_3 = 1525,
        IDC_IMAGE_EVERY_SLICE = 1535,
        IDC_RECORD_CBD = 1536,
        IDC_MAX_DETECT = 1547,
        IDC_SHOW_DETECTOR = 1551,
        IDC_CONVOLUTE_GAUSS = 1567,
        IDC_ITERATION = 1587,
        IDC_STEM_FROZEN_PHONON = 1621,
        IDC_CBD_FROZEN_PHONON = 1665,
        IDC_PAGE_SPIN = 1725,
    };
    // The six run buttons.
    static const int kRunButtons[6];
    // The twelve numeric edits the wheel acts on, in the order of their
    // focus codes 1..12.
    static const int kWheelFields[12];

    CSTEMdlg(CBeamDiaView* beamView, QWidget* parent);
    ~CSTEMdlg() override;

    void DoDataExchange(CDataExchange& dx) override;

    // Whether the panel's window is up.
    bool HasWindow() const override { return m_hasWindow; }
    // Opening from the simulator: the scan area from the main view's stored
    // one (centred) when both values are non-zero, Default_Scan_Points, the
    // detector radii kept in the application; the detector limit checked
    // and the members shown. The caller places the window and shows it.
    void Open_Window();

    // Entry points used by other windows.
    void Enable_Run_Buttons(int enable) override;
    void Default_Scan_Points();
    void Check_Detector_Limit() override;
    void Show_Scan_Area() override;
    // The 3-D crystal view shows only the atoms down to slice `slice` (0 the
    // first) of the shown result, when the result holds the depth-order
    // lists, the main view its per-slice counts, the result was computed
    // from the current structure file and the view has a window.
    void Mark_Slice_Atoms(int slice);
    void Get_Scan_Origin(float& x, float& y) const;
    int Is_Slice_Intensity_Recording_On() const;
    int Is_Slice_CBD_Recording_On() const;

    // What the beam parameter panel asks of it.
    void ClearReusePotentials() override { m_reusePrpt = 0; }
    void ShowFields() override { UpdateData(false); }
    void CollectFields() override { UpdateData(true); }
    int Page() const override { return m_pageKind; }
    int DisplayFlag() const override { return m_displayFlag; }
    void Refresh() override { OnOK(); }
    void SetScanAreaShown(int on) override { m_showScanArea = on; }
    void MoveTo(int x, int y) override { MoveFrameTo(this, QPoint(x, y)); }

    // The run buttons (also the New Cluster dialog's).
    int Run_CBD() { return Launch(StemRunKind::Cbd); }
    int Run_STEM() { return Launch(StemRunKind::Stem); }
    void OnCbd() { Run_CBD(); }
    void OnCbdCc() { Launch(StemRunKind::CbdCc); }
    void OnCbdFrozenPhonon() { Launch(StemRunKind::CbdFrozenPhonon); }
    void OnStem() { Run_STEM(); }
    void OnStemCc() { Launch(StemRunKind::StemCc); }
    void OnStemFrozenPhonon() { Launch(StemRunKind::StemFrozenPhonon); }

    // ---- Result pages ----
    // The page radios: the kind, its bitmap of the current run, Redraw.
    void OnPageCbd() { Set_Page_Kind(0); }
    void OnPageElastic() { Set_Page_Kind(1); }
    void OnPageRealPotential() { Set_Page_Kind(2); }
    void OnPageImaginaryPotential() { Set_Page_Kind(3); }
    void OnPageTds() { Set_Page_Kind(4); }
    void OnPageStemSum() { Set_Page_Kind(5); }
    // The slice arrows: the shown record (slice) within 0 .. count - 1; Redraw.
    void OnCbdSlicePrev() { Step_Cbd_Slice(-1); }
    void OnCbdSliceNext() { Step_Cbd_Slice(+1); }
    void OnStemSlicePrev() { Step_Stem_Slice(-1); }
    void OnStemSliceNext() { Step_Stem_Slice(+1); }
    // The page spin: a positive delta the previous run, a negative one the
    // next, 0 nothing.
    void OnDeltaposWindowSpin(int delta);
    // "Delete": the shown run goes; the previous one is shown, or none.
    void OnDelete();
    // "Imax Lock": the shown kind's maximum is kept (or every lock cleared).
    void OnImaxLock();
    // A run has finished: its slot is shown, the page of its kind.
    void Show_New_Result();
    void Show_Cbd_Slice_Arrows() { SetArrows(true, true); }
    void Hide_Cbd_Slice_Arrows() { SetArrows(true, false); }
    void Show_Stem_Slice_Arrows() { SetArrows(false, true); }
    void Hide_Stem_Slice_Arrows() { SetArrows(false, false); }
    bool Cbd_Slice_Arrows_Shown() const { return m_cbdArrows; }
    bool Stem_Slice_Arrows_Shown() const { return m_stemArrows; }
    // The shown page (the simulator's page bitmap), null when none.
    const CDIB* PageDib() const;
    // The side of the square the page is drawn in, and of the picture
    // control with its margin. The detector circles are figured for a page
    // shown 512 pixels wide and drawn at this side's scale, so that the
    // panel leaves room beside it for the simulator's other windows.
    static constexpr int kPageSide = 384;
    static constexpr int kPictureSide = kPageSide + 16;
    // Paints the picture control (W x H): the page stretched to kPageSide
    // square centred, the detector circles over a CBD page.
    void Paint_Page(QPainter& dc, int W, int H) const;
    // The text of a static (tests and the report).
    std::string StaticString(int id) const;

    // ---- Saving the page ----
    void OnSaveRaw();
    void OnSaveBmp();
    void OnClickedButtonSaveAs16Tif();
    void Save_Raw_Series();
    void Save_BMP_Series();
    void Save_TIFF_Series();
    // The report of the shown page beside a saved image.
    bool Write_Report(const std::string& path);

    // Handlers.
    void OnOK();
    void OnCancel();
    void OnWriteFormFactor();
    void OnShowScanArea();
    void OnMouseWheel(int delta);
    void OnFieldFocus(int code);
    void OnFieldKillFocus(int code);
    // The window goes down: the detector radii into the application, the
    // scan area into the main view and the crystal file when it changed.
    void OnDestroy();

    // The run entry points (null: the refusing runner).
    void SetRunner(StemRunner* runner) { m_runner = runner; }
    StemRunner& Runner() const;
    // The abort watcher of the STEM runs (the runs poll it).
    CAbortWatch* AbortWatch() const { return m_watch.get(); }
    // Where the free memory of the launch's check comes from (tests); an
    // empty function restores the device's own figure.
    void SetFreeMemorySource(std::function<std::optional<uint64_t>()> source) { m_freeMemory = std::move(source); }
    // Draws the scan rectangle in the 3-D viewer (installed by the viewer).
    std::function<void(double x, double y, double w, double h)> m_scanAreaMarker;

    CBeamDiaView* m_beamView;
    CHavrelView* m_mainView;
    int m_displayFlag = 1;
    std::string m_maxDetectText;

protected:
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }
    void closeEvent(QCloseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class LaunchHost;
    void Set_Page_Kind(int kind);
    void Step_Cbd_Slice(int step);
    void Step_Stem_Slice(int step);
    void SetArrows(bool cbd, bool show);
    void SetStatic(int id, const std::string& text);
    void Show_Statistics();
    void Show_Conditions();
    void Show_Detector_And_Tilt();
    void Show_Aberrations();
    void Enable_Page_Kinds(bool cbdResult, bool stemResult, bool potentials);
    bool Render_Stem_Page();
    float SourceFwhm() const;
    // The current slot and its result (null when none).
    BeamClusterRecord* CurrentWindow() const;
    BeamRunRecord* CurrentResult() const;
    void SetPage(const CDIB* dib);
    // The raster of the shown page; false when the page has nothing behind
    // it (the raster is then zero).
    bool PageFloatRaster(std::vector<float>& out, int& W, int& H);
    bool Page16Raster(std::vector<uint16_t>& out, int& W, int& H);
    // Either raster (the other pointer null).
    bool PageRaster(std::vector<float>* floats, std::vector<uint16_t>* words, int& W, int& H);
    std::string ChooseSaveFile(int which, const FilesWritten& written);
    // Saving one page (which: 0 raw, 1 BMP, 2 16-bit TIFF) and the series of
    // its slices with Shift held.
    void Save_Page(int which);
    void Save_Series(int which);
    // The memory rule for the shown page (or the page of `kind`) saved or
    // drawn anew (true without a result); a refusal has been told.
    bool PageMemoryFits(PageUse use, int kind = -1);
    // Writes the shown page as `which` to `path` (the BMP from `dib`)
    // together with its report (neither replaced unless both are written);
    // a failure is told, and `stop` says whether a series stops there (a
    // file that cannot be opened, a raw file not written whole). True when
    // written.
    bool Write_Page_Files(int which, const std::string& path, const CDIB& dib, bool& stop);
    // The report of the shown page as a member of a set; empty without a page.
    std::optional<FileSetMember> Report_File(const std::string& path);

    bool m_cbdArrows = false, m_stemArrows = false;
    QWidget* m_picture = nullptr;
    int Launch(StemRunKind kind);
    CHavrelApp* App() const;
    int GridN() const;
    float Wavelength() const;
    void Store_Scan_Area(double x, double y);

    bool m_hasWindow = false;
    StemRunner* m_runner = nullptr;
    std::unique_ptr<CAbortWatch> m_watch;
    std::function<std::optional<uint64_t>()> m_freeMemory;
};

// The beam parameter panel's wheel changed a value: the panel's "Redraw".
void RefreshStemDialog(CSTEMdlg* dlg);

// The file chooser of "Write form factor (txt)": the path to write, empty on
// Cancel. Tests install their own; an empty function restores the dialog.
using StemTextChooser = std::function<std::string(QWidget* parent)>;
void SetStemTextChooser(StemTextChooser chooser);

// The file chooser of the "Save as" buttons: the path to write, empty on
// Cancel; `folder` is where it starts, `which` 0 raw ("Raw"), 1 BMP, 2 TIF.
using StemSaveChooser = std::function<std::string(QWidget* parent, const std::string& folder, int which)>;
void SetStemSaveChooser(StemSaveChooser chooser);
