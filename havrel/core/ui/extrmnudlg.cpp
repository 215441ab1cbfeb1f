#include "havrel/core/ui/extrmnudlg.h"

#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <tuple>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/darkdialogtheme.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/show_placed.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/res/command_ids.h"

// A dialog window: with a parent, one that stays in front of the main window.
CExtrMnuDlg::CExtrMnuDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::CustomizeWindowHint)
{
    setObjectName("menus169");
    setWindowTitle("Menus");
    // The panel keeps the system colours of its (absent) static text.
    theme_ = new DarkDialogTheme(this, false);
    auto* column = new QVBoxLayout(this);
    // As large as its buttons: neither resized nor maximised.
    column->setSizeConstraint(QLayout::SetFixedSize);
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

namespace {
QWidget* FrameOf(QWidget* w);
}

void CExtrMnuDlg::OnOpenStemCbd()
{
    // The windows that open here reach the screen once all are laid out,
    // each where it stays; the beam panel in front, as the layout has it.
    QPointer<QWidget> beamPanel;
    const bool seenBefore = stemCbdWindows && stemCbdWindows().beamRadiusPanel;
    {
        ShowHold hold;
        OpenStemCbdWindows();
        if (stemCbdWindows)
            beamPanel = stemCbdWindows().beamRadiusPanel;
    }
    // Laid out now: in front. One the user had already stays where it
    // stands among the others.
    if (beamPanel && beamPanel->isVisible() && !seenBefore)
        beamPanel->raise();
}

void CExtrMnuDlg::OpenStemCbdWindows()
{
    CommandTarget* target = commandTarget ? commandTarget : static_cast<CommandTarget*>(mainView);
    // The windows the user has seen already stay where they are: the
    // layout is for the windows this opens.
    bool seenBefore = false;
    if (stemCbdWindows) {
        const StemCbdWindows before = stemCbdWindows();
        for (const QWidget* w : {before.simulator, before.ronchiWindow, before.stemPanel, before.beamRadiusPanel})
            seenBefore = seenBefore || w;
    }
    if (target)
        target->OnCmdMsg(ID_CALC_PROBE_STEM, true);
    if (!stemCbdWindows || !mainView)
        return;
    const StemCbdWindows windows = stemCbdWindows();
    if (!windows.simulator)
        return;
    if (windows.selectArray256)
        windows.selectArray256();
    if (seenBefore)
        return;
    // The part of the main view that is on the screen.
    QRect viewRect(mainView->mapToGlobal(QPoint(0, 0)), mainView->size());
    if (QScreen* screen = mainView->isVisible() ? mainView->screen() : nullptr)
        viewRect = viewRect.intersected(screen->availableGeometry());
    // This panel keeps its buttons in sight; the simulator's pictures go
    // where the other windows in front of the main view (the 3-D view and
    // its dialogs, Image Control) leave them in sight, where there is room.
    std::vector<QRect> keepClear, inFront, captions;
    if (isVisible() && !isMinimized())
        keepClear.push_back(ScreenFrameOf(this));
    if (windows.stemPanel) {
        const QRect beam = windows.beamRadiusPanel ? ScreenFrameOf(windows.beamRadiusPanel) : QRect();
        const PlacementScene scene = PlacementSceneFor(windows.stemPanel);
        for (const QRect& r : scene.others)
            if (r != beam)
                inFront.push_back(r);
        // The captions of the other windows, those in the main view less
        // the two pictures this lays out.
        std::vector<QRect> moving;
        for (QWidget* w : {windows.simulator, windows.ronchiWindow})
            if (w)
                moving.push_back(ScreenFrameOf(FrameOf(w)));
        for (const std::vector<QRect>* list : {&scene.captions, &scene.parts})
            for (const QRect& c : *list)
                if (c.top() != beam.top() || c.left() != beam.left())
                    if (std::none_of(moving.begin(), moving.end(), [&c](const QRect& m) { return m.contains(c); }))
                        captions.push_back(c);
    }
    ArrangeStemCbdWindows(windows, viewRect, keepClear, inFront, captions);
    // Where that leaves another window's caption or close box wholly
    // covered, or a panel at another window's spot, the panel moves to the
    // nearest place that keeps them in sight, where one exists, off the two
    // pictures where it can: the STEM panel first, then the beam panel in
    // front of it.
    const auto placePanels = [&] {
        std::vector<QRect> pictures;
        for (QWidget* w : {windows.simulator, windows.ronchiWindow})
            if (w)
                pictures.push_back(ScreenFrameOf(FrameOf(w)));
        const QRect simulator = pictures.empty() ? QRect() : pictures.front();
        // The STEM panel among the others, the beam panel placed next
        // among all: clear of the STEM panel's caption and close box, and
        // its own out of the STEM panel's frame, whichever of the two the
        // user brings forward.
        if (windows.stemPanel)
            PlaceFrameKeepingSight(windows.stemPanel, simulator, viewRect, keepClear, pictures, windows.beamRadiusPanel);
        if (windows.beamRadiusPanel)
            PlaceFrameKeepingSight(windows.beamRadiusPanel, QRect(), viewRect, keepClear, pictures, nullptr,
                                   windows.stemPanel);
    };
    placePanels();
    // The two pictures stay where the layout put them unless that leaves
    // another window's caption or close box wholly covered (or theirs, or
    // takes another window's spot): then each goes to the nearest place
    // that keeps all in sight, where one exists. Each is judged first as if
    // the other were not there, so that neither stays over a close box only
    // because the other covers it too, then among all. The panels were
    // judged among the pictures where they were: where one now covers what
    // a place would keep in sight, it moves once more; and so on while
    // something moves (a few rounds at most).
    QWidget* const pair[] = {FrameOf(windows.ronchiWindow), FrameOf(windows.simulator)};
    const auto frames = [&] {
        std::vector<QRect> all;
        for (QWidget* w : {pair[0], pair[1], static_cast<QWidget*>(windows.stemPanel),
                           static_cast<QWidget*>(windows.beamRadiusPanel)})
            all.push_back(w ? ScreenFrameOf(w) : QRect());
        return all;
    };
    for (int round = 0; round < 3; ++round) {
        const std::vector<QRect> before = frames();
        for (int k : {0, 1})
            if (pair[k])
                mainView->KeepInSight(pair[k], pair[1 - k]);
        for (QWidget* w : pair)
            if (w)
                mainView->KeepInSight(w);
        placePanels();
        if (frames() == before)
            break;
    }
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
    QSize natural;  // the content at full scale
    QSize smallest; // the least it shows its content whole at
    QSize margins;  // frame minus content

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
        // Below its least size the content is no longer whole (a label cut).
        const QSize least = content->minimumSizeHint();
        if (least.isValid())
            smallest = least.boundedTo(natural);
        margins = FrameSize(frame) - content->size();
    }
    explicit operator bool() const { return frame != nullptr; }
    // The framed size that shows the whole picture, its proportions kept,
    // as large as `room` allows but not above full scale, nor below the
    // least that shows the content whole (at least 64 pixels wide).
    QSize FittedIn(const QSize& room) const
    {
        QSize fit = natural.scaled((room - margins).expandedTo(QSize(1, 1)), Qt::KeepAspectRatio);
        fit = fit.boundedTo(natural);
        const QSize least = smallest.isValid() ? smallest.expandedTo(QSize(64, 1)) : QSize(64, 1);
        if (fit.width() < least.width() || fit.height() < least.height())
            fit = natural.scaled(least, Qt::KeepAspectRatioByExpanding).boundedTo(natural.expandedTo(least));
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

bool ClearOf(const QRect& r, const std::vector<QRect>& rects)
{
    return std::none_of(rects.begin(), rects.end(), [&r](const QRect& c) { return r.intersects(c); });
}

// The frame, at the top-left corner of its room, in which a picture window
// shows the largest picture inside `v` clear of `obstacles`; rooms nearer
// the top-left corner of `v` first among equals. Invalid when no room holds
// it.
QRect LargestRoomFor(const ScalableWindow& w, const QRect& v, const std::vector<QRect>& obstacles)
{
    // A room reaches from an edge of the view or of an obstacle to another.
    std::vector<int> lefts{v.left()}, tops{v.top()}, rights{v.right()}, bottoms{v.bottom()};
    for (const QRect& o : obstacles) {
        lefts.push_back(o.right() + 1);
        tops.push_back(o.bottom() + 1);
        rights.push_back(o.left() - 1);
        bottoms.push_back(o.top() - 1);
    }
    QRect best;
    long long bestArea = 0, bestDistance = 0;
    for (int l : lefts)
        for (int t : tops)
            for (int r : rights)
                for (int b : bottoms) {
                    if (l < v.left() || t < v.top() || r > v.right() || b > v.bottom() || r < l || b < t)
                        continue;
                    const QRect room(QPoint(l, t), QPoint(r, b));
                    if (!ClearOf(room, obstacles))
                        continue;
                    const QSize fit = w.FittedIn(room.size());
                    if (fit.width() > room.width() || fit.height() > room.height())
                        continue;
                    const long long area = static_cast<long long>(fit.width()) * fit.height();
                    const long long distance = (l - v.left()) + (t - v.top());
                    if (area > bestArea || (area == bestArea && distance < bestDistance)) {
                        best = QRect(room.topLeft(), fit);
                        bestArea = area;
                        bestDistance = distance;
                    }
                }
    return best;
}

} // namespace

void CExtrMnuDlg::ArrangeStemCbdWindows(const StemCbdWindows& windows, const QRect& mainViewRect,
                                        const std::vector<QRect>& keepClear, const std::vector<QRect>& inFront,
                                        const std::vector<QRect>& captions)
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
        // What is kept clear counts far more than the windows placed.
        std::vector<QRect> avoid = placed;
        std::vector<int> weights(placed.size(), 1);
        for (const QRect& k : keepClear) {
            avoid.push_back(k);
            weights.push_back(1 << 16);
        }
        // Then the other windows' captions, before the windows placed here.
        for (const QRect& c : captions) {
            avoid.push_back(c);
            weights.push_back(16);
        }
        if (windows.stemPanel) {
            const QPoint beside(sim ? simRect.right() + 1 : v.left(), v.top());
            stemRect = FreeSpotFor(stemSize, v, avoid, beside, weights);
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
        if (windows.beamRadiusPanel) {
            std::vector<QRect> around = placed;
            std::vector<int> beamWeights(placed.size(), 1);
            if (sim)
                beamWeights[0] = 8;
            for (const QRect& k : keepClear) {
                around.push_back(k);
                beamWeights.push_back(1 << 16);
            }
            beamRect = FreeSpotFor(beamSize, v, around,
                                   QPoint(v.right() + 1 - beamSize.width(), v.bottom() + 1 - beamSize.height()),
                                   beamWeights);
        }
    };
    auto whole = [&] {
        std::vector<QRect> rects;
        for (const QRect& r : {simRect, stemRect, ronchiRect, beamRect})
            if (r.isValid()) {
                if (!v.contains(r) || !ClearOf(r, keepClear))
                    return false;
                rects.push_back(r);
            }
        // The pictures are in the main view, behind the windows in front.
        for (const QRect& r : {simRect, ronchiRect})
            if (r.isValid() && !r.isEmpty() && !ClearOf(r, inFront))
                return false;
        return PairwiseDisjoint(rects);
    };
    wide();
    // Too little room for that (a screen of 1600 or 1920 pixels): the STEM
    // panel at the top-right corner, the beam panel at the bottom-left one,
    // the simulator scaled down into the room above the beam panel, and the
    // Ronchigram in the largest room left, so that none covers another.
    const bool sideBySide = windows.stemPanel && windows.beamRadiusPanel &&
                            stemSize.width() + beamSize.width() <= v.width() && stemSize.height() <= v.height() &&
                            beamSize.height() <= v.height();
    if (!whole() && sideBySide) {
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
    // Where that covers what is kept clear (the Menus panel at the top
    // right): the two panels at other corners and edges, those of what is
    // kept clear among them, and the pictures in the largest rooms left;
    // of all such layouts the one with the largest pictures, those that
    // show the simulator's picture at 0.7 of its scale or more and a
    // Ronchigram of 256 pixels or more first.
    if (!whole() && sideBySide && !(keepClear.empty() && inFront.empty())) {
        std::vector<int> stemXs{v.right() + 1 - stemSize.width()}, beamXs{v.left()};
        for (const QRect& k : keepClear) {
            stemXs.push_back(k.left() - stemSize.width());
            beamXs.push_back(k.left() - beamSize.width());
            beamXs.push_back(k.right() + 1);
            stemXs.push_back(k.right() + 1);
        }
        stemXs.push_back(v.left());
        beamXs.push_back(v.right() + 1 - beamSize.width());
        const QRect stemSaved = stemRect, beamSaved = beamRect, simSaved = simRect, ronchiSaved = ronchiRect;
        std::optional<std::tuple<int, int, int, long long>> bestScore;
        for (int sx : stemXs)
            for (int bx : beamXs) {
                const QRect s(QPoint(sx, v.top()), stemSize);
                const QRect b(QPoint(bx, v.bottom() + 1 - beamSize.height()), beamSize);
                if (!v.contains(s) || !v.contains(b) || s.intersects(b) || !ClearOf(s, keepClear) ||
                    !ClearOf(b, keepClear))
                    continue;
                std::vector<QRect> obstacles = keepClear;
                obstacles.insert(obstacles.end(), inFront.begin(), inFront.end());
                obstacles.push_back(s);
                obstacles.push_back(b);
                QRect simAt, ronchiAt;
                if (sim) {
                    simAt = LargestRoomFor(sim, v, obstacles);
                    if (!simAt.isValid())
                        continue;
                    obstacles.push_back(simAt);
                }
                if (ronchi) {
                    ronchiAt = LargestRoomFor(ronchi, v, obstacles);
                    if (!ronchiAt.isValid())
                        continue;
                }
                const QSize simShown = sim ? simAt.size() - sim.margins : QSize();
                const QSize ronchiShown = ronchi ? ronchiAt.size() - ronchi.margins : QSize();
                const int simReadable = !sim || simShown.width() * 10 >= sim.natural.width() * 7 ? 1 : 0;
                const int ronchiReadable = !ronchi || ronchiShown.width() >= 256 ? 1 : 0;
                const long long shown = static_cast<long long>(simShown.width()) * simShown.height() +
                                        static_cast<long long>(ronchiShown.width()) * ronchiShown.height();
                // The other windows' captions kept by the two panels.
                int lost = 0;
                for (const QRect& c : captions)
                    if (s.intersects(c) || b.intersects(c))
                        ++lost;
                const std::tuple<int, int, int, long long> score(simReadable, ronchiReadable, -lost, shown);
                if (!bestScore || score > *bestScore) {
                    bestScore = score;
                    stemRect = s;
                    beamRect = b;
                    simRect = sim ? simAt : QRect(v.topLeft(), QSize(0, 0));
                    ronchiRect = ronchiAt;
                }
            }
        if (!bestScore) {
            stemRect = stemSaved;
            beamRect = beamSaved;
            simRect = simSaved;
            ronchiRect = ronchiSaved;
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
