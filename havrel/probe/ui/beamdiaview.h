#pragma once
// CBeamDiaView: the "Electron Beam simulator" window. It forms the focused
// probe from the illumination optics, measures it and shows one of three
// planes (the illumination aperture, the probe in the object plane, a CBED
// slice) at zoom x1..x8 with the probe's measures and a scale bar. It owns
// the probe parameter block, the Ronchigram window, the 20 run slots of the
// STEM and CBED runs and their per-slice host tables, and saves its planes
// as 8-bit BMP and slice series as BMP or raw floats.
//
// The beam parameter panel ("Beam radius calc", m_beamDlg) is made with the
// window and holds the display choices and the texts of the optics; the
// STEM panel (CSTEMdlg, m_stemDlg, linked to the beam panel through
// m_stemLink) is made with it too.
#include <QPointer>
#include <QSize>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/core/ui/result_windows.h"
#include "havrel/probe/beam_arrays.h"
#include "havrel/probe/beam_cluster_record.h"
#include "havrel/probe/beam_cluster_slots.h"
#include "havrel/probe/beam_panel_texts.h"
#include "havrel/probe/cbed_runs.h"
#include "havrel/probe/illumination.h"
#include "havrel/probe/probe_formation.h"
#include "havrel/probe/probe_parameters.h"
#include "havrel/probe/ronchigram_host.h"
#include "havrel/probe/slice_host_tables.h"
#include "havrel/probe/stem_panel_link.h"
#include "havrel/probe/stem_runner.h"
#include "havrel/probe/stem_runs.h"
#include "havrel/probe/ui/dialogbeamdia.h"

class CDiffView;
class CRonchiView;
class CSTEMdlg;
class QPainter;

class CBeamDiaView : public BeamSimulatorWindow, public RonchigramHost {
public:
    explicit CBeamDiaView(CHavrelView* mainView);
    ~CBeamDiaView() override;

    // BeamSimulatorWindow.
    int DisplaySize() const override { return m_params.m_dispSize; }
    void SetUp() override;
    void ShowAgain() override;
    void SetParameterPanelTexts(const std::string& accKv, const std::string& csMm, const std::string& ccMm,
                                const std::string& energySpreadEv) override;
    void SelectArray256() override;
    QWidget* StemPanel() const override;
    QWidget* BeamRadiusPanel() const override { return m_beamDlgShown ? m_beamDlg.data() : nullptr; }
    QWidget* RonchiWindow() const override;
    void ShowScanAreaInViewer() override;
    void OnCrystalEdited() override;
    void OnStructureOpened(double unitX, double unitY) override;
    void CheckStemDetectorLimit() override;
    void EnableStemRunButtons(int on) override;
    void RunStemPanelButton(int which) override;

    // RonchigramHost.
    ProbeParameters& Parameters() override { return m_params; }
    int ApShowInRonchi() const override { return m_beamDlg ? m_beamDlg->m_apInRonchi : 1; }
    std::string BeamPanelText(int field) const override;
    void SetBeamPanelText(int field, const std::string& text) override;
    void SetBeamPanelTextsChanged() override;
    void ShowBeamPanelTexts() override;
    void Recalc_Ronchigram() override;
    void RonchiWindowDestroyed() override;

    // "Calc Beam": the probe and its measures for the current block; the
    // window is repainted. False when the calculation failed (reported).
    bool Calc_Beam();
    // Reads the amorphous specimen and makes the "Ronchi" window when
    // needed, then traces and repaints the Ronchigram. False, after the
    // reader's message, when the specimen cannot be read.
    bool Calc_Ronchigram();
    // Reads the amorphous specimen and makes the "Ronchi" window when
    // needed, without tracing; false as Calc_Ronchigram.
    bool Open_Ronchigram_Window();
    // Shows the current run's shown slice in the slice plane.
    void Refresh_Beam_View();
    // The panel's choices (the defaults once the panel is gone).
    int Plane() const { return m_beamDlg ? m_beamDlg->m_plane : 1; }
    int Zoom() const { return m_beamDlg ? m_beamDlg->m_zoom : 0; }
    int ShowFwhm() const { return m_beamDlg ? m_beamDlg->m_showFwhm : 1; }
    BeamPanelChoices Choices() const { return m_beamDlg ? m_beamDlg->Choices() : BeamPanelChoices{}; }
    DialogBeamDia* Panel() const { return m_beamDlg.data(); }
    // Whether steps of its opening (the first Ronchigram and beam) are still
    // to come through the event loop.
    bool Opening() const { return m_openingSteps > 0; }
    // Whether the slice plane shows a CBED result: a shown result picture
    // and a first accumulated pattern in the current run.
    bool ShowsCbedResult() const;
    // The grid of the current run's result (0 when there is none).
    int CurrentRunGrid() const;
    // The STEM panel: opened when there is one (false while there is none).
    bool Open_Stem_Panel()
    {
        Open_Stem_Dialog();
        return m_stemLink != nullptr;
    }

