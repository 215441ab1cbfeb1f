#include "havrel/probe/ui/stemdlg.h"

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

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/replaceable.h"
#include "havrel/gpu/form_factor_maps.h"
#include "havrel/probe/stem_runner.h"
#include "havrel/probe/ui/beamdiaview.h"

namespace {

std::string AskForTextFile(QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter("txt Files (*.txt)");
    dialog.setDefaultSuffix("txt");
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? std::string() : files.first().toStdString();
}

using TextChooser = Replaceable<&AskForTextFile>;

} // namespace

void SetStemTextChooser(StemTextChooser chooser) { TextChooser::Install(std::move(chooser)); }

void RefreshStemDialog(CSTEMdlg* dlg)
{
    if (dlg)
        dlg->OnOK();
}

const int CSTEMdlg::kRunButtons[6] = {IDC_STEM, IDC_STEM_CC, IDC_STEM_FROZEN_PHONON,
                                      IDC_CBD,  IDC_CBD_CC,  IDC_CBD_FROZEN_PHONON};
const int CSTEMdlg::kWheelFields[12] = {IDC_SCAN_START_X, IDC_SCAN_START_Y, IDC_SCAN_AREA_X, IDC_SCAN_AREA_Y,
                                        IDC_BRIGHT,       IDC_MAG,          IDC_INNER,       IDC_OUTER,
                                        IDC_OFF_AXIS_X,   IDC_OFF_AXIS_Y,   IDC_PIXELS_X,    IDC_PIXELS_Y};

// The launch's view of the panel.
class CSTEMdlg::LaunchHost final : public StemLaunchHost {
public:
    explicit LaunchHost(CSTEMdlg& d) : d_(d) {}
    StemDialogFields& Fields() override { return d_; }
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
    bool Read_Controls() override { return d_.UpdateData(true); }
    void Show_Controls() override { d_.UpdateData(false); }
    int Probe_Grid() const override { return d_.GridN(); }
    double Cell_Thickness() const override { return d_.App() ? d_.App()->c : 0.0; }
    std::optional<uint64_t> Free_Memory_Bytes() override
    {
        if (d_.m_freeMemory)
            return d_.m_freeMemory();
        CHavrelApp* app = d_.App();
        return app ? Launch_Free_Memory(*app) : std::nullopt;
    }
    void Start_Cancel_Watcher() override
    {
        if (d_.m_watch && d_.App())
            d_.m_watch->Start(d_.App()->abortMode);
    }
    void Close_Calculating_Box() override
    {
        if (d_.m_watch)
            d_.m_watch->End();
    }
    void Set_Multi_Pass(int flag) override
    {
        if (d_.m_beamView)
            d_.m_beamView->m_frozenPhonon = flag;
    }
    void Store_Scan_Area(double x, double y) override { d_.Store_Scan_Area(x, y); }
    StemRunner& Runner() override { return d_.Runner(); }
    void After_Cbd_Run() override
    {
        if (CBeamDiaView* v = d_.m_beamView) {
            BeamClusterRecord* record = v->m_clusterWnd.CurrentRecord();
            if (BeamRunRecord* result = record ? record->m_resultView.get() : nullptr)
                result->m_accumIndex = result->AccumCount() - 1;
        }
        d_.OnOK();
        if (d_.Is_Slice_Intensity_Recording_On() && d_.m_beamView)
            d_.m_beamView->Refresh_Beam_View();
        if (d_.m_mainView)
            d_.m_mainView->ShowMemoryLoad();
    }
    void After_Stem_Run(StemRunKind) override
    {
        d_.OnOK();
        if (d_.m_mainView)
            d_.m_mainView->ShowMemoryLoad();
        // The plain run's specimen settings (cluster tilt, amorphous layers)
        // go into its result for the report once the result record holds them.
    }

private:
    CSTEMdlg& d_;
};

