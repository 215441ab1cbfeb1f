#include "havrel/core/ui/prgrsdialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "havrel/core/ui/darkdialogtheme.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/window_placement.h"

namespace {
constexpr int kMaxTextChars = 128;
constexpr int kWidth = 366, kHeight = 88;
constexpr int kEnd = 200;
constexpr const char* kProgramName = "Orvane";

// The name the window manager lists the dialog under (its task list, the
// window switcher): the running command's, followed by the program's as in
// the main window's title, or the program's alone for a run that names no
// command.
QString TitleOfRun()
{
    const std::string& kind = CRunGuard::Instance().Kind();
    const bool named = !kind.empty() && kind != kUnnamedRunKind && kind != kUnnamedCommandKind;
    return QString::fromStdString(named ? kind + " - " + kProgramName : std::string(kProgramName));
}
}

CPrgrsDialog::CPrgrsDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("progress155");
    // No caption shows it, but the window manager lists the dialog by it.
    setWindowTitle(kProgramName);
    new DarkDialogTheme(this);
    textControl_ = new QLabel(this);
    textControl_->setObjectName("static1234");
    m_progress = new QProgressBar(this);
    m_progress->setObjectName("progress1233");
    m_progress->setTextVisible(false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 12);
    noteControl_ = new QLabel(this);
    noteControl_->setObjectName("runNote");
    noteControl_->setWordWrap(true);
    noteControl_->hide();
    column->addWidget(textControl_);
    column->addWidget(m_progress);
    column->addWidget(noteControl_);
    // 209 x 54 dialog units of the 10-point dialog font.
    setFixedSize(kWidth, kHeight);
}

bool CPrgrsDialog::Create()
{
    setWindowTitle(TitleOfRun());
    UpdateData(false);
    // The bar shows the fraction of the run done: empty until the run
    // reports, full when it reports its end (200).
    m_progress->setRange(0, kEnd);
    m_progress->setValue(0);
    step_ = 10;
    // Centred on the screen, whole on it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize framed = FramedSizeOf(this);
        MoveFrameTo(this, screen->availableGeometry().center() - QPoint(framed.width() / 2, framed.height() / 2));
    }
    show();
    CRunGuard& guard = CRunGuard::Instance();
    guard.RaiseAbortBox();
    if (guard.Busy())
        guard.PumpNow();
    else
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return true;
}

void CPrgrsDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CPrgrsDialog::UpdateData(bool saveAndValidate)
{
    if (saveAndValidate) {
        m_text = textControl_->text().toStdString();
        return true;
    }
    textControl_->setText(QString::fromStdString(m_text).left(kMaxTextChars));
    textControl_->repaint();
    return true;
}

void CPrgrsDialog::StepIt()
{
    // A step beyond the end leaves the bar full: it never starts again from
    // the beginning while the run goes on.
    m_progress->setValue(std::min(m_progress->value() + step_, m_progress->maximum()));
}

void CPrgrsDialog::SetProgress(long long done, long long total)
{
    if (total <= 0 || done < 0 || done > total)
        return;
    // done * 200 / total without forming the product, which leaves 64 bits
    // for large counts: 200 additions of done, each whole total taken out.
    const unsigned long long d = static_cast<unsigned long long>(done), t = static_cast<unsigned long long>(total);
    unsigned long long rest = 0;
    int position = 0;
    for (int i = 0; i < 200; ++i) {
        rest += d; // below 2 t, so below 2^64
        if (rest >= t) {
            rest -= t;
            ++position;
        }
    }
    m_progress->setValue(position);
}

QString CPrgrsDialog::ShownText() const { return textControl_->text(); }

void CPrgrsDialog::ShowNote(const std::string& note)
{
    const QString text = QString::fromStdString(note);
    if (!noteControl_->isHidden() && noteControl_->text() == text)
        return;
    noteControl_->setText(text);
    noteControl_->show();
    // Grown upwards: the abort box stands below the dialog's first place.
    const int inner = kWidth - 28;
    const int grown = kHeight + noteControl_->heightForWidth(inner) + 6;
    const QPoint frame = ScreenFrameOf(this).topLeft();
    const int before = height();
    setFixedSize(kWidth, grown);
    // Whole on the screen still.
    MoveFrameTo(this, frame - QPoint(0, grown - before));
}

QString CPrgrsDialog::ShownNote() const { return noteControl_->isHidden() ? QString() : noteControl_->text(); }
