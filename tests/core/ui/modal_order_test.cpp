// Which window is in front while a modal box or dialog is open: a message of
// a watched run (through the program's own message sink), a question or a
// file dialog of the run comes above the progress dialog and the abort box,
// active and with the keys, also when the run or the window system raises
// those again; its answer decides whether the run goes on. A modal dialog
// stays above the program's windows of their own when one of them is
// brought to the front (the window system raises and activates a clicked
// window).
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "havrel/core/message_sink.h"
#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/modal_order.h"
#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/ui/qtmessagesink.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/runwatch.h"
#include "modal_looker.h"
#include "recording_message_sink.h"
#include "tests/support/raise_record.h"

namespace {

using orvane_test::RaiseRecord;

QMessageBox* AbortBoxOf()
{
    CAbortWatch* watch = CRunGuard::Instance().AbortWatch();
    return watch ? watch->Box().Box() : nullptr;
}

bool OnTop(const QWidget* w)
{
    return w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) && w->windowHandle() &&
           w->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
}

// The native windows of the widgets `match` picks: the stay-on-top flag each
// was made with, and, each time one goes on the screen, the flag then and
// the ids the widget and its window report. Qt's X11 layer makes a window
// whose stay-on-top flag changed after it was made anew as it maps it, while
// the widget keeps the first one's id: a window is to be mapped with the
// flag it was made with.
class NativeWindowRecord : public QObject {
public:
    struct Mapped {
        bool madeOnTop;
        bool onTop;
        WId widgetId;
        WId windowId;
    };
    explicit NativeWindowRecord(std::function<bool(QWidget*)> match) : match_(std::move(match))
    {
        qApp->installEventFilter(this);
    }
    ~NativeWindowRecord() override { qApp->removeEventFilter(this); }
    std::vector<bool> made;  // on top when made
    std::vector<Mapped> mapped;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* w = qobject_cast<QWidget*>(watched);
        if (event->type() != QEvent::PlatformSurface || !w || !w->isWindow() || !match_(w) ||
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() != QPlatformSurfaceEvent::SurfaceCreated)
            return false;
        QWindow* handle = w->windowHandle();
        if (!handle)
            return false;
        const bool onTop = handle->flags().testFlag(Qt::WindowStaysOnTopHint);
        made.push_back(onTop);
        QPointer<QWidget> widget = w;
        QObject::connect(handle, &QWindow::visibleChanged, this, [this, widget, handle, onTop](bool visible) {
            if (!visible || !widget)
                return;
            mapped.push_back({onTop, handle->flags().testFlag(Qt::WindowStaysOnTopHint), widget->internalWinId(),
                              handle->winId()});
        }, Qt::SingleShotConnection);
        return false;
    }

private:
    std::function<bool(QWidget*)> match_;
};

} // namespace

struct RunMessageCase {
    unsigned type;
    Qt::Key key;
    int answer;
};

class MessageDuringARun : public ::testing::TestWithParam<RunMessageCase> {};