CSTEMdlg::CSTEMdlg(CBeamDiaView* beamView, QWidget* parent)
    : ThemedDialog(parent, "stem162", "STEM"), m_beamView(beamView),
      m_mainView(beamView ? beamView->MainView() : nullptr)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    QFont f = font();
    f.setFamily("Cambria");
    setFont(f);
    if (m_mainView)
        m_watch = std::make_unique<CAbortWatch>(m_mainView->runFlag);

    auto label = [this](const char* text) { return new QLabel(text, this); };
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
    QCheckBox* sqrtBox = check(IDC_DISP_SQRT, "Disp sqrt");
    sqrtBox->hide();
    auto* records = new QVBoxLayout;
    records->addWidget(check(IDC_POOL_INTENSITY, "Pool beam Intensity at each slice"));
    records->addWidget(check(IDC_RECORD_CBD, "Record CBD at each slice"));
    QCheckBox* everySlice = check(IDC_IMAGE_EVERY_SLICE, "Image evry slice");
    everySlice->hide();
    auto* col3 = new QVBoxLayout;
    col3->addWidget(group("Display", display));
    col3->addWidget(group("CBD records", records));
    col3->addStretch(1);

    auto* columns = new QHBoxLayout;
    columns->addLayout(col1);
    columns->addLayout(col2);
    columns->addLayout(col3);

    auto* runs = new QGridLayout;
    runs->addWidget(NewButton(IDC_CBD, "CBD"), 0, 0);
    runs->addWidget(NewButton(IDC_CBD_CC, "CBD Cc"), 0, 1);
    runs->addWidget(NewButton(IDC_CBD_FROZEN_PHONON, "CBD F.Phonon"), 0, 2);
    runs->addWidget(NewButton(IDC_STEM, "STEM"), 1, 0);
    runs->addWidget(NewButton(IDC_STEM_CC, "STEM Cc"), 1, 1);
    runs->addWidget(NewButton(IDC_STEM_FROZEN_PHONON, "STEM F.Phonon "), 1, 2);
    auto* tools = new QHBoxLayout;
    tools->addWidget(NewButton(IDC_WRITE_FORM_FACTOR, "Write form factor (txt)"));
    tools->addStretch(1);
    tools->addWidget(NewButton(IDC_REDRAW, "Redraw"));
    tools->addWidget(NewButton(IDC_QUIT, "Quit"));

    auto* top = new QVBoxLayout(this);
    top->addLayout(columns);
    top->addLayout(runs);
    top->addLayout(tools);
    top->setSizeConstraint(QLayout::SetFixedSize);

    connect(Button(IDC_CBD), &QPushButton::clicked, this, [this] { OnCbd(); });
    connect(Button(IDC_CBD_CC), &QPushButton::clicked, this, [this] { OnCbdCc(); });
    connect(Button(IDC_CBD_FROZEN_PHONON), &QPushButton::clicked, this, [this] { OnCbdFrozenPhonon(); });
    connect(Button(IDC_STEM), &QPushButton::clicked, this, [this] { OnStem(); });
    connect(Button(IDC_STEM_CC), &QPushButton::clicked, this, [this] { OnStemCc(); });
    connect(Button(IDC_STEM_FROZEN_PHONON), &QPushButton::clicked, this, [this] { OnStemFrozenPhonon(); });
    connect(Button(IDC_WRITE_FORM_FACTOR), &QPushButton::clicked, this, [this] { OnWriteFormFactor(); });
    connect(Button(IDC_REDRAW), &QPushButton::clicked, this, [this] { OnOK(); });
    connect(Button(IDC_QUIT), &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(Control(IDC_SHOW_SCAN_AREA), &QAbstractButton::clicked, this, [this] { OnShowScanArea(); });
    for (int id : {IDC_DISP_SQRT, IDC_SHOW_DETECTOR, IDC_CONVOLUTE_GAUSS})
        connect(Control(id), &QAbstractButton::clicked, this, [this] { OnOK(); });
    for (int id : kWheelFields)
        Field(id)->installEventFilter(this);
}

CSTEMdlg::~CSTEMdlg() = default;

CHavrelApp* CSTEMdlg::App() const { return m_mainView ? &m_mainView->App() : nullptr; }
int CSTEMdlg::GridN() const { return m_beamView ? m_beamView->m_params.m_n : 256; }
float CSTEMdlg::Wavelength() const { return m_beamView ? m_beamView->m_params.m_lambda : 0.0f; }
StemRunner& CSTEMdlg::Runner() const { return m_runner ? *m_runner : StemRunner::Refusing(); }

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
    dx.Radio({Control(IDC_RECIP_AP_1), Control(IDC_RECIP_AP_HALF), Control(IDC_RECIP_AP_2_3)}, m_recipAp);
    dx.Check(Control(IDC_IMAGE_EVERY_SLICE), m_imageEverySlice);
    dx.Check(Control(IDC_RECORD_CBD), m_recordCbd);
    dx.Check(Control(IDC_SHOW_DETECTOR), m_showDetector);
    dx.Check(Control(IDC_CONVOLUTE_GAUSS), m_convoluteGauss);
    dx.Integer(Field(IDC_ITERATION), m_iteration, static_cast<int32_t>(kIteration.min),
               static_cast<int32_t>(kIteration.max));
    dx.Text(StaticText(IDC_MAX_DETECT), m_maxDetectText);
}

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
    show();
    raise();
    Check_Detector_Limit();
    UpdateData(false);
}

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

void CSTEMdlg::Check_Detector_Limit()
{
    CHavrelApp* app = App();
    if (!app)
        return;
    // The 3-D viewer's shown cell, once it reports one, takes the place of a, b.
    const double kmax = Detector_Limit_Mrad(Wavelength(), GridN(), app->a, app->b);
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

void CSTEMdlg::Show_Scan_Area()
{
    if (m_showScanArea && m_scanAreaMarker)
        m_scanAreaMarker(m_scanStartX, m_scanStartY, m_scanAreaX, m_scanAreaY);
}

void CSTEMdlg::Get_Scan_Origin(float& x, float& y) const
{
    CHavrelApp* app = App();
    ::Get_Scan_Origin(*this, app ? app->a : 0.0, app ? app->b : 0.0, x, y);
}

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

int CSTEMdlg::Launch(StemRunKind kind)
{
    LaunchHost host(*this);
    return Launch_Stem_Run(kind, host);
}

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

void CSTEMdlg::OnOK()
{
    UpdateData(true);
    Check_Detector_Limit();
    // The shown page is drawn by the result pages once they are built.
    UpdateData(false);
}

void CSTEMdlg::OnCancel()
{
    if (!m_hasWindow)
        return;
    OnDestroy();
    hide();
}

void CSTEMdlg::closeEvent(QCloseEvent* event)
{
    OnCancel();
    event->accept();
}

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

void CSTEMdlg::OnWriteFormFactor()
{
    CHavrelApp* app = App();
    if (!app)
        return;
    UpdateData(true);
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
    if (on)
        UpdateData(true);
    m_showScanArea = on ? 1 : 0;
    Show_Scan_Area();
    if (!on && m_mainView)
        if (CrystalViewer* viewer = m_mainView->GetCrystalView())
            viewer->HideScanArea();
}

void CSTEMdlg::OnMouseWheel(int delta)
{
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
    m_focusField = 0;
    if (code == 1) {
        UpdateData(true);
        Show_Scan_Area();
    }
}

void CSTEMdlg::wheelEvent(QWheelEvent* event)
{
    OnMouseWheel(event->angleDelta().y());
    event->accept();
}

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
