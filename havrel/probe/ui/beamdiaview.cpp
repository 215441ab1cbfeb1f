#include "havrel/probe/ui/beamdiaview.h"

#include "havrel/core/ui/working_parts.h"

#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/imaging/ui/diffview.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QFileInfo>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/imaging/stem_accumulation.h"
#include "havrel/core/file_util.h"
#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/core/ui/replaceable.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/runwatch.h"
#include "havrel/core/ui/show_placed.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/run_slot_record.h"
#include "havrel/probe/stem_page_output.h"
#include "havrel/probe/ui/beampanelrunner.h"
#include "havrel/probe/ui/dlgronchi.h"
#include "havrel/probe/ui/ronchiview.h"
#include "havrel/probe/ui/stemdlg.h"
#include "havrel/res/command_ids.h"

namespace {

// A check point of the steps that put a finished run's result away: the
// windows paint and the abort box takes its clicks (the run is still held,
// so no other input goes through).
void LetEventsThrough() { CRunGuard::Instance().Pump(); }

constexpr const char* kSaveFailed = "Falied to save DIB";
constexpr const char* kCannotOpen = "Can't open the File....";
constexpr const char* kOnlySeries = "Only the beam series on each slice can be saved. ";
constexpr const char* kTooManyClusterWindows = "Too many Cluster windows...,please close some of them.";

std::string AskForExportFile(QWidget* parent, const std::string& folder, bool raw)
{
    return raw ? AskSaveFileName(parent, "32 bit float image (*.Raw)", "Raw", folder)
               : AskSaveFileName(parent, "BMP Files (*.BMP)", "BMP", folder);
}

using ExportChooser = Replaceable<&AskForExportFile>;

// Text at (x, y), its top-left corner, the way a fresh device context
// writes it: black on an opaque white background.
void TextOut(QPainter& dc, int x, int y, const std::string& text)
{
    dc.save();
    dc.setPen(Qt::black);
    dc.setBackground(Qt::white);
    dc.setBackgroundMode(Qt::OpaqueMode);
    const QString t = QString::fromStdString(text);
    const QFontMetrics metrics(dc.font());
    dc.drawText(QRect(QPoint(x, y), QSize(metrics.horizontalAdvance(t) + 2, metrics.height())),
                Qt::AlignLeft | Qt::AlignTop, t);
    dc.restore();
}

// The scan settings a run slot records from a CBED or STEM run's settings
// (the detector, slices, scan, entrance point and tilt).
template <class RunSettings>
StemScanSettings ScanOfRun(const RunSettings& s)
{
    StemScanSettings scan;
    scan.detInner = s.detInner;
    scan.detOuter = s.detOuter;
    scan.sliceDz = s.sliceDz;
    scan.scanX = s.scanX;
    scan.scanY = s.scanY;
    scan.entranceX = s.entranceX;
    scan.entranceY = s.entranceY;
    scan.tiltAmp = s.tiltAmp;
    scan.tiltAzm = s.tiltAzm;
    return scan;
}

// What a CBED or STEM run takes from the application's model and the STEM
// panel alike: the specimen, its tables and the slicing, tilt, scan area,
// reciprocal aperture and frozen-phonon configurations.
template <class RunSettings>
void RunSettingsFromApp(RunSettings& s, CHavrelApp& app, const CSTEMdlg& stem, const BeamPanelChoices& choices)
{
    s.choices = choices;
    s.species = ClusterSpeciesFromElements(app.elements, app.elementCount);
    s.box = {app.a, app.b, app.c};
    s.fileName = app.currentFile;
    s.tables = &app;
    s.sigma = app.sigma;
    s.viewPoint = app.viewpoint;
    s.scatteringFactors = app.scatteringFactors;
    s.sliceDz = stem.m_dz;
    s.tiltAmp = stem.m_tiltAmp;
    s.tiltAzm = stem.m_tiltAzm;
    s.scanX = stem.m_scanAreaX;
    s.scanY = stem.m_scanAreaY;
    s.reciprocalAp = stem.m_recipAp;
    s.configurations = stem.m_iteration;
}

} // namespace

void SetBeamExportChooser(BeamExportChooser chooser) { ExportChooser::Install(std::move(chooser)); }

CBeamDiaView::CBeamDiaView(CHavrelView* mainView) : BeamSimulatorWindow(mainView)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_params.m_n = 256;
    m_params.m_current = 0.0f;
    m_params.m_ccSteps = 0;
    m_params.m_noAberration = 1;
    m_params.m_ppRadius = 0.1;
    m_params.m_ppPhase = 0.0;
    if (Realloc_Beam_Arrays(m_arrays, m_params) == false)
        AfxMessageBox(kOutOfMemoryMessage);
    m_stemDlg = new CSTEMdlg(this, mainView ? mainView->window() : nullptr);
    // The scan area goes on the main view's 3-D crystal view.
    StemDialog()->m_scanAreaMarker = [mainView](double x, double y, double w, double h) {
        if (CrystalViewer* viewer = mainView ? mainView->GetCrystalView() : nullptr)
            viewer->ShowScanArea(x, y, w, h);
    };
    m_stemLink = StemDialog();
    m_beamDlg = new DialogBeamDia(this, mainView ? mainView->window() : nullptr);
    // The STEM panel's run buttons start the beam panel's run entry points.
    m_stemRunner = std::make_unique<CBeamPanelRunner>(this);
    if (CSTEMdlg* stem = StemDialog())
        stem->SetRunner(m_stemRunner.get());
    AddCommand(ID_EXPORT_BMP, [this] { OnExportBmp256gray(); });
    AddCommand(ID_EXPORT_RAW, [this] { OnExportRaw32bitFloat(); });
}

CBeamDiaView::~CBeamDiaView()
{
    BeginTeardown();
    delete m_beamDlg.data();
    m_stemLink = nullptr;
    if (CSTEMdlg* stem = StemDialog()) {
        stem->SetRunner(nullptr);
        stem->OnDestroy();
        delete stem;
    }
    CHavrelView* mainView = MainView();
    const bool viewClosing = !mainView || mainView->IsClosing();
    if (CRonchiView* w = m_ronchiView.data()) {
        w->DetachHost();
        // A closing main view deletes every sub-window itself.
        if (!viewClosing) {
            if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
                delete sub;
            else
                delete w;
        }
    }
    m_clusterWnd.Clear();
    m_sliceBufs.Release();
    if (CHavrelView* view = MainView()) {
        // The aperture chosen here outlives the window.
        view->App().tem.condenserAperture = m_params.m_alpha;
        view->DepthOrderLists[0].clear();
        view->DepthOrderLists[1].clear();
        view->atomIndexList.clear();
        if (!view->IsClosing())
            view->ShowMemoryLoad();
    }
}

