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

QSize FrameSize(const QWidget* w) { return FramedSizeOf(w); }

// A picture window that scales its picture: its content at full scale (its
// size hint, else its present size) and the frame around it.
struct ScalableWindow {
    QWidget* frame = nullptr;
    QWidget* content = nullptr;
    QSize natural; // the content at full scale
    QSize margins; // frame minus content

    // `w`: the content, or a sub-window holding it.
    explicit ScalableWindow(QWidget* w) : frame(FrameOf(w)), content(w)
    {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w); sub && sub->widget())
            content = sub->widget();
        if (!content)
            return;
        const QSize hint = content->sizeHint();
        natural = hint.isValid() && !hint.isEmpty() ? hint : content->size();
        if (natural.isEmpty())
            natural = QSize(1, 1);
        margins = FrameSize(frame) - content->size();
    }
    explicit operator bool() const { return frame != nullptr; }
    // The framed size that shows the whole picture, its proportions kept,
    // as large as `room` allows but not above full scale (and at least 64
    // pixels wide).
    QSize FittedIn(const QSize& room) const
    {
        QSize fit = natural.scaled((room - margins).expandedTo(QSize(1, 1)), Qt::KeepAspectRatio);
        fit = fit.boundedTo(natural);
        if (fit.width() < 64)
            fit = natural.scaled(QSize(64, 64), Qt::KeepAspectRatioByExpanding);
        return fit + margins;
    }
    // Puts the frame at `r` (screen coordinates, framed size) and shows it.
    void PlaceAt(const QRect& r) const
    {
        if (frame == content) {
            frame->resize(r.size() - margins);
        } else {
            frame->resize(r.size());
            // The content fills the frame now, before the main view's
            // layout would place it.
            frame->ensurePolished();
            content->setGeometry(frame->contentsRect());
        }
        MoveFrameTo(frame, r.topLeft());
        frame->show();
    }
};

bool PairwiseDisjoint(const std::vector<QRect>& rects)
{
    for (std::size_t i = 0; i < rects.size(); ++i)
        for (std::size_t j = i + 1; j < rects.size(); ++j)
            if (rects[i].intersects(rects[j]))
                return false;
    return true;
}

} // namespace

void CExtrMnuDlg::ArrangeStemCbdWindows(const StemCbdWindows& windows, const QRect& mainViewRect)
{
    const ScalableWindow sim(windows.simulator);
    const ScalableWindow ronchi(windows.ronchiWindow);
    const QRect& v = mainViewRect;
    const QSize stemSize = windows.stemPanel ? FrameSize(windows.stemPanel) : QSize(0, 0);
    const QSize beamSize = windows.beamRadiusPanel ? FrameSize(windows.beamRadiusPanel) : QSize(0, 0);

    // With room for all at full scale: the simulator at the main view's
    // top-left corner, the STEM panel beside it, the Ronchigram below the
    // simulator (scaled to the room there), the beam panel where it covers
    // nothing.
    QRect simRect, stemRect, ronchiRect, beamRect;
    auto wide = [&] {
        simRect = sim ? QRect(v.topLeft(), sim.natural + sim.margins) : QRect(v.topLeft(), QSize(0, 0));
        std::vector<QRect> placed;
        if (sim)
            placed.push_back(simRect);
        if (windows.stemPanel) {
            const QPoint beside(sim ? simRect.right() + 1 : v.left(), v.top());
            stemRect = FreeSpotFor(stemSize, v, placed, beside);
            placed.push_back(stemRect);
        }
        if (ronchi) {
            const int top = sim ? simRect.bottom() + 1 : v.top();
            const int right =
                stemRect.isValid() && stemRect.left() > v.left() + 200 ? stemRect.left() - 1 : v.right();
            const QRect room(QPoint(v.left(), top), QPoint(right, std::max(v.bottom(), top + 64)));
            ronchiRect = QRect(room.topLeft(), ronchi.FittedIn(room.size()));
            placed.push_back(ronchiRect);
        }
        if (windows.beamRadiusPanel)
            beamRect = FreeSpotFor(beamSize, v, placed,
                                   QPoint(v.right() + 1 - beamSize.width(), v.bottom() + 1 - beamSize.height()),
                                   {sim ? 8 : 1});
    };
    auto whole = [&] {
        std::vector<QRect> rects;
        for (const QRect& r : {simRect, stemRect, ronchiRect, beamRect})
            if (r.isValid()) {
                if (!v.contains(r))
                    return false;
                rects.push_back(r);
            }
        return PairwiseDisjoint(rects);
    };
    wide();
    // Too little room for that (a screen of 1600 or 1920 pixels): the STEM
    // panel at the top-right corner, the beam panel at the bottom-left one,
    // the simulator scaled down into the room above the beam panel, and the
    // Ronchigram in the largest room left, so that none covers another.
    if (!whole() && windows.stemPanel && windows.beamRadiusPanel &&
        stemSize.width() + beamSize.width() <= v.width() && stemSize.height() <= v.height() &&
        beamSize.height() <= v.height()) {
        stemRect = QRect(QPoint(v.right() + 1 - stemSize.width(), v.top()), stemSize);
        beamRect = QRect(QPoint(v.left(), v.bottom() + 1 - beamSize.height()), beamSize);
        const QRect above(v.topLeft(), QPoint(stemRect.left() - 1, beamRect.top() - 1));
        simRect = sim ? QRect(above.topLeft(), sim.FittedIn(above.size())) : QRect(above.topLeft(), QSize(0, 0));
        if (ronchi) {
            const QRect rooms[] = {
                QRect(QPoint(simRect.right() + 1, above.top()), above.bottomRight()),
                QRect(QPoint(stemRect.left(), stemRect.bottom() + 1), v.bottomRight()),
                QRect(QPoint(beamRect.right() + 1, beamRect.top()), QPoint(stemRect.left() - 1, v.bottom())),
            };
            ronchiRect = QRect();
            for (const QRect& room : rooms) {
                if (room.width() < 1 || room.height() < 1)
                    continue;
                const QRect r(room.topLeft(), ronchi.FittedIn(room.size()));
                if (!ronchiRect.isValid() || r.width() * r.height() > ronchiRect.width() * ronchiRect.height())
                    ronchiRect = r;
            }
            if (!ronchiRect.isValid())
                ronchiRect = QRect(above.topLeft(), ronchi.FittedIn(QSize(64, 64)));
        }
    }

    if (sim)
        sim.PlaceAt(simRect);
    if (windows.stemPanel)
        MoveFrameTo(windows.stemPanel, stemRect.topLeft());
    if (ronchi)
        ronchi.PlaceAt(ronchiRect);
    if (windows.beamRadiusPanel) {
        MoveFrameTo(windows.beamRadiusPanel, beamRect.topLeft());
        windows.beamRadiusPanel->raise();
    }
}

void CExtrMnuDlg::closeEvent(QCloseEvent* event)
{
    // The Close item is grey: the panel can only be minimised.
    event->ignore();
}