    // The plane (scaled down to the window when it is smaller than the
    // display size), the probe's measures and the scale bar.
    void OnDraw(QPainter& dc);
    // The factor the picture is drawn at in a client area of `client`: 1,
    // or less for a client smaller than the display size (dispSize).
    static double PictureScale(int dispSize, const QSize& client);
    // The display size square: the window's size when there is room for it.
    QSize sizeHint() const override { return QSize(m_params.m_dispSize, m_params.m_dispSize); }
    // "Export BMP (256 gray)"; with Shift held in the slice plane, the slice series.
    void OnExportBmp256gray();
    // "Export Raw (32 bit float)": the slice series as raw floats.
    void OnExportRaw32bitFloat();
    void OnActivateView(bool activate, CView* activateView, CView* deactiveView) override;

    // The STEM and CBED runs of the beam panel's entry points, with the STEM
    // panel's settings, the application's cluster and this window's probe:
    // 1 when the run finished and its result is shown in a diffraction
    // window, 0 when it was refused or failed (after its message).
    int Run_Cluster_CBD();
    int Run_Cluster_CBD_Cc();
    int Run_Cluster_CBD_FrozenPhonon();
    int Run_Cluster_STEM(int pointsX, int pointsY, float stepX, float stepY, float inner, float outer);
    int Run_Cluster_STEM_Cc(int pointsX, int pointsY, float stepX, float stepY, float inner, float outer);
    int Run_Cluster_STEM_FrozenPhonon(int pointsX, int pointsY, float stepX, float stepY, float inner,
                                      float outer);

    // Runs (the STEM and CBED drivers call these).
    int Create_Cluster_Window(float dz);
    int Alloc_Slice_Buffers() { return m_sliceBufs.Alloc_Slice_Buffers(m_nSlices, m_params.m_n); }
    // Drops the run of `slot`; a page shown from it is no longer shown.
    void Delete_Cluster_Window(int slot);
    int Select_Prev_Cluster_Window(int fallback, int page);
    int Select_Next_Cluster_Window(int fallback, int page);

    // The CBED runs (the STEM dialog's "CBD", "CBD Cc" and "CBD F.Phonon"
    // start them with its settings): the run on the application's current
    // device with the simulator's per-slice tables, then the pattern in a new
    // diffraction window. 1 when the pattern is shown, 0 when the run stopped
    // (nothing is opened; a building run that failed asks the dialog to
    // clear "Reuse Prpt" through m_cbedState.clearReusePrpt).
    enum class CbedRunKind { Plain, Chromatic, FrozenPhonon };
    int Run_Cbed(CbedRunKind kind, const CbedRunSettings& settings, CbedProgress* progress = nullptr);
    // A finished CBED result: a run slot recording the run (optics, beam,
    // scan, run kind, display scales; table A for the slice plane) becomes
    // the current one, and a diffraction window shows the pattern. Null
    // when no slot can be had (told as Create_Cluster_Window tells it).
    CDiffView* Show_Cbed_Result(CbedRunResult&& result, const CbedRunSettings& settings, CbedRunKind kind);
    CbedRunState m_cbedState;

    // The STEM runs: the run on the application's device table (split over
    // the usable devices with the multi-GPU choice), polled by the STEM
    // panel's abort watcher, then the scan images in a new diffraction
    // window. 1 when the result is shown (also after an abort, with the
    // partial image), 0 when the run stopped.
    enum class StemKind { Plain, Chromatic, FrozenPhonon };
    int Run_Stem(StemKind kind, const StemRunSettings& settings);
    // A finished STEM result: a run slot recording the run becomes the
    // current one, m_shownDib its STEM image, and a diffraction window shows
    // the ADF image. Null when no slot can be had.
    CDiffView* Show_Stem_Result(StemRunResult&& result, const StemRunSettings& settings, StemKind kind);
    // The settings of a run from the STEM panel, the application and this
    // window (false when there is no main view or STEM panel).
    bool Cbed_Settings(CbedRunSettings& s) const;
    bool Stem_Settings(StemRunSettings& s, int pointsX, int pointsY, float stepX, float stepY, float inner,
                       float outer) const;