// The run shows its progress and the abort box, then a message through the
// sink: the box is kept above the progress dialog by the window system (its
// transient parent), stays on top like it, is raised after both and is the
// active window; raising the abort box again (the run does, the window
// system does on a click) gives the front back to the message. A key answers
// it, the run goes on, and the abort box stops it afterwards.
TEST_P(MessageDuringARun, ComesAboveTheProgressDialogAndTheAbortBoxWithTheKeys)
{
    const RunMessageCase c = GetParam();
    ProgramSink sink;
    RaiseRecord raises;
    std::atomic<int> flag{0};
    bool sawAbove = false, sawAgain = false, keyed = false;
    QPointer<QWidget> shown;
    {
        CRunWatch watch(flag, 2, nullptr);
        watch.Show("Calculation in process...");
        CPrgrsDialog* progress = watch.Dialog();
        QMessageBox* abortBox = AbortBoxOf();
        ASSERT_NE(progress, nullptr);
        ASSERT_NE(abortBox, nullptr);
        ASSERT_TRUE(abortBox->isVisible());
        ASSERT_TRUE(watch.KeepRunning());

        int phase = 0;
        ModalLooker looker([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || box->text() != "Not enough Momory to store Diffs of thickness variation.")
                return false;
            shown = box;
            const bool front = QApplication::activeWindow() == box && raises.RaisedAfter(box, {progress, abortBox});
            if (phase == 0 && front) {
                sawAbove = box->windowHandle() && box->windowHandle()->transientParent() == progress->windowHandle() &&
                           OnTop(box);
                // The abort box comes to the front again.
                abortBox->raise();
                abortBox->activateWindow();
                CRunGuard::Instance().RaiseAbortBox();
                phase = 1;
                return false;
            }
            if (phase == 1 && front) {
                sawAgain = true;
                QWidget* focus = QApplication::focusWidget();
                keyed = focus && focus->window() == box;
                QTest::keyClick(focus ? focus : box, c.key);
                phase = 2;
            }
            return phase == 2;
        });
        const int answer = AfxMessageBox("Not enough Momory to store Diffs of thickness variation.", c.type);
        EXPECT_FALSE(looker.timedOut);
        EXPECT_EQ(answer, c.answer);
        // The run goes on, its windows as before, and can be stopped.
        EXPECT_TRUE(watch.KeepRunning());
        EXPECT_EQ(flag.load(), 1);
        EXPECT_TRUE(progress->isVisible());
        ASSERT_EQ(AbortBoxOf(), abortBox);
        ASSERT_TRUE(abortBox->isVisible());
        abortBox->button(QMessageBox::Cancel)->click();
        EXPECT_FALSE(watch.KeepRunning());
    }
    EXPECT_TRUE(sawAbove);
    EXPECT_TRUE(sawAgain);
    EXPECT_TRUE(keyed);
    EXPECT_EQ(flag.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, MessageDuringARun,
                         ::testing::Values(RunMessageCase{MB_OK, Qt::Key_Return, IDOK},
                                           RunMessageCase{MB_OKCANCEL | MB_ICONEXCLAMATION, Qt::Key_Escape, IDCANCEL},
                                           RunMessageCase{MB_YESNO | MB_ICONQUESTION, Qt::Key_N, IDNO}));

// A message of the run is one native window from its showing to its
// closing: made above the run from the start, shown with the flag it was
// made with, and known to the program by the id of the window shown.
TEST(ModalOrder, AMessageOfTheRunIsOneWindowShownOnce)
{
    ProgramSink sink;
    const QString text = "Not enough Momory to store Diffs of thickness variation.";
    NativeWindowRecord record([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        return box && box->text() == text;
    });
    std::atomic<int> flag{0};
    WId idAtClose = 0, windowIdAtClose = 0;
    {
        CRunWatch watch(flag, 2, nullptr);
        watch.Show("Calculation in process...");
        ModalLooker looker([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || box->text() != text || QApplication::activeWindow() != box || !OnTop(box))
                return false;
            idAtClose = box->winId();
            windowIdAtClose = box->windowHandle()->winId();
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box, Qt::Key_Return);
            return true;
        });
        EXPECT_EQ(AfxMessageBox(text.toStdString(), MB_OK), IDOK);
        EXPECT_FALSE(looker.timedOut);
    }
    ASSERT_EQ(record.made.size(), 1u);
    EXPECT_TRUE(record.made[0]);
    ASSERT_EQ(record.mapped.size(), 1u);
    EXPECT_TRUE(record.mapped[0].onTop);
    EXPECT_NE(record.mapped[0].windowId, WId(0));
    EXPECT_EQ(record.mapped[0].widgetId, record.mapped[0].windowId);
    EXPECT_EQ(idAtClose, record.mapped[0].windowId);
    EXPECT_EQ(windowIdAtClose, record.mapped[0].windowId);
}