QWidget* CBeamDiaView::RonchiWindow() const { return m_ronchiView.data(); }

CSTEMdlg* CBeamDiaView::StemDialog() const { return dynamic_cast<CSTEMdlg*>(m_stemDlg.data()); }

void CBeamDiaView::ShowScanAreaInViewer()
{
    CSTEMdlg* stem = StemDialog();
    if (stem && stem->HasWindow())
        stem->Show_Scan_Area();
}

void CBeamDiaView::OnCrystalEdited()
{
    // The stored slice potentials are of the model as it was.
    CSTEMdlg* stem = StemDialog();
    if (!stem)
        return;
    stem->m_reusePrpt = 0;
    if (stem->HasWindow())
        stem->UpdateData(false);
}

void CBeamDiaView::OnStructureOpened(double unitX, double unitY)
{
    CSTEMdlg* stem = StemDialog();
    if (!stem)
        return;
    stem->m_reusePrpt = 0;
    if (!stem->HasWindow())
        return;
    if (unitX != 0.0 && unitY != 0.0) {
        stem->m_scanAreaX = unitX;
        stem->m_scanAreaY = unitY;
        stem->m_scanStartX = -unitX / 2.0;
        stem->m_scanStartY = -unitY / 2.0;
        stem->Default_Scan_Points();
        stem->Check_Detector_Limit();
    }
    stem->Check_Detector_Limit();
    stem->m_showScanArea = 1;
    stem->Show_Scan_Area();
    stem->UpdateData(false);
}

void CBeamDiaView::CheckStemDetectorLimit()
{
    CSTEMdlg* stem = StemDialog();
    if (!stem || !stem->HasWindow())
        return;
    stem->Check_Detector_Limit();
    stem->UpdateData(false);
}

void CBeamDiaView::EnableStemRunButtons(int on)
{
    if (CSTEMdlg* stem = StemDialog(); stem && stem->HasWindow())
        stem->Enable_Run_Buttons(on);
}

void CBeamDiaView::RunStemPanelButton(int which)
{
    CSTEMdlg* stem = StemDialog();
    if (!stem || !stem->HasWindow())
        return;
    const bool cbd = which >= 0 && which <= 2;
    if (cbd) {
        // A field that fails its check stops the run (its message shown).
        if (!stem->UpdateData(true))
            return;
        stem->UpdateData(false);
    }
    switch (which) {
    case 0: stem->Run_CBD(); break;
    case 1: stem->OnCbdCc(); break;
    case 2: stem->OnCbdFrozenPhonon(); break;
    case 3: stem->Run_STEM(); break;
    case 4: stem->OnStemCc(); break;
    case 5: stem->OnStemFrozenPhonon(); break;
    default: return;
    }
    // The next run computes its potentials anew (the model goes back).
    if (cbd) {
        stem->m_reusePrpt = 0;
        stem->UpdateData(false);
    }
}

QWidget* CBeamDiaView::StemPanel() const
{
    CSTEMdlg* stem = StemDialog();
    return stem && stem->HasWindow() ? stem : nullptr;
}

void CBeamDiaView::Open_Stem_Dialog()
{
    CSTEMdlg* stem = StemDialog();
    if (!stem || stem->HasWindow())
        return;
    // Every opening, the first and any after "Quit": the 256 grid, the
    // beam panel's pixel size of the cell on that grid and the
    // application's image size, then the panel's own steps (scan area,
    // scan points, detector radii, detector limit).
    SelectArray256();
    CHavrelView* view = MainView();
    if (view) {
        CHavrelApp& app = view->App();
        SetBeamPanelText(kFieldPixel, StrPrintf("%.5lf", app.b / m_params.m_n));
        app.nx = app.ny = m_params.m_n;
        ShowBeamPanelTexts();
    }
    // Placed before it shows, so that it opens where it stays.
    stem->Open_Window();
    ShowPlaced(stem, [this] { Place_Stem_Panel(); });
    stem->raise();
    // The 3-D crystal view looks down [001] again.
    if (CrystalViewer* viewer = view ? view->GetCrystalView() : nullptr)
        viewer->ShowViewDirection("0", "0", "1", false);
}

void CBeamDiaView::Place_Stem_Panel()
{
    CSTEMdlg* stem = StemDialog();
    CHavrelView* view = MainView();
    if (!stem || !stem->HasWindow() || !view)
        return;
    const QRect simulator = ScreenFrameOf(parentWidget() ? parentWidget() : this);
    // The beam panel's Close kept clear like the Menus panel (its close box
    // is disabled, so Close is its way out).
    // Off the beam panel and the Ronchigram too, where there is room.
    std::vector<QRect> keepClear, bodies;
    if (m_beamDlgShown && m_beamDlg) {
        bodies.push_back(ScreenFrameOf(m_beamDlg.data()));
        if (const QWidget* close = m_beamDlg->Button(2); close && close->isVisible())
            keepClear.emplace_back(close->mapToGlobal(QPoint(0, 0)), close->size());
    }
    if (QWidget* ronchi = RonchiWindow()) {
        QWidget* frame = ronchi->parentWidget() ? ronchi->parentWidget() : ronchi;
        if (!frame->isHidden())
            bodies.push_back(ScreenFrameOf(frame));
    }
    QRect area(view->mapToGlobal(QPoint(0, 0)), view->size());
    // Only the part of a shown main view that is on the screen.
    if (QScreen* screen = view->isVisible() ? view->screen() : nullptr)
        area = area.intersected(screen->availableGeometry());
    // Beside the simulator, among the program's windows: every caption and
    // close box in sight where a place allows.
    const QRect at =
        PlaceFrameAlone(stem, QPoint(simulator.right() + 1, area.top()), simulator, area, keepClear, bodies);
    // Where no place kept the beam panel's caption or close box out from
    // under the STEM panel, the beam panel comes in front of it: placed
    // again while it opens with the STEM panel (not on the screen yet);
    // one the user has on the screen stays where he has it.
    if (m_beamDlgShown && m_beamDlg && m_beamDlg->isVisible()) {
        const QRect beam = ScreenFrameOf(m_beamDlg.data());
        const int caption = std::min(FrameMarginsOf(m_beamDlg.data()).top(), beam.height());
        const QRect title(beam.topLeft(), QSize(beam.width(), caption));
        const QRect closeBox(beam.right() + 1 - caption, beam.top(), caption, caption);
        if (caption > 0 && (at.contains(title) || at.contains(closeBox))) {
            if (m_beamDlg->testAttribute(Qt::WA_DontShowOnScreen))
                PlaceFrameKeepingSight(m_beamDlg.data(), simulator, QRect(), {}, bodies);
            else
                m_beamDlg->raise();
        }
    }
}

