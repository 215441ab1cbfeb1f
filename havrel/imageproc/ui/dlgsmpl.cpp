/*
 * Lets the user pick a square region of a source picture and a target size and magnification,
 * sharing one SamplingState between the controls, the preview and the Sampling helper functions.
 * Scroll bars move state.left and state.top, and the preview repaints from them. OnInitDialog
 * fixes the order of steps: select the size, fit the magnification, check the size, set the bars,
 * then fill the controls. Enter rechecks and keeps the dialog open, while the visible OK button
 * rereads the list and closes it.
 */
#include "havrel/imageproc/ui/dlgsmpl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>

#include "havrel/core/dib.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/dataexchange.h"

namespace {

// The preview: the chosen region of the picture stretched into the frame.
class SamplingPreview : public QWidget {
public:
    explicit SamplingPreview(CDlgSmpl* dialog) : QWidget(dialog), dialog_(dialog)
    {
        // Fixed size, so paintEvent always maps the region into a 254-pixel square inside a
        // 1-pixel border.
        setFixedSize(256, 256);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x80, 0x80, 0x80));
        const SamplingState& s = dialog_->state;
        // Without a usable source only the grey fill is painted, and the border is skipped too.
        if (!dialog_->source || dialog_->source->Width() < 1)
            return;
        const int n = s.RegionSide();
        // The vertical origin is counted from the bar's far end: with rangeY 100 and top 30 the
        // region starts at row 70, so moving the thumb down lowers the origin.
        dialog_->source->DrawRegion(&p, 1, 1, width() - 2, height() - 2, s.left, s.rangeY - s.top, n, n);
        p.setPen(QColor(0x40, 0x40, 0x40));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    CDlgSmpl* dialog_;
};

} // namespace