    // Zoom factor of the panel's choice (1 for an unknown one).
    static int ZoomOf(int choice);
    // The scale bar for display pixel `pixel` (A) at zoom z: its length L
    // in A (0: none, for pixel/z above 10 A) and in display pixels.
    struct ScaleBar {
        double lengthA = 0.0;
        int pixels = 0;
    };
    static ScaleBar ScaleBarFor(float pixel, int zoom);
    // First column (and row) of the square of side S/z drawn from a plane
    // of width w.
    static int FirstSourcePixel(int width, int dispSize, int zoom) { return width / 2 - (dispSize / 2) / zoom; }
    // The measures written over the probe plane: where and what.
    struct PlacedText {
        int x, y;
        std::string text;
    };
    static std::vector<PlacedText> StatisticTexts(const BeamStatistics& s, int dispSize);
    // The series file of slice i: base (the chosen path without its
    // extension) + "_" + "%.2lf" of (i + 1) dz + extension.
    static std::string SeriesFileName(const std::string& chosen, int i, double dz, const char* extension);

    // The block, the arrays and the measures.
    ProbeParameters m_params;
    BeamArrays m_arrays;
    BeamStatistics m_stats;

    // The Ronchigram.
    AmorphousSpecimen m_amorphous;
    QPointer<CRonchiView> m_ronchiView;
    // Steps of the opening still queued (Opening): the Ronchigram's rows in
    // kOpeningBands bands, then the beam.
    static constexpr int kOpeningBands = 16;
    int m_openingSteps = 0;
    int m_openingBand = 0;
    // The next step of the opening, and the one after it queued.
    void Next_Opening_Step();
    int m_ronchiViewOpen = 0;

    // The panels: the beam panel (made with the window, shown by SetUp) and
    // the STEM panel with its link (null while there is none).
    QPointer<DialogBeamDia> m_beamDlg;
    int m_beamDlgShown = 0;
    QPointer<QWidget> m_stemDlg;
    StemPanelLink* m_stemLink = nullptr;
    // The STEM panel (made with the window, kept until it closes) and its
    // opening: the panel's window comes up with the stored scan area and
    // detector radii.
    CSTEMdlg* StemDialog() const;
    void Open_Stem_Dialog();
    // The STEM panel's window where it covers the least of the simulator and
    // the beam panel, nearest to the simulator's right, inside the main view.
    void Place_Stem_Panel();

    // The potentials of the last CBED run that built its slices (divided
    // by the thickness, N x N): a run that reuses the slices keeps them too.
    std::vector<float> m_cbedPotRe, m_cbedPotIm;

    CDIB m_dibBackground;
    // The runs: 20 slots, the current one, the per-slice tables.
    BeamClusterSlots<BeamClusterRecord> m_clusterWnd;
    SliceHostTables m_sliceBufs;
    SliceMapping m_sliceMapping;
    const CDIB* m_shownDib = nullptr;
    // m_shownDib by the STEM panel's page, for the current run.
    void ShowPictureOfPage(int page);
    int m_nLastRun = 256;
    int m_nSlices = 0;
    int m_nAtoms = 0;
    int m_passState = 1;
    int m_frozenPhonon = 0;
    float m_lastThickness = 0.0f, m_lastDz = -1.0f;
    float m_lastTiltAmp = 0.0f, m_lastTiltAzm = 0.0f;
    float m_lastDetInner = -1.0f, m_lastDetOuter = -1.0f;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<StemRunner> m_stemRunner;
    // Reported: not saved, and the message said why.
    enum class Saved { Yes, Cancelled, Failed, Reported };
    Saved SaveBitmap(const CDIB& dib);
    bool SaveSliceSeries();
    void SaveRawSeries();
    const CDIB* PlaneBitmap(int plane) const;
    // The pieces of a shown run result: a new run slot named `name` (null,
    // after telling why, when none can be had), the run record the CBED and
    // STEM results share (frozenConfigurations 0: a plain run) and the
    // diffraction window, 10 pixels right of and below the simulator.
    BeamClusterRecord* OpenRunSlot(float dz, const std::string& name, int& slot);
    // What the STEM panel shows of a run beside its settings: "Mag",
    // "Bright" and the entrance beam position as the panel holds it (from
    // the cell centre).
    void Record_Panel_View(StemScanSettings& scan) const;
    // A run needs a run slot for its result: false, after "Too many Cluster
    // windows...", when all 20 are taken.
    bool Has_Free_Run_Slot();
    static std::unique_ptr<BeamRunRecord> NewRunRecord(const ProbeParameters& probe, const StemScanSettings& scan,
                                                       bool chromatic, int frozenConfigurations,
                                                       const DiffractionRecord& d);
    CDiffView* ShowRunWindow(DiffractionRecord&& d);
};

// The file chooser of the exports: the path to write, empty on Cancel.
// `folder` is where the dialog starts (empty: anywhere); `raw` selects the
// raw filter ("32 bit float image", extension "Raw") over the BMP one.
// Tests install their own; an empty function restores the dialog.
using BeamExportChooser = std::function<std::string(QWidget* parent, const std::string& folder, bool raw)>;
void SetBeamExportChooser(BeamExportChooser chooser);
