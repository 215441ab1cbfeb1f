#pragma once
// The Image Control panel of an image window without its dialog: the panel's
// values, their stepping by spin buttons and the mouse wheel, the Scherzer
// coupling, the shift wrapping, the dose cap, the thickness stepping and the
// apply routine that takes the values into the image window, its diffraction
// window, the cluster window and the application, forms the image again and
// says what else must be redrawn. The dialog only moves fields.

#include <string>

#include "havrel/core/app_settings.h"
#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/imaging/diffraction_record.h"
#include "havrel/imaging/dose_noise.h"
#include "havrel/imaging/image_display.h"
#include "havrel/imaging/image_slots.h"

// The panel's values (units as the panel shows them: mm, micrometres,
// angstrom, mrad, degrees, eV).
struct ImageControlFields {
    float m_df = 0, m_dE = 0, m_alpha = 0, m_mag = 0;
    int m_displayMode = -1;
    float m_A2 = 0, m_A2az = 0, m_A3 = 0, m_A3az = 0, m_tilt = 0, m_tiltAz = 0;
    int m_superimpose = 0, m_coarse = 0;
    float m_ppPhase = 0.5f;
    int m_ppOn = 0;
    float m_ppRadius = 0.1f, m_Cs = 0, m_Cc = 0, m_D4 = 0, m_D4az = 0, m_A4 = 0, m_A4az = 0, m_A5az = 0, m_A5 = 0,
          m_A6 = 0, m_A6az = 0, m_C5 = 0, m_B2 = 0, m_B2az = 0, m_B4 = 0, m_B4az = 0, m_S3 = 0, m_S3az = 0,
          m_aperture = 0;
    std::string m_apertureText;
    float m_rotation = 0;
    int m_shiftX = 0, m_shiftY = 0;
    float m_ppFringeFactor = 1.0f;
    std::string m_thicknessText;
    float m_T6 = 0, m_T6az = 0, m_ppFringe = 0, m_dose = 20, m_apMisalignAz = 0, m_apMisalign = 0;
    int m_takeEffect = 0;
    // Code (1..39) of the field that last had the focus: the wheel edits it.
    int m_focusField = 1;
};

// Field codes in focus order.
enum ImageControlField {
    kFieldDf = 1, kFieldAlpha, kFieldDE, kFieldMag, kFieldCs, kFieldCc, kFieldC5, kFieldAperture, kFieldA2az,
    kFieldA2, kFieldA3az, kFieldA3, kFieldA4az, kFieldA4, kFieldA5az, kFieldA5, kFieldA6az, kFieldA6, kFieldB2az,
    kFieldB2, kFieldS3az, kFieldS3, kFieldD4az, kFieldD4, kFieldB4az, kFieldB4, kFieldPpPhase, kFieldPpRadius,
    kFieldPpFringe, kFieldPpFringeFactor, kFieldRotation, kFieldShiftX, kFieldShiftY, kFieldTilt, kFieldTiltAz,
    kFieldT6az, kFieldT6, kFieldApMisalign, kFieldApMisalignAz, kFieldCount = kFieldApMisalignAz
};

// The field code of an edit control id (1016 df ... 1656), or 0.
int FieldCodeOfEdit(int editId);
// The edit control id of a field code.
int EditIdOfField(int code);
// The field code of a spin control id (1679..1714), or 0.
int FieldCodeOfSpin(int spinId);
// The spin control id of a field code, or 0 when it has none.
int SpinIdOfField(int code);

// One spin click on field `code`: nothing when `proposedDelta` is 0; a
// negative proposed change (the up arrow) raises the value by the step, a
// positive one lowers it; then the spin bound. False when nothing changed.
bool SpinStep(ImageControlFields& f, int code, int proposedDelta);

// The wheel on the focused field (`delta` in 1/120 notches); with Shift on
// the defocus, Cs and C5 follow (Set_Scherzer_Aberrations with `lambda`).
// After the step the value is rounded to the field's decimals (half away
// from zero), so repeated steps do not drift.
void WheelStep(ImageControlFields& f, int delta, bool shift, bool ctrl, double lambda);

// Cs and C5 (mm) for defocus df (angstrom) and wavelength lambda (angstrom).
void Set_Scherzer_Aberrations(ImageControlFields& f, float df, bool ctrl, double lambda);

// A shift of 2N or more (-2N or less) brought into -N..N; others kept.
int WrapShift(int shift, int n);

// "%.4f" of 1/aperture (the real-space size in angstrom); "-" for none.
std::string ApertureSizeText(float aperture);

// Thickness stepping through the diffraction window's stored waves:
// index 1..count, -1 when it has none. False when the step does nothing.
bool StepThicknessIndex(int& index, int count, bool up);

// The cluster window's display values that the panel follows.
struct ClusterDisplayLink {
    double* rotation = nullptr;
    int* shiftX = nullptr;
    int* shiftY = nullptr;
    double* dispMag = nullptr;
};

