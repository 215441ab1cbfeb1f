#pragma once
// The imported-image window: one external 8-bit grey picture (imported, a
// sampled or rotated copy, a library image of image matching). It is the
// starting point of the image-processing commands: FT/IFT, the auto-, cross-
// and angle cross-correlations with their line profiles, calibration,
// sampling, rotation, BMP export and image matching. Its result windows are
// Fourier-transform windows placed 10 pixels right of and below it; each
// command replaces its earlier result window of that kind.

#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/core/ui/resultview.h"
#include "havrel/imageproc/image_matching.h"
#include "havrel/imageproc/ui/ftview.h"

class CDialog_OVS_demo;
class CHavrelApp;
class CDlgCalib;
class CDlgSmpl;
class CDlgXCF;
class CDlg_Img_Rot;
class QPainter;

// The questions the commands ask (file choosers, dialogs). Empty members
// open the real dialogs; tests put their own answers here. A dialog member
// gets the dialog set up and returns true for OK/"Calc" after setting its
// fields.
struct ImpViewPrompts {
    // The BMP export's save dialog, opened in `folder`: the path or empty.
    std::function<std::string(QWidget* parent, const std::string& folder)> bmpPath;
    std::function<bool(CDlgXCF& dialog)> crossCorrelation;
    // "Save line profile to file?" and then the file: empty path = cancel.
    std::function<bool(QWidget* parent)> saveLineProfile;
    std::function<std::string(QWidget* parent)> lineProfilePath;
    std::function<bool(CDlgSmpl& dialog)> sampling;
    std::function<bool(CDlg_Img_Rot& dialog)> rotation;
};
ImpViewPrompts& ImpPrompts();

inline constexpr const char* kImpExportOpenMessage = "Can't open the File....";
inline constexpr const char* kImpExportWriteMessage = "Falied to save DIB";

class CImpView : public CResultView {
public:
    explicit CImpView(CHavrelView* mainView);
    ~CImpView() override;

    int slot = -1;          // index in the main view's table; -1 outside it
    int calibMode = 0;      // 1 while the calibration dialog is open
    CDIB m_dib;
    int outsideTable = 0;   // 1 for a sampled picture (not in the main view's table)
    std::string name;       // the opener's name for the picture; empty for a sampled one
    double pixelSize = 0.0; // angstrom per pixel; 0 until calibrated
    int loaded = 0;         // 1 once the picture has been read
    // End points of the calibration line in picture pixels (x right, y down
    // from the top-left corner as drawn).
    int lineX0 = 0, lineY0 = 0, lineX1 = 0, lineY1 = 0;
    int dragEnd0 = 0, dragEnd1 = 0;

    // The default calibration line: (w/4, h/2) to (3w/4, h/2).
    void SetDefaultCalibrationLine();
    double LineLength() const;
    const CDIB* PrintPicture() const override { return &m_dib; }
    // The picture enlarged twice (the measurement window).
    void Set_Image_Doubled(const CDIB& source);

    // ---- Commands ----
    FtView* OnFtIft();
    void OnExportBmp256gray();
    void OnCalib();
    void Show_Calibration() { OnCalib(); }
    FtView* OnACorre();
    FtView* OnXCorre();
    FtView* OnXAngleCorre();
    CImpView* OnSampling();
    int OnRotateImage();
    void OnAlign();

    // Image matching against libraries of simulated images (matchcommands.h).
    // The best matches of the last 1-D run started here; a double-click shows
    // its next candidate viewing direction in the 3-D view.
    MatchRecord matchRecord;
    static bool Is_512_Square(int width, int height) { return width == 512 && height == 512; }
    void OnImgMatch1d();
    void OnImgMatch1dFolders();
    void OnImgMatch2d();
    void OnImgMatch2dNoRot();

    // True for a square picture of 16 ... 2048, a power of two; otherwise
    // the size message.
    bool Check_FFT_Size() const;
    // The FT window's pixel size follows this window's (after "Update").
    void Update_Calibration();

    // Calibration line dragging (what the left button and the mouse do).
    void PressAt(int x, int y);
    void DragTo(int x, int y);
    void Release();

    FtView* FtWindow() const { return ftView_.data(); }
    FtView* AutoCorrelationWindow() const { return acView_.data(); }
    FtView* CrossCorrelationWindow() const { return xcView_.data(); }
    CImpView* SampledWindow() const { return sampled_.data(); }
    CImpView* SamplingSource() const { return samplingSource_.data(); }
    CDlgCalib* CalibDialog() const { return calibDialog_; }
    // The oversampling demonstration's three windows (modulus, estimate,
    // support).
    QPointer<FtView> demoWindows[3];
    // The oversampling demonstration of this window (made on first use; no
    // menu opens it) and its opening: nothing when it is already shown.
    CDialog_OVS_demo* OversamplingDemo();
    void Open_Oversampling_Demo();
    // The context menu's entries in order ("Process/FT/IFT", ...).
    std::vector<std::string> ContextMenuEntries() const;

    // The partner candidates of a correlation started in `self` (an
    // imported-image window or an FtView) for a w x h picture: `self` and
    // the windows below it in the stacking order; imported-image windows
    // whose picture passes the size check and FT windows of real-space data,
    // of that size. The visit is made twice (count, then fill), as the size
    // messages show.
    static void Collect_Partners(QWidget* self, int w, int h, std::vector<QPointer<CImpView>>& images,
                                 std::vector<QPointer<FtView>>& fts);
    // After a map is shown: "Line profile" and, on "Yes", the text file of
    // row `row` and column `column` of its display array.
    static void Offer_Line_Profile(QWidget* parent, const FtData& data, int row, int column);
    // Runs the "Cross Correlation" dialog (or the test's prompt).
    static bool Run_XCF_Dialog(CDlgXCF& dialog);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void Draw_Calibration_Line(QPainter& p);
    // A new result FtView of this window (kind, the picture's size, its
    // arrays loaded with the picture), not yet shown.
    // null: stopped at a check point of `control` (may be null) while its arrays were filled.
    FtView* NewResult(int kind, RunControl* control = nullptr);
    void ShowResult(FtView* ft, const std::string& caption);
    // A correlation map in a new result window kept in `slotOf`, under the wait
    // cursor with the application's device selected: `compute` fills its
    // data (false: no window), `caption` names it from the data; the run
    // guard of the command `command` is held meanwhile. Then, the run over,
    // the line profile through the centre, or through the peak when
    // `throughPeak`, is offered.
    FtView* ShowCorrelationMap(int command, QPointer<FtView>& slotOf,
                               const std::function<bool(CHavrelApp&, FtData&, RunControl*)>& compute,
                               const std::function<std::string(const FtData&)>& caption, bool throughPeak);
    void RunMenuCommand(int id);

    QPointer<FtView> ftView_, acView_, xcView_;
    QPointer<CImpView> sampled_, samplingSource_;
    CDlgCalib* calibDialog_ = nullptr;
    CDialog_OVS_demo* ovsDemo_ = nullptr;
};
