#include "havrel/core/ui/extrmnudlg.h"

#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/darkdialogtheme.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/res/command_ids.h"

CExtrMnuDlg::CExtrMnuDlg(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::CustomizeWindowHint)
{
    setObjectName("menus169");
    setWindowTitle("Menus");
    // The panel keeps the system colours of its (absent) static text.
    theme_ = new DarkDialogTheme(this, false);
    auto* column = new QVBoxLayout(this);
    const std::pair<int, const char*> buttons[] = {
        {IDC_READ_CRYSTAL, "Read Crystal/Cluster File"},
        {IDC_DISPLAY_CRYSTAL, "Display Crystal Model"},
        {IDC_CALC_TEM_IMAGE, "Calc   TEM Image"},
        {IDC_OPEN_STEM_CBD, "Open    STEM && CBD"},
    };
    for (const auto& [id, text] : buttons) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString("button%1").arg(id));
        b->setMinimumSize(190, 44);
        b->setAutoDefault(false);
        theme_->OwnerDraw(b);
        connect(b, &QPushButton::clicked, this, [this, id = id] { OnButton(id); });
        column->addWidget(b);
    }
}

QPushButton* CExtrMnuDlg::Button(int id) const { return findChild<QPushButton*>(QString("button%1").arg(id)); }

int CExtrMnuDlg::CommandFor(int buttonId, int clusterFlag)
{
    switch (buttonId) {
    case IDC_READ_CRYSTAL:
        return ID_FILE_OPEN;
    case IDC_DISPLAY_CRYSTAL:
        return ID_CALC_CRYSTAL_3D_VIEW;
    case IDC_CALC_TEM_IMAGE:
        return clusterFlag ? ID_CALC_CLUSTER_IMAGE : ID_CALC_CRYSTAL_IMAGE;
    default:
        return 0;
    }
}

void CExtrMnuDlg::OnButton(int buttonId)
{
    if (buttonId == IDC_OPEN_STEM_CBD) {
        OnOpenStemCbd();
        return;
    }
    const CHavrelApp* app = GetHavrelApp();
    const int command = CommandFor(buttonId, app ? app->clusterFlag : 0);
    CommandTarget* target = commandTarget ? commandTarget : static_cast<CommandTarget*>(mainView);
    if (command && target)
        target->OnCmdMsg(command, true);
}

void CExtrMnuDlg::OnOpenStemCbd()
{
    CommandTarget* target = commandTarget ? commandTarget : static_cast<CommandTarget*>(mainView);
    if (target)
        target->OnCmdMsg(ID_CALC_PROBE_STEM, true);
    if (!stemCbdWindows || !mainView)
        return;
    const StemCbdWindows windows = stemCbdWindows();
    if (!windows.simulator)
        return;
    if (windows.selectArray256)
        windows.selectArray256();
    // The part of the main view that is on the screen.
    QRect viewRect(mainView->mapToGlobal(QPoint(0, 0)), mainView->size());
    if (QScreen* screen = mainView->isVisible() ? mainView->screen() : nullptr)
        viewRect = viewRect.intersected(screen->availableGeometry());
    ArrangeStemCbdWindows(windows, viewRect);
}

namespace {

// The window a content widget is shown in: its sub-window inside the main
// view, or itself when it is a window of its own.
QWidget* FrameOf(QWidget* w)
{
    if (!w)
        return nullptr;
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
        return sub;
    return w;
}

// Moves a window's frame to the screen point `at` (a sub-window through its
// parent's coordinates).
void MoveFrameTo(QWidget* frame, const QPoint& at)
{
    if (QWidget* parent = frame->isWindow() ? nullptr : frame->parentWidget())
        frame->move(parent->mapFromGlobal(at));
    else
        frame->move(at);
}

QSize FrameSize(const QWidget* w) { return FramedSizeOf(w); }

} // namespace

void CExtrMnuDlg::ArrangeStemCbdWindows(const StemCbdWindows& windows, const QRect& mainViewRect)
{
    // The simulator at the main view's top-left corner; the STEM panel
    // beside it; the Ronchigram below the simulator, made as large as the
    // room there allows (its picture scales); the beam panel where it covers
    // the least of the others, in front of them.
    QWidget* simulator = FrameOf(windows.simulator);
    QWidget* ronchi = FrameOf(windows.ronchiWindow);
    const QRect& v = mainViewRect;
    QRect simRect(v.topLeft(), QSize(0, 0));
    if (simulator) {
        simRect = QRect(v.topLeft(), FrameSize(simulator));
        MoveFrameTo(simulator, simRect.topLeft());
    }
    std::vector<QRect> placed;
    if (simulator)
        placed.push_back(simRect);
    QRect stemRect;
    if (windows.stemPanel) {
        const QPoint beside(simulator ? simRect.right() + 1 : v.left(), v.top());
        stemRect = FreeSpotFor(FrameSize(windows.stemPanel), v, placed, beside);
        MoveFrameTo(windows.stemPanel, stemRect.topLeft());
        placed.push_back(stemRect);
    }
    if (ronchi) {
        // Below the simulator, up to the STEM panel (or the view's edge).
        const int top = simulator ? simRect.bottom() + 1 : v.top();
        const int right = stemRect.isValid() && stemRect.left() > v.left() + 200 ? stemRect.left() - 1 : v.right();
        const QRect room(QPoint(v.left(), top), QPoint(right, std::max(v.bottom(), top + 64)));
        QWidget* content = windows.ronchiWindow;
        const QSize margins = FrameSize(ronchi) - content->size();
        // The picture keeps its proportions: the content's present ones.
        const QSize natural = content->size().isEmpty() ? QSize(1, 1) : content->size();
        QSize fit = natural.scaled(room.size() - margins, Qt::KeepAspectRatio);
        fit = fit.boundedTo(natural.expandedTo(QSize(64, 64))).expandedTo(QSize(64, 64));
        ronchi->resize(fit + margins);
        MoveFrameTo(ronchi, room.topLeft());
        ronchi->show();
        placed.push_back(QRect(room.topLeft(), fit + margins));
    }
    if (windows.beamRadiusPanel) {
        const QSize size = FrameSize(windows.beamRadiusPanel);
        const QRect beamRect =
            FreeSpotFor(size, v, placed, QPoint(v.right() + 1 - size.width(), v.bottom() + 1 - size.height()),
                        {simulator ? 8 : 1});
        MoveFrameTo(windows.beamRadiusPanel, beamRect.topLeft());
        windows.beamRadiusPanel->raise();
    }
}

void CExtrMnuDlg::closeEvent(QCloseEvent* event)
{
    // The Close item is grey: the panel can only be minimised.
    event->ignore();
}
