/*
 * Keeps up to 90 image windows per diffraction window, each slot owning a window plus an open
 * flag. A closed window's memory is freed only at the next TakeFreeSlot. Calc_Image takes a slot
 * (or reuses the last one when all are full) and copies the diffraction input and application
 * values into the window's panel and optics. It then selects the aperture beams, applies an
 * optional phase plate and forms the image through Form_Image_Wave. A stop during formation
 * restores the earlier window or frees the new slot.
 */
#include "havrel/imaging/image_slots.h"

#include <algorithm>

#include "havrel/core/message_sink.h"
#include "havrel/gpu/kernel_launch.h"

// First frees every window whose open flag is 0, then returns the lowest empty index. A pointer
// from At for a closed slot therefore stays valid until this call.
int ImageWindowSlots::TakeFreeSlot()
{
    for (int i = 0; i < kSlots; ++i) {
        if (open_[static_cast<std::size_t>(i)] == 0 && windows_[static_cast<std::size_t>(i)])
            windows_[static_cast<std::size_t>(i)].reset();
    }
    for (int i = 0; i < kSlots; ++i) {
        if (!windows_[static_cast<std::size_t>(i)])
            return i;
    }
    AfxMessageBox(kTooManyWindowsMessage);
    return -1;
}

void ImageWindowSlots::Put(int i, std::unique_ptr<ImageWindowState> window)
{
    if (i < 0 || i >= kSlots)
        return;
    windows_[static_cast<std::size_t>(i)] = std::move(window);
    open_[static_cast<std::size_t>(i)] = 1;
}

ImageWindowState* ImageWindowSlots::At(int i) const
{
    return i < 0 || i >= kSlots ? nullptr : windows_[static_cast<std::size_t>(i)].get();
}

bool ImageWindowSlots::IsOpen(int i) const { return i >= 0 && i < kSlots && open_[static_cast<std::size_t>(i)] != 0; }

void ImageWindowSlots::MarkClosed(int i)
{
    if (i >= 0 && i < kSlots)
        open_[static_cast<std::size_t>(i)] = 0;
}

// Counts flags equal to 1, the value Put sets; MarkClosed sets 0.
int ImageWindowSlots::OpenCount() const
{
    return static_cast<int>(std::count(open_.begin(), open_.end(), 1));
}

// imagingMode maps to cpuImaging, and only the first three cluster tilt values are copied.
ImagingAppInputs ImagingAppInputs::FromSettings(const AppSettings& s)
{
    ImagingAppInputs a;
    a.sigma = s.sigma;
    a.cutOffIntensity = s.cutOffIntensity;
    a.cpuImaging = s.imagingMode;
    a.imageWindowSize = s.imageWindowSize;
    a.phasePlatePhase = s.phasePlatePhase;
    a.phasePlateFringe = s.phasePlateFringe;
    a.phasePlateRadius = s.phasePlateRadius;
    a.phasePlateFringeFactor = s.phasePlateFringeFactor;
    a.phasePlateOn = s.phasePlateOn;
    a.imageAberrations = s.imageAberrations;
    a.lowerAmorphousThickness = s.amorphousLower;
    std::copy(s.clusterTilt, s.clusterTilt + 3, a.clusterTilt);
    return a;
}

// The window's spectrum is not allocated here; Calc_Image calls AllocateWave for a new window.
int New_Image_Window(const DiffractionWaveInput& in, DiffractionImagingState& state, const ImagingAppInputs& app)
{
    const int i = state.imageSlots.TakeFreeSlot();
    if (i < 0)
        return -1;
    auto w = std::make_unique<ImageWindowState>();
    w->optics.cosGammaStar = in.cosGammaStar;
    w->optics.sinGammaStar = in.sinGammaStar;
    w->sigma = in.sigma;
    w->optics.aStar = in.dx;
    w->optics.bStar = in.dy;
    w->sliceThickness = in.sliceThickness;
    w->thickness = in.thickness;
    w->name = in.name;
    w->name2 = in.name2;
    w->nx = in.nx;
    w->ny = in.ny;
    w->dispSize = app.imageWindowSize;
    // Defocus, Cs and Cc come from the condition when the image is formed.
    state.imageSlots.Put(i, std::move(w));
    return i;
}

