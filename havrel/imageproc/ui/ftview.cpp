#include "havrel/imageproc/ui/ftview.h"

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "havrel/core/file_util.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/memory_status.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/number_display.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/runwatch.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/gpu_dft.h"
#include "havrel/imageproc/command_memory.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/imageproc/ui/picture_part.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/imageproc/ui/cbdialog.h"
#include "havrel/imageproc/ui/cmdialog.h"
#include "havrel/imageproc/ui/dlgxcf.h"
#include "havrel/imageproc/imp_analysis.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/res/command_ids.h"

namespace {

QWidget* FrameOf(QWidget* w)
{
    QWidget* p = w ? w->parentWidget() : nullptr;
    return p ? p : w;
}

std::string ChooseBmpPath(QWidget* parent, const std::string& proposed)
{
    return AskSaveFileName(parent, "BMP Files (*.BMP *.bmp)", "BMP", std::string(), proposed);
}

void CopyPicture(const CDIB& picture, FtData& data)
{
    data.Alloc(picture.Width(), picture.Height());
    for (int y = 0; y < data.ny; ++y) {
        const uint8_t* row = picture.GetBits() + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.Stride());
        for (int x = 0; x < data.nx; ++x)
            data.re[static_cast<std::size_t>(y) * data.nx + x] = row[x];
    }
}

} // namespace

FtView::FtView(CHavrelView* mainView, CView* source)
    // The source window is only a link: a closed FT window hands the
    // active-view role back to the main view.
    : CResultView(WindowKind::FourierTransform, mainView, nullptr), source_(source),
      sourceWidget_(source ? source->ViewWidget() : nullptr)
{
    setObjectName("fourierTransformWindow");
    cbDialog_ = new CBDialog(this);
    maskDialog_ = new CMDialog(this);
    // The main menu offers what the context menu offers for the data kind.
    const auto spectral = [this] { return data.kind != kFtRealImage; };
    AddCommand(ID_PROCESS_FT_IFT, [this] { OnFtIft(); });
    AddCommand(ID_PROCESS_PSC_B, [this] { OnContrastBrightness(); }, spectral);
    AddCommand(ID_PROCESS_MASK, [this] { OnMask(); }, spectral);
    AddCommand(ID_PROCESS_A_CORRE, [this] { OnACorre(); },
               [this] { return data.kind == kFtRealImage || data.kind == kFtCorrelationMap; });
    AddCommand(ID_PROCESS_X_CORRE, [this] { OnXCorre(); }, [this] { return data.kind >= 0; });
    AddCommand(ID_EXPORT_BMP, [this] { OnExportBmp256gray(); });
}

FtView::~FtView()
{
    // The dialogs go with the window. The family links are QPointers and
    // clear themselves; the children made from this window also drop their
    // source link now, before this object is half destroyed.
    for (FtView* child : {ftChild_.data(), maskChild_.data(), acChild_.data(), xcChild_.data()})
        if (child && child->source_ == static_cast<CView*>(this))
            child->ClearSource();
}

bool FtView::TransformImage(const CDIB& picture, GpuDeviceTable& table, bool fftSize, RunControl* control)
{
    // The bar: the arrays 1 part, the transform 7, the spectrum and its
    // picture 1 each; stopped anywhere, no picture.
    RunStopSeen run(control);
    RunPart load(&run, 0, 1, 10), transform(&run, 1, 7, 10), spectrum(&run, 8, 1, 10), grey(&run, 9, 1, 10);
    const auto part = [control](RunPart& p) { return control ? &p : nullptr; };
    redraw_ = Redraw{};
    // The spectrum is worked out from the two arrays as it shows.
    data.storeDisplay = false;
    bool ok = Load_Ft_Arrays(picture, data, part(load));
    data.kind = kFtImageTransform;
    markerX = data.nx - 5;
    markerY = data.ny / 2;
    data.displayOffset = 450;
    data.displayGain = 3.0;
    ok = ok && TransformFtData(table, data, 1, fftSize && IsFftSize(data.nx, data.ny), part(transform));
    if (ok) {
        ::Calc_Power_Spectrum(data, part(spectrum));
        ::Display_Log_Spectrum(data, m_dib, part(grey));
        ok = !run.Stopped();
    }
    if (!ok)
        m_dib = CDIB();
    update();
    return ok;
}

