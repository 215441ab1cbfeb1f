/*
 * Hosts a Ronchigram without the beam simulator. StandaloneRonchigram keeps its own parameter
 * block and beam-panel texts, loads the amorphous specimen, creates a CRonchiView on first use and
 * traces into that view's bitmap. The aberration panel edits texts_ through the RonchigramHost
 * calls; Recalc_Ronchigram applies texts_ to parameters_ and traces again. The window is held in a
 * QPointer and cleared by RonchiWindowDestroyed, so either the window or the owner may go first.
 */
#include "havrel/probe/ui/standaloneronchigram.h"

#include <QMdiSubWindow>

#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/ui/dlgronchi.h"
#include "havrel/probe/ui/ronchiview.h"

StandaloneRonchigram::StandaloneRonchigram(CHavrelView& view, const ProbeParameters& parameters)
    : QObject(&view), view_(view), parameters_(parameters)
{
}

// Detaches itself from the view before deleting it, so the view's destructor does not call back
// into this object while it is being destroyed. When the view sits in an MDI sub-window, the frame
// is deleted so that no empty frame is left.
StandaloneRonchigram::~StandaloneRonchigram()
{
    if (CRonchiView* w = window_.data()) {
        w->DetachHost();
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
            delete sub;
        else
            delete w;
    }
}

void StandaloneRonchigram::SetApShowInRonchi(int on)
{
    apShow_ = on;
    if (window_)
        window_->update();
}

bool StandaloneRonchigram::Calc_Ronchigram()
{
    // When the specimen cannot be loaded, this returns false before any window is created.
    if (!Load_Amorphous_Specimen(specimen_, AmorphousSpecimenPath()))
        return false;
    const int w = specimen_.dib.Width();
    const int h = specimen_.dib.Height();
    // The window is made only once, its bitmap created at the specimen's width and height; later
    // calls reuse the same window.
    if (!window_) {
        auto* window = new CRonchiView(&view_, this);
        window_ = window;
        window->m_ronchiDib.Create(w, h);
        // Caption, system menu and minimise box; the picture scales with the
        // window's size.
        QMdiSubWindow* sub = view_.ShowResultWindow(
            window, "Ronchi", QPoint(280, 280), QSize(w, h), false,
            Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                Qt::WindowCloseButtonHint);
        sub->raise();
    }
    // Traces into the window's bitmap; update() then schedules a repaint.
    if (!::Calc_Ronchigram(parameters_, specimen_, window_->m_ronchiDib))
        return false;
    window_->update();
    return true;
}

void StandaloneRonchigram::Recalc_Ronchigram()
{
    // A visible panel is first reloaded from texts_. The texts are then parsed into parameters_,
    // so the trace uses what the panel stored.
    if (window_ && window_->Panel().isVisible())
        window_->Panel().Load_Parameters();
    texts_.Apply(parameters_);
    Calc_Ronchigram();
}

void StandaloneRonchigram::ShowPanel()
{
    if (!window_)
        return;
    CDlgRonchi& panel = window_->Panel();
    // Placed beside the MDI frame when the view has one, otherwise beside the view itself.
    QWidget* frame = window_->parentWidget() ? window_->parentWidget() : window_.data();
    panel.show();
    PlaceFrameBeside(&panel, ScreenFrameOf(frame), QRect(), 10);
    panel.Load_Parameters();
}

// Works on a copy of the parameters and derives the wavelength from it first. Show then fills the
// texts from that copy, and Apply parses them back into the owner's block, so the texts and
// parameters agree before the first trace. If the trace fails, the owner is deleted and null is
// returned.
StandaloneRonchigram* OpenRonchigram(CHavrelView& view, const ProbeParameters& parameters, bool showPanel)
{
    ProbeParameters p = parameters;
    p.m_lambda = Calc_Electron_Wavelength(p);
    auto* owner = new StandaloneRonchigram(view, p);
    owner->Texts().Show(p);
    owner->Texts().Apply(owner->Parameters());
    if (!owner->Calc_Ronchigram()) {
        delete owner;
        return nullptr;
    }
    if (showPanel)
        owner->ShowPanel();
    return owner;
}
