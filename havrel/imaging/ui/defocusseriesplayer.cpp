/*
 * Plays a defocus series for one image window of a diffraction window. Start opens a run scope
 * and, when a main view exists, an abort watch polled on its own timer. Each Tick forms one frame
 * at its defocus, shows it and saves it, then arms the single-shot timer for the dwell. Every exit
 * goes through Finish, which stops the timers, ends the watch and run, deletes the player later
 * and calls the finishing function.
 */
#include "havrel/imaging/ui/defocusseriesplayer.h"

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/runwatch.h"
#include "havrel/imaging/image_control.h"
#include "havrel/imaging/image_export.h"
#include "havrel/imaging/ui/bmpexport.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/imgview.h"

CDefocusSeriesPlayer::CDefocusSeriesPlayer(CDiffView* diff, int slot, const DefocusSeriesPlan& plan, std::string base,
                                           int saveMode, Finished finished)
    : QObject(diff), diff_(diff), slot_(slot), plan_(plan), base_(std::move(base)), saveMode_(saveMode),
      finished_(std::move(finished))
{
    // Single-shot, so the next dwell starts only after a frame is done and slow frames cannot pile
    // up.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    abortPoll_.setInterval(CAbortWatch::kPollMs);
    connect(&abortPoll_, &QTimer::timeout, this, [this] {
        // Skipped while a frame is forming; the frame's own check points watch the abort then.
        if (running_ && !inFrame_ && watch_ && !watch_->KeepRunning())
            Finish(false, true);
    });
}

void CDefocusSeriesPlayer::Start()
{
    run_ = std::make_unique<RunScope>("n-Images series", true);
    // A false scope means the run could not start; the series ends incomplete without a note.
    if (!*run_) {
        run_.reset();
        Finish(false);
        return;
    }
    // Without a main view there is no abort watch, and only a vanished window ends the series
    // early.
    if (CHavrelView* view = diff_ ? diff_->MainView() : nullptr) {
        watch_ = std::make_unique<CAbortWatch>(view->runFlag);
        watch_->Start(view->App().abortMode);
        abortPoll_.start();
    }
    running_ = true;
    frame_ = 0;
    Tick();
}

void CDefocusSeriesPlayer::Tick()
{
    if (watch_ && !watch_->KeepRunning()) {
        Finish(false, true);
        return;
    }
    // The window is looked up again each tick, so a closed image or diffraction window ends the
    // series.
    CImgView* w = diff_ ? diff_->ImageView(slot_) : nullptr;
    ImageWindowState* s = w ? w->State() : nullptr;
    CHavrelView* view = w ? w->MainView() : nullptr;
    if (!s || !view) {
        Finish(false);
        return;
    }
    CHavrelApp& app = view->App();
    const double df = plan_.Defocus(frame_);
    app.SelectCudaDevice();
    // A TCC frame takes its time: its pairs have check points, and a frame
    // stopped there leaves the earlier one.
    bool stopped = false;
    {
        // Scoped so that the frame's watch ends before the result is examined.
        CRunWatch frame(watch_.get(), &view->runFlag, w);
        inFrame_ = true;
        FormSeriesFrame(*s, &diff_->record, df, app.imagingMode, app, &frame, &stopped);
        inFrame_ = false;
    }
    if (stopped) {
        w->RefreshPicture();
        Finish(false, true);
        return;
    }
    if (CDialogCnt* panel = w->Panel(); panel && panel->m_fields.m_takeEffect)
        Apply_Dose(panel->m_fields, *s);
    w->ImgViewUpdateTitle();
    w->RefreshPicture();
    // Painted before the pause.
    w->repaint();

    SeriesFrameWriters writers;
    writers.bmp = [w](const std::string& path, const std::string& text) { return w->Export_Image_BMP(path, text); };
    writers.tif16 = [w](const std::string& path, const std::string& text) { return w->Export_Image_16TIF(path, text); };
    if (!SaveSeriesFrame(base_, saveMode_, frame_, df, writers)) {
        Finish(false);
        return;
    }
    // With a count of 3, frames 0, 1 and 2 are shown; frame_ then reaches 3 and the series
    // completes.
    if (++frame_ >= plan_.count) {
        app.ActivateView(w);
        Finish(true);
        return;
    }
    // A negative dwell is treated as no pause.
    timer_.start(std::max(plan_.size, 0));
}

void CDefocusSeriesPlayer::Finish(bool completed, bool byUser)
{
    // Said at the mouse once the series' run has ended.
    if (byUser && running_) {
        // The note mentions saving only when a base name is given and the mode writes BMP or
        // 16-bit TIFF.
        const bool saving = !base_.empty() && (saveMode_ == kSeriesSaveBmp || saveMode_ == kSeriesSaveTif16);
        const std::string note = DwellSeriesStoppedNote(frame_, plan_.count, saving);
        LogLine("n-Images series: " + note);
        CRunGuard::Instance().EndNote(note);
    }
    running_ = false;
    timer_.stop();
    abortPoll_.stop();
    if (watch_)
        watch_->End();
    watch_.reset();
    run_.reset();
    // The function is taken out and cleared first, so a second Finish calls nothing; deleteLater
    // defers deletion, so the call below still runs on a live object.
    Finished finished = std::move(finished_);
    finished_ = nullptr;
    deleteLater();
    if (finished)
        finished(completed);
}