void CBeamDiaView::SetUp()
{
    CHavrelView* view = MainView();
    if (!view)
        return;
    const TemCondition& tem = view->App().tem;
    ProbeParameters& p = m_params;
    p.m_voltage = static_cast<float>(tem.accVoltage);
    p.m_df = static_cast<float>(tem.defocus);
    p.m_Cs = static_cast<float>(tem.cs);
    p.m_Cc = static_cast<float>(tem.cc);
    p.m_dE = static_cast<float>(tem.energySpread);
    p.m_alpha = static_cast<float>(tem.condenserAperture);
    p.m_alphaPrev = p.m_alpha;
    p.m_lambda = Calc_Electron_Wavelength(p);
    Calc_Scherzer_Defocus(p);
    p.m_sourceFwhm = 0.1f;
    p.m_brightness = 7e8f;
    Calc_Relativistic_Voltage(p);
    p.m_kVrPrev = p.m_kVr;
    Calc_Probe_Current(p);
    Reduce_Aberration_Coefficients(p);
    Set_Pixel_Size(p, Calc_Sampling_Length(p));
    // The panel, to the right of the simulator: it opens the STEM panel,
    // shows the parameters, the Ronchigram and the beam.
    // Placed before it shows, so that it opens where it stays.
    DialogBeamDia* panel = m_beamDlg.data();
    if (panel) {
        // The panel works on the probe this window shows.
        AddServedPicture(panel, this);
        QWidget* frame = parentWidget() ? parentWidget() : this;
        m_beamDlgShown = 1;
        ShowPlaced(panel, [&] { PlaceFrameBeside(panel, ScreenFrameOf(frame), QRect(), 0); });
        panel->OnOpenStem();
        panel->Show_Beam_Parameters();
        // The Ronchigram's window now; its picture and the beam in steps
        // of their own through the event loop, so that the program answers
        // meanwhile.
        panel->Apply_Parameters();
        if (Open_Ronchigram_Window()) {
            m_openingBand = 0;
            m_openingSteps = kOpeningBands + 1;
        } else {
            m_openingBand = kOpeningBands;
            m_openingSteps = 1;
        }
        QTimer::singleShot(0, this, [this] { Next_Opening_Step(); });
    }
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        sub->raise();
}

void CBeamDiaView::Next_Opening_Step()
{
    if (m_openingSteps <= 0)
        return;
    // Not inside a run that lets the events through: after it.
    if (CRunGuard::Instance().Busy()) {
        QTimer::singleShot(50, this, [this] { Next_Opening_Step(); });
        return;
    }
    if (m_openingBand < kOpeningBands) {
        // A band of the Ronchigram's rows; the picture shown with the last.
        CRonchiView* r = m_ronchiView.data();
        const int half = m_amorphous.dib.Height() / 2;
        if (r && (m_openingBand > 0 || Begin_Ronchigram(m_params, m_amorphous, r->m_ronchiDib))) {
            Calc_Ronchigram_Rows(m_params, m_amorphous, r->m_ronchiDib, half * m_openingBand / kOpeningBands,
                                 half * (m_openingBand + 1) / kOpeningBands);
            ++m_openingBand;
            if (m_openingBand == kOpeningBands)
                r->update();
        } else {
            m_openingBand = kOpeningBands;
        }
    } else {
        // The beam, last, as the opening has it.
        m_openingSteps = 0;
        if (m_beamDlg)
            m_beamDlg->Calc_Beam();
        return;
    }
    m_openingSteps = std::max(1, m_openingSteps - 1);
    QTimer::singleShot(0, this, [this] { Next_Opening_Step(); });
}

void CBeamDiaView::ShowAgain()
{
    Open_Stem_Dialog();
    // Each back where the user had it (moved in by the least only where
    // that is no longer whole on the screen, or in the main view).
    for (QWidget* w : {m_stemDlg.data(), static_cast<QWidget*>(m_beamDlg.data())})
        if (w && w->isMinimized()) {
            KeepWholeWhereItWas(w);
            w->showNormal();
        }
    if (CRonchiView* r = m_ronchiView.data()) {
        QWidget* frame = r->parentWidget() ? r->parentWidget() : r;
        if (frame->isMinimized()) {
            frame->showNormal();
            KeepWholeWhereItWas(frame);
        }
    }
}

void CBeamDiaView::SetParameterPanelTexts(const std::string& accKv, const std::string& csMm, const std::string& ccMm,
                                          const std::string& energySpreadEv)
{
    DialogBeamDia* panel = m_beamDlg.data();
    if (!panel)
        return;
    panel->m_texts.Set(kFieldKv, accKv);
    panel->m_texts.Set(kFieldCs, csMm);
    panel->m_texts.Set(kFieldCc, ccMm);
    panel->m_texts.Set(kFieldDE, energySpreadEv);
    panel->ShowFields();
}

void CBeamDiaView::SelectArray256()
{
    if (m_beamDlg)
        m_beamDlg->Select_Array_256();
    m_params.m_n = 256;
    if (m_params.m_pixel > 0.0f)
        Set_Pixel_Size(m_params, m_params.m_pixel);
    m_nLastRun = 256;
}

void CBeamDiaView::RonchiWindowDestroyed()
{
    m_ronchiView = nullptr;
    m_ronchiViewOpen = 0;
}

bool CBeamDiaView::Calc_Beam()
{
    CHavrelView* view = MainView();
    if (!view)
        return false;
    const bool ok = ::Calc_Beam(m_params, m_arrays, m_stats, Choices(), view->App());
    update();
    return ok;
}

bool CBeamDiaView::Calc_Ronchigram()
{
    if (!Open_Ronchigram_Window())
        return false;
    if (!::Calc_Ronchigram(m_params, m_amorphous, m_ronchiView->m_ronchiDib))
        return false;
    m_ronchiView->update();
    return true;
}

bool CBeamDiaView::Open_Ronchigram_Window()
{
    CHavrelView* view = MainView();
    if (!view || !Load_Amorphous_Specimen(m_amorphous, AmorphousSpecimenPath()))
        return false;
    const int w = m_amorphous.dib.Width();
    const int h = m_amorphous.dib.Height();
    if (!m_ronchiView) {
        auto* window = new CRonchiView(view, this);
        m_ronchiView = window;
        m_ronchiViewOpen = 1;
        // The beam panel works on the Ronchigram too.
        AddServedPicture(m_beamDlg.data(), window);
        // It comes to the front whenever it becomes the active view.
        MarkComesForward(window);
        window->m_ronchiDib.Create(w, h);
        // The picture scales to the window; a shown main view smaller than
        // the specimen gets a window that fits below its place.
        // Never smaller than shows the picture with its label whole.
        QSize client(w, h);
        if (view->isVisible()) {
            const QSize least = window->minimumSizeHint().boundedTo(client);
            const QSize room = view->size() - QSize(280 + 16, 280 + 40);
            const QRect fit = CRonchiView::PictureRect(w, h, QSize(std::min(w, std::max(room.width(), least.width())),
                                                                   std::min(h, std::max(room.height(), least.height()))));
            client = fit.size();
        }
        QMdiSubWindow* sub = view->ShowResultWindow(
            window, "Ronchi", QPoint(280, 280), client, false,
            Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                Qt::WindowCloseButtonHint);
        sub->raise();
    }
    return true;
}

