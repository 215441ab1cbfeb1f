#pragma once
// The crystal road's runs without windows: Diff(MSS) (one pattern at the
// specimen thickness on the GPU, with a record of the wave after every
// slice) and the patterns of n-Diff(MSS) (a thickness series on the CPU,
// each pattern continuing from the previous one). A cluster window fills a
// diffraction record from its specimen, runs one of these, and shows the
// record in a new diffraction window only when the run succeeded.

#include "havrel/imaging/diffraction_record.h"
#include "havrel/multislice/cluster_specimen.h"
#include "havrel/multislice/crystal_multislice.h"

struct GpuDeviceTable;

inline constexpr const char* kDiffKvChangedMessage = "kV changed...present kV is not effective.";
inline constexpr const char* kNDiffKvChangedMessage = "kV changed..present kV is not effective";

// A new diffraction record of a cluster window: sigma, the reciprocal
// geometry, the TEM condition, species copies, dz, the thickness (the
// application's specimen thickness), the grid and its centre (nx/2 - 1,
// ny/2 - 1), the display size (the "Diff  Window" size), name and zone
// label; the display defaults of the application.
void FillDiffractionRecord(const ClusterSpecimen& specimen, const CHavrelApp& app, int slot, DiffractionRecord& d);

// Shows `message` when the specimen's sigma is not the application's (the
// run goes on with the specimen's own values).
void WarnIfVoltageChanged(const ClusterSpecimen& specimen, double appSigma, const char* message);

// Allocates d's wave arrays, turns the specimen's potential into its phase
// grating (once) and copies the grating into the wave. False (message
// shown) when the arrays cannot be allocated. The grating is made in bands
// of rows with check points of `control` (may be null) and its bar; stopped
// there, false with nothing said and the specimen's potential as it was.
bool BuildPhaseGratingDiff(ClusterSpecimen& specimen, DiffractionRecord& d, RunControl* control = nullptr);

// Diff(MSS) into d (filled as above): grating, caption, propagator, the GPU
// slice loop with N + 1 per-slice records (when they can be allocated) and
// the beam tilt, and the intensity. False when the run failed: a failure of
// the device was reported to the user ("GPU memory over flow!!" or "GPU
// calculation failed."), and d holds no valid result. A `control` that
// stops the loop after k < N propagations leaves the pattern of k
// propagations: d's thickness is then k dz (what the wave went through),
// with k + 1 per-slice records.
// The grating and the propagator are made with check points of `control`
// and the first shares of its bar; stopped there, false with nothing said:
// no pattern, the specimen's potential as it was.
// With `recordSlices` false the run keeps no per-slice records
// (sliceWaveCount -1), as when they cannot be allocated, without a message:
// the caller has told the user before the run (DiffMssWaveCopiesFit).
bool RunDiffMss(ClusterSpecimen& specimen, DiffractionRecord& d, GpuDeviceTable& table, int fftMode,
                RunControl* control = nullptr, bool recordSlices = true);

// The bytes Diff(MSS) into d holds besides its per-slice records: the
// record's wave and intensity, the propagator, the beam-tilt ramp and the
// slice loop's grating, propagator and wave on the device (host memory on
// the host backend).
std::size_t DiffMssRunBytes(const ClusterSpecimen& specimen, const DiffractionRecord& d);
// Whether Diff(MSS) into d (filled as above) fits into the memory the
// system can give while it keeps its margin for the rest of the machine
// (GridMemoryAvailable): the run itself, and the run with its N + 1
// per-slice records. A run can know before it computes that they do not.
bool DiffMssRunFits(const ClusterSpecimen& specimen, const DiffractionRecord& d);
bool DiffMssWaveCopiesFit(const ClusterSpecimen& specimen, const DiffractionRecord& d);

// The memory the crystal road takes at its largest ("Cystal  Image Calc":
// the memory rule of the commands, asked before its first step), in grids of
// the application's nx x ny floats: the structure-factor map and the sum's
// own three arrays (6), the cluster window's five grids and the transform
// of its potential (7), Diff(MSS) with a beam tilt (DiffMssRunBytes: 13),
// the image window's spectrum and the imaging's arrays (4); the pictures of
// the four windows; and the FFT's plans and scratch of the grid. The Fhkl
// command alone takes the first six grids and the map's picture. The
// per-slice records of its Diff(MSS) are not among them
// (CrystalImageRoadRecordBytes).
unsigned long long CrystalImageRoadBytes(const CHavrelApp& app);
unsigned long long FhklCommandBytes(const CHavrelApp& app);
// The N + 1 per-slice records of the road's Diff(MSS) (two grids each; N
// from the application's specimen and slice thickness, as the run finds
// it), which the road keeps only where they fit beside the rest of it.
unsigned long long CrystalImageRoadRecordBytes(const CHavrelApp& app);

// The GPU loop alone into d (steps of Diff(MSS) after the propagator): the
// entrance wave (beam tilt applied) and the loop. The device failure is
// returned, not reported.
gpuError_t RunMultisliceGpu(ClusterSpecimen& specimen, DiffractionRecord& d, GpuDeviceTable& table, int fftMode,
                            RunControl* control = nullptr, bool recordSlices = true);

// One pattern of n-Diff(MSS) into d (filled as above): the first pattern
// builds grating and propagator and runs the CPU loop from the grating;
// the others copy the previous pattern's wave and continue it by the
// pattern's propagations with the same grating and propagator. Sets d's
// thickness to Ti, its caption and intensity. False when an allocation or a
// transform failed (already told to the user), or when `control` stopped
// the run before the pattern was whole.
bool RunNDiffPattern(ClusterSpecimen& specimen, const NDiffPattern& pattern, const DiffractionRecord* previous,
                     DiffractionRecord& d, GpuDeviceTable& table, RunControl* control = nullptr);
