#pragma once
// The image windows of a diffraction window, headless: its 90 image slots,
// the creation of a new image window and the "Image" flow (Calc_Image)
// that forms one image from the diffraction window's wave. The window layer
// creates and places the actual window (ImageWindowRect), brings it to the
// top, activates it and opens its Image Control panel as the outcome says.

#include <array>
#include <memory>

#include "havrel/core/app_settings.h"
#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/imaging/beam_selection.h"
#include "havrel/imaging/image_formation.h"
#include "havrel/imaging/imaging_records.h"
#include "havrel/multislice/slot_registry.h"  // kTooManyWindowsMessage

inline constexpr const char* kKvChangedMessage = "Ignored the kv changed !!";

class ImageWindowSlots {
public:
    static constexpr int kSlots = 90;

    // Clears the slots whose window has closed, then takes the first empty
    // one: its index, or -1 after "Too many Windows ! " when all hold open
    // windows.
    int TakeFreeSlot();
    // Puts a new window into slot i and marks it open.
    void Put(int i, std::unique_ptr<ImageWindowState> window);
    // The window of slot i, or null.
    ImageWindowState* At(int i) const;
    bool IsOpen(int i) const;
    // The window of slot i has closed (its open flag goes; the slot is
    // cleared at the next TakeFreeSlot).
    void MarkClosed(int i);
    int OpenCount() const;
    // Slots TakeFreeSlot can still give: those without an open window.
    int FreeCount() const { return kSlots - OpenCount(); }

private:
    std::array<std::unique_ptr<ImageWindowState>, kSlots> windows_;
    std::array<int, kSlots> open_{};
};

// The application values the image flow reads.
struct ImagingAppInputs {
    double sigma = 0.0;            // current interaction constant
    double cutOffIntensity = 0.0;  // "Cut Off Intensity"
    int cpuImaging = 1;            // 1 "|Wave|2" (CPU), 0 "TCC"
    int imageWindowSize = 512;
    // Phase plate: phase (rad), fringe width and radius (mrad), fringe factor, on flag.
    double phasePlatePhase = 0.0;
    double phasePlateFringe = 0.0;
    double phasePlateRadius = 0.0;
    double phasePlateFringeFactor = 0.0;
    int phasePlateOn = 0;
    float lowerAmorphousThickness = 0.0f;        // angstrom
    float clusterTilt[3] = {0.0f, 0.0f, 0.0f};  // amplitude, direction, rotation
    ImagingAberrations imageAberrations{};       // the set last stored by an image window

    // The values AppSettings holds (sigma, cut-off, imaging method, window
    // size, the phase plate and the stored aberrations).
    static ImagingAppInputs FromSettings(const AppSettings& s);
};

// What the diffraction window keeps for its imaging.
struct DiffractionImagingState {
    ApertureBeams beams;
    ImageWindowSlots imageSlots;
    int lastImageSlot = -1;
    int batch = 0;
    int phasePlateActive = 0;
};

// A new image window in the first free slot, filled from the diffraction
// window: its index, or -1 (after the message) when none is free.
int New_Image_Window(const DiffractionWaveInput& in, DiffractionImagingState& state, const ImagingAppInputs& app);

// The application's stored aberrations into the panel of image window i,
// in panel units (defocus, Cs and Cc are not taken).
void Copy_Aberrations(ImageWindowState& img, const ImagingAberrations& stored);

struct CalcImageOutcome {
    int slot = -1;
    bool newWindow = false;   // the window layer creates and places it
    bool imageValid = false;  // false when a GPU call or the transform failed (reported)
    bool openImageControl = false;  // not in batch mode: the window opens its Image Control panel
    bool stopped = false;     // the user stopped the image (not reported; no image)
};

// The image of `img` from its beams and optics (on the CPU or with the
// TCC on the device) and its intensity: false, with the image zeroed, when
// a device call or the transform failed (a device failure is reported).
// `control` (may be null) watches the TCC road's pairs; a stop there gives
// false, zeroed, with nothing reported.
bool Form_Image_Wave(ImageWindowState& img, bool cpuImaging, GpuDeviceTable& table, RunControl* control = nullptr);

// The "Image" command: forms one image of the diffraction window in a new
// image window (or in slot 89 again when all are taken). `in.tem` takes the
// phase-plate radius and fringe width of the new window's panel.
// `control` (may be null) watches a TCC image's pairs (Form_Image_Wave).
// Stopped there, the outcome says so with slot -1 and nothing new: a new
// window's slot is free again, the reused last slot keeps its earlier image,
// and the state's last image slot is the earlier one.
CalcImageOutcome Calc_Image(DiffractionWaveInput& in, DiffractionImagingState& state, const ImagingAppInputs& app,
                            GpuDeviceTable& table, RunControl* control = nullptr);

// Calc_Image with the batch flag set while it runs when n < 0 (the cluster
// image engine's silent images).
CalcImageOutcome Calc_Image_Silent(DiffractionWaveInput& in, DiffractionImagingState& state,
                                   const ImagingAppInputs& app, GpuDeviceTable& table, int n);

// Window placement: the new window's rectangle relative to the parent from
// the diffraction window's screen rectangle W, its client rectangle C, the
// parent's screen rectangle P and the display size S.
struct ScreenRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};
ScreenRect ImageWindowRect(const ScreenRect& W, const ScreenRect& C, const ScreenRect& P, int S);