bool FtView::RefreshTransform(const CDIB& picture, GpuDeviceTable& table, bool fftSize)
{
    const int offset = data.displayOffset;
    const double gain = data.displayGain;
    const bool sameSize = picture.Width() == data.nx && picture.Height() == data.ny;
    const int mx = markerX, my = markerY;
    if (!TransformImage(picture, table, fftSize))
        return false;
    data.displayOffset = offset;
    data.displayGain = gain;
    if (sameSize) {
        markerX = mx;
        markerY = my;
    }
    RenderWhole();
    update();
    return true;
}

void FtView::SetRealImage(const CDIB& picture)
{
    CopyPicture(picture, data);
    data.kind = kFtRealImage;
    ::Copy_Real_Part(data);
    data.displayOffset = 0;
    data.displayGain = 1.0;
    redraw_ = Redraw{};
    ::Display_Linear(data, m_dib);
    update();
}

void FtView::RenderWhole()
{
    redraw_ = Redraw{};
    if (data.kind == kFtCorrelationMap)
        ::Display_Linear(data, m_dib);
    else
        ::Display_Log_Spectrum(data, m_dib);
}

void FtView::Rerender()
{
    const bool sized =
        data.nx > 0 && data.ny > 0 && m_dib.Width() == data.nx && m_dib.Height() == data.ny && HasShownValues(data);
    if (!sized) {
        // No picture of this array yet: the whole one now.
        RenderWhole();
        update();
        return;
    }
    // Every part shows the earlier values now; the window paints the parts
    // that show, with the values of the last step.
    redraw_.mapping = data.kind == kFtCorrelationMap ? LinearMapping(data) : LogMapping(data);
    redraw_.tilesX = (data.nx + kTileColumns - 1) / kTileColumns;
    redraw_.tilesY = (data.ny + kTileRows - 1) / kTileRows;
    redraw_.count = redraw_.tilesX * redraw_.tilesY;
    redraw_.stale.assign(static_cast<std::size_t>(redraw_.count), 1);
    update();
}

void FtView::RedrawShown(const QRect& shown) const
{
    const int w = m_dib.Width(), h = m_dib.Height();
    const QRect part = shown & QRect(0, 0, w, h);
    if (redraw_.count == 0 || part.isEmpty())
        return;
    // Client row y shows bitmap row h - 1 - y: the tiles under the part.
    const int tx0 = part.left() / kTileColumns, tx1 = part.right() / kTileColumns + 1;
    const int ty0 = (h - 1 - part.bottom()) / kTileRows, ty1 = (h - 1 - part.top()) / kTileRows + 1;
    bool any = false;
    for (int ty = ty0; ty < ty1 && !any; ++ty)
        for (int tx = tx0; tx < tx1 && !any; ++tx)
            any = redraw_.stale[static_cast<std::size_t>(ty) * redraw_.tilesX + tx] != 0;
    if (!any)
        return;
    // The tiles' rectangle at once over the cores (a tile drawn again with
    // the same values stays as it was).
    Render_Part(data, redraw_.mapping, m_dib, tx0 * kTileColumns, tx1 * kTileColumns, ty0 * kTileRows,
                ty1 * kTileRows);
    for (int ty = ty0; ty < ty1; ++ty)
        for (int tx = tx0; tx < tx1; ++tx) {
            uint8_t& stale = redraw_.stale[static_cast<std::size_t>(ty) * redraw_.tilesX + tx];
            redraw_.count -= stale;
            stale = 0;
        }
}

bool FtView::RedrawAll(RunControl* control) const
{
    // Row of tiles by row of tiles, from its first to its last stale tile,
    // a check point before each row.
    for (int ty = 0; ty < redraw_.tilesY && redraw_.count > 0; ++ty) {
        if (control) {
            if (!control->KeepRunning())
                return false;
            control->SetPos(RunPosition(ty, redraw_.tilesY));
        }
        uint8_t* row = redraw_.stale.data() + static_cast<std::size_t>(ty) * redraw_.tilesX;
        int first = redraw_.tilesX, last = -1;
        for (int tx = 0; tx < redraw_.tilesX; ++tx)
            if (row[tx]) {
                first = std::min(first, tx);
                last = tx;
                --redraw_.count;
                row[tx] = 0;
            }
        if (last >= first)
            Render_Part(data, redraw_.mapping, m_dib, first * kTileColumns, (last + 1) * kTileColumns, ty * kTileRows,
                        (ty + 1) * kTileRows);
    }
    redraw_ = Redraw{};
    return true;
}