// Stored values are scaled into panel units: 1e-7 for C5, A5, A6, D4, B4 and T6, 1e-4 for A3, A4,
// B2 and S3, x1000 for the tilt, and radians to degrees for every azimuth. For example, A3 = 5000
// gives 0.5.
void Copy_Aberrations(ImageWindowState& img, const ImagingAberrations& a)
{
    ImageControlValues& p = img.panel;
    const auto f = [](double v) { return static_cast<float>(v); };
    const auto deg = [](double v) { return static_cast<float>(v * kRadianToDegree); };
    p.C5 = f(a.C5 * 1e-7);
    p.A2 = f(a.A2);
    p.A3 = f(a.A3 * 1e-4);
    p.A4 = f(a.A4 * 1e-4);
    p.A5 = f(a.A5 * 1e-7);
    p.A6 = f(a.A6 * 1e-7);
    p.B2 = f(a.B2 * 1e-4);
    p.S3 = f(a.S3 * 1e-4);
    p.D4 = f(a.D4 * 1e-7);
    p.B4 = f(a.B4 * 1e-7);
    p.T6 = f(a.T6 * 1e-7);
    p.tilt = f(a.tilt * 1000.0);
    p.A2az = deg(a.A2az);
    p.A3az = deg(a.A3az);
    p.A4az = deg(a.A4az);
    p.A5az = deg(a.A5az);
    p.A6az = deg(a.A6az);
    p.B2az = deg(a.B2az);
    p.S3az = deg(a.S3az);
    p.D4az = deg(a.D4az);
    p.B4az = deg(a.B4az);
    p.T6az = deg(a.T6az);
    p.tiltAz = deg(a.tiltAz);
}

// On the CPU road waveRe ends as |wave|^2; on the TCC road the transformed spectrum's real part is
// the intensity. Only a device failure that was not a stop is reported.
bool Form_Image_Wave(ImageWindowState& img, bool cpuImaging, GpuDeviceTable& table, RunControl* control)
{
    bool ok = false;
    gpuError_t error = gpuSuccess;
    if (cpuImaging) {
        Calc_Image_Cpu(img);
        ok = Wave_To_Intensity(img, table);
    } else {
        RunStopSeen run(control);
        ok = Calc_Image_Tcc_Gpu(img, &error, &run);
        if (!ok && !run.Stopped())
            ReportGpuFailure(error);
        else
            ok = Transform_Wave(img, table);
    }
    if (!ok) {
        // Not an image: nothing is shown as one, nothing counted as imaged.
        std::fill(img.waveRe.begin(), img.waveRe.end(), 0.0f);
        std::fill(img.waveIm.begin(), img.waveIm.end(), 0.0f);
        img.imagedBeams = 0;
        img.tccPairs = 0;
    }
    return ok;
}

