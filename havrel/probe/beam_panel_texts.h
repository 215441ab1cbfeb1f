#pragma once
// The texts of the beam panel's fields that shape the Ronchigram, kept the
// way the panel keeps them (as typed), with the conversion into the
// parameter block. Used by an owner of the Ronchigram that has no beam
// panel of its own.
#include <map>
#include <string>

#include "havrel/probe/probe_parameters.h"

class BeamPanelTexts {
public:
    // The texts of the block's values: Df "%.2lf" (A), Cs "%.5lf" (mm), half
    // angle "%.2lf" (mrad), amplitudes "%.2lf" and azimuths "%.0lf" in the
    // units of the fields.
    void Show(const ProbeParameters& p);
    // The texts into the block (a text without a number reads 0): defocus,
    // Cs (mm to A), half angle, the aberrations as typed; then the
    // reduction and the pixel size again, which renews the Ronchigram's
    // sampling for the new Cs.
    void Apply(ProbeParameters& p) const;

    std::string Get(int field) const;
    void Set(int field, const std::string& text) { texts_[field] = text; }

private:
    std::map<int, std::string> texts_;
};
