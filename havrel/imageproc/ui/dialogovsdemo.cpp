/*
 * Drives the oversampling demonstration of an image window. The constructor lays out the parameter
 * fields and buttons, and DoDataExchange binds them to the m_ members. Open sizes the support to
 * the whole picture, makes the three result windows through Make_Demo_Views and builds the
 * starting support and estimate. OnProcess reads the fields and decides whether this is a fresh
 * start (m_count back to 0). It then runs m_iterations iterations, each split into kOvsStages
 * stages that IterationStage carries out one by one. The windows live in the image window's
 * demoWindows slots, so they outlast the dialog's hiding, and only OnQuit deletes them.
 */
#include "havrel/imageproc/ui/dialogovsdemo.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <climits>
#include <ctime>
#include <memory>

#include "havrel/core/havrel_app.h"
#include "havrel/core/memory_status.h"
#include "havrel/imageproc/command_memory.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/runwatch.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/impview.h"

namespace {

// Gives the MDI sub-window framing `w` when it has one, else `w` itself. Positioning and deletion
// use this frame, so a deletion removes the whole sub-window rather than leaving an empty frame.
QWidget* FrameOfWindow(QWidget* w)
{
    auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
    return sub ? static_cast<QWidget*>(sub) : w;
}

} // namespace

// The three references are bound to demoWindows[0], [1] and [2] of the image window: modulus,
// estimate and support. A window made here is stored in the image window, and a later dialog on
// the same window finds it again.
CDialog_OVS_demo::CDialog_OVS_demo(CImpView* window)
    : ThemedDialog(window, "ovsDemo165", "Over sampling Demo"),
      window_(window),
      modulus_(window->demoWindows[0]),
      estimate_(window->demoWindows[1]),
      support_(window->demoWindows[2])
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(false);
    auto* grid = new QGridLayout(this);
    int row = 0;
    // `row` is captured by reference, so each `++row` below moves the next pair of fields one grid
    // row down. A label sits in `column` and its edit in `column + 1`.
    const auto field = [&](int id, const char* label, int column, int width = 70, bool readOnly = false) {
        grid->addWidget(new QLabel(label, this), row, column, Qt::AlignRight);
        grid->addWidget(NewEdit(this, id, width, readOnly), row, column + 1);
    };
    field(IDC_ITERATIONS, "Iteration", 0);
    // The count is read-only: it only shows how many iterations have run since the last fresh
    // start.
    field(IDC_COUNT, "Count", 2, 70, true);
    ++row;
    field(IDC_WIDTH_X, "width X", 0);
    field(IDC_WIDTH_Y, "width Y", 2);
    ++row;
    field(IDC_X, " X ", 0);
    field(IDC_Y, "Y", 2);
    ++row;
    field(IDC_OUTER, "Const. for outer", 0);
    field(IDC_INNER, "Const. for inner", 2);
    ++row;
    field(IDC_IMAGE, "Const.for img", 0);
    field(IDC_BLUR, "Blur", 2);
    ++row;
    field(IDC_FIRST_ORDER, "1st order", 0);
    field(IDC_THIRD_ORDER, "3rd order", 2);
    ++row;
    auto* modes = new QHBoxLayout;
    // The order of these three buttons is the index that the Radio exchange below writes into
    // m_startMode (0, 1, 2).
    modes->addWidget(NewControl<QRadioButton>(this, IDC_RANDOM, "Randam"));
    modes->addWidget(NewControl<QRadioButton>(this, IDC_REAL_SYMMETRY, "Real Symmetry"));
    modes->addWidget(NewControl<QRadioButton>(this, IDC_BLUR_START, "Blur"));
    grid->addLayout(modes, row++, 0, 1, 4);
    auto* checks = new QHBoxLayout;
    checks->addWidget(NewControl<QCheckBox>(this, IDC_IMG_PK, "Img Pk sub "));
    checks->addWidget(NewControl<QCheckBox>(this, IDC_REL_PK, "Rel Pk sub"));
    grid->addLayout(checks, row++, 0, 1, 4);
    grid->addWidget(new QLabel("Imaginary -> ", this), row, 0, Qt::AlignRight);
    QLabel* im = NewStaticText(this, IDC_IMAGINARY_TEXT);
    im->setMinimumWidth(90);
    grid->addWidget(im, row, 1);
    grid->addWidget(new QLabel("Real->", this), row, 2, Qt::AlignRight);
    QLabel* re = NewStaticText(this, IDC_REAL_TEXT);
    re->setMinimumWidth(90);
    grid->addWidget(re, row++, 3);
    auto* buttons = new QHBoxLayout;
    QPushButton* process = NewButton(IDC_PROCESS, "Process");
    QPushButton* restart = NewButton(IDC_RESTART, "Restart");
    QPushButton* quit = NewButton(IDC_QUIT, "Quit");
    buttons->addWidget(process);
    buttons->addWidget(restart);
    buttons->addWidget(quit);
    grid->addLayout(buttons, row, 0, 1, 4);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    connect(process, &QPushButton::clicked, this, [this] { OnProcess(); });
    connect(restart, &QPushButton::clicked, this, [this] { OnRestart(); });
    connect(quit, &QPushButton::clicked, this, [this] { OnQuit(); });
}