void CBeamDiaView::Recalc_Ronchigram()
{
    if (m_beamDlg)
        m_beamDlg->Recalc_Ronchigram();
}

std::string CBeamDiaView::BeamPanelText(int field) const
{
    return m_beamDlg ? m_beamDlg->m_texts.Get(field) : std::string();
}

void CBeamDiaView::SetBeamPanelText(int field, const std::string& text)
{
    if (m_beamDlg)
        m_beamDlg->m_texts.Set(field, text);
}

void CBeamDiaView::SetBeamPanelTextsChanged()
{
    if (m_beamDlg)
        m_beamDlg->m_pendingShow = 1;
}

void CBeamDiaView::ShowBeamPanelTexts()
{
    if (m_beamDlg)
        m_beamDlg->ShowFields();
}

bool CBeamDiaView::ShowsCbedResult() const
{
    const BeamClusterRecord* record = m_clusterWnd.CurrentRecord();
    const BeamRunRecord* result = record ? record->m_resultView.get() : nullptr;
    return m_shownDib && result && result->AccumCount() > 0 && !result->m_accumA[0].empty();
}

int CBeamDiaView::CurrentRunGrid() const
{
    const BeamClusterRecord* record = m_clusterWnd.CurrentRecord();
    const BeamRunRecord* result = record ? record->m_resultView.get() : nullptr;
    return result ? result->m_nx : 0;
}

bool CBeamDiaView::Cbed_Settings(CbedRunSettings& s) const
{
    CHavrelView* view = MainView();
    const CSTEMdlg* stem = StemDialog();
    if (!view || !stem)
        return false;
    CHavrelApp& app = view->App();
    s.probe = m_params;
    RunSettingsFromApp(s, app, *stem, Choices());
    s.detInner = stem->m_inner;
    s.detOuter = stem->m_outer;
    float x = 0.0f, y = 0.0f;
    stem->Get_Scan_Origin(x, y);
    s.entranceX = x;
    s.entranceY = y;
    s.pixelsX = stem->m_pixelsX;
    s.pixelsY = stem->m_pixelsY;
    s.reusePrpt = stem->m_reusePrpt;
    s.options.poolIntensity = stem->Is_Slice_Intensity_Recording_On() ? 1 : 0;
    s.options.recordEachSlice = stem->Is_Slice_CBD_Recording_On() ? 1 : 0;
    return true;
}

bool CBeamDiaView::Stem_Settings(StemRunSettings& s, int pointsX, int pointsY, float stepX, float stepY,
                                 float inner, float outer) const
{
    CHavrelView* view = MainView();
    const CSTEMdlg* stem = StemDialog();
    if (!view || !stem)
        return false;
    CHavrelApp& app = view->App();
    RunSettingsFromApp(s, app, *stem, Choices());
    s.pointsX = pointsX;
    s.pointsY = pointsY;
    s.stepX = stepX;
    s.stepY = stepY;
    s.detInner = inner;
    s.detOuter = outer;
    s.detShiftX = stem->m_offAxisX;
    s.detShiftY = stem->m_offAxisY;
    float x = 0.0f, y = 0.0f;
    stem->Get_Scan_Origin(x, y);
    s.originX = x;
    s.originY = y;
    s.entranceX = stem->m_scanStartX;
    s.entranceY = stem->m_scanStartY;
    // The amorphous layers and the ice come from the 3-D viewer's New
    // Cluster panel while it has a window.
    ClusterEmbeddingValues e;
    if (CrystalViewer* viewer = view->GetCrystalView(); viewer && viewer->NewClusterEmbedding(e)) {
        s.layers.upperThickness = e.upperThickness;
        s.layers.lowerThickness = e.lowerThickness;
        s.layers.embedded = e.ice;
        s.layers.pitch = e.pitch;
        s.layers.density = e.density;
        s.layers.element = e.element;
        s.layers.debyeB = e.bFactor;
    }
    return true;
}

int CBeamDiaView::Run_Cluster_CBD()
{
    CbedRunSettings s;
    return Cbed_Settings(s) ? Run_Cbed(CbedRunKind::Plain, s) : 0;
}

int CBeamDiaView::Run_Cluster_CBD_Cc()
{
    CbedRunSettings s;
    if (!Cbed_Settings(s))
        return 0;
    return Run_Cbed(CbedRunKind::Chromatic, s);
}

int CBeamDiaView::Run_Cluster_CBD_FrozenPhonon()
{
    CbedRunSettings s;
    return Cbed_Settings(s) ? Run_Cbed(CbedRunKind::FrozenPhonon, s) : 0;
}

int CBeamDiaView::Run_Cluster_STEM(int pointsX, int pointsY, float stepX, float stepY, float inner, float outer)
{
    StemRunSettings s;
    return Stem_Settings(s, pointsX, pointsY, stepX, stepY, inner, outer) ? Run_Stem(StemKind::Plain, s) : 0;
}

int CBeamDiaView::Run_Cluster_STEM_Cc(int pointsX, int pointsY, float stepX, float stepY, float inner, float outer)
{
    StemRunSettings s;
    return Stem_Settings(s, pointsX, pointsY, stepX, stepY, inner, outer) ? Run_Stem(StemKind::Chromatic, s) : 0;
}

int CBeamDiaView::Run_Cluster_STEM_FrozenPhonon(int pointsX, int pointsY, float stepX, float stepY, float inner,
                                                float outer)
{
    StemRunSettings s;
    return Stem_Settings(s, pointsX, pointsY, stepX, stepY, inner, outer) ? Run_Stem(StemKind::FrozenPhonon, s) : 0;
}

namespace {

// The main view's depth-order lists and the run's per-slice atom counts
// into the result (sites, positions, and one count entry more than slices);
// the counts are also kept as the main view's third list.
void Attach_Depth_Lists(CHavrelView& view, const std::vector<int>& placed, DiffractionRecord& d)
{
    if (view.DepthOrderLists[0].empty() || view.DepthOrderLists[1].empty() || placed.empty())
        return;
    view.atomIndexList = placed;
    d.sliceIndexB.assign(view.DepthOrderLists[0].begin(), view.DepthOrderLists[0].end());
    d.sliceIndexA.assign(view.DepthOrderLists[1].begin(), view.DepthOrderLists[1].end());
    d.sliceIndexC.assign(placed.size() + 1, 0);
    std::copy(placed.begin(), placed.end(), d.sliceIndexC.begin());
}

} // namespace

