#pragma once
// The Ronchigram without the electron-beam simulator: an owner that holds a
// parameter block and the beam panel's texts of its own, traces the
// Ronchigram through the amorphous specimen into a "Ronchi" window of the
// main view and lets the aberration panel edit it.
#include <QObject>
#include <QPointer>

#include "havrel/probe/beam_panel_texts.h"
#include "havrel/probe/illumination.h"
#include "havrel/probe/ronchigram_host.h"

class CHavrelView;
class CRonchiView;

class StandaloneRonchigram : public QObject, public RonchigramHost {
public:
    // Owned by the main view (a child object); its window goes with it.
    StandaloneRonchigram(CHavrelView& view, const ProbeParameters& parameters);
    ~StandaloneRonchigram() override;

    // Reads the specimen when needed, makes the window at (280, 280) when
    // there is none and traces the Ronchigram into it. False, with the
    // reader's message, when the specimen cannot be read.
    bool Calc_Ronchigram();
    // Shows the aberration panel beside the window, loaded.
    void ShowPanel();

    CRonchiView* Window() const { return window_.data(); }
    const AmorphousSpecimen& Specimen() const { return specimen_; }
    BeamPanelTexts& Texts() { return texts_; }
    void SetApShowInRonchi(int on);
    int TextsChanged() const { return textsChanged_; }

    // RonchigramHost.
    ProbeParameters& Parameters() override { return parameters_; }
    int ApShowInRonchi() const override { return apShow_; }
    std::string BeamPanelText(int field) const override { return texts_.Get(field); }
    void SetBeamPanelText(int field, const std::string& text) override { texts_.Set(field, text); }
    void SetBeamPanelTextsChanged() override { textsChanged_ = 1; }
    void ShowBeamPanelTexts() override {}
    void Recalc_Ronchigram() override;
    void RonchiWindowDestroyed() override { window_ = nullptr; }

private:
    CHavrelView& view_;
    ProbeParameters parameters_;
    BeamPanelTexts texts_;
    AmorphousSpecimen specimen_;
    QPointer<CRonchiView> window_;
    int apShow_ = 1;
    int textsChanged_ = 0;
};

// Opens the Ronchigram of `parameters` (voltage, aperture, aberrations; the
// wavelength and the sampling are derived here) in a new "Ronchi" window of
// the main view, with its aberration panel when `showPanel`. Null, after the
// message, when the amorphous specimen cannot be read.
StandaloneRonchigram* OpenRonchigram(CHavrelView& view, const ProbeParameters& parameters, bool showPanel = true);
