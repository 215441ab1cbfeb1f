#pragma once
// The Fourier-transform window: one complex array (an image, a correlation
// map or a transform of one of them) shown as an 8-bit grey picture. It is
// made by an image window's FT/IFT, by an imported-image window and by
// itself (FT/IFT of its own data, the masks' Apply), and stays linked to the
// window it came from and to its children; whichever closes first clears the
// links. Its list of circular masks is edited through the Mask dialog, its
// grey mapping through the Contrast/Brightness dialog.

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "havrel/core/cctf.h"
#include "havrel/core/dib.h"
#include "havrel/core/ui/resultview.h"
#include "havrel/core/ui/temctftarget.h"
#include "havrel/imageproc/ft_data.h"
#include "havrel/imageproc/ft_masks.h"

class CBDialog;
class CHavrelView;
class CRunWatch;
class CMDialog;
struct GpuDeviceTable;

inline constexpr const char* kFtExportOpenMessage = "Can't open the File....";
inline constexpr const char* kFtExportWriteMessage = "Falied to save DIB";
inline constexpr const char* kFtAcfReciprocalMessage = "ACX for reciprocal data not supported.";
inline constexpr const char* kFtXcfReciprocalMessage = "XCF for reciprocal data not supported.";
// The run a mask dialog's Apply is (the guard's name for it).
inline constexpr const char* kMaskApplyRun = "Mask Apply";
// The run the picture's export is while it draws what is left of it.
inline constexpr const char* kExportBmpRun = "Export BMP (256 gray)";

// The BMP export's save dialog: the chosen path, or empty on cancel.
using FtBmpChooser = std::function<std::string(QWidget* parent, const std::string& proposedName)>;

class FtView : public CResultView, public TemCtfTarget {
public:
    // `source`: the window that made this one (an image or imported-image
    // window); null for a window made by another FtView.
    FtView(CHavrelView* mainView, CView* source);
    ~FtView() override;

    // The forward transform of an 8-bit picture (bitmap row y is array row
    // y): data kind -1, power spectrum, offset 450, gain 3.0, log display.
    // `fftSize` is the result of the size check the command made: the FFT
    // when it passed, else the DFT of any size. False when the transform
    // failed (the window then shows nothing).
    bool TransformImage(const CDIB& picture, GpuDeviceTable& table, bool fftSize, RunControl* control = nullptr);
    // The same for a picture that was formed again: the window keeps its
    // present offset and gain (and its CTF marker while the size stays).
    bool RefreshTransform(const CDIB& picture, GpuDeviceTable& table, bool fftSize);
    // The array of a real picture itself (data kind 1), shown linearly.
    void SetRealImage(const CDIB& picture);

    // The array operations on this window's data (ft_data.h): arrays sized
    // to Nx x Ny (zeros) and freed; the transforms in place (direction as in
    // ft_data.h; false when the GPU reported a failure); the displays.
    void Alloc_Arrays() { data.Alloc(data.nx, data.ny); }
    void Free_Arrays();
    bool Check_FFT_Size() const { return ::Check_FFT_Size(data.nx, data.ny); }
    bool FFT_CPU(int direction);
    bool DFT_GPU(int direction);
    void Calc_Power_Spectrum() { ::Calc_Power_Spectrum(data); }
    void Display_Log_Spectrum();
    void Display_Linear();
    // The picture of the array made with the check points of `control` (may
    // be null); false when stopped there or the picture cannot be made.
    bool Display_Linear(RunControl* control);
    void Copy_Data_To(FtView& target) const;
    // Moves the owner imported-image window, the FT child and the mask child
    // (each not `caller`) 10 pixels further right from (x, y), below this
    // window; the children arrange their own families from there.
    void Arrange_Related_Windows(int x, int y, const QWidget* caller);

    // FT/IFT: makes (or replaces) the FT child from this window's data.
    FtView* OnFtIft();
    // The mask dialog's Apply: makes (or replaces) the mask child.
    FtView* Make_Mask_View();
    // A.Corre. and X.Corre.: the auto-correlation of this window's
    // real-space data, and its cross-correlation (or convolution) with a
    // partner chosen in the "Cross Correlation" dialog, each in a new (or
    // replacing) child of data kind 2.
    FtView* OnACorre();
    FtView* OnXCorre();
    FtView* AutoCorrelationChild() const { return acChild_.data(); }
    FtView* CrossCorrelationChild() const { return xcChild_.data(); }
    // After the pixel size changed: the mask dialog takes the CTF values
    // again and enables its CTF controls; the overlay is repainted.
    void Refresh_Mask_Dialog();
    void OnContrastBrightness();
    void OnMask();
    void OnExportBmp256gray();
    void OnAlign();