bool CBeamDiaView::Has_Free_Run_Slot()
{
    if (m_clusterWnd.HasFreeSlot())
        return true;
    AfxMessageBox(kTooManyClusterWindows);
    return false;
}

int CBeamDiaView::Run_Stem(StemKind kind, const StemRunSettings& settings)
{
    CHavrelView* view = MainView();
    if (!view)
        return 0;
    RunScope run("STEM");
    // The result needs a run slot: refused before the scan, not after it.
    if (!run || !Has_Free_Run_Slot())
        return 0;
    CHavrelApp& app = view->App();
    StemRunSettings s = settings;
    if (!s.tables)
        s.tables = &app;
    const CSTEMdlg* stem = StemDialog();
    // The STEM panel's abort watcher (Shift or its box) and the progress
    // dialog at the run's check points.
    CRunWatch watch(stem ? stem->AbortWatch() : nullptr, &view->runFlag, this);
    // The 3-D crystal view hands the run its atoms in depth order, so that
    // the result's slices can be marked in it.
    view->atomIndexList.clear();
    CrystalViewer* viewer = view->GetCrystalView();
    const bool depthLists = viewer && viewer->StoreDepthOrderLists();
    StemRunResult result;
    int done = 0;
    {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        app.SelectCudaDevice();
        switch (kind) {
        case StemKind::Plain: done = ::Run_Cluster_STEM(s, m_params, app, result, &watch); break;
        case StemKind::Chromatic: done = ::Run_Cluster_STEM_Cc(s, m_params, app, result, &watch); break;
        case StemKind::FrozenPhonon: done = ::Run_Cluster_STEM_FrozenPhonon(s, m_params, app, result, &watch); break;
        }
        QGuiApplication::restoreOverrideCursor();
    }
    if (!done)
        return 0;
    m_nSlices = result.slices;
    m_passState = 0;
    if (depthLists)
        Attach_Depth_Lists(*view, result.placedAfterSlice, result.record);
    return Show_Stem_Result(std::move(result), s, kind) ? 1 : 0;
}

CDiffView* CBeamDiaView::Show_Stem_Result(StemRunResult&& result, const StemRunSettings& s, StemKind kind)
{
    if (!MainView())
        return nullptr;
    int slot = -1;
    BeamClusterRecord* record = OpenRunSlot(s.sliceDz, s.fileName, slot);
    if (!record)
        return nullptr;
    DiffractionRecord& d = result.record;
    StemScanSettings scan = ScanOfRun(s);
    scan.detShiftX = s.detShiftX;
    scan.detShiftY = s.detShiftY;
    Record_Panel_View(scan);
    Keep_Run_Potentials(*record, std::move(result.potRe), std::move(result.potIm), d.nx, s.box.a, s.box.b);
    std::unique_ptr<BeamRunRecord> run =
        NewRunRecord(m_params, scan, kind == StemKind::Chromatic,
                     kind != StemKind::FrozenPhonon ? 0
                     : result.aborted               ? std::max(result.passes, 1)  // the configurations held
                                                    : std::clamp(s.configurations, 1, 100),
                     d);
    run->m_tem.lambda = m_params.m_lambda;
    run->m_scanStep = s.stepX;
    run->m_stemRun.bandLimit = d.stemRun.bandLimitMrad;
    Update_Window_Scale(*run, scan.mag);
    if (d.stemMax[0] > 0.0 && !d.stemImage1.empty())
        Render_Stem_8bit(d, d.stemImage1.data(), 256.0 / std::max(d.stemWidth, 1), 255.0 / d.stemMax[0],
                         run->m_stemDib);
    // The STEM panel's pages read the result's own copy of the images (the
    // diffraction window may be closed before the run slot goes); the
    // windows answer while the per-slice images are copied.
    run->m_kind = 3;
    run->m_diff = Record_For_Run_Slot(d, LetEventsThrough);
    record->m_resultView = std::move(run);
    m_clusterWnd.SetCurrent(slot);
    m_shownDib = &record->m_resultView->m_stemDib;
    return ShowRunWindow(std::move(d));
}

void CBeamDiaView::Record_Panel_View(StemScanSettings& scan) const
{
    if (const CSTEMdlg* stem = StemDialog()) {
        scan.mag = stem->m_mag;
        scan.bright = stem->m_bright;
        scan.entranceX = stem->m_scanStartX;
        scan.entranceY = stem->m_scanStartY;
    }
}

BeamClusterRecord* CBeamDiaView::OpenRunSlot(float dz, const std::string& name, int& slot)
{
    slot = Create_Cluster_Window(dz);
    if (slot == kNoFreeBeamSlot) {
        AfxMessageBox(kTooManyClusterWindows);
        return nullptr;
    }
    BeamClusterRecord* record = m_clusterWnd.At(slot);
    if (slot < 0 || !record) {
        if (slot <= -2)
            m_clusterWnd.MarkClosed(-(slot + 2));
        return nullptr;
    }
    record->m_name = name;
    return record;
}

std::unique_ptr<BeamRunRecord> CBeamDiaView::NewRunRecord(const ProbeParameters& probe, const StemScanSettings& scan,
                                                           bool chromatic, int frozenConfigurations,
                                                           const DiffractionRecord& d)
{
    auto run = std::make_unique<BeamRunRecord>();
    Copy_Optics_To_Window(probe, *run);
    Copy_Beam_To_Window(probe, *run);
    Copy_Scan_To_Window(scan, probe.m_n, *run);
    if (chromatic)
        Copy_Chromatic_To_Window(probe, *run);
    else
        Clear_Chromatic_In_Window(*run);
    if (frozenConfigurations > 0)
        Set_Run_Kind_FrozenPhonon(*run, frozenConfigurations);
    else
        Set_Run_Kind_Plain(*run);
    run->m_nx = d.nx;
    run->m_ny = d.ny;
    run->m_axisXStep = d.axisX.step;
    run->m_axisYStep = d.axisY.step;
    run->m_sliceThickness = d.sliceThickness;
    return run;
}