const CDIB& FtView::Picture() const
{
    RedrawAll();
    return m_dib;
}

void FtView::CloseWindow(QPointer<FtView>& w)
{
    if (FtView* old = w.data()) {
        w = nullptr;
        if (QWidget* frame = FrameOf(old); frame != old)
            delete frame;
        else
            delete old;
    }
}

FtView* FtView::NewChild(int kind, RunControl* control)
{
    // Released only when its arrays are there: a failed allocation (or a
    // stop while they are copied) leaves nothing behind.
    auto child = std::make_unique<FtView>(MainView(), this);
    child->parent_ = this;
    child->data.kind = kind;
    FtData& d = child->data;
    // Its values are worked out from its two arrays as they show.
    d.storeDisplay = false;
    const std::size_t nx = static_cast<std::size_t>(std::max(0, data.nx));
    const std::size_t n = nx * static_cast<std::size_t>(std::max(0, data.ny));
    d.re.reserve(n);
    d.im.reserve(n);
    // The rows in bands, the arrays growing with them.
    if (!ForRowBands(data.ny, nx, control, [&](int first, int last) {
            const auto from = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(first) * nx);
            const auto to = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(last) * nx);
            d.re.insert(d.re.end(), data.re.begin() + from, data.re.begin() + to);
            d.im.insert(d.im.end(), data.im.begin() + from, data.im.begin() + to);
        }))
        return nullptr;
    d.nx = data.nx;
    d.ny = data.ny;
    child->pixelSize = pixelSize;
    return child.release();
}

std::unique_ptr<CRunWatch> FtView::WatchIfLong(CHavrelView& view, bool fft)
{
    if (!TransformTakesLong(data.nx, data.ny, fft))
        return nullptr;
    auto watch = std::make_unique<CRunWatch>(view.runFlag, view.App().abortMode, this);
    watch->Show(kCalcProgressText);
    return watch;
}

void FtView::ShowChild(FtView* child, const std::string& caption, QPoint at)
{
    if (CHavrelView* view = MainView())
        view->ShowResultWindow(child, caption, at, QSize(child->m_dib.Width(), child->m_dib.Height()));
    else
        child->show();
}

FtView* FtView::OnFtIft()
{
    CHavrelView* view = MainView();
    if (!view || data.nx < 1 || data.ny < 1)
        return nullptr;
    const bool fft = ::Check_FFT_Size(data.nx, data.ny);
    // The memory first: a refusal leaves every window as it was.
    if (!MemoryForCommand(FtTransformWhat(data.nx, data.ny), FtTransformBytes(data.nx, data.ny, fft, view->App())))
        return nullptr;
    const std::string caption = windowTitle().toStdString();
    WaitCursor wait;
    CHavrelApp& app = view->App();
    app.SelectCudaDevice();
    const int direction = data.kind > 0 ? 1 : 0;
    bool ok = false;
    std::string suffix = "+FT";
    std::unique_ptr<FtView> owned;
    {
        // A large transform goes for seconds: progress and stop, from the
        // copy of the array to the picture of its result (the copy 1 part of
        // the bar, the transform 7, the shown array and its picture 1 each).
        std::unique_ptr<CRunWatch> watch = WatchIfLong(*view, fft);
        RunPart copy(watch.get(), 0, 1, 10), transform(watch.get(), 1, 7, 10), shown(watch.get(), 8, 1, 10),
            picture(watch.get(), 9, 1, 10);
        const auto part = [&watch](RunPart& p) { return watch ? &p : nullptr; };
        owned.reset(NewChild(-data.kind, part(copy)));
        ok = owned && TransformFtData(app, owned->data, direction, fft, part(transform));
        FtView* child = owned.get();
        if (ok) {
            FtData& d = child->data;
            switch (data.kind) {
            case kFtRealImage:
            case kFtCorrelationMap:
                d.displayOffset = data.kind == kFtRealImage ? 450 : 0;
                d.displayGain = data.kind == kFtRealImage ? 3.0 : 1.0;
                ::Calc_Power_Spectrum(d, part(shown));
                ::Display_Log_Spectrum(d, child->m_dib, part(picture));
                break;
            case kFtImageTransform:
                ::Copy_Real_Part(d, part(shown));
                d.displayOffset = 0;
                d.displayGain = 1.0;
                ::Display_Linear(d, child->m_dib, part(picture));
                suffix = "-FT";
                break;
            default:
                d.displayOffset = 0;
                d.displayGain = 1.0;
                ::Shift_Real_Find_Peak(d, part(shown));
                ::Display_Linear(d, child->m_dib, part(picture));
                suffix = "-FT";
                break;
            }
            // Stopped while the result was made: no window.
            ok = !(watch && watch->Stopped());
        }
    }
    if (!ok) {
        // The failure has been reported, a stop needs no word; no window
        // shows a transform that is not one, and the earlier one stays.
        return nullptr;
    }
    CloseWindow(ftChild_);
    FtView* child = owned.release();
    child->markerX = child->m_dib.Width() - 5;
    child->markerY = child->m_dib.Width() / 2;
    ftChild_ = child;
    ShowChild(child, caption + suffix, FrameOf(this)->pos() + QPoint(10, 10));
    return child;
}

