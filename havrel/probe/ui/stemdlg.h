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
#include <string>

#include "havrel/core/ui/themeddialog.h"
#include "havrel/probe/stem_dialog_fields.h"
#include "havrel/probe/stem_panel_link.h"
#include "havrel/probe/stem_launch.h"

class CAbortWatch;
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
        IDC_PAGE_RPT = 1392,
        IDC_PAGE_IPT = 1393,
        IDC_PAGE_TDS = 1394,
        IDC_SCAN_AREA_Y = 1395,
        IDC_PAGE_STEM = 1396,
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
    // detector radii kept in the application; the window is shown, the
    // detector limit checked and the members shown.
    void Open_Window();

    // Entry points used by other windows.
    void Enable_Run_Buttons(int enable) override;
    void Default_Scan_Points();
    void Check_Detector_Limit() override;
    void Show_Scan_Area() override;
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
    void MoveTo(int x, int y) override { move(x, y); }

    // The run buttons (also the New Cluster dialog's).
    int Run_CBD() { return Launch(StemRunKind::Cbd); }
    int Run_STEM() { return Launch(StemRunKind::Stem); }
    void OnCbd() { Run_CBD(); }
    void OnCbdCc() { Launch(StemRunKind::CbdCc); }
    void OnCbdFrozenPhonon() { Launch(StemRunKind::CbdFrozenPhonon); }
    void OnStem() { Run_STEM(); }
    void OnStemCc() { Launch(StemRunKind::StemCc); }
    void OnStemFrozenPhonon() { Launch(StemRunKind::StemFrozenPhonon); }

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
