#pragma once
// The dwell-time defocus series of one image window: each frame is formed at
// its defocus, shown and saved, then a single-shot timer waits the dwell time
// before the next, so the windows repaint while the series plays. The
// series is a run: until it ends no other run starts and input to other
// windows is refused; the abort (Shift or the box, by the abort mode) stops
// it at once, also during a dwell.
// A failed 16-bit TIFF write stops the series; so does the image window or
// its diffraction window going away. A series the user stopped says how far
// it came in a note once its run has ended. When it ends the player calls
// its finishing function (true: all frames shown) and deletes itself.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/imaging/defocus_series.h"

class CDiffView;
class CImgView;
class CHavrelApp;

class CDefocusSeriesPlayer : public QObject {
    Q_OBJECT

public:
    using Finished = std::function<void(bool completed)>;

    CDefocusSeriesPlayer(CDiffView* diff, int slot, const DefocusSeriesPlan& plan, std::string base, int saveMode,
                         Finished finished);

    // Shows the first frame now; the others follow on the timer.
    void Start();
    bool Running() const { return running_; }
    int Frame() const { return frame_; }
    const DefocusSeriesPlan& Plan() const { return plan_; }

private:
    void Tick();
    // `byUser`: the user stopped the series (Shift or the box).
    void Finish(bool completed, bool byUser = false);

    QPointer<CDiffView> diff_;
    int slot_;
    DefocusSeriesPlan plan_;
    std::string base_;
    int saveMode_;
    Finished finished_;
    QTimer timer_;
    int frame_ = 0;
    bool running_ = false;
    bool inFrame_ = false;  // a frame is formed (its own check points poll the watch)
    // The series is a run from Start to Finish (or the player's end): no
    // other run starts while it plays.
    std::unique_ptr<RunScope> run_;
    // Shift or the box "Calculating image(s)" stops the series (by the
    // application's abort mode).
    std::unique_ptr<CAbortWatch> watch_;
    // Looks at the abort during the dwell, so that a long dwell does not
    // keep a stopped series going.
    QTimer abortPoll_;
};