FtView* FtView::Make_Mask_View()
{
    CHavrelView* view = MainView();
    if (!view || data.nx < 1)
        return nullptr;
    // A run of its own, refused while another goes. A large array shows its
    // progress and takes a stop from the masks' sum to the picture; stopped,
    // no window and the earlier masked window stays.
    RunScope run(kMaskApplyRun);
    if (!run)
        return nullptr;
    // The memory first: a refusal leaves every window as it was.
    if (!MemoryForCommand(MaskApplyWhat(data.nx, data.ny), MaskApplyBytes(data.nx, data.ny)))
        return nullptr;
    WaitCursor wait;
    std::unique_ptr<CRunWatch> watch;
    if (ArrayStepsTakeLong(data.nx, data.ny)) {
        watch = std::make_unique<CRunWatch>(view->runFlag, view->App().abortMode, this);
        watch->Show(kCalcProgressText);
    }
    const auto stopped = [&watch] { return watch && watch->Stopped(); };
    // The bar: the masks' sum 5 parts, the CTF 1, the picture 4.
    RunPart summing(watch.get(), 0, 5, 10), correcting(watch.get(), 5, 1, 10), drawing(watch.get(), 6, 4, 10);
    const auto part = [&watch](RunPart& p) { return watch ? &p : nullptr; };
    auto child = std::make_unique<FtView>(view, this);
    child->data.kind = data.kind;
    // Its two arrays only: the masked spectrum is worked out as it shows.
    child->data.storeDisplay = false;
    if (!Apply_Masks(data, masks, maskAmp, maskPhase, child->data, part(summing)))
        return nullptr;
    std::string caption = "Mask ";
    if (maskDialog_->m_ctfMask == 1 && ctfOverlay == 1) {
        // The defocus as the TEM dialog's field shows it.
        caption += ValueText(ctf.m_ctfDf);
        ctf.Set_Coefficients();
        if (ctf.Calc_1D() && !Apply_CTF_Mask(child->data, ctf.m_values, part(correcting)))
            return nullptr;
    }
    // The masked spectrum on the source's grey scale: its own range is not
    // looked for, the source's is taken.
    child->data.shown = FtShown::PowerSpectrum;
    child->data.displayMax = data.displayMax;
    child->data.displayMin = data.displayMin;
    child->data.displayOffset = data.displayOffset;
    child->data.displayGain = data.displayGain;
    ::Display_Log_Spectrum(child->data, child->m_dib, part(drawing));
    if (stopped())
        return nullptr;
    // Whole: it replaces the earlier masked window.
    CloseWindow(maskChild_);
    FtView* made = child.release();
    made->pixelSize = pixelSize;
    made->markerX = made->m_dib.Width() - 5;
    made->markerY = made->m_dib.Height() / 2;
    made->maskSource_ = this;
    maskChild_ = made;
    watch.reset();
    ShowChild(made, caption, QPoint(100, 100));
    return made;
}

