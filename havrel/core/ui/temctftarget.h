#pragma once
// What the TEM dialog drives in its modeless use: the CTF of a
// Fourier-transform window. The Fourier-transform window implements it.

// The microscope values the dialog hands over, in the CTF calculator's units.
struct TemCtfValues {
    double voltage = 0.0;      // V
    double wavelength = 0.0;   // angstrom
    double cs = 0.0;           // angstrom
    double cc = 0.0;           // angstrom
    double defocus = 0.0;      // angstrom
    double energySpread = 0.0; // eV
    double convergence = 0.0;  // radian
};

class TemCtfTarget {
public:
    virtual ~TemCtfTarget() = default;
    // The window's image width Nx (pixels) and pixel size (angstrom per pixel).
    virtual int ImageWidth() const = 0;
    virtual double PixelSize() const = 0;
    // Gives the window's CTF calculator the values, its sample count and its
    // frequency step (1/angstrom per sample), computes the coefficients and
    // the 1-D curve, and redraws the window.
    virtual void ApplyTemCtf(const TemCtfValues& values, int sampleCount, double frequencyStep) = 0;
};