CDiffView* CBeamDiaView::ShowRunWindow(DiffractionRecord&& d)
{
    CHavrelView* view = MainView();
    d.slot = -1;  // held by the simulator's run slot, not by a cluster window
    const int size = d.dispSize > 0 ? d.dispSize : 512;
    d.dispSize = size;
    auto* w = new CDiffView(view, nullptr, std::move(d));
    // 10 pixels right of and below the simulator, in front of it.
    QWidget* frame = this;
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        frame = sub;
    const QPoint at = frame->pos() + QPoint(10, 10);
    QMdiSubWindow* shown = view->ShowResultWindow(w, w->record.caption, at, QSize(size, size));
    if (shown)
        shown->raise();
    w->Draw_Pattern();
    return w;
}

void CBeamDiaView::Refresh_Beam_View()
{
    BeamClusterRecord* record = m_clusterWnd.CurrentRecord();
    const BeamRunRecord* result = record ? record->m_resultView.get() : nullptr;
    if (!result || result->m_accumIndex < 0 || result->m_accumIndex >= result->AccumCount() || result->m_nx < 1)
        return;
    const std::vector<float>& buffer = result->m_accumA[static_cast<size_t>(result->m_accumIndex)];
    const float px = static_cast<float>(1.0 / (result->m_axisXStep * result->m_nx));
    const float py = static_cast<float>(1.0 / (result->m_axisYStep * result->m_ny));
    m_sliceMapping.entranceX = static_cast<float>(result->m_stemRun.entranceX);
    m_sliceMapping.entranceY = static_cast<float>(result->m_stemRun.entranceY);
    if (buffer.size() >= static_cast<size_t>(result->m_nx) * static_cast<size_t>(result->m_nx))
        Map_Intensity_To_Display(m_params, m_arrays, buffer.data(), px, py, result->m_nx, Choices(),
                                 m_sliceMapping);
    if (m_beamDlg) {
        m_beamDlg->m_plane = 2;
        m_beamDlg->ShowFields();
    }
    update();
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        sub->raise();
}

int CBeamDiaView::ZoomOf(int choice)
{
    switch (choice) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 8;
    default: return 1;
    }
}

CBeamDiaView::ScaleBar CBeamDiaView::ScaleBarFor(float pixel, int zoom)
{
    static constexpr struct {
        float upTo;
        double length;
    } kSteps[] = {{0.03f, 1},   {0.06f, 2},   {0.1f, 5},   {0.3f, 10},  {0.6f, 20},
                  {1.0f, 50},   {3.0f, 100},  {6.0f, 200}, {10.0f, 500}};
    ScaleBar bar;
    if (!(pixel > 0.0f) || zoom < 1)
        return bar;
    const float p = pixel / static_cast<float>(zoom);
    for (const auto& s : kSteps) {
        if (p <= s.upTo) {
            bar.lengthA = s.length;
            bar.pixels = static_cast<int>(static_cast<float>(s.length) * static_cast<float>(zoom) / pixel);
            return bar;
        }
    }
    return bar;
}

const CDIB* CBeamDiaView::PlaneBitmap(int plane) const
{
    switch (plane) {
    case 0: return &m_arrays.m_dibAperture;
    case 1: return &m_arrays.m_dibProbe;
    case 2: return &m_arrays.m_dibSlice;
    default: return nullptr;
    }
}

void CBeamDiaView::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    dc.fillRect(rect(), QColor(0x20, 0x20, 0x20));
    OnDraw(dc);
}

double CBeamDiaView::PictureScale(int dispSize, const QSize& client)
{
    if (dispSize < 1 || client.width() < 1 || client.height() < 1)
        return 1.0;
    const double k = static_cast<double>(std::min(client.width(), client.height())) / dispSize;
    return std::min(1.0, k);
}

void CBeamDiaView::OnDraw(QPainter& dc)
{
    const int s = m_params.m_dispSize;
    // A window made smaller than the display (to share the screen with the
    // panels) shows the whole picture scaled down; the texts keep their size.
    const double k = PictureScale(s, size());
    auto at = [k](int v) { return static_cast<int>(std::lround(v * k)); };
    dc.save();
    dc.scale(k, k);
    m_dibBackground.DrawStretched(&dc, 0, 0, s, s);
    dc.restore();
    const int z = ZoomOf(Zoom());
    const CDIB* dib = PlaneBitmap(Plane());
    if (!dib)
        return;
    const int first = FirstSourcePixel(dib->Width(), s, z);
    dc.save();
    dc.scale(k, k);
    dc.setRenderHint(QPainter::SmoothPixmapTransform, k < 1.0);
    dib->DrawRegion(&dc, 0, 0, s, s, first, first, s / z, s / z);
    dc.restore();
    if (Plane() != 1 || !ShowFwhm())
        return;

    // The measures keep their size and their distances from the picture's
    // centre; on a small picture they are kept inside it.
    const int shown = at(s);
    const QFontMetrics metrics(dc.font());
    for (const PlacedText& t : StatisticTexts(m_stats, shown)) {
        const QString text = QString::fromStdString(t.text);
        const int x = std::max(0, std::min(t.x, shown - metrics.horizontalAdvance(text) - 2));
        const int y = std::max(0, std::min(t.y, shown - metrics.height()));
        TextOut(dc, k < 1.0 ? x : t.x, k < 1.0 ? y : t.y, t.text);
    }

    const ScaleBar bar = ScaleBarFor(m_params.m_pixel, z);
    if (bar.lengthA <= 0.0)
        return;
    const int w = bar.pixels;
    const QColor cyan(0x80, 0xFF, 0xFF);
    // Filled from ((S - w)/2, 2S/3) to ((S + w)/2, 2S/3 + 10), the far edges excluded.
    dc.save();
    dc.scale(k, k);
    dc.fillRect(QRect((s - w) / 2, 2 * s / 3, (s + w) / 2 - (s - w) / 2, 10), cyan);
    dc.restore();
    TextOut(dc, at((s - w) / 2), at(2 * s / 3 + 10) + 2, StrPrintf("%.2lf A", bar.lengthA));
}

void CBeamDiaView::OnActivateView(bool activate, CView* activateView, CView* deactiveView)
{
    if (activate) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
            sub->raise();
        else
            raise();
    }
    BeamSimulatorWindow::OnActivateView(activate, activateView, deactiveView);
}

std::vector<CBeamDiaView::PlacedText> CBeamDiaView::StatisticTexts(const BeamStatistics& st, int s)
{
    auto f = [](float v) { return static_cast<double>(v); };
    return {
        {s / 2 - 82, s / 3 + 260, StrPrintf("Total Intensity  -> %.4E pA ", f(st.m_totalCurrent) * 1000.0)},
        {s / 2 - 76, s / 3 - 20, StrPrintf("FWHM -> %.3lf", f(st.m_fwhm))},
        {s / 2 + 70, s / 3 - 20, StrPrintf("D50 -> %.3lf", f(st.m_d50))},
        {s / 2 + 70, s / 3, StrPrintf("D59 -> %.3lf", f(st.m_d59))},
        {s / 2 + 70, s / 3 + 20, StrPrintf("D75 -> %.3lf", f(st.m_d75))},
        {s / 2 + 70, s / 3 + 40, StrPrintf("D90 -> %.3lf", f(st.m_d90))},
        {s / 2 + 70, s / 3 + 60, StrPrintf("D95 -> %.3lf", f(st.m_d95))},
    };
}