void FtView::OnContrastBrightness()
{
    if (data.kind == kFtRealImage || cbDialog_->isVisible())
        return;
    // Its steps draw the picture again (made first when there is none).
    const bool pictureMade = m_dib.Width() == data.nx && m_dib.Height() == data.ny;
    if (!MemoryForCommand(ContrastBrightnessWhat(data.nx, data.ny),
                          ContrastBrightnessBytes(data.nx, data.ny, pictureMade)))
        return;
    cbDialog_->Open(this);
}

void FtView::OnMask()
{
    if (data.kind == kFtRealImage || maskDialog_->isVisible())
        return;
    maskMode = 1;
    maskDialog_->Open(this);
    update();
}

void FtView::ClickAt(int x, int y)
{
    // Masks live in the picture's own pixels (drawn at its size from the
    // client origin), however large the window is.
    if (maskMode == -1 || x < 0 || y < 0 || x >= data.nx || y >= data.ny)
        return;
    if (!maskDialog_->UpdateData(true))
        return;
    if (maskDialog_->m_operation != CMDialog::kOperationNew)
        return;
    Add_Mask(masks, maskDialog_->m_size, maskDialog_->m_sign, maskDialog_->m_kind, maskDialog_->m_mtf, {x, y},
             data.nx, data.ny);
    maskDialog_->Refresh_From_Mask();
    update();
}

void FtView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        PressAt(event->pos().x(), event->pos().y());
        ClickAt(event->pos().x(), event->pos().y());
    }
    CResultView::mousePressEvent(event);
}

void FtView::mouseMoveEvent(QMouseEvent* event)
{
    DragTo(event->pos().x(), event->pos().y());
    CResultView::mouseMoveEvent(event);
}

void FtView::mouseReleaseEvent(QMouseEvent* event)
{
    Release();
    CResultView::mouseReleaseEvent(event);
}

void FtView::PressAt(int x, int y)
{
    if (ctfOverlay == 1 && std::abs(x - markerX) < 5 && std::abs(y - markerY) < 5) {
        dragging_ = true;
        grabMouse();
    }
}

void FtView::DragTo(int x, int y)
{
    if (!dragging_)
        return;
    const MaskPoint m = DragMarkerEnd({markerX, markerY}, x, y, data.nx, data.ny);
    markerX = m.x;
    markerY = m.y;
    update();
}

void FtView::Release()
{
    if (!dragging_)
        return;
    dragging_ = false;
    releaseMouse();
}

void FtView::ApplyTemCtf(const TemCtfValues& v, int sampleCount, double frequencyStep)
{
    ctf.m_ctfCs = v.cs;
    ctf.m_ctfDf = v.defocus;
    ctf.m_ctfAlpha = v.convergence;
    ctf.m_ctfLambda = v.wavelength;
    ctf.m_ctfCc = v.cc;
    ctf.m_ctfVoltage = v.voltage;
    ctf.m_ctfEnergySpread = v.energySpread;
    ctf.m_count = sampleCount;
    ctf.m_ctfStep = frequencyStep;
    ctf.Set_Coefficients();
    ctf.Calc_1D();
    update();
}

std::vector<QPoint> FtView::MarkerLine() const
{
    return {QPoint(data.nx / 2, data.ny / 2), QPoint(markerX, markerY)};
}

std::vector<QPoint> FtView::MarkerCurve() const
{
    std::vector<QPoint> out;
    const MaskPoint c{data.nx / 2, data.ny / 2};
    const double theta = std::atan2(static_cast<double>(markerY - c.y), static_cast<double>(markerX - c.x)) * 180.0 /
                         3.1415926535;
    const int n = std::min(ctf.m_count, static_cast<int>(ctf.m_values.size())) / 2;
    for (int i = 0; i < n; ++i) {
        const MaskPoint pt{c.x + i, c.y + static_cast<int>(-(3.0 * data.ny / 8.0) * ctf.m_values[static_cast<std::size_t>(i)])};
        const MaskPoint r = Rotate_Point(pt, c, theta);
        out.emplace_back(r.x, r.y);
    }
    return out;
}

