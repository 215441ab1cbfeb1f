#pragma once
// What the Ronchigram window and its aberration panel need of whoever owns
// them (the electron-beam simulator with its "Beam radius calc" panel, or a
// stand-alone owner): the parameter block, the beam panel's texts and the
// recalculation.
#include <string>

#include "havrel/probe/probe_parameters.h"

// Controls of the beam panel whose texts the Ronchigram reads and writes.
enum BeamPanelField : int {
    kFieldHalfAngle = 1239,
    kFieldDf = 1243,
    kFieldCs = 1247,
    kFieldA3 = 1266,
    kFieldA3Az = 1267,
    kFieldA2 = 1276,
    kFieldA2Az = 1277,
    kFieldB2 = 1278,
    kFieldB2Az = 1279,
    kFieldS3 = 1280,
    kFieldS3Az = 1281,
    kFieldA4 = 1282,
    kFieldA4Az = 1283,
    kFieldA5 = 1284,
    kFieldA5Az = 1285,
    kFieldB4 = 1286,
    kFieldB4Az = 1287,
    kFieldD4 = 1289,
    kFieldD4Az = 1290,
    kFieldC5 = 1291,
    kFieldT6 = 1292,
    kFieldT6Az = 1293,
    kFieldA6 = 1337,
    kFieldA6Az = 1338,
};

class RonchigramHost {
public:
    virtual ~RonchigramHost() = default;
    // The simulator's parameter block: the Ronchigram's sampling, the
    // wavelength and aperture of the overlay, the specimen shift.
    virtual ProbeParameters& Parameters() = 0;
    // "Ap Show in Ronchi": draw the aperture circle.
    virtual int ApShowInRonchi() const = 0;
    // The text of a beam panel field (empty for one it does not have).
    virtual std::string BeamPanelText(int field) const = 0;
    virtual void SetBeamPanelText(int field, const std::string& text) = 0;
    // The next apply first writes the stored texts into the panel's controls.
    virtual void SetBeamPanelTextsChanged() = 0;
    // The beam panel shows its stored texts in its controls.
    virtual void ShowBeamPanelTexts() = 0;
    // Collects the beam panel, reloads the aberration panel, applies the
    // texts and computes the Ronchigram again.
    virtual void Recalc_Ronchigram() = 0;
    // The Ronchigram window is being destroyed: forget it.
    virtual void RonchiWindowDestroyed() = 0;
};