// Everything the apply routine writes besides the image window.
struct ImageApplyTargets {
    DiffractionRecord* diffraction = nullptr;     // the diffraction window's record
    DiffractionImagingState* imaging = nullptr;   // its beam list and phase-plate flag
    ClusterDisplayLink cluster;                   // absent pointers: no cluster window
    // Absent: the application is not touched. Present: it takes the TEM
    // values, the aberrations the window stored last (imageAberrations) and
    // the CTF copies (ctfAberrations, ctfImaging, ctfPhasePlateOn).
    AppSettings* app = nullptr;
    double cutOffIntensity = 0.0;
    int cpuImaging = 1;
    float lowerAmorphousThickness = 0.0f;
    GpuDeviceTable* table = nullptr;
    // The run the image formation is part of (null: unwatched). When it is
    // stopped at a check point, the apply leaves the fields, the window and
    // every target as they were before it (result `stopped`).
    RunControl* control = nullptr;
};

// What the apply did and what the windows must redraw.
struct ImageApplyResult {
    bool beamsSelected = false;
    bool patternChanged = false;   // redraw and repaint the diffraction pattern
    bool clusterChanged = false;   // render and repaint the cluster window
    bool imageValid = false;       // the image was formed (false: a failure was reported)
    bool applyDose = false;        // "take effect": the caller runs Apply_Dose
    bool stopped = false;          // stopped by the user: nothing was changed
    double elapsedMs = 0.0;
};

// The diffraction record as the imaging reads it.
DiffractionWaveInput WaveInputOf(const DiffractionRecord& d);

// The display geometry of an image window.
ImageDisplayGeometry DisplayGeometryOf(const ImageWindowState& img, double aStar, double bStar);

// Find_Max_Intensity and the display image of the window's intensity.
void RenderImageWindow(ImageWindowState& img);

// The apply routine. It needs no panel window: the thickness-series export
// runs it for each stored slice.
ImageApplyResult Apply_Image_Control(ImageControlFields& f, ImageWindowState& img, ImageApplyTargets& t);

// The first image of a diffraction window (the "Image" command): a new image
// window in its slots, filled with the record's geometry, site records,
// overlay tables, display values of the application and title, its image
// formed and rendered. The outcome says which slot.
// `control` (may be null) watches a TCC image's pairs; stopped there, the
// outcome's `stopped` is set, no window is made and the record and the
// earlier images are as they were (Calc_Image).
CalcImageOutcome FormFirstImage(DiffractionRecord& d, DiffractionImagingState& state, const AppSettings& app,
                                const ImagingAppInputs& inputs, GpuDeviceTable& table, RunControl* control = nullptr);

// A new panel takes what the image flow put into the window's panel values
// (the phase plate from the application, the stored aberrations of a silent
// image).
void TakeWindowPanelValues(ImageControlFields& f, const ImageControlValues& p);

// The fields the image window seeds when it opens its panel, each value
// rounded to the decimals its field shows (so seeding and applying again
// never changes a value the user did not touch).
void SeedImageControl(ImageControlFields& f, const ImageWindowState& img);

// Show_Thickness: T = index x dz into the record and the window, the
// window's title, the panel's thickness text and the record's caption. A
// record without a current stored wave (index below 0) keeps its values;
// the panel's text shows its thickness T.
void Show_Thickness(ImageControlFields& f, ImageWindowState& img, DiffractionRecord& d);

// The stored-wave index "<" (up false) or ">" would show: false when the
// step does nothing.
bool NextThicknessIndex(const DiffractionRecord& d, bool up, int& index);
// Whether the record holds per-slice waves to step through: "<" or ">"
// does something now (with two or more stored waves one of them always
// does). Without, the panel's two buttons are disabled.
bool HasThicknessSteps(const DiffractionRecord& d);

// "<" / ">": steps the stored-wave index, restores that wave into the
// record, clears both aperture copies (so the beams are chosen again) and
// applies (its outcome into *applied). False when the step does nothing.
// Stopped by the user (applied->stopped), the step is undone whole: the
// index, the record's wave and the window stay as they were.
bool Step_Thickness(ImageControlFields& f, ImageWindowState& img, ImageApplyTargets& t, bool up,
                    ImageApplyResult* applied = nullptr);

// ImgViewStoreAberrations: the window's aberrations into the application's
// imageAberrations and the phase-plate switch into ctfPhasePlateOn.
void StoreImageAberrations(const ImageWindowState& img, int ppOn, AppSettings& app);
// ImgViewStoreAberrationsToApp: the window's aberrations and constants into
// the application's CTF copies; with the plate off the copied phase is
// 1.570795.
void StoreCtfCopies(const ImageWindowState& img, int ppOn, AppSettings& app);

// The "take effect" noise step: the dose is capped as the panel does (at
// most 5.24288e8 electrons over the display, then a whole number) and the
// noise of that dose is added to the window's 8-bit display image. On
// success the window records the dose; a failure (reported) leaves the
// picture as it was.
DoseNoiseOutcome Apply_Dose(ImageControlFields& f, ImageWindowState& img);

// One frame of a defocus series in an existing image window: defocus df in
// the window's and the diffraction window's conditions, the window's optics
// prepared again from its panel values, the image formed from its own beams
// (CPU or TCC) and rendered. False (reported, the image blank) when the
// formation failed. `control` (may be null) watches the formation; when it
// stops it, the window and the record are left as they were, and *stopped
// (when given) is set.
bool FormSeriesFrame(ImageWindowState& img, DiffractionRecord* d, double df, int cpuImaging, GpuDeviceTable& table,
                     RunControl* control = nullptr, bool* stopped = nullptr);