void FtView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // What the event shows of the picture, drawn first where a contrast or
    // brightness step left it.
    RedrawShown(event->rect());
    DrawPicturePart(p, m_dib, event->rect());
    if (maskMode == 1 && ctfOverlay == 1) {
        const std::vector<QPoint> line = MarkerLine();
        p.setPen(QPen(QColor(200, 200, 65), 1));
        p.drawPolyline(line.data(), static_cast<int>(line.size()));
        const std::vector<QPoint> curve = MarkerCurve();
        p.setPen(QPen(QColor(200, 64, 200), 1));
        if (curve.size() > 1)
            p.drawPolyline(curve.data(), static_cast<int>(curve.size()));
    }
    if (maskMode != 1 || masks.masks.empty())
        return;
    p.setBrush(Qt::NoBrush);
    const QPen pens[2] = {QPen(QColor(0, 255, 0), 1), QPen(QColor(0, 255, 255), 1)};
    auto draw = [&](const FtMask& m) {
        for (const MaskPoint& c : MaskCircleCentres(m, data.nx, data.ny))
            p.drawEllipse(QRect(c.x - m.radius, c.y - m.radius, 2 * m.radius, 2 * m.radius));
    };
    for (const FtMask& m : masks.masks) {
        if (m.sign == 0 || m.sign == 1)
            p.setPen(pens[m.sign]);
        draw(m);
    }
    if (maskDialog_->m_operation == CMDialog::kOperationEdit)
        if (FtMask* cur = masks.Current()) {
            p.setPen(QPen(QColor(255, 0, 0), 1));
            draw(*cur);
        }
}

std::vector<std::string> FtView::ContextMenuEntries() const
{
    std::vector<std::string> e = {"Process/FT/IFT"};
    if (data.kind != kFtRealImage) {
        e.push_back("Process/Contrast/Brightness");
        e.push_back("Process/Mask");
    }
    if (data.kind == kFtRealImage || data.kind == kFtCorrelationMap)
        e.push_back("Process/A.Corre.");
    if (data.kind >= 0)
        e.push_back("Process/X.Corre.");
    e.push_back("Export/Export BMP (256 gray)");
    e.push_back("Align");
    return e;
}

void FtView::contextMenuEvent(QContextMenuEvent* event)
{
    if (!rect().contains(event->pos()))
        return;
    QMenu menu(this);
    QMenu* process = menu.addMenu("Process");
    process->addAction("FT/IFT", this, [this] { RunCommand([this] { OnFtIft(); }); });
    if (data.kind != kFtRealImage) {
        process->addAction("Contrast/Brightness", this, [this] { OnContrastBrightness(); });
        process->addAction("Mask", this, [this] { OnMask(); });
    }
    if (data.kind == kFtRealImage || data.kind == kFtCorrelationMap)
        process->addAction("A.Corre.", this, [this] { RunCommand([this] { OnACorre(); }); });
    if (data.kind >= 0)
        process->addAction("X.Corre.", this, [this] { RunCommand([this] { OnXCorre(); }); });
    QMenu* exportMenu = menu.addMenu("Export");
    exportMenu->addAction("Export BMP (256 gray)", this, [this] { OnExportBmp256gray(); });
    menu.addAction("Align", this, [this] { OnAlign(); });
    menu.exec(event->globalPos());
}

void FtView::OnExportBmp256gray()
{
    // The file's bytes are made at once: the memory before the dialog.
    if (!MemoryForCommand(BmpExportWhat(m_dib.Width(), m_dib.Height()), BmpExportBytes(m_dib.Width(), m_dib.Height())))
        return;
    const std::string proposed = "FT-" + title;
    const std::string path = bmpChooser_ ? bmpChooser_(this, proposed) : ChooseBmpPath(this, proposed);
    if (path.empty())
        return;
    if (CHavrelView* view = MainView())
        view->App().exportFolder = std::filesystem::path(path).parent_path().string();
    if (!CanOpenForWriting(path)) {
        AfxMessageBox(CantOpenMessage(kFtExportOpenMessage, path));
        return;
    }
    // What a contrast or brightness step left to draw of a large picture is
    // drawn in a run with its progress; stopped, nothing is written.
    if (PartsToRedraw() > 0 && ArrayStepsTakeLong(data.nx, data.ny)) {
        CHavrelView* view = MainView();
        RunScope run(kExportBmpRun);
        if (!run || !view)
            return;
        WaitCursor wait;
        CRunWatch watch(view->runFlag, view->App().abortMode, this);
        watch.Show(kCalcProgressText);
        if (!RedrawAll(&watch) || watch.Stopped())
            return;
    }
    // Written beside the old picture and renamed over it: a full disk or a
    // kill during the write leaves the old picture whole.
    AtomicWriteFailure failure = AtomicWriteFailure::None;
    int error = 0;
    if (!WriteFileAtomically(path, Picture().ToBmpString(), &failure, &error))
        AfxMessageBox(SaveFailureMessage(failure, kFtExportWriteMessage, path, error));
}

