/*
 * Builds and runs the modeless contrast/brightness dialog of an FtView. Every change goes through
 * Apply_To_View, which writes the view's display gain and offset and renders it again. Changes
 * arrive from a spin click, an Up/Down key or wheel turn caught by the event filter on the two
 * edits, a wheel over the dialog, or Return in a field. The view is held through a QPointer, so
 * changes reach no view once it is destroyed. Open reloads the values from the view each time.
 * Wheel turns act on the field that last took the focus.
 */
#include "havrel/imageproc/ui/cbdialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QWheelEvent>

#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/show_placed.h"
#include "havrel/core/ui/spinbuttonctrl.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/imageproc/contrast_brightness.h"
#include "havrel/imageproc/ui/ftview.h"

CBDialog::CBDialog(FtView* window) : ThemedDialog(window, "cbDialog136", "Contrast/Brightness"), window_(window)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(false);
    auto* grid = new QGridLayout(this);
    const struct {
        int id, spin;
        const char* label;
    } rows[] = {{IDC_CONTRAST, IDC_SPIN_CONTRAST, "Contrast"}, {IDC_BRIGHTNESS, IDC_SPIN_BRIGHTNESS, "Brightness"}};
    int row = 0;
    for (const auto& r : rows) {
        grid->addWidget(new QLabel(r.label, this), row, 0);
        QLineEdit* e = NewEdit(this, r.id, 80);
        // The filter lets wheel turns and Up/Down keys over a field step the values instead of
        // being handled by the edit.
        e->installEventFilter(this);
        grid->addWidget(e, row, 1);
        auto* spin = new SpinButtonCtrl(this);
        spin->setObjectName(ControlName("spin", r.spin));
        grid->addWidget(spin, row, 2);
        if (r.id == IDC_CONTRAST)
            connect(spin, &SpinButtonCtrl::deltaPos, this, [this](int d) { OnSpinContrast(d); });
        else
            connect(spin, &SpinButtonCtrl::deltaPos, this, [this](int d) { OnSpinBrightness(d); });
        // Return reads and applies both fields.
        connect(e, &QLineEdit::returnPressed, this, [this] { OnOK(); });
        ++row;
    }
    QPushButton* close = NewButton(IDCLOSE_BUTTON, "Close");
    grid->addWidget(close, row, 0, 1, 3, Qt::AlignHCenter);
    // As wide as its title needs in the window manager's caption.
    grid->addItem(new QSpacerItem(TitleFitWidth(this) - grid->contentsMargins().left() - grid->contentsMargins().right(),
                                  0, QSizePolicy::Fixed, QSizePolicy::Fixed),
                  row + 1, 0, 1, 3);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    connect(close, &QPushButton::clicked, this, [this] { OnCancel(); });
}

// A reused dialog can be pointed at another view, so the target is replaced before the values are
// loaded.
void CBDialog::Open(FtView* window)
{
    window_ = window;
    m_brightness = window->data.displayOffset;
    m_contrast = window->data.displayGain;
    UpdateData(false);
    // Opened beside its window, among the program's windows.
    if (!isVisible())
        PlaceBeside(this, window);
    show();
    raise();
}

void CBDialog::DoDataExchange(CDataExchange& dx)
{
    // Contrast is read within 0.1..300.0 and brightness within -1000..1000.
    dx.Number(Field(IDC_CONTRAST), m_contrast, 0.1, 300.0);
    dx.Integer(Field(IDC_BRIGHTNESS), m_brightness, -1000, 1000);
}

void CBDialog::Apply_To_View()
{
    FtView* w = window_.data();
    // Null once the view has been destroyed; nothing is applied then.
    if (!w)
        return;
    w->data.displayOffset = m_brightness;
    w->data.displayGain = m_contrast;
    // Written back so the fields show stepped or wheel-changed values.
    UpdateData(false);
    w->Rerender();
}

void CBDialog::OnSpinBrightness(int delta)
{
    // The fields are read first, so a typed but unconfirmed value is the base of the step; if
    // reading fails, nothing changes.
    if (delta == 0 || !UpdateData(true))
        return;
    m_brightness = StepBrightness(m_brightness, delta < 0);
    Apply_To_View();
}

void CBDialog::OnSpinContrast(int delta)
{
    if (delta == 0 || !UpdateData(true))
        return;
    m_contrast = StepContrast(m_contrast, delta < 0);
    Apply_To_View();
}

void CBDialog::OnWheel(int delta)
{
    // focusField stays -1 until a field has had the focus, and until then the wheel changes
    // nothing.
    if (focusField == 0)
        m_contrast = WheelContrast(m_contrast, delta);
    else if (focusField == 1)
        m_brightness = WheelBrightness(m_brightness, delta);
    else
        return;
    Apply_To_View();
}

void CBDialog::wheelEvent(QWheelEvent* event)
{
    OnWheel(event->angleDelta().y());
    ThemedDialog::wheelEvent(event);
}

bool CBDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        if (watched == Field(IDC_CONTRAST))
            focusField = 0;
        else if (watched == Field(IDC_BRIGHTNESS))
            focusField = 1;
    } else if (event->type() == QEvent::Wheel) {
        OnWheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
        // The wheel event is consumed, so the edit does not also act on it.
        return true;
    } else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // Up gives -1, the same as the spin's up arrow, so keys and spins step the same way.
            // Any watched object other than the contrast field is treated as the brightness field.
            const int d = key == Qt::Key_Up ? -1 : 1;
            if (watched == Field(IDC_CONTRAST))
                OnSpinContrast(d);
            else
                OnSpinBrightness(d);
            return true;
        }
    }
    return ThemedDialog::eventFilter(watched, event);
}

void CBDialog::OnOK()
{
    if (!UpdateData(true))
        return;
    Apply_To_View();
}

void CBDialog::OnCancel()
{
    // reject() is overridden to call OnCancel, so the base QDialog::reject is called directly
    // here.
    QDialog::reject();
}
