/*
 * Builds and drives the STEM/CBD panel of the electron-beam simulator. DoDataExchange moves its
 * controls into members; the run buttons go through Launch into Launch_Stem_Run, with LaunchHost
 * giving the panel's side. Results live in the simulator's cluster records, and m_window indexes
 * the one shown. OnOK is the central redraw: it reads and clamps the fields, checks memory, and
 * renders the page that m_pageKind selects into a bitmap the simulator points to as m_shownDib. It
 * then fills the statistics labels, and PagePicture paints that page with the detector circles.
 * Saving turns the same page into float, 8-bit or 16-bit files, each with a report.
 */
#include "havrel/probe/ui/stemdlg.h"

#include "havrel/core/ui/working_parts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QToolButton>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <filesystem>

#include "havrel/core/havrel_app.h"
#include "havrel/core/memory_status.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/replaceable.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/core/file_util.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/multislice/cluster_window_display.h"
#include "havrel/probe/stem_page_output.h"
#include "havrel/gpu/form_factor_maps.h"
#include "havrel/probe/stem_runner.h"
#include "havrel/probe/ui/beamdiaview.h"

namespace {

// The default chooser for the form-factor text export; SetStemTextChooser can replace it.
std::string AskForTextFile(QWidget* parent)
{
    return AskSaveFileName(parent, "txt Files (*.txt)", "txt");
}

using TextChooser = Replaceable<&AskForTextFile>;

// Only ever called in place of a chooser a test installs: without one the
// panel shows its own save dialog, which asks about every file the save
// writes (ChooseSaveFile).
std::string AskForSaveFile(QWidget*, const std::string&, int) { return {}; }

using SaveChooser = Replaceable<&AskForSaveFile>;

constexpr const char* kNoImage = "No image to save";
constexpr const char* kNoImageDib = "No image to save DIB";
constexpr const char* kCannotOpenFile = "Can't open the File....";
constexpr const char* kDibFailed = "Falied to save DIB";
constexpr const char* kTifFailed = "Falied to save 16-bit TIF";
constexpr const char* kReportFailed = "Can't open the File.";

// The picture control: the page and the detector circles, drawn off screen
// and copied in one piece.
class PagePicture final : public QWidget {
public:
    // Fixed at kPictureSide square, so Paint_Page always centres the page in the same W × H.
    PagePicture(const CSTEMdlg* dlg, QWidget* parent) : QWidget(parent), dlg_(dlg)
    {
        setObjectName("picture1377");
        setFixedSize(CSTEMdlg::kPictureSide, CSTEMdlg::kPictureSide);
    }

protected:
    // With no valid page nothing is painted. Otherwise everything is drawn into an off-screen
    // RGB32 image filled dark grey and copied in one drawImage, so the page and its circles appear
    // together.
    void paintEvent(QPaintEvent*) override
    {
        if (!dlg_->PageDib())
            return;
        QImage off(size(), QImage::Format_RGB32);
        off.fill(QColor(0x3C, 0x3F, 0x41));
        {
            // The inner scope ends this painter before the image is drawn onto the widget.
            QPainter mem(&off);
            dlg_->Paint_Page(mem, width(), height());
        }
        QPainter(this).drawImage(0, 0, off);
    }

private:
    const CSTEMdlg* dlg_;
};

// The spin beside the page index: the upper arrow is a negative delta (the
// next run), the lower one a positive delta (the previous run).
class PageSpin final : public QWidget {
public:
    // Each arrow sends its delta straight to OnDeltaposWindowSpin; the dialog pointer lives only
    // in the lambdas.
    PageSpin(CSTEMdlg* dlg, QWidget* parent) : QWidget(parent)
    {
        setObjectName("spin1725");
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        for (const auto& [arrow, delta] : {std::pair{"\u25B2", -1}, std::pair{"\u25BC", +1}}) {
            auto* b = new QToolButton(this);
            b->setText(QString::fromUtf8(arrow));
            b->setStyleSheet("QToolButton { color: white; background: #2D2D30; border: 1px solid #808080;"
                             " font-size: 7pt; padding: 0px; }");
            b->setFixedSize(22, 13);
            box->addWidget(b);
            QObject::connect(b, &QToolButton::clicked, this, [dlg, d = delta] { dlg->OnDeltaposWindowSpin(d); });
        }
    }
};

} // namespace

// An empty function passed here restores the default chooser, as with the other Replaceable hooks.
void SetStemTextChooser(StemTextChooser chooser) { TextChooser::Install(std::move(chooser)); }
void SetStemSaveChooser(StemSaveChooser chooser) { SaveChooser::Install(std::move(chooser)); }

// Accepts null. It redraws through the full OnOK, so the fields are read and validated first.
void RefreshStemDialog(CSTEMdlg* dlg)
{
    if (dlg)
        dlg->OnOK();
}

// The six run buttons, enabled and disabled together and marked so that windows placed later keep
// off them.
const int CSTEMdlg::kRunButtons[6] = {IDC_STEM, IDC_STEM_CC, IDC_STEM_FROZEN_PHONON,
                                      IDC_CBD,  IDC_CBD_CC,  IDC_CBD_FROZEN_PHONON};
// The position in this array, plus one, is the focus code that eventFilter reports.
// IDC_SCAN_START_X is code 1, the only code that OnFieldKillFocus acts on.
const int CSTEMdlg::kWheelFields[12] = {IDC_SCAN_START_X, IDC_SCAN_START_Y, IDC_SCAN_AREA_X, IDC_SCAN_AREA_Y,
                                        IDC_BRIGHT,       IDC_MAG,          IDC_INNER,       IDC_OUTER,
                                        IDC_OFF_AXIS_X,   IDC_OFF_AXIS_Y,   IDC_PIXELS_X,    IDC_PIXELS_Y};

// The launch's view of the panel.
class CSTEMdlg::LaunchHost final : public StemLaunchHost {
public:
    explicit LaunchHost(CSTEMdlg& d) : d_(d) {}
    StemDialogFields& Fields() override { return d_; }
    // Before a run, restores the panel, the simulator's beam-radius panel, the simulator's frame
    // and the Ronchi window's frame when minimised. Each goes through its MDI parent when it has
    // one.
    void Restore_Windows() override
    {
        if (d_.isMinimized())
            d_.showNormal();
        if (CBeamDiaView* v = d_.m_beamView) {
            if (QWidget* panel = v->BeamRadiusPanel(); panel && panel->isMinimized())
                panel->showNormal();
            QWidget* frame = v->parentWidget() ? v->parentWidget() : v;
            frame->showNormal();
            if (QWidget* r = v->RonchiWindow()) {
                QWidget* rf = r->parentWidget() ? r->parentWidget() : r;
                rf->showNormal();
            }
        }
    }
    // Hands the launch UpdateData's result, which is false when a field fails its range check.
    bool Read_Controls() override { return d_.UpdateData(true); }
    void Show_Controls() override { d_.UpdateData(false); }
    // 256 when the panel has no simulator.
    int Probe_Grid() const override { return d_.GridN(); }
    double Cell_Thickness() const override { return d_.App() ? d_.App()->c : 0.0; }
    // A test-installed m_freeMemory function takes precedence. Otherwise the application is asked,
    // and there is no value without one.
    std::optional<uint64_t> Free_Memory_Bytes() override
    {
        if (d_.m_freeMemory)
            return d_.m_freeMemory();
        CHavrelApp* app = d_.App();
        return app ? Launch_Free_Memory(*app) : std::nullopt;
    }
    void Start_Cancel_Watcher() override
    {
        // The box shows when the scan computes: a run the simulator refuses
        // (no cluster cell, no run slot ...) shows only its message.
        if (d_.m_watch && d_.App())
            d_.m_watch->Start(d_.App()->abortMode, true);
    }
    void Close_Calculating_Box() override
    {
        if (d_.m_watch)
            d_.m_watch->End();
    }
    // The flag goes to the simulator's m_frozenPhonon.
    void Set_Multi_Pass(int flag) override
    {
        if (d_.m_beamView)
            d_.m_beamView->m_frozenPhonon = flag;
    }
    void Store_Scan_Area(double x, double y) override { d_.Store_Scan_Area(x, y); }
    StemRunner& Runner() override { return d_.Runner(); }
    // Points the new result at its last accumulated CBD pattern, so the final slice is shown; 5
    // accumulated patterns give index 4. The result is then shown and redrawn. The beam view is
    // refreshed when slice intensities are pooled, and the memory load is updated.
    void After_Cbd_Run() override
    {
        if (CBeamDiaView* v = d_.m_beamView) {
            BeamClusterRecord* record = v->m_clusterWnd.CurrentRecord();
            if (BeamRunRecord* result = record ? record->m_resultView.get() : nullptr)
                result->m_accumIndex = result->AccumCount() - 1;
        }
        d_.Show_New_Result();
        d_.OnOK();
        if (d_.Is_Slice_Intensity_Recording_On() && d_.m_beamView)
            d_.m_beamView->Refresh_Beam_View();
        if (d_.m_mainView)
            d_.m_mainView->ShowMemoryLoad();
    }
    // Runs after every STEM kind; only the plain STEM run copies the specimen settings below.
    void After_Stem_Run(StemRunKind kind) override
    {
        d_.Show_New_Result();
        d_.OnOK();
        if (d_.m_mainView)
            d_.m_mainView->ShowMemoryLoad();
        // The plain run's specimen settings (cluster tilt, amorphous layers)
        // go into its result for the report.
        CHavrelApp* app = d_.m_mainView ? &d_.m_mainView->App() : nullptr;
        // Looked up through m_window, which Show_New_Result has just set to the current record.
        BeamClusterRecord* record = d_.m_beamView ? d_.m_beamView->m_clusterWnd.At(d_.m_window) : nullptr;
        BeamRunRecord* result = record ? record->m_resultView.get() : nullptr;
        if (kind == StemRunKind::Stem && app && result) {
            // Slots 0 to 2 take the cluster tilt, 3 and 4 the amorphous lower and upper values,
            // and 5 and 6 the ice B-factor and density.
            float* ci = result->m_diff.clusterInfo;
            ci[0] = app->clusterTilt[0];
            ci[1] = app->clusterTilt[1];
            ci[2] = app->clusterTilt[2];
            ci[3] = app->amorphousLower;
            ci[4] = app->amorphousUpper;
            ci[5] = app->iceBFactor;
            ci[6] = app->iceDensity;
            result->m_diff.amorphousFill = app->amorphousIce ? 1u : 0u;
            result->m_diff.amorphousElement = app->iceElement;
        }
    }

private:
    CSTEMdlg& d_;
};