std::string CBeamDiaView::SeriesFileName(const std::string& chosen, int i, double dz, const char* extension)
{
    return Series_Path_Of(chosen, (i + 1) * dz, extension);
}

CBeamDiaView::Saved CBeamDiaView::SaveBitmap(const CDIB& dib)
{
    const std::string chosen = ExportChooser::Call(this, std::string(), false);
    if (chosen.empty())
        return Saved::Cancelled;
    const std::filesystem::path path(chosen);
    if (!CanOpenForWriting(path)) {
        AfxMessageBox(CantOpenMessage(kCannotOpen, chosen));
        return Saved::Reported;
    }
    AtomicWriteFailure failure = AtomicWriteFailure::None;
    int error = 0;
    if (dib.Write(path, &failure, &error))
        return Saved::Yes;
    AfxMessageBox(SaveFailureMessage(failure, kSaveFailed, chosen, error));
    return failure == AtomicWriteFailure::NotSynced ? Saved::Yes : Saved::Reported;
}

bool CBeamDiaView::SaveSliceSeries()
{
    BeamClusterRecord* record = m_clusterWnd.CurrentRecord();
    const BeamRunRecord* result = record ? record->m_resultView.get() : nullptr;
    CHavrelView* view = MainView();
    if (!result || !view || result->m_nx < 1)
        return false;
    const std::string chosen = ExportChooser::Call(this, view->App().stemFolder, false);
    if (chosen.empty())
        return true;
    view->App().stemFolder = Folder_Of_Path(chosen);
    const float px = static_cast<float>(1.0 / (result->m_axisXStep * result->m_nx));
    const float py = static_cast<float>(1.0 / (result->m_axisYStep * result->m_ny));
    m_sliceMapping.entranceX = static_cast<float>(result->m_stemRun.entranceX);
    m_sliceMapping.entranceY = static_cast<float>(result->m_stemRun.entranceY);
    const size_t need = static_cast<size_t>(result->m_nx) * static_cast<size_t>(result->m_nx);
    for (int i = 0; i < result->AccumCount(); ++i) {
        const std::filesystem::path name = SeriesFileName(chosen, i, result->m_sliceThickness, ".BMP");
        if (!CanOpenForWriting(name)) {
            AfxMessageBox(CantOpenMessage(kCannotOpen, name.string()));
            break;
        }
        const std::vector<float>& buffer = result->m_accumA[static_cast<size_t>(i)];
        if (buffer.size() < need ||
            !Map_Intensity_To_Display(m_params, m_arrays, buffer.data(), px, py, result->m_nx, Choices(),
                                      m_sliceMapping)) {
            AfxMessageBox(kSaveFailed);
            continue;
        }
        AtomicWriteFailure failure = AtomicWriteFailure::None;
        int error = 0;
        if (!m_arrays.m_dibSlice.Write(name, &failure, &error))
            AfxMessageBox(SaveFailureMessage(failure, kSaveFailed, name.string(), error));
    }
    update();
    return true;
}

void CBeamDiaView::OnExportBmp256gray()
{
    const bool shift = ShiftKeyHeld();
    bool ok = false;
    switch (Plane()) {
    case 0:
    case 1:
        ok = SaveBitmap(*PlaneBitmap(Plane())) != Saved::Failed;
        break;
    case 2:
        ok = shift ? SaveSliceSeries() : SaveBitmap(m_arrays.m_dibSlice) != Saved::Failed;
        break;
    default:
        break;
    }
    if (!ok)
        AfxMessageBox(kSaveFailed);
}

void CBeamDiaView::SaveRawSeries()
{
    BeamClusterRecord* record = m_clusterWnd.CurrentRecord();
    const BeamRunRecord* result = record ? record->m_resultView.get() : nullptr;
    CHavrelView* view = MainView();
    if (!result || !view || result->m_nx < 1)
        return;
    const std::string chosen = ExportChooser::Call(this, view->App().stemFolder, true);
    if (chosen.empty())
        return;
    view->App().stemFolder = Folder_Of_Path(chosen);
    const int n = result->m_nx;
    const float px = static_cast<float>(1.0 / (result->m_axisXStep * result->m_nx));
    const float py = static_cast<float>(1.0 / (result->m_axisYStep * result->m_ny));
    const size_t need = static_cast<size_t>(n) * static_cast<size_t>(n);
    for (int i = 0; i < result->AccumCount(); ++i) {
        const std::filesystem::path name = SeriesFileName(chosen, i, result->m_sliceThickness, ".Raw");
        const std::vector<float>& buffer = result->m_accumA[static_cast<size_t>(i)];
        if (buffer.size() < need)
            continue;
        const std::vector<float> raw =
            Resample_Slice_Raw(buffer.data(), px, py, n, static_cast<float>(result->m_stemRun.entranceX),
                               static_cast<float>(result->m_stemRun.entranceY));
        if (!CanOpenForWriting(name)) {
            AfxMessageBox(CantOpenMessage(kCannotOpen, name.string()));
            return;
        }
        AtomicWriteFailure failure = AtomicWriteFailure::None;
        int error = 0;
        if (!Write_Raw_Floats(name, raw, &failure, &error)) {
            AfxMessageBox(SaveFailureMessage(failure, kCantWriteFileMessage, name.string(), error));
            if (failure != AtomicWriteFailure::NotSynced)
                return;
        }
    }
}

void CBeamDiaView::OnExportRaw32bitFloat()
{
    switch (Plane()) {
    case 0:
    case 1:
        AfxMessageBox(kOnlySeries);
        break;
    case 2:
        SaveRawSeries();
        break;
    default:
        break;
    }
}