void CDialog_OVS_demo::DoDataExchange(CDataExchange& dx)
{
    // The ranges are what a read accepts. A width must be at least 1, positions lie within ±100000
    // and the iteration count within 0..100000. A value outside them fails the exchange, and the
    // caller then returns without acting.
    dx.Integer(Field(IDC_COUNT), m_count, INT_MIN, INT_MAX);
    dx.Number(Field(IDC_FIRST_ORDER), m_firstOrder);
    dx.Integer(Field(IDC_X), m_X, -100000, 100000);
    dx.Integer(Field(IDC_Y), m_Y, -100000, 100000);
    dx.Number(Field(IDC_OUTER), m_outer);
    dx.Number(Field(IDC_INNER), m_inner);
    dx.Number(Field(IDC_IMAGE), m_image);
    dx.Integer(Field(IDC_WIDTH_Y), m_widthY, 1, 100000);
    dx.Integer(Field(IDC_WIDTH_X), m_widthX, 1, 100000);
    dx.Number(Field(IDC_THIRD_ORDER), m_thirdOrder);
    dx.Radio({Control(IDC_RANDOM), Control(IDC_REAL_SYMMETRY), Control(IDC_BLUR_START)}, m_startMode);
    dx.Integer(Field(IDC_ITERATIONS), m_iterations, 0, 100000);
    dx.Text(StaticText(IDC_IMAGINARY_TEXT), m_imaginaryText);
    dx.Text(StaticText(IDC_REAL_TEXT), m_realText);
    dx.Number(Field(IDC_BLUR), m_blur);
    dx.Check(Control(IDC_IMG_PK), m_imgPk);
    dx.Check(Control(IDC_REL_PK), m_relPk);
}