// m_mainView comes from the simulator. Without a simulator there is no application and no abort
// watch, and each App()-based step returns early.
CSTEMdlg::CSTEMdlg(CBeamDiaView* beamView, QWidget* parent)
    : ThemedDialog(parent, "stem162", "STEM"), m_beamView(beamView),
      m_mainView(beamView ? beamView->MainView() : nullptr)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    QFont f = font();
    f.setFamily("Cambria");
    setFont(f);
    // The abort watch works on the main view's runFlag.
    if (m_mainView)
        m_watch = std::make_unique<CAbortWatch>(m_mainView->runFlag);

    auto label = [this](const char* text) { return new QLabel(text, this); };
    // Edits default to 80 wide and writable.
    auto edit = [this](int id, int width = 80, bool readOnly = false) { return NewEdit(this, id, width, readOnly); };
    auto check = [this](int id, const char* text) { return NewControl<QCheckBox>(this, id, text); };
    auto radio = [this](int id, const char* text) { return NewControl<QRadioButton>(this, id, text); };
    auto group = [this](const char* title, QLayout* inside) {
        auto* g = new QGroupBox(title, this);
        g->setLayout(inside);
        return g;
    };

    // The run: entrance beam, slice, tilt, aperture, iterations.
    auto* entrance = new QGridLayout;
    entrance->addWidget(label(" X (A) "), 0, 0);
    entrance->addWidget(edit(IDC_SCAN_START_X), 0, 1);
    entrance->addWidget(label("Y (A)"), 1, 0);
    entrance->addWidget(edit(IDC_SCAN_START_Y), 1, 1);
    auto* slice = new QGridLayout;
    slice->addWidget(label("Slice dz (A)"), 0, 0);
    slice->addWidget(edit(IDC_DZ), 0, 1);
    slice->addWidget(check(IDC_REUSE_PRPT, "Reuse Prpt"), 1, 0, 1, 2);
    slice->addWidget(label("Iteration  ="), 2, 0);
    slice->addWidget(edit(IDC_ITERATION), 2, 1);
    auto* tilt = new QGridLayout;
    tilt->addWidget(label("Amp (mrad)"), 0, 0);
    tilt->addWidget(edit(IDC_TILT_AMP), 0, 1);
    tilt->addWidget(label("Azm (drg)"), 1, 0);
    tilt->addWidget(edit(IDC_TILT_AZM), 1, 1);
    auto* recip = new QHBoxLayout;
    recip->addWidget(radio(IDC_RECIP_AP_1, "  1"));
    recip->addWidget(radio(IDC_RECIP_AP_HALF, " 1/2"));
    recip->addWidget(radio(IDC_RECIP_AP_2_3, " 2/3"));
    auto* col1 = new QVBoxLayout;
    col1->addWidget(group("Entrance beam position", entrance));
    col1->addWidget(group("Slice", slice));
    col1->addWidget(group("Specimen Tilt", tilt));
    col1->addWidget(group("Reciprocal Ap", recip));
    col1->addStretch(1);

    // The scan and the detector.
    auto* scan = new QGridLayout;
    scan->addWidget(label("X (A) ="), 0, 0);
    scan->addWidget(edit(IDC_SCAN_AREA_X), 0, 1);
    scan->addWidget(label("Y (A) ="), 1, 0);
    scan->addWidget(edit(IDC_SCAN_AREA_Y), 1, 1);
    scan->addWidget(label("X pixels ="), 2, 0);
    scan->addWidget(edit(IDC_PIXELS_X), 2, 1);
    scan->addWidget(label("Y pixels ="), 3, 0);
    scan->addWidget(edit(IDC_PIXELS_Y), 3, 1);
    scan->addWidget(check(IDC_SHOW_SCAN_AREA, "Show scan area on 3D crystal viewer"), 4, 0, 1, 2);
    auto* detector = new QGridLayout;
    detector->addWidget(label("inner mrad /radius"), 0, 0);
    detector->addWidget(edit(IDC_INNER), 0, 1);
    detector->addWidget(label("outer mrad /radius"), 1, 0);
    detector->addWidget(edit(IDC_OUTER), 1, 1);
    detector->addWidget(label("Off Axis (mrad)"), 2, 0, 1, 2);
    auto* offAxis = new QHBoxLayout;
    offAxis->addWidget(label("(x, y) ="));
    offAxis->addWidget(edit(IDC_OFF_AXIS_X, 60));
    offAxis->addWidget(edit(IDC_OFF_AXIS_Y, 60));
    detector->addLayout(offAxis, 3, 0, 1, 2);
    auto* limit = new QHBoxLayout;
    limit->addWidget(label("Max.detect.area (mrad) ="));
    QLabel* maxDetect = NewStaticText(this, IDC_MAX_DETECT);
    maxDetect->setMinimumWidth(40);
    limit->addWidget(maxDetect);
    limit->addStretch(1);
    detector->addLayout(limit, 4, 0, 1, 2);
    detector->addWidget(check(IDC_SHOW_DETECTOR, "Show STEM Detector "), 5, 0, 1, 2);
    auto* col2 = new QVBoxLayout;
    col2->addWidget(group("Scan area", scan));
    col2->addWidget(group("Detector", detector));
    col2->addStretch(1);

    // The display and the records.
    auto* display = new QGridLayout;
    display->addWidget(label("Bright"), 0, 0);
    display->addWidget(edit(IDC_BRIGHT), 0, 1);
    display->addWidget(label("Mag"), 1, 0);
    display->addWidget(edit(IDC_MAG), 1, 1);
    display->addWidget(label("Page"), 2, 0);
    // The page index is read-only; only the spin and Delete change it.
    display->addWidget(edit(IDC_WINDOW, 80, true), 2, 1);
    auto* pages = new QGridLayout;
    pages->addWidget(radio(IDC_PAGE_CBD, "CBD"), 0, 0);
    pages->addWidget(radio(IDC_PAGE_ELASTIC, "Elastic"), 0, 1);
    pages->addWidget(radio(IDC_PAGE_RPT, "rPt (v)"), 1, 0);
    pages->addWidget(radio(IDC_PAGE_IPT, "i pt (v)"), 1, 1);
    pages->addWidget(radio(IDC_PAGE_TDS, "TDS"), 2, 0);
    pages->addWidget(radio(IDC_PAGE_STEM, "STEM(E+T)"), 2, 1);
    display->addLayout(pages, 3, 0, 1, 2);
    display->addWidget(check(IDC_IMAX_LOCK, "Imax Lock"), 4, 0, 1, 2);
    display->addWidget(check(IDC_CONVOLUTE_GAUSS, "Convolute Gauss beam size"), 5, 0, 1, 2);
    // Disp sqrt and Image every slice are built and exchanged but hidden, so their members still
    // follow DoDataExchange.
    QCheckBox* sqrtBox = check(IDC_DISP_SQRT, "Disp sqrt");
    sqrtBox->hide();
    auto* records = new QVBoxLayout;
    records->addWidget(check(IDC_POOL_INTENSITY, "Pool beam Intensity at each slice"));
    records->addWidget(check(IDC_RECORD_CBD, "Record CBD at each slice"));
    QCheckBox* everySlice = check(IDC_IMAGE_EVERY_SLICE, "Image evry slice");
    everySlice->hide();
    // The display beside the records, the slice arrows and "Save as".
    auto* col3 = new QVBoxLayout;
    col3->addWidget(group("Display", display));
    col3->addStretch(1);
    auto* col4 = new QVBoxLayout;
    col4->addWidget(group("CBD records", records));
    col4->addStretch(1);

    // The shown run: page index, spin, delete, slice arrows, statistics,
    // conditions and the "Save as" group.
    auto* pageRow = new QHBoxLayout;
    pageRow->addWidget(new PageSpin(this, this));
    pageRow->addWidget(NewButton(IDC_DELETE, "Delete"));
    pageRow->addStretch(1);
    display->addLayout(pageRow, 6, 0, 1, 2);
    auto* arrows = new QGridLayout;
    arrows->addWidget(label("CBD slice"), 0, 0);
    arrows->addWidget(NewButton(IDC_CBD_SLICE_PREV, "<"), 0, 1);
    arrows->addWidget(NewButton(IDC_CBD_SLICE_NEXT, ">"), 0, 2);
    arrows->addWidget(NewStaticText(this, IDC_CBD_THICK), 0, 3);
    arrows->addWidget(label("STEM slice"), 1, 0);
    arrows->addWidget(NewButton(IDC_STEM_SLICE_PREV, "<"), 1, 1);
    arrows->addWidget(NewButton(IDC_STEM_SLICE_NEXT, ">"), 1, 2);
    arrows->addWidget(NewStaticText(this, IDC_STEM_THICK), 1, 3);
    for (int id : {IDC_CBD_SLICE_PREV, IDC_CBD_SLICE_NEXT, IDC_STEM_SLICE_PREV, IDC_STEM_SLICE_NEXT})
        Button(id)->setFixedWidth(28);
    // The arrows and the thickness come and go with the shown run; their
    // room stays, so that the panel keeps its size (and its place on the
    // screen) when they appear.
    for (QWidget* w : {static_cast<QWidget*>(Button(IDC_CBD_SLICE_PREV)), static_cast<QWidget*>(Button(IDC_CBD_SLICE_NEXT)),
                       static_cast<QWidget*>(Button(IDC_STEM_SLICE_PREV)), static_cast<QWidget*>(Button(IDC_STEM_SLICE_NEXT)),
                       static_cast<QWidget*>(StaticText(IDC_CBD_THICK)), static_cast<QWidget*>(StaticText(IDC_STEM_THICK))}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    // The CBD thickness static starts hidden, and SetArrows never shows it.
    StaticText(IDC_CBD_THICK)->hide();
    // Index 1 and then 2 put Slices and Save as between the CBD records group and the stretch.
    col4->insertWidget(1, group("Slices", arrows));
    auto* save = new QVBoxLayout;
    save->addWidget(NewButton(IDC_SAVE_RAW, "32bit Float Raw"));
    save->addWidget(NewButton(IDC_SAVE_BMP, " 8bit BMP "));
    save->addWidget(NewButton(IDC_SAVE_TIFF, "16bit TIFF"));
    col4->insertWidget(2, group("Save as", save));

    auto* stats = new QGridLayout;
    stats->setHorizontalSpacing(6);
    stats->setVerticalSpacing(1);
    // Adds a caption at (row, col) and its value static, at least 70 wide, at col + 1.
    auto pair = [&](int row, int col, const char* text, int id) {
        stats->addWidget(label(text), row, col);
        QLabel* v = NewStaticText(this, id);
        v->setMinimumWidth(70);
        stats->addWidget(v, row, col + 1);
    };
    // The unit statics are created here and placed in column 2 beside Max, Mean and Min.
    for (int id : {IDC_ST_UNIT1, IDC_ST_UNIT2, IDC_ST_UNIT3})
        NewStaticText(this, id)->setMinimumWidth(40);
    // Two columns of values: the page's statistics, the run's slices and
    // scan, the detector; then the beam, the tilt and the phase plate. Then
    // the frozen-phonon count and the aberrations, two to a row.
    pair(0, 0, "Max =", IDC_ST_MAX);
    stats->addWidget(StaticText(IDC_ST_UNIT1), 0, 2);
    pair(1, 0, "Mean= ", IDC_ST_MEAN);
    stats->addWidget(StaticText(IDC_ST_UNIT2), 1, 2);
    pair(2, 0, "Min =", IDC_ST_MIN);
    stats->addWidget(StaticText(IDC_ST_UNIT3), 2, 2);
    pair(3, 0, "(Max-Min)/Mean=", IDC_ST_SPREAD);
    pair(4, 0, "thick =", IDC_ST_THICK);
    pair(5, 0, "dz =", IDC_ST_DZ);
    pair(6, 0, "StX =", IDC_ST_STX);
    pair(7, 0, "StY=", IDC_ST_STY);
    pair(8, 0, "inner = ", IDC_ST_INNER);
    pair(9, 0, "outer =", IDC_ST_OUTER);
    pair(10, 0, "Dtctr dx=", IDC_ST_DTCTR_DX);
    pair(11, 0, "Dtctr dy=", IDC_ST_DTCTR_DY);
    pair(0, 3, "kv =", IDC_ST_KV);
    pair(1, 3, "df =", IDC_ST_DF);
    pair(2, 3, "Cs =", IDC_ST_CS);
    pair(3, 3, "Cc =", IDC_ST_CC);
    pair(4, 3, "de =", IDC_ST_DE);
    pair(5, 3, "ap =", IDC_ST_AP);
    pair(6, 3, "G.img =", IDC_ST_GIMG);
    pair(7, 3, "R.Ap =", IDC_ST_RAP);
    pair(8, 3, "Tamp =", IDC_ST_TAMP);
    pair(9, 3, "Tazm =", IDC_ST_TAZM);
    pair(10, 3, "pp mrad =", IDC_ST_PP_MRAD);
    pair(11, 3, "pp pai =", IDC_ST_PP_PAI);
    stats->addWidget(NewStaticText(this, IDC_ST_FP_LABEL), 12, 0);
    stats->addWidget(NewStaticText(this, IDC_ST_FP_COUNT), 12, 1);
    const int aberrations[10] = {IDC_ST_A2, IDC_ST_A3, IDC_ST_A4, IDC_ST_A5, IDC_ST_A6,
                                 IDC_ST_COMA, IDC_ST_STAR, IDC_ST_3LOBE, IDC_ST_COMA4, IDC_ST_C5};
    // The ten aberration statics fill rows 13 to 17, two per row. Even i goes to column 0 spanning
    // 3 columns, odd i to column 3 spanning 2; for example i = 5 lands at row 15, column 3.
    for (int i = 0; i < 10; ++i) {
        QLabel* a = NewStaticText(this, aberrations[i]);
        a->setMinimumWidth(110);
        stats->addWidget(a, 13 + i / 2, (i % 2) == 0 ? 0 : 3, 1, (i % 2) == 0 ? 3 : 2);
    }
    auto* result = new QVBoxLayout;
    QLabel* title = NewStaticText(this, IDC_ST_TITLE);
    title->setMinimumWidth(300);
    result->addWidget(title);
    QLabel* stopped = NewStaticText(this, IDC_ST_STOPPED);
    stopped->setMinimumWidth(300);
    stopped->setWordWrap(true);
    result->addWidget(stopped);
    m_picture = new PagePicture(this, this);
    result->addWidget(m_picture);

    // The run buttons over the fields in two rows of two columns and the
    // tools; on the right the page picture over the result's statistics.
    auto* columns = new QHBoxLayout;
    columns->addLayout(col1);
    columns->addLayout(col2);
    auto* columns2 = new QHBoxLayout;
    columns2->addLayout(col3);
    columns2->addLayout(col4);

    auto* runs = new QGridLayout;
    runs->addWidget(NewButton(IDC_CBD, "CBD"), 0, 0);
    runs->addWidget(NewButton(IDC_CBD_CC, "CBD Cc"), 0, 1);
    runs->addWidget(NewButton(IDC_CBD_FROZEN_PHONON, "CBD F.Phonon"), 0, 2);
    runs->addWidget(NewButton(IDC_STEM, "STEM"), 1, 0);
    runs->addWidget(NewButton(IDC_STEM_CC, "STEM Cc"), 1, 1);
    runs->addWidget(NewButton(IDC_STEM_FROZEN_PHONON, "STEM F.Phonon "), 1, 2);
    // What the user works with: windows placed later keep off them.
    for (int id : kRunButtons)
        MarkRunButton(Control(id));
    auto* tools = new QHBoxLayout;
    tools->addWidget(NewButton(IDC_WRITE_FORM_FACTOR, "Write form factor (txt)"));
    tools->addStretch(1);
    tools->addWidget(NewButton(IDC_REDRAW, "Redraw"));
    tools->addWidget(NewButton(IDC_QUIT, "Quit"));

    auto* left = new QVBoxLayout;
    left->addLayout(runs);
    left->addLayout(columns);
    left->addLayout(columns2);
    left->addLayout(tools);
    left->addStretch(1);
    result->addWidget(group("Result", stats));
    result->addStretch(1);
    auto* top = new QHBoxLayout(this);
    top->addLayout(left);
    top->addLayout(result);
    // The panel takes its layout's size and cannot be resized.
    top->setSizeConstraint(QLayout::SetFixedSize);

    connect(Button(IDC_CBD), &QPushButton::clicked, this, [this] { OnCbd(); });
    connect(Button(IDC_CBD_CC), &QPushButton::clicked, this, [this] { OnCbdCc(); });
    connect(Button(IDC_CBD_FROZEN_PHONON), &QPushButton::clicked, this, [this] { OnCbdFrozenPhonon(); });
    connect(Button(IDC_STEM), &QPushButton::clicked, this, [this] { OnStem(); });
    connect(Button(IDC_STEM_CC), &QPushButton::clicked, this, [this] { OnStemCc(); });
    connect(Button(IDC_STEM_FROZEN_PHONON), &QPushButton::clicked, this, [this] { OnStemFrozenPhonon(); });
    connect(Button(IDC_WRITE_FORM_FACTOR), &QPushButton::clicked, this, [this] { OnWriteFormFactor(); });
    // Redraw and the Disp sqrt, Show detector and Convolute Gauss boxes all redraw through OnOK.
    connect(Button(IDC_REDRAW), &QPushButton::clicked, this, [this] { OnOK(); });
    connect(Button(IDC_QUIT), &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(Control(IDC_SHOW_SCAN_AREA), &QAbstractButton::clicked, this, [this] { OnShowScanArea(); });
    for (int id : {IDC_DISP_SQRT, IDC_SHOW_DETECTOR, IDC_CONVOLUTE_GAUSS})
        connect(Control(id), &QAbstractButton::clicked, this, [this] { OnOK(); });
    // Only focus changes are filtered on these fields; the wheel itself is handled in wheelEvent.
    for (int id : kWheelFields)
        Field(id)->installEventFilter(this);

    connect(Control(IDC_PAGE_CBD), &QAbstractButton::clicked, this, [this] { OnPageCbd(); });
    connect(Control(IDC_PAGE_ELASTIC), &QAbstractButton::clicked, this, [this] { OnPageElastic(); });
    connect(Control(IDC_PAGE_RPT), &QAbstractButton::clicked, this, [this] { OnPageRealPotential(); });
    connect(Control(IDC_PAGE_IPT), &QAbstractButton::clicked, this, [this] { OnPageImaginaryPotential(); });
    connect(Control(IDC_PAGE_TDS), &QAbstractButton::clicked, this, [this] { OnPageTds(); });
    connect(Control(IDC_PAGE_STEM), &QAbstractButton::clicked, this, [this] { OnPageStemSum(); });
    connect(Button(IDC_CBD_SLICE_PREV), &QPushButton::clicked, this, [this] { OnCbdSlicePrev(); });
    connect(Button(IDC_CBD_SLICE_NEXT), &QPushButton::clicked, this, [this] { OnCbdSliceNext(); });
    connect(Button(IDC_STEM_SLICE_PREV), &QPushButton::clicked, this, [this] { OnStemSlicePrev(); });
    connect(Button(IDC_STEM_SLICE_NEXT), &QPushButton::clicked, this, [this] { OnStemSliceNext(); });
    connect(Button(IDC_DELETE), &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(Control(IDC_IMAX_LOCK), &QAbstractButton::clicked, this, [this] { OnImaxLock(); });
    connect(Button(IDC_SAVE_RAW), &QPushButton::clicked, this, [this] { OnSaveRaw(); });
    connect(Button(IDC_SAVE_BMP), &QPushButton::clicked, this, [this] { OnSaveBmp(); });
    connect(Button(IDC_SAVE_TIFF), &QPushButton::clicked, this, [this] { OnClickedButtonSaveAs16Tif(); });
    // Both arrow pairs start hidden, the statistics read 0.0 and df reads "--" until a result is
    // shown.
    SetArrows(true, false);
    SetArrows(false, false);
    for (int id : {IDC_ST_MAX, IDC_ST_MEAN, IDC_ST_MIN, IDC_ST_SPREAD})
        SetStatic(id, "0.0");
    SetStatic(IDC_ST_DF, "--");
}

CSTEMdlg::~CSTEMdlg() = default;

CHavrelApp* CSTEMdlg::App() const { return m_mainView ? &m_mainView->App() : nullptr; }
int CSTEMdlg::GridN() const { return m_beamView ? m_beamView->m_params.m_n : 256; }
float CSTEMdlg::Wavelength() const { return m_beamView ? m_beamView->m_params.m_lambda : 0.0f; }
// Without an installed runner, StemRunner::Refusing() is returned.
StemRunner& CSTEMdlg::Runner() const { return m_runner ? *m_runner : StemRunner::Refusing(); }

// Ranges come from stem_ranges. Pixel counts accept 0 up to kPixels.max, and the off-axis values
// are exchanged with no range. The page-kind radio index 0 to 5 follows the order CBD, Elastic,
// rPt, iPt, TDS, STEM(E+T), the numbering OnOK's switch uses.
void CSTEMdlg::DoDataExchange(CDataExchange& dx)
{
    using namespace stem_ranges;
    dx.Check(Control(IDC_REUSE_PRPT), m_reusePrpt);
    dx.Number(Field(IDC_SCAN_START_X), m_scanStartX, kScanStart.min, kScanStart.max);
    dx.Number(Field(IDC_SCAN_START_Y), m_scanStartY, kScanStart.min, kScanStart.max);
    dx.Number(Field(IDC_DZ), m_dz, kDz.min, kDz.max);
    dx.Number(Field(IDC_BRIGHT), m_bright, kBright.min, kBright.max);
    dx.Integer(Field(IDC_WINDOW), m_window, static_cast<int32_t>(kWindow.min), static_cast<int32_t>(kWindow.max));
    dx.Number(Field(IDC_INNER), m_inner, kInner.min, kInner.max);
    dx.Number(Field(IDC_OUTER), m_outer, kOuter.min, kOuter.max);
    dx.Integer(Field(IDC_PIXELS_X), m_pixelsX, 0, static_cast<int32_t>(kPixels.max));
    dx.Integer(Field(IDC_PIXELS_Y), m_pixelsY, 0, static_cast<int32_t>(kPixels.max));
    dx.Radio({Control(IDC_PAGE_CBD), Control(IDC_PAGE_ELASTIC), Control(IDC_PAGE_RPT), Control(IDC_PAGE_IPT),
              Control(IDC_PAGE_TDS), Control(IDC_PAGE_STEM)},
             m_pageKind);
    dx.Number(Field(IDC_SCAN_AREA_X), m_scanAreaX, kScanArea.min, kScanArea.max);
    dx.Number(Field(IDC_SCAN_AREA_Y), m_scanAreaY, kScanArea.min, kScanArea.max);
    dx.Number(Field(IDC_MAG), m_mag, kMag.min, kMag.max);
    dx.Number(Field(IDC_TILT_AMP), m_tiltAmp, kTiltAmp.min, kTiltAmp.max);
    dx.Number(Field(IDC_TILT_AZM), m_tiltAzm, kTiltAzm.min, kTiltAzm.max);
    dx.Check(Control(IDC_DISP_SQRT), m_dispSqrt);
    dx.Check(Control(IDC_SHOW_SCAN_AREA), m_showScanArea);
    dx.Check(Control(IDC_IMAX_LOCK), m_imaxLock);
    dx.Number(Field(IDC_OFF_AXIS_X), m_offAxisX);
    dx.Number(Field(IDC_OFF_AXIS_Y), m_offAxisY);
    dx.Check(Control(IDC_POOL_INTENSITY), m_poolIntensity);
    // Reciprocal aperture index 0, 1, 2 for 1, 1/2, 2/3.
    dx.Radio({Control(IDC_RECIP_AP_1), Control(IDC_RECIP_AP_HALF), Control(IDC_RECIP_AP_2_3)}, m_recipAp);
    dx.Check(Control(IDC_IMAGE_EVERY_SLICE), m_imageEverySlice);
    dx.Check(Control(IDC_RECORD_CBD), m_recordCbd);
    dx.Check(Control(IDC_SHOW_DETECTOR), m_showDetector);
    dx.Check(Control(IDC_CONVOLUTE_GAUSS), m_convoluteGauss);
    dx.Integer(Field(IDC_ITERATION), m_iteration, static_cast<int32_t>(kIteration.min),
               static_cast<int32_t>(kIteration.max));
    dx.Text(StaticText(IDC_MAX_DETECT), m_maxDetectText);
}

// Prepares the panel each time it opens. A nonzero cluster unit from the main view becomes the
// scan area centred on the origin: unitX 20 gives area X 20 and start X −10. Default scan points
// follow from the grid and cell, and the detectors come from the application. m_hasWindow is set
// so that OnCancel and OnDestroy act.
void CSTEMdlg::Open_Window()
{
    if (m_mainView) {
        const double ux = m_mainView->unitX, uy = m_mainView->unitY;
        if (ux != 0.0 && uy != 0.0) {
            m_scanAreaX = ux;
            m_scanAreaY = uy;
            m_scanStartX = -ux / 2.0;
            m_scanStartY = -uy / 2.0;
        }
    }
    Default_Scan_Points();
    if (CHavrelApp* app = App()) {
        m_inner = static_cast<float>(app->tem.detectorInner);
        m_outer = static_cast<float>(app->tem.detectorOuter);
    }
    if (m_beamView)
        m_beamView->m_nLastRun = 256;
    m_hasWindow = true;
    // The limit is checked before the fields are shown, so an oversized inner detector is reported
    // at once.
    Check_Detector_Limit();
    UpdateData(false);
}

// Disabling also recentres the scan area, clears Reuse Prpt and redraws the scan-area marker from
// the new values.
void CSTEMdlg::Enable_Run_Buttons(int enable)
{
    for (int id : kRunButtons)
        Button(id)->setEnabled(enable != 0);
    if (!enable) {
        Centre_Scan_Area(*this);
        m_reusePrpt = 0;
        UpdateData(false);
        Show_Scan_Area();
    }
    UpdateData(false);
}

void CSTEMdlg::Default_Scan_Points()
{
    CHavrelApp* app = App();
    if (app)
        ::Default_Scan_Points(*this, GridN(), app->a, app->b);
}

// Computes the largest detector angle the grid and cell allow and shows it. While the inner angle
// exceeds it, for up to four rounds, the user is told, the inner detector is limited, and the
// fields are written out and read back so the members match the screen. With inner at or below the
// limit, it returns on the first pass.
void CSTEMdlg::Check_Detector_Limit()
{
    CHavrelApp* app = App();
    if (!app)
        return;
    // The 3-D viewer's shown cell (a cut-out's unit) takes the place of a, b
    // while the viewer has a window.
    double cellA = app->a, cellB = app->b;
    // The viewer's shown cell replaces a and b only when ShownCellAB succeeds.
    if (CrystalViewer* viewer = m_mainView ? m_mainView->GetCrystalView() : nullptr) {
        double va = 0.0, vb = 0.0;
        if (viewer->ShownCellAB(va, vb)) {
            cellA = va;
            cellB = vb;
        }
    }
    const double kmax = Detector_Limit_Mrad(Wavelength(), GridN(), cellA, cellB);
    for (int pass = 0; pass < 4; ++pass) {
        m_maxDetectText = Detector_Limit_Text(kmax);
        if (QLabel* l = StaticText(IDC_MAX_DETECT))
            l->setText(QString::fromStdString(m_maxDetectText));
        if (!(static_cast<double>(m_inner) > kmax))
            return;
        AfxMessageBox(kDetectorExceedsMessage);
        Limit_Inner_Detector(*this, kmax);
        UpdateData(false);
        UpdateData(true);
    }
}

// Marks one slice's atoms in the 3-D viewer only under all of these conditions. The slice index
// tables and the atom list must be filled and the slice must lie inside sliceIndexC. The result
// must belong to the file open now, and the viewer must have a window. Otherwise nothing happens.
void CSTEMdlg::Mark_Slice_Atoms(int slice)
{
    const BeamRunRecord* r = CurrentResult();
    if (!r || !m_mainView)
        return;
    const DiffractionRecord& d = r->m_diff;
    if (d.sliceIndexA.empty() || d.sliceIndexB.empty() || d.sliceIndexC.empty() || m_mainView->atomIndexList.empty())
        return;
    if (slice < 0 || slice >= static_cast<int>(d.sliceIndexC.size()))
        return;
    CrystalViewer* viewer = m_mainView->GetCrystalView();
    if (d.name != m_mainView->App().currentFile || !viewer || !viewer->ViewerWindow())
        return;
    viewer->MarkSliceAtoms(d.sliceIndexC[static_cast<std::size_t>(slice)], d.sliceIndexB, d.sliceIndexA);
}

// Draws only when the box is on and a marker callback is installed.
void CSTEMdlg::Show_Scan_Area()
{
    if (m_showScanArea && m_scanAreaMarker)
        m_scanAreaMarker(m_scanStartX, m_scanStartY, m_scanAreaX, m_scanAreaY);
}

// Cell a and b are passed as 0 without an application.
void CSTEMdlg::Get_Scan_Origin(float& x, float& y) const
{
    CHavrelApp* app = App();
    ::Get_Scan_Origin(*this, app ? app->a : 0.0, app ? app->b : 0.0, x, y);
}

// Reads the checkbox itself rather than m_poolIntensity, so the state is current even before
// UpdateData(true).
int CSTEMdlg::Is_Slice_Intensity_Recording_On() const
{
    const QAbstractButton* b = Control(IDC_POOL_INTENSITY);
    return b && b->isChecked() ? 1 : 0;
}

int CSTEMdlg::Is_Slice_CBD_Recording_On() const
{
    const QAbstractButton* b = Control(IDC_RECORD_CBD);
    return b && b->isChecked() ? 1 : 0;
}

namespace {

// The run as its button names it (the progress dialog's title and the log).
const char* RunKindName(StemRunKind kind)
{
    switch (kind) {
    case StemRunKind::Cbd: return "CBD";
    case StemRunKind::CbdCc: return "CBD Cc";
    case StemRunKind::CbdFrozenPhonon: return "CBD F.Phonon";
    case StemRunKind::Stem: return "STEM";
    case StemRunKind::StemCc: return "STEM Cc";
    case StemRunKind::StemFrozenPhonon: return "STEM F.Phonon";
    }
    // Returned for a value outside the enumerators.
    return "STEM panel";
}

} // namespace

// When RunScope refuses, 0 is returned and nothing is launched. The LaunchHost lives only for this
// call and gives Launch_Stem_Run the panel's fields and callbacks.
int CSTEMdlg::Launch(StemRunKind kind)
{
    RunScope run(RunKindName(kind));
    if (!run)
        return 0;
    LaunchHost host(*this);
    return Launch_Stem_Run(kind, host);
}

// Writes the area to the main view and the crystal file only when it differs from the stored unit,
// so an unchanged area does not rewrite the file.
void CSTEMdlg::Store_Scan_Area(double x, double y)
{
    if (!m_mainView)
        return;
    if (x == m_mainView->unitX && y == m_mainView->unitY)
        return;
    m_mainView->unitX = x;
    m_mainView->unitY = y;
    m_mainView->App().WriteClusterUnitToCrystalFile(x, y);
}

// ---- Result pages ----

BeamClusterRecord* CSTEMdlg::CurrentWindow() const
{
    return m_beamView ? m_beamView->m_clusterWnd.CurrentRecord() : nullptr;
}

BeamRunRecord* CSTEMdlg::CurrentResult() const
{
    BeamClusterRecord* w = CurrentWindow();
    return w ? w->m_resultView.get() : nullptr;
}

const CDIB* CSTEMdlg::PageDib() const
{
    // The page is one of the current run's bitmaps; a pointer left over from
    // a run that has gone is no page.
    const CDIB* page = m_beamView ? m_beamView->m_shownDib : nullptr;
    const BeamClusterRecord* w = CurrentWindow();
    if (!page || !w)
        return nullptr;
    const BeamRunRecord* r = w->m_resultView.get();
    // Accepted only when it is one of the current record's bitmaps: the real or imaginary
    // potential, or the result's CBD or STEM image.
    if (page == &w->m_dibRe || page == &w->m_dibIm || (r && (page == &r->m_dib || page == &r->m_stemDib)))
        return page;
    return nullptr;
}

void CSTEMdlg::SetPage(const CDIB* dib)
{
    if (m_beamView)
        m_beamView->m_shownDib = dib;
}

float CSTEMdlg::SourceFwhm() const { return m_beamView ? m_beamView->m_params.m_sourceFwhm : 0.0f; }

// Keeps the whole text in the "fullText" property and shows it without trailing newlines. A value
// ending in "\n\n" is displayed trimmed, while StaticString still returns it whole for the report.
void CSTEMdlg::SetStatic(int id, const std::string& text)
{
    if (QLabel* l = StaticText(id)) {
        l->setProperty("fullText", QString::fromStdString(text));
        std::string shown = text;
        while (!shown.empty() && shown.back() == '\n')
            shown.pop_back();
        l->setText(QString::fromStdString(shown));
    }
}

std::string CSTEMdlg::StaticString(int id) const
{
    const QLabel* l = StaticText(id);
    if (!l)
        return {};
    const QVariant full = l->property("fullText");
    return full.isValid() ? full.toString().toStdString() : l->text().toStdString();
}

// ids[2] is the thickness static. The state is remembered in m_cbdArrows or m_stemArrows.
void CSTEMdlg::SetArrows(bool cbd, bool show)
{
    const int ids[3] = {cbd ? IDC_CBD_SLICE_PREV : IDC_STEM_SLICE_PREV, cbd ? IDC_CBD_SLICE_NEXT : IDC_STEM_SLICE_NEXT,
                        cbd ? IDC_CBD_THICK : IDC_STEM_THICK};
    for (int i = 0; i < 2; ++i)
        Button(ids[i])->setVisible(show);
    // The CBD thickness static stays hidden; the STEM one goes with its arrows.
    if (!cbd)
        StaticText(ids[2])->setVisible(show);
    (cbd ? m_cbdArrows : m_stemArrows) = show;
}

void CSTEMdlg::Set_Page_Kind(int kind)
{
    // The page of that kind drawn: the memory first. Refused, the page and
    // its kind stay (the radio buttons show the kind again).
    if (PageDib() && !PageMemoryFits(PageUse::Redraw, kind)) {
        UpdateData(false);
        return;
    }
    m_pageKind = kind;
    UpdateData(false);
    if (PageDib() && m_beamView) {
        m_beamView->ShowPictureOfPage(kind);
        // Kinds 1 to 5 are not the CBD page, so the CBD arrows are hidden.
        if (kind >= 1 && kind <= 5)
            Hide_Cbd_Slice_Arrows();
    }
    OnOK();
}

// Moves accumIndex one step inside 0 to count − 1 and stays put at either end; with count 4 and
// index 3, a step of +1 changes nothing. OnOK then redraws, with or without a page.
void CSTEMdlg::Step_Cbd_Slice(int step)
{
    BeamRunRecord* r = CurrentResult();
    if (PageDib() && r && !PageMemoryFits(PageUse::Redraw))
        return;
    if (PageDib() && r) {
        const int i = r->m_diff.accumIndex, count = Cbd_Record_Count(*r);
        if (step < 0 && i > 0)
            Set_Cbd_Record_Index(*r, i - 1);
        else if (step > 0 && i < count - 1)
            Set_Cbd_Record_Index(*r, i + 1);
    }
    OnOK();
}

void CSTEMdlg::Step_Stem_Slice(int step)
{
    BeamRunRecord* r = CurrentResult();
    // The next slice's page: the memory first, the slice kept when refused.
    if (PageDib() && r && !PageMemoryFits(PageUse::Redraw))
        return;
    // The same bounds as CBD, on sliceImageIndex and the STEM slice count.
    if (PageDib() && r) {
        const int i = r->m_diff.sliceImageIndex, count = Stem_Slice_Count(*r);
        if (step < 0 && i > 0)
            Set_Stem_Slice_Index(*r, i - 1);
        else if (step > 0 && i < count - 1)
            Set_Stem_Slice_Index(*r, i + 1);
    }
    OnOK();
}

// Makes the current record the shown one and picks its page. A kind-2 result always shows page 0
// (CBD). For any other kind the page kind stays, unless it is 0, in which case it becomes 5.
void CSTEMdlg::Show_New_Result()
{
    if (!m_beamView)
        return;
    m_window = m_beamView->m_clusterWnd.Current();
    const BeamRunRecord* r = CurrentResult();
    if (!r)
        return;
    if (r->m_kind == 2)
        m_pageKind = 0;
    else if (m_pageKind == 0)
        m_pageKind = 5;
    m_beamView->ShowPictureOfPage(m_pageKind);
    UpdateData(false);
}

void CSTEMdlg::OnDeltaposWindowSpin(int delta)
{
    // Ignored when no record is shown (m_window below 0) or there is no simulator.
    if (delta == 0 || m_window < 0 || !m_beamView)
        return;
    // Stepping either way leaves the simulator's probe grid as it is: the
    // grid belongs to the next run, and its arrays are sized for it.
    m_window = delta > 0 ? m_beamView->Select_Prev_Cluster_Window(m_window, m_pageKind)
                         : m_beamView->Select_Next_Cluster_Window(m_window, m_pageKind);
    Hide_Cbd_Slice_Arrows();
    BeamRunRecord* r = CurrentResult();
    // The CBD arrows come back only for a record that holds CBD patterns.
    if (r && Result_Has_Cbd_Patterns(*r))
        Show_Cbd_Slice_Arrows();
    // A kind-2 result shows page 0 and, when a page is up, points it at the result's own bitmap.
    if (r && r->m_kind == 2) {
        m_pageKind = 0;
        if (PageDib())
            SetPage(&r->m_dib);
        // The result keeps the entrance beam position as the panel held it
        // (from the cell centre), whatever structure is open now.
        m_scanStartX = r->m_stemRun.entranceX;
        m_scanStartY = r->m_stemRun.entranceY;
    } else if (r && r->m_kind == 3) {
        if (m_pageKind == 0)
            m_pageKind = 5;
        if (PageDib())
            m_beamView->ShowPictureOfPage(m_pageKind);
    }
    UpdateData(false);
    OnOK();
}

// Selects the previous record first. If the index does not move there is nothing else to show, so
// the page is cleared and the current record set to −1 before the record and its bitmaps are
// deleted.
void CSTEMdlg::OnDelete()
{
    if (!m_beamView)
        return;
    const int old = m_window;
    m_window = m_beamView->Select_Prev_Cluster_Window(old, m_pageKind);
    if (m_window == old) {
        m_window = -1;
        SetPage(nullptr);
        m_beamView->m_clusterWnd.SetCurrent(-1);
    }
    m_beamView->Delete_Cluster_Window(old);
    UpdateData(false);
    OnOK();
    if (m_mainView)
        m_mainView->ShowMemoryLoad();
}

// With the lock on, pins the display maximum of the shown page. Page 0 takes the pattern maximum
// and also locks the simulator's slice map at its last mapped maximum. Pages 1, 4 and 5 take
// stemMax[0], [1] and [2]. With the lock off, every lock becomes −1 and the slice lock is cleared.
// A page with no lock index, or no result, leaves the locks as they are in either direction.
void CSTEMdlg::OnImaxLock()
{
    if (!UpdateData(true))
        return;
    UpdateData(false);
    const int lock = Page_Lock_Index(m_pageKind);
    BeamRunRecord* r = CurrentResult();
    CHavrelApp* app = App();
    if (lock < 0 || !r || !app)
        return;
    if (m_imaxLock) {
        if (m_pageKind == 0) {
            app->displayMaxLocks[0] = r->m_diff.patternMax;
            // The simulator's slice plane keeps the maximum it showed last.
            if (m_beamView) {
                m_lockedBeamMax = m_beamView->m_sliceMapping.lastMappedMax;
                m_beamView->m_sliceMapping.lockedMax = m_lockedBeamMax;
                m_beamView->m_sliceMapping.imaxLock = 1;
            }
        } else {
            const int e = m_pageKind == 1 ? 0 : (m_pageKind == 4 ? 1 : 2);
            app->displayMaxLocks[lock] = r->m_diff.stemMax[e];
        }
    } else {
        for (double& l : app->displayMaxLocks)
            l = -1.0;
        if (m_beamView)
            m_beamView->m_sliceMapping.imaxLock = 0;
    }
    OnOK();
}

bool CSTEMdlg::Render_Stem_Page()
{
    BeamRunRecord* r = CurrentResult();
    CHavrelApp* app = App();
    if (!r || !app)
        return false;
    return ::Render_Stem_Page(*r, m_pageKind, m_mag, m_bright, m_convoluteGauss != 0, SourceFwhm(),
                              app->displayMaxLocks);
}

// The CBD and STEM radios change only when the result is of one of those kinds; the potential
// radios are always set.
void CSTEMdlg::Enable_Page_Kinds(bool cbdResult, bool stemResult, bool potentials)
{
    if (cbdResult || stemResult) {
        Control(IDC_PAGE_CBD)->setEnabled(cbdResult);
        for (int id : {IDC_PAGE_ELASTIC, IDC_PAGE_TDS, IDC_PAGE_STEM})
            Control(id)->setEnabled(stemResult);
    }
    Control(IDC_PAGE_RPT)->setEnabled(potentials);
    Control(IDC_PAGE_IPT)->setEnabled(potentials);
}

void CSTEMdlg::OnOK()
{
    // A field that fails its check has told the user and keeps the focus;
    // the page stays as it was.
    if (!UpdateData(true))
        return;
    // Clamps the detectors to be non-negative with inner no larger than outer; inner 50 and outer
    // 30 give inner 30.
    if (m_inner < 0.0f)
        m_inner = 0.0f;
    if (m_outer < 0.0f)
        m_outer = 0.0f;
    if (m_inner > m_outer)
        m_inner = m_outer;
    // While a wheel field has focus, the scan marker follows the values just read.
    if (m_focusField != 0)
        Show_Scan_Area();
    Check_Detector_Limit();
    BeamClusterRecord* w = CurrentWindow();
    BeamRunRecord* r = CurrentResult();
    CHavrelApp* app = App();
    // The page drawn anew asks the memory rule first: refused, the page
    // stays as it was.
    if (PageDib() && w && r && app && !PageMemoryFits(PageUse::Redraw))
        return;
    // The switch numbers are the radio order of DoDataExchange: 0 CBD, 1 Elastic, 2 rPt, 3 iPt, 4
    // TDS, 5 STEM(E+T).
    if (PageDib() && w && r && app) {
        Update_Window_Scale(*r, m_mag);
        switch (m_pageKind) {
        case 0:
            Hide_Stem_Slice_Arrows();
            Show_Cbd_Slice_Arrows();
            if (Result_Has_Cbd_Patterns(*r)) {
                // The CBD page is drawn with the locked maximum in displayMaxLocks[0], which is −1
                // when unlocked.
                Render_Cbd_Page(*r, m_mag, m_bright, m_dispSqrt != 0, app->displayMaxLocks[0]);
                if (Is_Slice_Intensity_Recording_On() && r->AccumCount() > 0)
                    m_beamView->Refresh_Beam_View();
                const std::string thick = StrPrintf("%.2lf", Cbd_Thickness(*r));
                SetStatic(IDC_CBD_THICK, thick);
                SetStatic(IDC_ST_THICK, thick);
                Mark_Slice_Atoms(r->m_diff.accumIndex);
                Show_Scan_Area();
            }
            break;
        case 1:
        case 4:
        case 5:
            Hide_Cbd_Slice_Arrows();
            if (Result_Has_Stem_Images(*r)) {
                Render_Stem_Page();
                Show_Stem_Slice_Arrows();
                const std::string thick = StrPrintf("%.2lf", Stem_Thickness(*r));
                SetStatic(IDC_STEM_THICK, thick);
                SetStatic(IDC_ST_THICK, thick);
                Mark_Slice_Atoms(r->m_diff.sliceImageIndex);
            }
            break;
        case 2:
        case 3: {
            ClusterSpecimen& sp = w->m_specimen;
            // Only m_dibIm is resized to the specimen grid here, and only for a positive grid that
            // differs; RenderPatternToDib then fills both bitmaps.
            if (sp.nx > 0 && sp.ny > 0 && (w->m_dibIm.Width() != sp.nx || w->m_dibIm.Height() != sp.ny))
                w->m_dibIm.Create(sp.nx, sp.ny);
            PotentialPatternView view;
            view.mag = m_mag;
            view.bright = m_bright;
            view.entranceX = m_scanStartX;
            view.entranceY = m_scanStartY;
            view.scanX = m_scanAreaX;
            view.scanY = m_scanAreaY;
            // The result's own scan step when positive, otherwise the diffraction record's.
            view.scanStep = r->m_scanStep > 0.0 ? r->m_scanStep : r->m_diff.scanStep;
            RenderPatternToDib(sp, view, w->m_dibRe, w->m_dibIm);
            SetPage(m_pageKind == 2 ? &w->m_dibRe : &w->m_dibIm);
            Hide_Cbd_Slice_Arrows();
            Hide_Stem_Slice_Arrows();
            break;
        }
        default:
            break;
        }
        // Potential pages show (V), the other pages up to 5 show (pA), and anything else shows no
        // unit.
        const char* unit = m_pageKind == 2 || m_pageKind == 3 ? "(V)" : (m_pageKind <= 5 ? "(pA)" : "");
        for (int id : {IDC_ST_UNIT1, IDC_ST_UNIT2, IDC_ST_UNIT3})
            SetStatic(id, unit);
        Enable_Page_Kinds(r->m_kind == 2, r->m_kind == 3, Window_Has_Potentials(*w));
        Show_Statistics();
        Show_Conditions();
        Show_Detector_And_Tilt();
        Show_Aberrations();
        const bool stemKind = m_pageKind == 1 || m_pageKind == 4 || m_pageKind == 5;
        // The Gaussian size is shown only on STEM pages with convolution on; otherwise "Null".
        SetStatic(IDC_ST_GIMG, m_convoluteGauss && stemKind && m_beamView ? m_beamView->BeamPanelText(kFieldSourceFwhm)
                                                                           : std::string("Null"));
    }
    // Runs even when nothing was drawn, so the controls show the clamped values.
    UpdateData(false);
    update();
    if (m_picture)
        m_picture->update();
}

// Prefers the record at m_window and falls back to the current one. Max shows the page's lock when
// it is positive, otherwise the data maximum; the spread always uses the data maximum.
void CSTEMdlg::Show_Statistics()
{
    if (!PageDib() || !m_beamView || !App())
        return;
    BeamClusterRecord* w = m_beamView->m_clusterWnd.At(m_window);
    if (!w)
        w = CurrentWindow();
    const BeamRunRecord* r = w ? w->m_resultView.get() : nullptr;
    if (!w || !r)
        return;
    double mx = 0.0, mean = 0.0, mn = 0.0;
    const DiffractionRecord& d = r->m_diff;
    switch (m_pageKind) {
    case 0: mx = d.patternMax; mean = d.patternMean; mn = d.patternMin; break;
    case 1: mx = d.stemMax[0]; mean = d.stemMean[0]; mn = d.stemMin[0]; break;
    case 4: mx = d.stemMax[1]; mean = d.stemMean[1]; mn = d.stemMin[1]; break;
    case 5: mx = d.stemMax[2]; mean = d.stemMean[2]; mn = d.stemMin[2]; break;
    case 2: mx = w->m_specimen.potReMax; mean = w->m_specimen.potReMean; mn = w->m_specimen.potReMin; break;
    case 3: mx = w->m_specimen.potImMax; mean = w->m_specimen.potImMean; mn = w->m_specimen.potImMin; break;
    default: return;
    }
    const int lock = Page_Lock_Index(m_pageKind);
    const double shownMax = lock >= 0 && App()->displayMaxLocks[lock] > 0.0 ? App()->displayMaxLocks[lock] : mx;
    SetStatic(IDC_ST_MAX, Stat_Value_Text(shownMax));
    SetStatic(IDC_ST_MEAN, Stat_Value_Text(mean));
    SetStatic(IDC_ST_MIN, Stat_Value_Text(mn));
    SetStatic(IDC_ST_SPREAD, Spread_Text(mx, mn, mean));
}

// Scales for display before formatting to two decimals. The voltage is divided by 1000 (200000
// gives 200.00), Cs by 1e4 and Cc by 1e7.
void CSTEMdlg::Show_Conditions()
{
    const BeamRunRecord* r = CurrentResult();
    if (!r)
        return;
    const BeamRunTem& t = r->m_tem;
    const BeamScanRecord& s = r->m_stemRun;
    auto f = [](double v) { return StrPrintf("%.2lf", v); };
    SetStatic(IDC_ST_KV, f(t.voltage / 1000.0));
    SetStatic(IDC_ST_DF, f(t.defocus));
    SetStatic(IDC_ST_CS, f(t.Cs / 10000.0));
    SetStatic(IDC_ST_AP, f(t.condenserAperture));
    SetStatic(IDC_ST_INNER, f(s.detInner));
    SetStatic(IDC_ST_OUTER, f(s.detOuter));
    SetStatic(IDC_ST_DTCTR_DX, f(s.detShiftX));
    SetStatic(IDC_ST_DTCTR_DY, f(s.detShiftY));
    SetStatic(IDC_ST_RAP, f(s.bandLimit));
    SetStatic(IDC_ST_CC, f(t.Cc / 1e7));
    SetStatic(IDC_ST_DE, f(t.energySpread));
    SetStatic(IDC_ST_PP_PAI, f(t.ppPhase));
    SetStatic(IDC_ST_PP_MRAD, f(t.ppRadius));
    // A runKind of 1 or more is shown as the frozen-phonon count; below 1, both lines are blank.
    if (s.runKind < 1) {
        SetStatic(IDC_ST_FP_LABEL, "");
        SetStatic(IDC_ST_FP_COUNT, "");
    } else {
        SetStatic(IDC_ST_FP_LABEL, "F.P. n= ");
        SetStatic(IDC_ST_FP_COUNT, StrPrintf("%d", s.runKind));
    }
    // A stopped run says so, and what its result holds.
    SetStatic(IDC_ST_STOPPED, r->m_diff.stemRun.stopNote);
}

void CSTEMdlg::Show_Detector_And_Tilt()
{
    const BeamClusterRecord* w = CurrentWindow();
    const BeamRunRecord* r = CurrentResult();
    if (!w || !r)
        return;
    const BeamScanRecord& s = r->m_stemRun;
    auto f = [](double v) { return StrPrintf("%.2lf", v); };
    SetStatic(IDC_ST_INNER, f(s.detInner));
    SetStatic(IDC_ST_OUTER, f(s.detOuter));
    SetStatic(IDC_ST_DZ, f(r->m_sliceThickness));
    SetStatic(IDC_ST_TAMP, f(s.tiltAmp));
    SetStatic(IDC_ST_TAZM, f(s.tiltAzm));
    SetStatic(IDC_ST_DTCTR_DX, f(s.detShiftX));
    SetStatic(IDC_ST_DTCTR_DY, f(s.detShiftY));
    SetStatic(IDC_ST_STX, StrPrintf("%.4lf", s.entranceX));
    SetStatic(IDC_ST_STY, StrPrintf("%.4lf", s.entranceY));
    SetStatic(IDC_ST_TITLE, w->m_name);
}

// Each line reads a fixed index of m_probeAberr under its own label. The order of the table has no
// effect on where the line appears, which follows its id.
void CSTEMdlg::Show_Aberrations()
{
    const BeamRunRecord* r = CurrentResult();
    if (!r)
        return;
    const double* a = r->m_probeAberr;
    static constexpr struct {
        int id;
        const char* label;
        int index;
    } kLines[] = {{IDC_ST_A3, "A3(um)= ", 6},      {IDC_ST_COMA, "Coma(um)= ", 14}, {IDC_ST_C5, "C5(mm)= ", 2},
                  {IDC_ST_A6, "A6(mm)= ", 12},     {IDC_ST_A2, "A2(A)= ", 4},       {IDC_ST_A4, "A4(um)= ", 8},
                  {IDC_ST_A5, "A5(mm)= ", 10},     {IDC_ST_STAR, "Star(um)= ", 16}, {IDC_ST_3LOBE, "3-lobe(mm)= ", 18},
                  {IDC_ST_COMA4, "Coma4(mm)= ", 22}};
    for (const auto& l : kLines)
        SetStatic(l.id, l.label + StrPrintf("%.2lf", a[l.index]));
}

// Draws the page centred at kPageSide inside W × H. Then, only on the CBD page with Show STEM
// Detector on and a result present, it draws the outer and inner detector circles in green. k is
// pixels per mrad for a 512-wide page, rescaled to the drawn side; a side of 256 halves it. A k
// that is not positive draws no circles.
void CSTEMdlg::Paint_Page(QPainter& dc, int W, int H) const
{
    const CDIB* page = PageDib();
    if (!page)
        return;
    constexpr int side = kPageSide;
    page->DrawStretched(&dc, W / 2 - side / 2, H / 2 - side / 2, side, side);
    const BeamRunRecord* r = CurrentResult();
    if (m_pageKind != 0 || m_showDetector != 1 || !r)
        return;
    // Pixels per mrad on a page shown 512 wide, then at the drawn side.
    const double k = Detector_Circle_Scale(m_mag, r->m_nx, page->Height(), r->m_tem.lambda) * side / 512.0;
    if (!(k > 0.0))
        return;
    dc.save();
    dc.setPen(QPen(QColor(0x00, 0xFF, 0x00), 1));
    dc.setBrush(Qt::NoBrush);
    for (double radius : {static_cast<double>(m_outer), static_cast<double>(m_inner)}) {
        const CircleBox b = Detector_Circle(k, radius, m_offAxisX, m_offAxisY, W, H);
        // The box's right and bottom edges lie outside the drawn figure.
        dc.drawEllipse(QRect(b.left, b.top, b.right - b.left - 1, b.bottom - b.top - 1));
    }
    dc.restore();
}

// ---- Saving the page ----

std::string CSTEMdlg::ChooseSaveFile(int which, const FilesWritten& written)
{
    // which 0, 1 or 2 picks the raw, BMP or TIF filter and extension, and any other value uses
    // raw. The start folder is read from app->stemFolder and written back for the next save.
    CHavrelApp* app = App();
    static const char* const kFilters[3] = {"32 bit float image (*.Raw)", "BMP Files (*.BMP)", "TIF Files (*.TIF)"};
    static const char* const kExtensions[3] = {"Raw", "BMP", "TIF"};
    const int k = which >= 0 && which < 3 ? which : 0;
    const std::string folder = app ? app->stemFolder : std::string();
    // The dialog's one question covers every file the save writes (the page
    // and its report, or every slice of a series).
    const std::string typed = SaveChooser::Replaced()
                                  ? SaveChooser::Call(this, folder, which)
                                  : AskSaveFileName(this, kFilters[k], kExtensions[k], folder, std::string(), written);
    const std::string path = FittedSaveName(typed, {kExtensions[k]}, kExtensions[k], written);
    // The folder is remembered only when a path was chosen.
    if (!path.empty() && app)
        app->stemFolder = Folder_Of_Path(path);
    return path;
}

// Fills exactly one of floats or words (the other is null) and sets W and H. Returns true only
// when the page had data. A known kind with nothing behind it gives W × H zeros and false. An
// unknown kind gives empty output, W = H = 0 and false.
bool CSTEMdlg::PageRaster(std::vector<float>* floats, std::vector<uint16_t>* words, int& W, int& H)
{
    BeamClusterRecord* w = CurrentWindow();
    BeamRunRecord* r = CurrentResult();
    CHavrelApp* app = App();
    if (floats)
        floats->clear();
    if (words)
        words->clear();
    W = H = 0;
    // The 16-bit rasters follow the application's display-maximum locks.
    if (!w || !r || (words && !app))
        return false;
    switch (m_pageKind) {
    case 0:
        // The CBD raster takes its width from ny and its height from nx; the STEM case below uses
        // the reverse.
        W = r->m_diff.ny;
        H = r->m_diff.nx;
        if (!Result_Has_Cbd_Patterns(*r))
            break;
        if (floats)
            Cbd_Page_To_Float(*r, m_mag, m_dispSqrt != 0, *floats);
        else
            Cbd_Page_To_16Bit(*r, m_mag, m_bright, m_dispSqrt != 0, app->displayMaxLocks[0], *words);
        return true;
    case 1:
    case 4:
    case 5:
        W = r->m_diff.nx;
        H = r->m_diff.ny;
        if (!Result_Has_Stem_Images(*r))
            break;
        if (floats)
            return Stem_Page_To_Float(*r, m_pageKind, m_mag, m_convoluteGauss != 0, SourceFwhm(), *floats);
        return Stem_Page_To_16Bit(*r, m_pageKind, m_mag, m_convoluteGauss != 0, SourceFwhm(), app->displayMaxLocks,
                                  *words);
    case 2:
    case 3: {
        W = w->m_dibIm.Width();
        H = w->m_dibIm.Height();
        float ox = 0.0f, oy = 0.0f;
        Get_Scan_Origin(ox, oy);
        const double step = r->m_scanStep > 0.0 ? r->m_scanStep : r->m_diff.scanStep;
        if (Potential_Page_Raster(*w, m_pageKind == 3, m_mag, step, ox, oy, floats, words, m_bright))
            return true;
        break;
    }
    default:
        return false;
    }
    // Nothing behind the page: a raster of zeros.
    const std::size_t pixels = static_cast<std::size_t>(std::max(0, W)) * static_cast<std::size_t>(std::max(0, H));
    if (floats)
        floats->assign(pixels, 0.0f);
    else
        words->assign(pixels, 0);
    return false;
}

bool CSTEMdlg::PageFloatRaster(std::vector<float>& out, int& W, int& H) { return PageRaster(&out, nullptr, W, H); }

bool CSTEMdlg::Page16Raster(std::vector<uint16_t>& out, int& W, int& H) { return PageRaster(nullptr, &out, W, H); }

std::optional<FileSetMember> CSTEMdlg::Report_File(const std::string& path)
{
    const BeamClusterRecord* w = CurrentWindow();
    const BeamRunRecord* r = CurrentResult();
    CHavrelApp* app = App();
    if (!w || !r || !app)
        return std::nullopt;
    // The tilt, Gaussian and reciprocal-aperture texts are taken whole from the result statics, so
    // the report matches what the panel shows.
    StemReportExtras x;
    x.tiltAmpText = StaticString(IDC_ST_TAMP);
    x.tiltAzmText = StaticString(IDC_ST_TAZM);
    x.gaussText = StaticString(IDC_ST_GIMG);
    x.recipApText = StaticString(IDC_ST_RAP);
    // Stops at once when there is no element table.
    for (int i = 0; i < app->elementCount && app->elements; ++i)
        x.debye.emplace_back(app->elements[i].name, static_cast<double>(app->elements[i].debyeB));
    return FileSetMember{path, Stem_Report_Text(*w, *r, m_pageKind, x), kCantWriteFileMessage, kReportFailed,
                         false};
}

// True only when the report could be built and its file set was written in full.
bool CSTEMdlg::Write_Report(const std::string& path)
{
    const std::optional<FileSetMember> report = Report_File(path);
    return report && WriteFileSet({*report}) == FileSetWrite::Written;
}
void CSTEMdlg::OnSaveRaw() { Save_Page(0); }
void CSTEMdlg::OnSaveBmp() { Save_Page(1); }
void CSTEMdlg::OnClickedButtonSaveAs16Tif() { Save_Page(2); }

void CSTEMdlg::Save_Raw_Series() { Save_Series(0); }
void CSTEMdlg::Save_BMP_Series() { Save_Series(1); }
void CSTEMdlg::Save_TIFF_Series() { Save_Series(2); }

// Writes the page and, when one can be built, its report as one file set. Raw and TIFF rebuild the
// raster from the page's data, while BMP writes the given bitmap as it is. stop tells a series to
// end when the set could not be opened or a raw write failed.
bool CSTEMdlg::Write_Page_Files(int which, const std::string& path, const CDIB& dib, bool& stop)
{
    stop = false;
    FileSetMember page;
    page.path = path;
    if (which == 0) {
        std::vector<float> raster;
        int W = 0, H = 0;
        PageFloatRaster(raster, W, H);
        page.bytes = Raw_Float_Bytes(raster);
        page.failedMessage = kCantWriteFileMessage;
        page.cantOpenMessage = kCannotOpenFile;
        page.endsSeriesWhenNotOpened = true;
    } else if (which == 1) {
        page.bytes = dib.ToBmpString();
        page.failedMessage = kDibFailed;
        page.cantOpenMessage = kCannotOpenFile;
        page.endsSeriesWhenNotOpened = true;
    } else {
        std::vector<uint16_t> raster;
        int W = 0, H = 0;
        Page16Raster(raster, W, H);
        page.bytes = Tiff_16_Bytes(path, raster, W, H);
        page.failedMessage = kTifFailed;
    }
    std::vector<FileSetMember> files{std::move(page)};
    if (std::optional<FileSetMember> report = Report_File(Report_Path_Of(path)))
        files.push_back(std::move(*report));
    const FileSetWrite written = WriteFileSet(files);
    // A raw file not written whole (a full disk): the next would fare no better.
    stop = written == FileSetWrite::NotOpened || (which == 0 && written == FileSetWrite::Failed);
    return written == FileSetWrite::Written;
}

// True when there is no record or result. A negative kind means the current page kind.
bool CSTEMdlg::PageMemoryFits(PageUse use, int kind)
{
    const BeamClusterRecord* w = CurrentWindow();
    const BeamRunRecord* r = CurrentResult();
    if (!w || !r)
        return true;
    const int k = kind >= 0 ? kind : m_pageKind;
    return MemoryForCommand(Page_Memory_What(*w, *r, k, use),
                            Page_Memory_Bytes(*w, *r, k, m_convoluteGauss != 0, use));
}

void CSTEMdlg::Save_Page(int which)
{
    // With Shift held, any save button saves the whole slice series.
    if (ShiftKeyHeld()) {
        Save_Series(which);
        return;
    }
    // The raster and the file's bytes: the memory before the dialog.
    static constexpr PageUse kUse[3] = {PageUse::Raw, PageUse::Bmp, PageUse::Tiff};
    // The memory check runs before the dialog; which is clamped to 0 to 2 for the table.
    if (PageDib() && !PageMemoryFits(kUse[which >= 0 && which < 3 ? which : 0]))
        return;
    const std::string path = ChooseSaveFile(which, PictureAndSideText);
    if (path.empty())
        return;
    // Nothing is opened (so nothing is emptied) before there is a page.
    const CDIB* page = PageDib();
    if (!page) {
        AfxMessageBox(which == 1 ? kNoImageDib : kNoImage);
        return;
    }
    bool stop = false;
    Write_Page_Files(which, path, *page, stop);
}

void CSTEMdlg::Save_Series(int which)
{
    const int k = m_pageKind;
    const bool stemKind = k == 1 || k == 4 || k == 5;
    // A series is possible for STEM pages, and for the CBD page as raw or TIFF but not BMP; every
    // other case returns silently.
    if (!(stemKind || (k == 0 && which != 1)))
        return;
    if (!PageDib()) {
        AfxMessageBox(kNoImageDib);
        return;
    }
    BeamRunRecord* r = CurrentResult();
    if (!r)
        return;
    // Each slice's raster and file (one at a time): the memory before the dialog.
    static constexpr PageUse kUse[3] = {PageUse::Raw, PageUse::Bmp, PageUse::Tiff};
    if (!PageMemoryFits(kUse[which >= 0 && which < 3 ? which : 0]))
        return;
    // The slice count comes from the CBD records on page 0 and from the STEM slices otherwise.
    const int count = k == 0 ? Cbd_Record_Count(*r) : Stem_Slice_Count(*r);
    static const char* const kExt[3] = {".Raw", ".BMP", ".TIF"};
    const char* extension = kExt[which >= 0 && which < 3 ? which : 0];
    // Asked once, before any slice is written, about every file of the
    // series that exists (the chosen name itself is not written).
    const double dz = r->m_sliceThickness;
    const std::string chosen = ChooseSaveFile(which, [count, dz, extension](const std::string& path) {
        return Series_Files_Of(path, count, dz, extension);
    });
    if (chosen.empty())
        return;
    // The record is fetched again after the dialog, which runs an event loop while it is open.
    r = CurrentResult();
    if (!r)
        return;
    // The STEM slice index is kept and restored after the loop.
    const int keep = r->m_diff.sliceImageIndex;
    for (int i = 0; i < count; ++i) {
        if (k == 0)
            Set_Cbd_Record_Index(*r, i);
        else
            Set_Stem_Slice_Index(*r, i);
        // Each file is named by its thickness dz × (i + 1); dz 2.5 gives 2.5, 5, 7.5 and so on.
        const std::string name = Series_Path_Of(chosen, r->m_sliceThickness * (i + 1), extension);
        // For BMP the page is rendered for each slice, so the bitmap written matches that slice.
        if (which == 1)
            Render_Stem_Page();
        bool stop = false;
        Write_Page_Files(which, name, r->m_stemDib, stop);
        if (stop)
            break;
    }
    Set_Stem_Slice_Index(*r, keep);
    OnOK();
}

// Acts only while the panel is open. The panel is hidden, not deleted, after OnDestroy has saved
// its state.
void CSTEMdlg::OnCancel()
{
    if (!m_hasWindow)
        return;
    // The New Cluster dialog's STEM and CBD buttons go off with the panel.
    if (m_mainView)
        if (CrystalViewer* viewer = m_mainView->GetCrystalView())
            viewer->EnableNewClusterStemButtons(0);
    OnDestroy();
    hide();
}

// Closing the window takes the same path as Quit.
void CSTEMdlg::closeEvent(QCloseEvent* event)
{
    OnCancel();
    event->accept();
}

// m_hasWindow makes this run once per opening. It saves the detectors into the application, writes
// the scan area back, turns the scan-area flag off, and updates the memory load unless the main
// view is closing.
void CSTEMdlg::OnDestroy()
{
    if (!m_hasWindow)
        return;
    m_hasWindow = false;
    if (CHavrelApp* app = App()) {
        app->tem.detectorInner = static_cast<double>(m_inner);
        app->tem.detectorOuter = static_cast<double>(m_outer);
    }
    Store_Scan_Area(m_scanAreaX, m_scanAreaY);
    m_showScanArea = 0;
    if (m_mainView && !m_mainView->IsClosing())
        m_mainView->ShowMemoryLoad();
}

// Sets the application's grid to the probe grid, then converts the detector angles to reciprocal
// limits as 0.001 × mrad / 2 / λ; inner 40 mrad with λ 0.025 gives 0.8. Nothing is written without
// a path or with a wavelength that is not positive.
void CSTEMdlg::OnWriteFormFactor()
{
    CHavrelApp* app = App();
    if (!app)
        return;
    if (!UpdateData(true))
        return;
    const int n = GridN();
    app->nx = app->ny = n;
    const double lambda = static_cast<double>(Wavelength());
    const std::string path = TextChooser::Call(this);
    if (!path.empty() && lambda > 0.0)
        WriteFormFactorText(*app, path, 0.001 * m_inner / 2.0 / lambda, 0.001 * m_outer / 2.0 / lambda);
    UpdateData(false);
}

void CSTEMdlg::OnShowScanArea()
{
    // The box has already changed its state.
    const bool on = Control(IDC_SHOW_SCAN_AREA)->isChecked();
    // Turning the box on needs valid fields, and on failure it reverts to the stored state.
    // Turning it off skips validation and also hides the viewer's marker.
    if (on && !UpdateData(true)) {
        Control(IDC_SHOW_SCAN_AREA)->setChecked(m_showScanArea != 0);
        return;
    }
    m_showScanArea = on ? 1 : 0;
    Show_Scan_Area();
    if (!on && m_mainView)
        if (CrystalViewer* viewer = m_mainView->GetCrystalView())
            viewer->HideScanArea();
}

void CSTEMdlg::OnMouseWheel(int delta)
{
    // Stem_Wheel_Step works on the panel and says what must follow: nothing, the controls, the
    // controls and scan marker, or a full redraw.
    switch (Stem_Wheel_Step(*this, delta)) {
    case StemWheelAfter::Nothing:
        return;
    case StemWheelAfter::Controls:
        UpdateData(false);
        return;
    case StemWheelAfter::ScanArea:
        UpdateData(false);
        Show_Scan_Area();
        return;
    case StemWheelAfter::Redraw:
        UpdateData(false);
        OnOK();
        return;
    }
}

void CSTEMdlg::OnFieldFocus(int code) { m_focusField = code; }

void CSTEMdlg::OnFieldKillFocus(int code)
{
    // Code 1 is IDC_SCAN_START_X. UpdateDataQuietly reads without message boxes.
    m_focusField = 0;
    // Leaving a field tells nothing about it: the command the user gives
    // next reads the controls and shows the one message.
    if (code == 1 && UpdateDataQuietly())
        Show_Scan_Area();
}

// Passes the vertical wheel delta and always accepts the event, so it goes no further up.
void CSTEMdlg::wheelEvent(QWheelEvent* event)
{
    OnMouseWheel(event->angleDelta().y());
    event->accept();
}

// Turns the watched edit into its kWheelFields position plus one and reports focus in or out. The
// event always continues to ThemedDialog.
bool CSTEMdlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        for (int i = 0; i < 12; ++i) {
            if (watched == Field(kWheelFields[i])) {
                if (event->type() == QEvent::FocusIn)
                    OnFieldFocus(i + 1);
                else
                    OnFieldKillFocus(i + 1);
                break;
            }
        }
    }
    return ThemedDialog::eventFilter(watched, event);
}