CDlgSmpl::CDlgSmpl(QWidget* parent, const CDIB* src) : ThemedDialog(parent, "samplingDialog149", "Sampling"), source(src)
{
    // With no source the widths and heights keep SamplingState's defaults.
    if (src) {
        state.srcWidth = src->Width();
        state.srcHeight = src->Height();
    }
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Sampling", this), 0, 0);
    grid->addWidget(NewStaticText(this, IDC_SOURCE_NAME), 0, 1, 1, 3);
    grid->addWidget(new QLabel("To", this), 1, 0);
    QLineEdit* name = NewEdit(this, IDC_NEW_NAME, 220);
    grid->addWidget(name, 1, 1, 1, 3);
    grid->addWidget(new QLabel("Mag", this), 2, 0);
    grid->addWidget(NewEdit(this, IDC_MAG, 70), 2, 1);
    grid->addWidget(new QLabel("Size", this), 2, 2);
    sizeList_ = new QComboBox(this);
    sizeList_->setObjectName(ControlName("combo", IDC_SIZE));
    sizeList_->addItems({"128x128", "256x256", "512x512", "1024x1024"});
    grid->addWidget(sizeList_, 2, 3);
    grid->addWidget(NewControl<QCheckBox>(this, IDC_SMOOTH, " Smooth"), 3, 0, 1, 4);
    preview_ = new SamplingPreview(this);
    preview_->setObjectName(ControlName("frame", IDC_PREVIEW));
    grid->addWidget(preview_, 4, 0, 1, 4, Qt::AlignHCenter);
    vBar_ = new QScrollBar(Qt::Vertical, this);
    vBar_->setObjectName(ControlName("scroll", IDC_VSCROLL));
    grid->addWidget(vBar_, 4, 4);
    hBar_ = new QScrollBar(Qt::Horizontal, this);
    hBar_->setObjectName(ControlName("scroll", IDC_HSCROLL));
    grid->addWidget(hBar_, 5, 0, 1, 4);
    // Both bars step 5 pixels, matching ScrollLine. They do not track, so a drag changes the state
    // only through sliderReleased.
    for (QScrollBar* bar : {hBar_, vBar_}) {
        bar->setSingleStep(5);
        bar->setTracking(false);
        const bool horizontal = bar == hBar_;
        // Page and to-end clicks reach neither branch, so they leave the state unchanged, and the
        // reset below snaps the bar back.
        connect(bar, &QScrollBar::actionTriggered, this, [this, horizontal, bar](int action) {
            if (action == QAbstractSlider::SliderSingleStepSub)
                ScrollLine(horizontal, -1);
            else if (action == QAbstractSlider::SliderSingleStepAdd)
                ScrollLine(horizontal, 1);
            // The bar applies its own step after this; put the position back.
            if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction)
                bar->setSliderPosition(horizontal ? state.left : state.top);
        });
        connect(bar, &QScrollBar::sliderReleased, this,
                [this, horizontal, bar] { ScrollTo(horizontal, bar->sliderPosition()); });
    }
    // Hidden and numbered 1, while the visible OK carries IDC_OK, so only that button reaches
    // OnOkButton.
    QPushButton* enter = NewButton(1, "");
    enter->hide();
    QPushButton* ok = NewButton(IDC_OK, "OK");
    QPushButton* cancel = NewButton(2, "Cancel");
    grid->addWidget(ok, 6, 0, 1, 2);
    grid->addWidget(cancel, 6, 2, 1, 2);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    connect(ok, &QPushButton::clicked, this, [this] { OnOkButton(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(sizeList_, qOverload<int>(&QComboBox::activated), this, [this](int) { OnSizeChanged(); });
}

void CDlgSmpl::keyPressEvent(QKeyEvent* event)
{
    // The edits pass Enter on to the dialog, so each press runs OnEnter once.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        OnEnter();
        return;
    }
    ThemedDialog::keyPressEvent(event);
}

void CDlgSmpl::DoDataExchange(CDataExchange& dx)
{
    dx.Text(StaticText(IDC_SOURCE_NAME), sourceName);
    // The new name is read or written only while the exchange has not failed yet.
    if (!dx.Failed()) {
        if (dx.m_bSaveAndValidate)
            newName = Field(IDC_NEW_NAME)->text().toStdString();
        else
            Field(IDC_NEW_NAME)->setText(QString::fromStdString(newName));
    }
    // Magnification must lie in 0.1..100.
    dx.Number(Field(IDC_MAG), state.mag, 0.1, 100.0);
    // The list index is stored as is, so 0 is 128x128 and 3 is 1024x1024.
    if (dx.m_bSaveAndValidate)
        state.selection = sizeList_->currentIndex();
    else
        sizeList_->setCurrentIndex(state.selection);
    dx.Check(Control(IDC_SMOOTH), state.smooth);
}

void CDlgSmpl::SelectSize()
{
    state.selection = sizeList_->currentIndex();
    // The warning appears when SelectSamplingSize rejects the selection, for example an index of
    // -1.
    if (!SelectSamplingSize(state))
        AfxMessageBox(kSamplingNoSelectionMessage);
}

void CDlgSmpl::Fit_Magnification()
{
    const double before = state.mag;
    Fit_Sampling_Magnification(state);
    // The fields are rewritten only when the fit really changed the magnification.
    if (state.mag != before)
        UpdateData(false);
}

void CDlgSmpl::Check_Size()
{
    // The size check may change state.selection, so the list is set from it afterwards.
    Check_Sampling_Size(state);
    sizeList_->setCurrentIndex(state.selection);
    Set_Scroll_Bars(true);
}

void CDlgSmpl::Set_Scroll_Bars(bool keepPosition)
{
    Set_Sampling_Scroll_Bars(state, keepPosition);
    const struct {
        QScrollBar* bar;
        int range, pos;
    } bars[] = {{hBar_, state.rangeX, state.left}, {vBar_, state.rangeY, state.top}};
    for (const auto& b : bars) {
        // Blocked so setting the range and value does not fire actionTriggered or another scroll.
        const QSignalBlocker block(b.bar);
        // A range below 1 means the region spans that whole side, so the bar is hidden.
        if (b.range >= 1) {
            b.bar->setRange(0, b.range);
            b.bar->setValue(b.pos);
            b.bar->show();
        } else {
            b.bar->hide();
        }
    }
    preview_->update();
}

void CDlgSmpl::OnInitDialog()
{
    // Starts at 256x256 before the base initialisation.
    state.selection = 1;
    ThemedDialog::OnInitDialog();
    SelectSize();
    Fit_Magnification();
    Check_Size();
    Set_Scroll_Bars(false);
    UpdateData(false);
}

void CDlgSmpl::OnSizeChanged()
{
    // Unreadable fields stop here, before anything is recomputed.
    if (!UpdateData(true))
        return;
    SelectSize();
    Fit_Magnification();
    Check_Size();
    UpdateData(false);
    Set_Scroll_Bars(true);
}

void CDlgSmpl::OnEnter()
{
    if (!UpdateData(true))
        return;
    // Unlike a size change, Enter keeps the chosen size and magnification and only rechecks them.
    Check_Size();
    Set_Scroll_Bars(true);
    UpdateData(false);
}

void CDlgSmpl::OnOkButton()
{
    if (!UpdateData(true))
        return;
    // OK rereads the list, in case it changed without an activated signal.
    SelectSize();
    Check_Size();
    Set_Scroll_Bars(true);
    QDialog::accept();
}

void CDlgSmpl::ScrollLine(bool horizontal, int direction)
{
    int& pos = horizontal ? state.left : state.top;
    const int range = horizontal ? state.rangeX : state.rangeY;
    // Moves 5 pixels and stops at the ends: from 3, a step back gives 0; with range 40, a step
    // forward from 38 gives 40.
    pos = direction < 0 ? std::max(0, pos - 5) : std::min(range, pos + 5);
    QScrollBar* bar = horizontal ? hBar_ : vBar_;
    const QSignalBlocker block(bar);
    bar->setValue(pos);
    preview_->update();
}

void CDlgSmpl::ScrollTo(bool horizontal, int position)
{
    int& pos = horizontal ? state.left : state.top;
    const int range = horizontal ? state.rangeX : state.rangeY;
    // The upper bound is at least 0, so a negative range still gives a valid clamp; a drop at 120
    // with range 100 lands at 100.
    pos = std::clamp(position, 0, std::max(0, range));
    QScrollBar* bar = horizontal ? hBar_ : vBar_;
    const QSignalBlocker block(bar);
    bar->setValue(pos);
    preview_->update();
}