// The windows are made in table order Mask, Image, Modulus. An offset of -1 leaves the transform
// data's display offset and gain as Alloc set them. The other two windows get an offset of 0 or
// 100 and a gain of 1.0 or 1.2.
bool CDialog_OVS_demo::Make_Demo_Views()
{
    CHavrelView* view = window_ ? window_->MainView() : nullptr;
    const int w = window_ ? window_->m_dib.Width() : 0, h = window_ ? window_->m_dib.Height() : 0;
    if (!view || w < 1 || h < 1)
        return false;
    bool made = false;
    const struct {
        QPointer<FtView>* slot;
        CDIB* image;
        int offset;
        double gain;
        const char* title;
    } windows[] = {{&support_, &supportImage_, -1, 0.0, "Mask"},
                   {&estimate_, &estimateImage_, 0, 1.0, "Image"},
                   {&modulus_, &modulusImage_, 100, 1.2, "Modulus"}};
    // The memory of the windows still to make and of an iteration, before
    // any of them: a refusal leaves every window as it was.
    int missing = 0;
    // On the first open all three slots are empty and missing is 3. If the user has since closed
    // only the Modulus window, it is 1.
    for (const auto& d : windows)
        missing += d.slot->data() ? 0 : 1;
    if (!MemoryForCommand(OversamplingWhat(w, h), OversamplingBytes(w, h, missing, view->App())))
        return false;
    for (const auto& d : windows) {
        if (d.slot->data())
            continue;
        auto* ft = new FtView(view, window_);
        // Each array is twice the picture on both axes, so a 256 x 256 picture gives 512 x 512
        // arrays.
        ft->data.Alloc(2 * w, 2 * h);
        if (d.offset >= 0) {
            ft->data.displayOffset = d.offset;
            ft->data.displayGain = d.gain;
        }
        d.image->Create(2 * w, 2 * h);
        ft->SetPicture(*d.image);
        *d.slot = ft;
        Open_Demo_Window(ft, d.title);
        made = true;
    }
    if (made)
        m_count = 0;  // what the windows held is gone: start again
    return true;
}

// Called only after Make_Demo_Views has found window_ and its main view. It places the new window
// 10 pixels right of and below the image window's frame, at the size of its data.
void CDialog_OVS_demo::Open_Demo_Window(FtView* window, const std::string& title)
{
    CHavrelView* view = window_->MainView();
    const QPoint at = FrameOfWindow(window_)->pos() + QPoint(10, 10);
    view->ShowResultWindow(window, title, at, QSize(window->data.nx, window->data.ny));
}

// A second call while the dialog is visible returns at once, so it cannot reset the widths or the
// count mid-run. If the windows cannot be made, the dialog stays hidden.
void CDialog_OVS_demo::Open()
{
    if (isVisible())
        return;
    const int w = window_->m_dib.Width(), h = window_->m_dib.Height();
    m_widthX = w;
    m_widthY = h;
    m_count = 0;
    if (!Make_Demo_Views())
        return;
    Make_Support(support_->data, supportImage_, w, h, m_X, m_Y, m_outer, m_widthX, m_widthY);
    Place_Window(estimate_->data, estimateImage_, window_->m_dib, m_X, m_Y, m_widthX, m_widthY);
    support_->SetPicture(supportImage_);
    estimate_->SetPicture(estimateImage_);
    show();
    raise();
}

// `first` is fixed per call, and m_count only grows in the last stage. Every stage of the first
// iteration after a fresh start therefore sees it true.
bool CDialog_OVS_demo::IterationStage(int stage)
{
    CHavrelApp& app = window_->MainView()->App();
    const int w = window_->m_dib.Width(), h = window_->m_dib.Height();
    FtData& mod = modulus_->data;
    FtData& est = estimate_->data;
    const bool first = m_count == 0;
    switch (stage) {
    case 0:
        Apply_Support(mod, est, support_->data, w, h, m_X, m_Y, m_inner, m_image);
        return true;
    case 1:
        if (first)
            random_ = OvsRandom(seed_ ? seed_ : static_cast<uint32_t>(std::time(nullptr)));
        app.SelectCudaDevice();
        if (!Process_FT(app, mod, modulusImage_, first, m_firstOrder, m_thirdOrder, m_blur, m_startMode, random_))
            return false;
        if (first)
            modulus_->SetPicture(modulusImage_);
        return true;
    case 2: {
        Copy_FT_Arrays(mod, est, m_imgPk != 0, m_relPk != 0);
        bool ok = false;
        // Inverse_And_Sum returns the imaginary mean, gives the real mean through realMean_ and
        // reports success through `ok`.
        imagMean_ = Inverse_And_Sum(app, est, estimateImage_, realMean_, &ok);
        return ok;
    }
    default:
        estimate_->SetPicture(estimateImage_);
        if (first)
            support_->SetPicture(supportImage_);
        ++m_count;
        // Both means are shown with four decimals, e.g. 1.5 becomes "1.5000". The following
        // UpdateData(false) puts them and the new count into the controls.
        m_imaginaryText = StrPrintf("%.4lf", imagMean_);
        m_realText = StrPrintf("%.4lf", realMean_);
        UpdateData(false);
        return true;
    }
}