void FtView::OnAlign()
{
    FtView* parent = parent_.data();
    if (!parent) {
        // A window of an imported picture arranges the whole family from there.
        if (auto* owner = dynamic_cast<CImpView*>(Source()))
            owner->OnAlign();
        return;
    }
    QWidget* mine = FrameOf(this);
    QWidget* theirs = FrameOf(parent);
    MoveSubWindowTo(theirs, mine->pos() + QPoint(10, 10));
    theirs->stackUnder(mine);
}

void FtView::Free_Arrays()
{
    data.re.clear();
    data.im.clear();
    data.display.clear();
}

bool FtView::FFT_CPU(int direction)
{
    if (data.re.size() < data.Size() || data.im.size() < data.Size())
        return false;
    return Fft_2D_Double(data.re.data(), data.im.data(), data.nx, data.ny, direction);
}

bool FtView::DFT_GPU(int direction)
{
    if (data.re.size() < data.Size() || data.im.size() < data.Size())
        return false;
    return Gpu_DFT_2D_Double(data.re.data(), data.im.data(), data.nx, data.ny, direction);
}

void FtView::Display_Log_Spectrum()
{
    redraw_ = Redraw{};
    ::Display_Log_Spectrum(data, m_dib);
    update();
}

void FtView::Display_Linear()
{
    redraw_ = Redraw{};
    ::Display_Linear(data, m_dib);
    update();
}

bool FtView::Display_Linear(RunControl* control)
{
    redraw_ = Redraw{};
    const bool made = ::Display_Linear(data, m_dib, control);
    update();
    return made;
}

void FtView::Copy_Data_To(FtView& target) const
{
    if (target.data.nx != data.nx || target.data.ny != data.ny)
        return;
    target.data.re = data.re;
    target.data.im = data.im;
}

void FtView::Arrange_Related_Windows(int x, int y, const QWidget* caller)
{
    QWidget* mine = FrameOf(this);
    auto place = [&](QWidget* w) {
        x += 10;
        QWidget* frame = FrameOf(w);
        MoveSubWindowTo(frame, QPoint(x, y));
        frame->stackUnder(mine);
    };
    if (auto* owner = dynamic_cast<CImpView*>(Source()); owner && owner != caller)
        place(owner);
    for (FtView* child : {ftChild_.data(), maskChild_.data()}) {
        if (!child || child == caller)
            continue;
        place(child);
        child->Arrange_Related_Windows(x, y, this);
    }
}

void FtView::Refresh_Mask_Dialog()
{
    if (maskDialog_->isVisible()) {
        maskDialog_->Update_Ctf_From_Tem();
        maskDialog_->Enable_Ctf_Controls();
    }
    if (ctfOverlay == 1)
        update();
}

