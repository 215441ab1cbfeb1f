#pragma once
// Settings of the application object: the physical constants, the TEM
// condition with its derived optics, the calculation, display and drawing
// values and the amorphous-layer values. Units inside the object: lengths in
// angstrom (aberrations too), reciprocal lengths in 1/angstrom, voltages in
// volts, energies in electronvolts; dialogs and the profile show mm, kV and
// mrad and convert on the way in and out.
//
// The start-up values come from CHavrelApp::InitAppDefaults (defaults, then
// the profile); the initialisers below are the same defaults, so an object
// that never ran the start-up is still usable.

#include <cstdint>
#include <string>

#include "havrel/core/imaging_records.h"
#include "havrel/core/palette.h"
#include "havrel/core/tem_condition.h"

struct AppSettings {
    // ---- Switches ----
    // Imaging method of the image windows: 0 "TCC", 1 "|Wave|2".
    int32_t imagingMode = 1;
    // Scattering factors: 0 Weickenmeier-Kohl ("W and K"), 1 Doyle-Turner ("D and T").
    int32_t scatteringFactors = 0;

    // ---- Diffraction display ----
    // "Max Index" e1 and e2.
    int32_t maxIndexE1 = 20;
    int32_t maxIndexE2 = 20;

    // ---- Drawing resources ----
    // The 256-level grey palette every 8-bit display selects, and the
    // 20-entry colour table of the atom and overlay drawings. The wait
    // cursor is the window layer's (Qt::WaitCursor).
    GreyPaletteTable greyPalette{};
    ColourTable colourTable{};

    // ---- Display values ----
    double diffMag = 80.0;      // "DiffMag"
    int32_t displayType = 0;    // 0 "Linear", 1 "Log"
    double imageMag = 8.0;      // "ImgMag", display pixels per angstrom
    double minIntensity = 1.0;  // "Mini.Intens."

    // ---- Physical constants (SI), set once ----
    double lightSpeed = 299792458.0;       // c, m/s
    double electronMass = 9.1093897e-31;   // m0, kg
    double elementaryCharge = 1.60217733e-19; // e, C
    double planckConstant = 6.6260755e-34; // h, J s
    double pi = 3.1415926535;

    // ---- Thickness and derived optics ----
    double thickness = 50.0;   // specimen thickness (angstrom)
    double sigma = 0.0;        // interaction constant (radian per volt per angstrom), derived
    double electronSpeed = 0.0; // m/s, derived (used only for `sigma`)

    // ---- Calculation values ----
    double cutOffIntensity = 1e-6; // relative intensity below which a beam is left out
    int32_t defaultArraySize = 1;  // 1: the Calculation dialog takes nx, ny from ChooseFftSize
    double angleE2ToY = 0.0;       // "e*2 and Y axis"
    int32_t normalOrientation = 1; // "Normal"
    double sliceDz = 5.0;          // slice thickness dz of the cluster calculations (angstrom)

    // ---- The microscope conditions ----
    TemCondition tem{};

    // ---- Grid and windows ----
    int32_t nx = 128, ny = 128;          // calculation array size along g1 and g2
    int32_t windowOriginX = 10, windowOriginY = 10; // top-left corner of a new result window
    int32_t diffWindowSize = 512;        // "Window" of the diffraction group (pixels)
    int32_t imageWindowSize = 512;       // "Window" of the image group (pixels)

    // ---- Display dialog switches ----
    // Viewpoint switch: 0 "Top Down", 1 "Bottom Up".
    int32_t viewpoint = 0;
    // Abort mode: 0 "Not use", 1 "Shift key catch", 2 "Message Box".
    int32_t abortMode = 0;

    // ---- Amorphous layer (ice) ----
    float iceDensity = 0.95f;     // g/cm^3
    std::string iceElement = "O"; // element symbol
    float iceBFactor = 2.0f;      // Debye-Waller factor (square angstrom)
    // The run settings of a New Cluster run (0 outside one): the cluster
    // tilt (amplitude, direction, in-plane rotation, degrees) and the
    // amorphous layers (lower and upper thickness in A, the ice flag). The
    // image flow takes the tilt into the image windows' side values and
    // lowers the focus of every image by the lower layer's thickness.
    float clusterTilt[3] = {0.0f, 0.0f, 0.0f};
    float amorphousLower = 0.0f, amorphousUpper = 0.0f;
    int32_t amorphousIce = 0;

    // ---- Display-maximum locks ----
    // -1.0 = off. [0] diffraction patterns; [1..3] STEM detector images
    // ("Elastic", "TDS", "STEM(E+T)").
    double displayMaxLocks[4] = {-1.0, -1.0, -1.0, -1.0};

    // ---- Imaging copies ----
    // Zero until an image window stores them. `imageAberrations`: the set an
    // image window stored last (new images in batch mode take it). The CTF
    // display reads `ctfAberrations`, `ctfImaging` (the derived constants,
    // phase plate included) and `ctfPhasePlateOn` of the image window whose
    // Image Control panel was applied last.
    ImagingAberrations imageAberrations{};
    ImagingAberrations ctfAberrations{};
    ImagingConstants ctfImaging{};
    int32_t ctfPhasePlateOn = 0;
    // Phase plate of new image windows: phase (rad), fringe width and radius
    // (mrad), fringe factor, on flag ("Utilise "). They start as the Image
    // Control panel's own defaults (half a wave, 0.1 mrad, no fringe, factor
    // 1, off); every apply of a panel stores its radius, fringe and switch.
    double phasePlatePhase = 1.570796;  // 0.5 x 3.141592, which the image flow divides by
    double phasePlateFringe = 0.0;
    double phasePlateRadius = 0.1;
    double phasePlateFringeFactor = 1.0;
    int32_t phasePlateOn = 0;

    // Recomputes `tem.wavelength`, `tem.vOverC`, `electronSpeed` and `sigma`
    // from `tem.accVoltage`. Whoever changes the voltage calls it afterwards.
    void CalcElectronWavelength();
};

// The relativistic electron wavelength in angstrom for an accelerating
// voltage in volts.
double ElectronWavelength(double volts);
// The Scherzer defocus in angstrom for Cs and the wavelength in angstrom:
// -1.2 sqrt(Cs lambda) for Cs > 0, +1.2 sqrt(-Cs lambda) for Cs < 0, 0 at 0.
double ScherzerDefocus(double cs, double wavelength);

// The array size for one axis whose base reflection has the spacing d =
// 1 / length (angstrom): 128, 256 above 4, 512 above 50, 1024 above 100; a
// cluster (clusterFlag exactly 1) never gets less than 512.
int32_t FftSizeForSpacing(double d, int32_t clusterFlag);