void CDialog_OVS_demo::OnProcess()
{
    WaitCursor wait;
    // The old values are taken before the read so that changes can be detected. Only these fields
    // force a fresh start. A changed outer constant only rebuilds the support, and the inner,
    // image, blur and peak settings act from the next iteration on.
    const double firstOrder = m_firstOrder, thirdOrder = m_thirdOrder, outer = m_outer;
    const int X = m_X, Y = m_Y, widthX = m_widthX, widthY = m_widthY, mode = m_startMode;
    if (!UpdateData(true))
        return;
    const int w = window_->m_dib.Width(), h = window_->m_dib.Height();
    // The widths are clamped before the comparison. On a 300-pixel-wide picture, typing 1000 when
    // the width was 300 gives 300 again, and so no restart.
    m_widthX = std::min(m_widthX, w);
    m_widthY = std::min(m_widthY, h);
    if (m_firstOrder != firstOrder || m_X != X || m_Y != Y || m_widthX != widthX || m_widthY != widthY ||
        m_startMode != mode || m_thirdOrder != thirdOrder)
        m_count = 0;
    // This remakes any window the user has closed. When it makes one, it sets m_count to 0, so the
    // branch below also rebuilds the support and estimate it needs.
    if (!Make_Demo_Views())
        return;
    // On a fresh start the new support and estimate are only computed here. The first iteration's
    // last stage puts them on screen.
    if (m_count == 0) {
        Make_Support(support_->data, supportImage_, w, h, m_X, m_Y, m_outer, m_widthX, m_widthY);
        Place_Window(estimate_->data, estimateImage_, window_->m_dib, m_X, m_Y, m_widthX, m_widthY);
    } else if (m_outer != outer) {
        Make_Support(support_->data, supportImage_, w, h, m_X, m_Y, m_outer, m_widthX, m_widthY);
        support_->SetPicture(supportImage_);
    }
    {
        // Up to 100000 iterations: the progress shows, the windows paint and
        // the user may stop after any whole iteration (its estimate stays).
        RunScope run("Oversampling demo");
        if (!run)
            return;
        CHavrelView* view = window_->MainView();
        std::unique_ptr<CRunWatch> watch;
        // A single iteration runs without a progress window.
        if (view && m_iterations > 1) {
            watch = std::make_unique<CRunWatch>(view->runFlag, view->App().abortMode, this);
            watch->Show(kCalcProgressText);
        }
        // The bar moves with every stage of an iteration; a failure has
        // been reported and ends the run.
        RunOvsIterations(m_iterations, kOvsStages, watch.get(), [this](int stage) { return IterationStage(stage); });
    }
    // This shows the clamped widths and the count even when the run was stopped or failed.
    UpdateData(false);
}

// The fields are read first, so bad input leaves the count as it was. With m_count 0, OnProcess
// then rebuilds the support and estimate from the same values.
void CDialog_OVS_demo::OnRestart()
{
    if (!UpdateData(true))
        return;
    m_count = 0;
    UpdateData(false);
    OnProcess();
}

void CDialog_OVS_demo::CloseWindows()
{
    // Each slot is cleared before its frame is deleted. Deleting the frame also deletes the view
    // it holds.
    for (QPointer<FtView>* slot : {&modulus_, &estimate_, &support_}) {
        if (FtView* w = slot->data()) {
            *slot = nullptr;
            QWidget* frame = FrameOfWindow(w);
            delete frame;
        }
    }
}

void CDialog_OVS_demo::OnQuit()
{
    CloseWindows();
    m_count = 0;
    // The base reject hides the dialog. reject() itself is overridden to call OnQuit and would
    // call back into this method.
    QDialog::reject();
}
