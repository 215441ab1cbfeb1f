#pragma once
// What a slot of the electron-beam simulator holds for one STEM or CBED
// run: the specimen's square grid with its phase-grating and propagator
// arrays, and the run's parameters as its result window records them (the
// probe optics, the TEM values of the beam, the scan and the display
// scales). The specimen record of the multislice engine (atoms, slices,
// potentials) joins it when the STEM and CBED runs are built. No Qt.
#include <memory>
#include <string>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/imaging/diffraction_record.h"
#include "havrel/multislice/cluster_specimen.h"
#include "havrel/probe/probe_parameters.h"

// The scan record of a run, in the order the STEM panel reads it (the
// simulator's copy; the result record keeps its own StemRunRecord).
struct BeamScanRecord {
    double detInner = 0.0, detOuter = 0.0;  // detector radii (mrad)
    double sliceDz = 0.0;                   // A
    double scanX = 0.0, scanY = 0.0;        // scan area (A)
    double entranceX = 0.0, entranceY = 0.0;  // entrance beam position (A)
    double detShiftX = 0.0, detShiftY = 0.0;  // off-axis detector (mrad)
    double gridN = 0.0;
    double realScale = 0.0;
    double recipScale = 0.0;
    double mag = 0.0;     // "Mag"
    double bright = 0.0;  // "Bright"
    double tiltAmp = 0.0, tiltAzm = 0.0;  // specimen tilt (mrad, deg)
    double bandLimit = 0.0;               // band-limit angle (mrad)
    int runKind = 0;  // frozen-phonon configurations; 0 any other run
};

// The beam's values in the result window's TEM condition.
struct BeamRunTem {
    double voltage = 0.0;   // V
    double lambda = 0.0;    // A
    double Cs = 0.0;        // A
    double defocus = 0.0;   // A
    double condenserAperture = 0.0;  // mrad
    double ppPhase = 0.0;   // units of pi
    double ppRadius = 0.0;  // mrad
    double Cc = 0.0;        // A
    double energySpread = 0.0;  // eV, FWHM
};

// The run's parameters recorded in its result.
struct BeamRunRecord {
    double m_probeAberr[24] = {};  // df, Cs, C5, Cc, then amplitude and azimuth of A2 .. B4
    BeamRunTem m_tem;
    BeamScanRecord m_stemRun;
    double m_scanStep = 0.0;  // A
    double m_axisXStep = 0.0;  // reciprocal steps of the axes (1/A)
    double m_axisYStep = 0.0;
    int m_nx = 0, m_ny = 0;    // grid of the accumulated patterns
    double m_sliceThickness = 0.0;  // A
    // The accumulated beam of every recorded slice (table A), n x n each,
    // and the one shown.
    std::vector<std::vector<float>> m_accumA;
    int m_accumIndex = 0;
    // Its pictures: the pattern ("CBD") and the STEM image.
    CDIB m_dib, m_stemDib;
    int AccumCount() const { return static_cast<int>(m_accumA.size()); }
    // 2: a CBD result, 3: a STEM result.
    int m_kind = 2;
    // The result's images as the STEM panel's pages read them: the centred
    // per-slice patterns (table B, index accumIndex = m_accumIndex) of a CBD
    // result; the elastic and TDS images (stemImage1, stemImage2), their
    // per-slice tables (sliceImages1, sliceImages2, index sliceImageIndex),
    // the scan geometry (stemWidth, stemHeight, scanStep, scanPixel,
    // cos/sinGammaStar) and the statistics of a STEM result; the grid (nx,
    // ny, axis steps) of both; the cluster tilt and amorphous layers of the
    // run (clusterInfo, amorphousElement, amorphousFill). The thickness step
    // of a recorded slice is m_sliceThickness.
    DiffractionRecord m_diff;
};

// The STEM panel's fields that a run records.
struct StemScanSettings {
    float detInner = 0.0f, detOuter = 0.0f;
    float sliceDz = 0.0f;
    double scanX = 0.0, scanY = 0.0;
    double entranceX = 0.0, entranceY = 0.0;
    double detShiftX = 0.0, detShiftY = 0.0;
    double mag = 1.0, bright = 0.0;
    double tiltAmp = 0.0, tiltAzm = 0.0;
};

// One slot's record.
struct BeamClusterRecord {
    int m_slot = -1;
    int m_ownerKind = 1;  // made by the simulator
    int m_isCluster = 0;
    int m_nx = 0, m_ny = 0;  // always square here
    int m_dispSize = 512;
    float m_dz = 0.0f;
    std::vector<float> m_gratingRe, m_gratingIm, m_propRe, m_propIm;
    std::string m_name;
    // The pictures of the real and imaginary potential.
    CDIB m_dibRe, m_dibIm;
    // The run's real and absorptive potentials (potRe, potIm, nx x ny) with
    // their statistics and the cell geometry (g1, g2, cos/sinGammaStar) of
    // the "rPt (v)" and "i pt (v)" pages.
    ClusterSpecimen m_specimen;
    // The run's result; null until the run makes it.
    std::unique_ptr<BeamRunRecord> m_resultView;

    // The four n x n arrays; false (all released) when memory runs out.
    bool AllocArrays();
};

// The run's potentials (re, im: n x n floats, already divided by the
// thickness) kept in the slot's specimen for the "rPt (v)" and "i pt (v)"
// pages, their rasters and reports, on the cluster box a x b (rectangular
// axes), with the two page pictures made n x n. An empty imaginary part
// (the frozen-phonon runs build none) is kept as zeros. Nothing is kept
// when the real part does not fill the grid or the box is empty.
void Keep_Run_Potentials(BeamClusterRecord& w, std::vector<float> re, std::vector<float> im, int n, double a,
                         double b);

void Copy_Optics_To_Window(const ProbeParameters& p, BeamRunRecord& r);
void Copy_Beam_To_Window(const ProbeParameters& p, BeamRunRecord& r);
void Copy_Chromatic_To_Window(const ProbeParameters& p, BeamRunRecord& r);
void Clear_Chromatic_In_Window(BeamRunRecord& r);
void Copy_Scan_To_Window(const StemScanSettings& s, int n, BeamRunRecord& r);
void Set_Run_Kind_Plain(BeamRunRecord& r);
void Set_Run_Kind_FrozenPhonon(BeamRunRecord& r, int configurations);
// The display scales of the run with the STEM panel's "Mag":
// real = (float)((float)(s / Mag) (256 / N)),
// reciprocal = (float)(lambda k 1000 / Mag) (256 / N) (0.04 / k),
// s the scan step, k the vertical axis's reciprocal step.
void Update_Window_Scale(BeamRunRecord& r, double mag);
