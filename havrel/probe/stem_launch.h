#pragma once
// The launch of the STEM panel's six runs (CBD, CBD Cc, CBD F.Phonon, STEM,
// STEM Cc, STEM F.Phonon): the windows are restored, the GPU memory the run
// needs is checked against the free memory of the current device, the abort
// watcher is started for the STEM runs, the slice thickness gets its floor,
// the scan steps are derived and a changed scan area is written into the
// crystal file, then the run is handed to the runner and a finished run
// becomes the shown page. The steps and their order per run kind are here,
// without a window; the panel implements StemLaunchHost. No Qt.
#include <cstdint>
#include <functional>
#include <optional>

#include "havrel/probe/stem_dialog_fields.h"

struct GpuDeviceTable;
class StemRunner;

inline constexpr const char* kGpuMemoryOverflow = "GPU memory over flow!!";
inline constexpr const char* kNoUsableDevice = "Not Found CUDA Device.";
// Margins (MB) below this refuse the run.
inline constexpr int kStemMemoryMarginMb = 100;
// The margin reported when the free memory cannot be had (no usable device).
inline constexpr int kNoDeviceMargin = INT32_MIN;
// The margin reported when a field of the panel failed its check (its
// message has been shown; nothing is estimated).
inline constexpr int kRefusedFieldsMargin = INT32_MIN;

enum class StemRunKind { Cbd, CbdCc, CbdFrozenPhonon, Stem, StemCc, StemFrozenPhonon };

// Bytes a run needs on the device for an n x n grid and S = trunc(c / dz)
// slices: 52 n + 8 n S, and for the STEM estimate 4 n S + 8 S px py more
// (64-bit unsigned; a slice thickness that is not positive counts no slices).
uint64_t Stem_Memory_Need_Bytes(int n, double c, float dz, bool stem, int pointsX, int pointsY);
// floor(free / 1e6) - floor(need / 1e6), limited to the 32-bit range.
int Stem_Memory_Margin_Mb(uint64_t freeBytes, uint64_t needBytes);

// The free memory of the current device, in bytes: the device's own figure
// on the CUDA backend, the machine's available memory less what is kept
// free for the rest of the machine (ReadMemoryForRuns) on the host backend.
// Empty when the table has no usable device or the figure cannot be read.
std::optional<uint64_t> Launch_Free_Memory(GpuDeviceTable& table);

// What the launch needs of the panel and its surroundings.
class StemLaunchHost {
public:
    virtual ~StemLaunchHost() = default;
    virtual StemDialogFields& Fields() = 0;
    // Restores the STEM panel and the parameter panel when minimised, the
    // simulator and the Ronchigram window.
    virtual void Restore_Windows() = 0;
    // Controls to members (false when a field failed its check), members to
    // controls.
    virtual bool Read_Controls() = 0;
    virtual void Show_Controls() = 0;
    // The run's surroundings: the probe grid N, the cell thickness c (A) and
    // the free memory of the current device.
    virtual int Probe_Grid() const = 0;
    virtual double Cell_Thickness() const = 0;
    virtual std::optional<uint64_t> Free_Memory_Bytes() = 0;
    // The abort watcher: started before the STEM runs, ended when they end.
    virtual void Start_Cancel_Watcher() = 0;
    virtual void Close_Calculating_Box() = 0;
    // The simulator's multi-pass flag.
    virtual void Set_Multi_Pass(int flag) = 0;
    // The scan area into the main view and the crystal file when it differs
    // from the stored one.
    virtual void Store_Scan_Area(double x, double y) = 0;
    virtual StemRunner& Runner() = 0;
    // After a finished run: the result's last CBD slice, the page redrawn,
    // the slice arrows and the beam view (CBD); the page redrawn and the
    // run's specimen settings copied (STEM); the memory load shown.
    virtual void After_Cbd_Run() = 0;
    virtual void After_Stem_Run(StemRunKind kind) = 0;
};

// The memory estimate: reads the controls (a field that fails its check
// ends it with kRefusedFieldsMargin and no further message), compares the need with the free
// memory and shows "GPU memory over flow!!" when the margin is below 100
// MB ("Not Found CUDA Device." when there is no free figure). Returns the
// margin.
int Check_GPU_Memory(StemLaunchHost& host, bool stem, int pointsX, int pointsY);

// One run button: 1 when the run finished, 0 when a step refused it or the
// run failed (the members are then shown in the controls). A field that
// fails its check when the controls are read stops the run at once: its
// one message has been shown, the field keeps the text and the focus, and
// nothing is computed or written.
int Launch_Stem_Run(StemRunKind kind, StemLaunchHost& host);