int CBeamDiaView::Run_Cbed(CbedRunKind kind, const CbedRunSettings& settings, CbedProgress* progress)
{
    CHavrelView* view = MainView();
    if (!view)
        return 0;
    RunScope run("CBED");
    if (!run || !Has_Free_Run_Slot())
        return 0;
    CHavrelApp& app = view->App();
    m_cbedState.external = &m_sliceBufs;
    CbedRunSettings s = settings;
    if (!s.tables)
        s.tables = &app;
    view->atomIndexList.clear();
    CrystalViewer* viewer = view->GetCrystalView();
    const bool depthLists = viewer && viewer->StoreDepthOrderLists();
    CbedRunResult result;
    int done = 0;
    {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        app.SelectCudaDevice();
        // Every run shows its progress from its start and keeps the windows
        // painted; stopped by the user it keeps what it has made whole.
        std::unique_ptr<CRunWatch> watch;
        if (!progress)
            watch = std::make_unique<CRunWatch>(view->runFlag, app.abortMode, this);
        CbedProgress* control = progress ? progress : watch.get();
        switch (kind) {
        case CbedRunKind::Plain: done = ::Run_Cluster_CBD(s, m_cbedState, app, result, control); break;
        case CbedRunKind::Chromatic: done = ::Run_Cluster_CBD_Cc(s, m_cbedState, app, result, control); break;
        case CbedRunKind::FrozenPhonon:
            done = ::Run_Cluster_CBD_FrozenPhonon(s, m_cbedState, app, result, control);
            break;
        }
        QGuiApplication::restoreOverrideCursor();
    }
    if (m_cbedState.clearReusePrpt && m_stemLink)
        m_stemLink->ClearReusePotentials();
    if (!done)
        return 0;
    m_passState = m_cbedState.passState;
    m_lastThickness = m_cbedState.lastThickness;
    m_lastDz = m_cbedState.lastDz;
    if (depthLists)
        Attach_Depth_Lists(*view, result.placedAfterSlice, result.record);
    return Show_Cbed_Result(std::move(result), s, kind) ? 1 : 0;
}

CDiffView* CBeamDiaView::Show_Cbed_Result(CbedRunResult&& result, const CbedRunSettings& s, CbedRunKind kind)
{
    if (!MainView())
        return nullptr;
    int slot = -1;
    BeamClusterRecord* record = OpenRunSlot(s.sliceDz, s.fileName, slot);
    if (!record)
        return nullptr;
    DiffractionRecord& d = result.record;
    // The run's settings as a STEM run records them: the panel's entrance
    // beam position (not the scan origin the run was given), "Mag",
    // "Bright" and the band-limit angle.
    StemScanSettings scan = ScanOfRun(s);
    Record_Panel_View(scan);
    // A run that reused the stored slices has the potentials of the run
    // that built them.
    if (!result.potRe.empty()) {
        m_cbedPotRe = result.potRe;
        m_cbedPotIm = result.potIm;
    } else if (result.reused) {
        result.potRe = m_cbedPotRe;
        result.potIm = m_cbedPotIm;
    }
    Keep_Run_Potentials(*record, std::move(result.potRe), std::move(result.potIm), d.nx, s.box.a, s.box.b);
    std::unique_ptr<BeamRunRecord> run =
        NewRunRecord(s.probe, scan, kind == CbedRunKind::Chromatic,
                     kind != CbedRunKind::FrozenPhonon ? 0
                     : result.aborted                  ? std::max(result.passes, 1)  // the configurations held
                                                       : std::clamp(s.configurations, 1, 100),
                     d);
    // The per-slice tables of a thick specimen take a while to copy: the
    // windows answer between two of them (the run is still held).
    for (int i = 0; i < d.accumCount; ++i)
        if (!d.accumA[static_cast<std::size_t>(i)].empty()) {
            run->m_accumA.push_back(d.accumA[static_cast<std::size_t>(i)]);
            LetEventsThrough();
        }
    run->m_tem.lambda = s.probe.m_lambda;
    run->m_scanStep = d.scanStep;
    run->m_stemRun.bandLimit = d.stemRun.bandLimitMrad;
    Update_Window_Scale(*run, scan.mag);
    // The STEM panel's pages read the result's own copy of the record (the
    // diffraction window may be closed before the run slot goes); table A
    // is held above, the per-slice waves are not needed.
    run->m_kind = 2;
    run->m_diff = Record_For_Run_Slot(d, LetEventsThrough);
    run->m_accumIndex = std::clamp(d.accumIndex, 0, std::max(0, run->AccumCount() - 1));
    record->m_resultView = std::move(run);
    m_clusterWnd.SetCurrent(slot);
    CDiffView* w = ShowRunWindow(std::move(d));
    // The page is the run's own pattern, which lives as long as its slot.
    m_shownDib = &record->m_resultView->m_dib;
    return w;
}

void CBeamDiaView::Delete_Cluster_Window(int slot)
{
    if (const BeamClusterRecord* w = m_clusterWnd.At(slot)) {
        const BeamRunRecord* r = w->m_resultView.get();
        if (m_shownDib == &w->m_dibRe || m_shownDib == &w->m_dibIm ||
            (r && (m_shownDib == &r->m_dib || m_shownDib == &r->m_stemDib)))
            m_shownDib = nullptr;
    }
    m_clusterWnd.Delete(slot);
}

int CBeamDiaView::Create_Cluster_Window(float dz)
{
    CHavrelView* view = MainView();
    if (!view)
        return -1;
    CHavrelApp& app = view->App();
    return m_clusterWnd.Create(
        [&](int slot) {
            auto r = std::make_unique<BeamClusterRecord>();
            r->m_slot = slot;
            r->m_ownerKind = 1;
            r->m_isCluster = app.clusterFlag;
            r->m_nx = r->m_ny = app.nx;
            r->m_dispSize = m_params.m_dispSize;
            r->m_dz = dz;
            r->m_name = app.currentFile;
            return r;
        },
        [](BeamClusterRecord& r) { return r.AllocArrays(); });
}

void CBeamDiaView::ShowPictureOfPage(int page)
{
    const BeamClusterRecord* record = m_clusterWnd.CurrentRecord();
    if (!record)
        return;
    const BeamRunRecord* result = record->m_resultView.get();
    switch (PictureOfPage(page)) {
    case ShownPicture::Pattern:
        m_shownDib = result ? &result->m_dib : nullptr;
        break;
    case ShownPicture::StemImage:
        m_shownDib = result ? &result->m_stemDib : nullptr;
        break;
    case ShownPicture::RealPotential:
        m_shownDib = &record->m_dibRe;
        break;
    case ShownPicture::ImaginaryPotential:
        m_shownDib = &record->m_dibIm;
        break;
    case ShownPicture::Unchanged:
        break;
    }
}

int CBeamDiaView::Select_Prev_Cluster_Window(int fallback, int page)
{
    const int before = m_clusterWnd.OpenCount();
    const int slot = m_clusterWnd.SelectPrev(fallback);
    if (before > 0)
        ShowPictureOfPage(page);
    return slot;
}

int CBeamDiaView::Select_Next_Cluster_Window(int fallback, int page)
{
    const int before = m_clusterWnd.OpenCount();
    const int slot = m_clusterWnd.SelectNext(fallback);
    if (before > 0)
        ShowPictureOfPage(page);
    return slot;
}