    // Renders the display array with the present offset and gain: linear
    // for a correlation map, logarithmic otherwise. The picture is drawn
    // again part by part: what shows when the window paints, the rest when
    // the whole picture is asked for (Picture, print, export), so that a
    // step of the Contrast/Brightness dialog costs what the window shows,
    // however large the array, and a run of steps the last one's picture.
    void Rerender();
    // Parts of the picture still to be drawn with the last Rerender's values
    // (0 once the whole picture shows them).
    int PartsToRedraw() const { return redraw_.count; }

    // The window this one was made from (image, imported-image or FT
    // window); null once that window has gone or has cleared the link.
    void ClearSource()
    {
        source_ = nullptr;
        sourceWidget_ = nullptr;
    }
    CView* Source() const { return sourceWidget_ ? source_ : nullptr; }
    FtView* ParentFt() const { return parent_.data(); }
    FtView* FtChild() const { return ftChild_.data(); }
    FtView* MaskChild() const { return maskChild_.data(); }
    FtView* MaskSource() const { return maskSource_.data(); }
    const CDIB* PrintPicture() const override { return &Picture(); }
    // The whole picture (the parts a Rerender left are drawn first).
    const CDIB& Picture() const;
    // Shows `picture` as it is (windows that draw their own pictures).
    void SetPicture(const CDIB& picture)
    {
        redraw_ = Redraw{};
        m_dib = picture;
        update();
    }
    int DataKind() const { return data.kind; }
    CBDialog* CbDialog() const { return cbDialog_; }
    CMDialog* MaskDialog() const { return maskDialog_; }
    void SetBmpChooser(FtBmpChooser chooser) { bmpChooser_ = std::move(chooser); }
    // The context menu's entries in order ("Process/FT/IFT", ...).
    std::vector<std::string> ContextMenuEntries() const;

    FtData data;
    FtMaskList masks;
    double pixelSize = 0.0;   // angstrom per pixel; 0 disables the CTF controls
    int maskMode = -1;        // 1 while the mask dialog is open
    int defaultMaskSize = 10;
    std::string title;        // the BMP export proposes "FT-" + title
    // Zero-frequency factor of Apply: Amp * exp(i pi Phase).
    double maskAmp = 1.0, maskPhase = 0.0;
    int markerX = 0, markerY = 0;

    // Mask clicks at client pixel (x, y) (what a left click does).
    void ClickAt(int x, int y);

    // The CTF of the TEM condition: its calculator, the overlay (a line from
    // the centre to the marker end and the 1-D curve along it) and the
    // TEM dialog's link.
    CCTF ctf;
    int ctfOverlay = 0;  // 1 while the overlay is shown
    int ImageWidth() const override { return data.nx; }
    double PixelSize() const override { return pixelSize; }
    void ApplyTemCtf(const TemCtfValues& values, int sampleCount, double frequencyStep) override;
    // The overlay's two polylines in client pixels: the direction line and
    // the curve (empty while the table is empty).
    std::vector<QPoint> MarkerLine() const;
    std::vector<QPoint> MarkerCurve() const;
    // Marker dragging (what the mouse does near the marker end).
    void PressAt(int x, int y);
    void DragTo(int x, int y);
    void Release();
    bool Dragging() const { return dragging_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // A new FtView child of this one, placed 10 pixels right of and below it.
    // null: stopped at a check point of `control` (may be null) while its arrays were copied.
    FtView* NewChild(int kind, RunControl* control = nullptr);
    // The watch of a run on this window's array, started with its progress
    // when the array's transforms take long; null otherwise.
    std::unique_ptr<CRunWatch> WatchIfLong(CHavrelView& view, bool fft);
    void ShowChild(FtView* child, const std::string& caption, QPoint at);
    static void CloseWindow(QPointer<FtView>& w);

    // The parts of the picture a Rerender left to draw: tiles of
    // kTileRows bitmap rows by kTileColumns columns, each 1 while it still
    // shows the earlier values, and the mapping to draw them with.
    static constexpr int kTileRows = 64, kTileColumns = 256;
    struct Redraw {
        GreyMapping mapping;
        std::vector<uint8_t> stale;
        int tilesX = 0, tilesY = 0, count = 0;
    };
    // Draws the parts left inside `shown` (client pixels), or all of them.
    void RedrawShown(const QRect& shown) const;
    // False when stopped at a check point of `control` (may be null): the
    // parts not drawn yet stay to draw.
    bool RedrawAll(RunControl* control = nullptr) const;
    // Renders the whole picture from the display array at once.
    void RenderWhole();

    CView* source_ = nullptr;
    QPointer<QWidget> sourceWidget_;  // guards source_: null once the source is destroyed
    QPointer<FtView> parent_, maskSource_, ftChild_, maskChild_, acChild_, xcChild_;
    // The picture and what is left to draw of it: drawn on demand, also
    // from the const accessors.
    mutable CDIB m_dib;
    mutable Redraw redraw_;
    CBDialog* cbDialog_ = nullptr;
    CMDialog* maskDialog_ = nullptr;
    FtBmpChooser bmpChooser_;
    bool dragging_ = false;
};