// A file dialog of a window (it has a parent) asked while the run goes:
// above the run's windows and active; Esc cancels it. Asked again after the
// run it is an ordinary window, not on top.
TEST(ModalOrder, AFileDialogOfTheRunComesAboveItsWindowsAndIsOrdinaryAfterIt)
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    QMainWindow owner;
    owner.show();
    QFileDialog dialog(&owner, "Save As");
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    NativeWindowRecord record([&](QWidget* w) { return w == &dialog; });
    RaiseRecord raises;
    std::atomic<int> flag{0};
    bool above = false;
    {
        CRunWatch watch(flag, 2, nullptr);
        watch.Show("Calculation in process...");
        CPrgrsDialog* progress = watch.Dialog();
        QMessageBox* abortBox = AbortBoxOf();
        ASSERT_NE(abortBox, nullptr);
        ModalLooker looker([&](QWidget* modal) {
            if (modal != &dialog || QApplication::activeWindow() != &dialog ||
                !raises.RaisedAfter(&dialog, {progress, abortBox}))
                return false;
            above = OnTop(&dialog);
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog, Qt::Key_Escape);
            return true;
        });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        EXPECT_FALSE(looker.timedOut);
        EXPECT_TRUE(watch.KeepRunning());
    }
    EXPECT_TRUE(above);
    bool ordinary = false;
    ModalLooker after([&](QWidget* modal) {
        if (modal != &dialog)
            return false;
        ordinary = !OnTop(&dialog) && !CModalOrder::KeptAboveRun(&dialog);
        dialog.reject();
        return true;
    });
    dialog.exec();
    EXPECT_TRUE(ordinary);
    // Each time it shows, a native window made for that showing, shown with
    // the flag it was made with and known to the widget by its own id.
    ASSERT_EQ(record.mapped.size(), 2u);
    for (const NativeWindowRecord::Mapped& m : record.mapped) {
        EXPECT_EQ(m.onTop, m.madeOnTop);
        EXPECT_EQ(m.widgetId, m.windowId);
    }
}

// The program's windows of their own against a modal dialog of the main
// window: the Menus panel, a dialog window like the 3-D view, a tool
// window. Brought to the front and activated as the window system does on a
// click (the click itself is refused by the modality), each goes back
// under the modal dialog, which is active again and takes the keys.
TEST(ModalOrder, AModalDialogStaysAboveTheWindowsOfTheProgramWhenOneIsClicked)
{
    CModalOrder::Install();
    QMainWindow frame;
    frame.resize(800, 600);
    frame.show();
    CExtrMnuDlg menus(&frame);
    auto* view = new QDialog(&frame, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowMinimizeButtonHint);
    auto* viewButton = new QPushButton("view", view);
    int viewClicks = 0;
    QObject::connect(viewButton, &QPushButton::clicked, [&] { ++viewClicks; });
    auto* tool = new QWidget(&frame, Qt::Tool);
    tool->resize(100, 100);
    const std::vector<QWidget*> windows{&menus, view, tool};
    for (QWidget* w : windows)
        w->show();

    QDialog conditions(&frame);
    conditions.setWindowTitle("Calc.");
    RaiseRecord raises;
    std::size_t next = 0;
    bool clicked = false;
    std::vector<bool> back(windows.size(), false);
    ModalLooker looker([&](QWidget* modal) {
        if (modal != &conditions || QApplication::activeWindow() != &conditions)
            return false;
        if (clicked) {
            if (!raises.RaisedAfter(&conditions, {windows[next]}))
                return false;
            back[next] = true;
            clicked = false;
            if (++next == windows.size()) {
                QTest::keyClick(&conditions, Qt::Key_Escape);
                return true;
            }
        }
        QWidget* w = windows[next];
        w->raise();
        w->activateWindow();
        // The click goes through the window system's path, where the
        // modality refuses it.
        const QPoint at = w == view ? viewButton->mapTo(view, viewButton->rect().center()) : QPoint(5, 5);
        QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, at);
        clicked = true;
        return false;
    });
    EXPECT_EQ(conditions.exec(), QDialog::Rejected);
    EXPECT_FALSE(looker.timedOut);
    for (std::size_t i = 0; i < windows.size(); ++i)
        EXPECT_TRUE(back[i]) << i;
    EXPECT_EQ(viewClicks, 0);
    EXPECT_FALSE(OnTop(&conditions));
    // With no modal dialog the windows come to the front as they are clicked.
    view->activateWindow();
    QElapsedTimer t;
    t.start();
    while (QApplication::activeWindow() != view && t.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(QApplication::activeWindow(), view);
}