CalcImageOutcome Calc_Image(DiffractionWaveInput& in, DiffractionImagingState& state, const ImagingAppInputs& app,
                            GpuDeviceTable& table, RunControl* control)
{
    CalcImageOutcome out;
    // A changed sigma only shows the message; the window still takes in.sigma.
    if (in.sigma != app.sigma)
        AfxMessageBox(kKvChangedMessage);
    int i = New_Image_Window(in, state, app);
    if (i < 0) {
        i = ImageWindowSlots::kSlots - 1;
    } else {
        out.newWindow = true;
    }
    ImageWindowState* img = state.imageSlots.At(i);
    if (!img)
        return out;
    // A stop while the image is formed leaves the window's image as it was:
    // a new window's slot is freed again, the window reused when every slot
    // is taken keeps its earlier image.
    const int lastSlot = state.lastImageSlot;
    std::unique_ptr<ImageWindowState> earlier;
    // A snapshot is taken only when an existing window is reused and a control is given, since
    // only then can a stop need it.
    if (!out.newWindow && control)
        earlier = std::make_unique<ImageWindowState>(*img);
    img->slot = i;
    if (out.newWindow)
        img->AllocateWave();
    out.slot = i;

    img->isCluster = in.isCluster;
    ImageControlValues& panel = img->panel;
    // Converts radians to units of pi, which Apply_Phase_Plate multiplies back by pi: 1.570796
    // gives about 0.5.
    panel.ppPhase = app.phasePlatePhase / 3.141592;
    panel.ppFringe = app.phasePlateFringe;
    panel.ppRadius = app.phasePlateRadius < 0.0 ? 0.0 : app.phasePlateRadius;
    panel.ppFringeFactor = app.phasePlateFringeFactor;
    panel.ppOn = app.phasePlateOn;
    // Must precede o.tem = in.tem below, so that the window's optics carry the plate radius and
    // fringe width.
    in.tem.phasePlateR = panel.ppRadius;
    in.tem.phasePlateF = panel.ppFringe;

    state.lastImageSlot = i;
    // In batch mode the stored aberrations go into the panel before Load_Imaging_Conditions reads
    // it.
    if (state.batch)
        Copy_Aberrations(*img, app.imageAberrations);

    std::copy(app.clusterTilt, app.clusterTilt + 3, img->clusterInfo);
    // clusterInfo[0..2] take the tilt and [3..6] the four amorphous-layer values, replacing the
    // 0.95 density default.
    std::copy(in.amorphousLayers, in.amorphousLayers + 4, img->clusterInfo + 3);
    ImageOptics& o = img->optics;
    o.tem = in.tem;
    o.constants.voltage = o.tem.accVoltage;
    o.constants.chromaticFactor = ChromaticFactor(o.constants.voltage);
    o.constants.lambda = o.tem.wavelength;

    // Order matters: the panel is loaded first, tilt-induced terms are added only for a nonzero
    // tilt, and the constants are prepared from the result.
    Load_Imaging_Conditions(o, panel);
    if (o.aberr.tilt != 0.0)
        Apply_Tilt_Induced_Aberrations(o.aberr);
    Prepare_Imaging_Constants(o);

    // The beams inside the aperture (or the grid's limit); the window keeps
    // the aperture as it was set.
    Select_Aperture_Beams(in, o.tem.objAperture, app.cutOffIntensity, state.beams);
    Copy_Beams_To_Image(in, state.beams, img->beams);

    state.phasePlateActive = panel.ppOn;
    if (panel.ppOn)
        Apply_Phase_Plate(in, o, img->beams, panel.ppPhase, panel.ppRadius, panel.ppFringe, panel.ppFringeFactor);

    if (app.lowerAmorphousThickness > 0.0f)
        Set_Focus_Terms(o, o.aberr.df - static_cast<double>(app.lowerAmorphousThickness));

    // A check point between the beams (a pass over the whole pattern) and
    // the image.
    RunStopSeen run(control);
    // If the check point already sees a stop, Form_Image_Wave is not called.
    const bool ok = run.KeepRunning() && Form_Image_Wave(*img, app.cpuImaging, table, &run);
    if (run.Stopped()) {
        state.lastImageSlot = lastSlot;
        if (earlier)
            *img = std::move(*earlier);
        else
            state.imageSlots.MarkClosed(i);
        out.slot = -1;
        out.newWindow = false;
        out.stopped = true;
        return out;
    }
    // Also runs when ok is false, where the zeroed image gives 0.
    Find_Max_Intensity(*img);
    out.imageValid = ok;
    out.openImageControl = state.batch == 0;
    return out;
}

CalcImageOutcome Calc_Image_Silent(DiffractionWaveInput& in, DiffractionImagingState& state,
                                   const ImagingAppInputs& app, GpuDeviceTable& table, int n)
{
    // The batch flag is set only for n < 0 and restored afterwards; no run control is passed, so
    // the image cannot be stopped.
    const int batch = state.batch;
    if (n < 0)
        state.batch = 1;
    const CalcImageOutcome out = Calc_Image(in, state, app, table);
    state.batch = batch;
    return out;
}

// The window sits 10 pixels right of and below the diffraction window, relative to the parent, and
// is enlarged by the frame (window minus client size) so its client area is S x S. For example, W
// = (100,50,400,350), C = (0,0,290,280), P at 0,0 and S = 512 give (110,60,632,592).
ScreenRect ImageWindowRect(const ScreenRect& W, const ScreenRect& C, const ScreenRect& P, int S)
{
    const int x = W.left + 10 - P.left, y = W.top + 10 - P.top;
    const int bw = (W.right - W.left) - (C.right - C.left);
    const int bh = (W.bottom - W.top) - (C.bottom - C.top);
    return {x, y, x + S + bw, y + S + bh};
}