FtView* FtView::OnACorre()
{
    CHavrelView* view = MainView();
    if (!view || data.nx < 1 || data.ny < 1)
        return nullptr;
    const bool fft = ::Check_FFT_Size(data.nx, data.ny);
    if (data.kind != kFtRealImage && data.kind != kFtCorrelationMap) {
        AfxMessageBox(kFtAcfReciprocalMessage);
        return nullptr;
    }
    const std::string caption = windowTitle().toStdString();
    RunScope run(ID_PROCESS_A_CORRE);
    if (!run)
        return nullptr;
    if (!MemoryForCommand(AutoCorrelationWhat(data.nx, data.ny),
                          AutoCorrelationBytes(data.nx, data.ny, fft, view->App())))
        return nullptr;
    WaitCursor wait;
    CHavrelApp& app = view->App();
    app.SelectCudaDevice();
    std::unique_ptr<FtView> owned;
    {
        // A large array: progress and stop from its copy to the map's
        // picture; stopped, no map and the earlier one stays.
        std::unique_ptr<CRunWatch> watch = WatchIfLong(*view, fft);
        RunPart copy(watch.get(), 0, 1, 20), computing(watch.get(), 1, 18, 20), drawing(watch.get(), 19, 1, 20);
        const auto part = [&watch](RunPart& p) { return watch ? &p : nullptr; };
        owned.reset(NewChild(kFtCorrelationMap, part(copy)));
        if (!owned || !Auto_Correlation(app, owned->data, fft, part(computing)))
            return nullptr;
        ::Display_Linear(owned->data, owned->m_dib, part(drawing));
        if (watch && watch->Stopped())
            return nullptr;
    }
    CloseWindow(acChild_);
    FtView* child = owned.release();
    child->markerX = data.nx - 5;
    child->markerY = data.ny / 2;
    acChild_ = child;
    ShowChild(child,
              caption + "+ACF" + StrPrintf("%2d", child->data.peakX) + "," + StrPrintf("%2d", child->data.peakY),
              FrameOf(this)->pos() + QPoint(10, 10));
    return child;
}

FtView* FtView::OnXCorre()
{
    CHavrelView* view = MainView();
    if (!view || data.nx < 1 || data.ny < 1)
        return nullptr;
    if (data.kind < 0) {
        AfxMessageBox(kFtXcfReciprocalMessage);
        return nullptr;
    }
    const bool fft = ::Check_FFT_Size(data.nx, data.ny);
    const int w = data.nx, h = data.ny;
    // Before the partner is chosen: the memory does not depend on it.
    if (!MemoryForCommand(CrossCorrelationWhat(w, h), CrossCorrelationBytes(w, h, fft, view->App())))
        return nullptr;
    CDlgXCF dialog(this);
    CImpView::Collect_Partners(this, w, h, dialog.imageWindows, dialog.ftWindows);
    dialog.title = windowTitle().toStdString();
    if (!CImpView::Run_XCF_Dialog(dialog))
        return nullptr;
    const int sel = dialog.selection, imageCount = dialog.ImageWindowCount();
    std::vector<double> partner;
    if (sel >= 0 && sel < imageCount) {
        if (CImpView* p = dialog.imageWindows[static_cast<std::size_t>(sel)].data())
            partner = ImagePixelsAsDoubles(p->m_dib);
    } else if (sel >= imageCount && sel - imageCount < static_cast<int>(dialog.ftWindows.size())) {
        if (FtView* p = dialog.ftWindows[static_cast<std::size_t>(sel - imageCount)].data())
            partner = p->data.re;
    }
    if (partner.size() != data.Size())
        return nullptr;
    const std::string caption = windowTitle().toStdString();
    RunScope run(ID_PROCESS_X_CORRE);
    if (!run)
        return nullptr;
    WaitCursor wait;
    CHavrelApp& app = view->App();
    app.SelectCudaDevice();
    const CrossCorrelationOptions options{dialog.realWeight, dialog.imgWeight, dialog.convolution == 1};
    std::unique_ptr<FtView> owned;
    {
        // A large array: progress and stop from its copy to the map's
        // picture; stopped, no map and the earlier one stays.
        std::unique_ptr<CRunWatch> watch = WatchIfLong(*view, fft);
        RunPart copy(watch.get(), 0, 1, 20), computing(watch.get(), 1, 18, 20), drawing(watch.get(), 19, 1, 20);
        const auto part = [&watch](RunPart& p) { return watch ? &p : nullptr; };
        owned.reset(NewChild(kFtCorrelationMap, part(copy)));
        if (!owned || !Cross_Correlation(app, owned->data, std::move(partner), options, fft, nullptr, part(computing)))
            return nullptr;
        ::Display_Linear(owned->data, owned->m_dib, part(drawing));
        if (watch && watch->Stopped())
            return nullptr;
    }
    CloseWindow(xcChild_);
    FtView* child = owned.release();
    child->markerX = w - 5;
    child->markerY = h / 2;
    xcChild_ = child;
    ShowChild(child, caption + "+XCF", FrameOf(this)->pos() + QPoint(10, 10));
    return child;
}
