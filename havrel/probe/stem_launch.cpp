/*
 * Sizes and launches the STEM panel's CBD and STEM runs through a StemLaunchHost. Launch_Stem_Run
 * sends the three STEM kinds to RunStem and the three CBD kinds to RunCbd. Each of them restores
 * the windows, gets a margin from Check_GPU_Memory, reads the controls again, sets the multi-pass
 * flag and calls the runner. Check_GPU_Memory reads the controls, asks the host for the free
 * device memory and compares it with Stem_Memory_Need_Bytes. A finished run writes the runner's
 * cluster window and the shown page back into the fields before the controls are refreshed; a
 * failed one only refreshes the controls.
 */
#include "havrel/probe/stem_launch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "havrel/core/memory_status.h"
#include "havrel/core/message_sink.h"
#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/gpu/runtime/gpu_runtime.h"
#include "havrel/probe/stem_runner.h"

// Example: n = 256, c = 20 A and dz = 5 A give S = 4 and 52·65536 + 8·65536·4 = 5,505,024 bytes;
// with stem and 40 x 40 points, 4·65536·4 + 8·4·1600 = 1,099,776 bytes are added.
uint64_t Stem_Memory_Need_Bytes(int n, double c, float dz, bool stem, int pointsX, int pointsY)
{
    const uint64_t nn = static_cast<uint64_t>(std::max(n, 0)) * static_cast<uint64_t>(std::max(n, 0));
    uint64_t s = 0;
    const double slices = dz > 0.0f ? c / static_cast<double>(dz) : 0.0;
    // A cell thinner than one slice counts no slices; the 1e12 cap keeps the conversion to an
    // integer in range.
    if (slices >= 1.0)
        s = static_cast<uint64_t>(std::min(slices, 1e12));
    uint64_t need = 52 * nn + 8 * nn * s;
    if (stem)
        need += 4 * nn * s + 8 * s * static_cast<uint64_t>(std::max(pointsX, 0)) *
                                 static_cast<uint64_t>(std::max(pointsY, 0));
    return need;
}

int Stem_Memory_Margin_Mb(uint64_t freeBytes, uint64_t needBytes)
{
    // Each figure is truncated to whole MB on its own, so 2,500,000,000 free and 6,604,800 needed
    // give 2500 - 6 = 2494.
    const int64_t margin = static_cast<int64_t>(freeBytes / 1000000) - static_cast<int64_t>(needBytes / 1000000);
    // The lower bound is one above INT32_MIN, so a computed margin never equals kNoDeviceMargin or
    // kRefusedFieldsMargin.
    return static_cast<int>(std::clamp<int64_t>(margin, std::numeric_limits<int32_t>::min() + 1,
                                                std::numeric_limits<int32_t>::max()));
}

std::optional<uint64_t> Launch_Free_Memory(GpuDeviceTable& table)
{
    const int k = table.currentGpu;
    // Any of these conditions means there is no device to ask, and the caller reports it as no
    // usable device.
    if (table.usableCount < 1 || k < 0 || k >= static_cast<int>(table.gpuUsable.size()) || !table.gpuUsable[k])
        return std::nullopt;
    if (!gpuUsingCudaBackend()) {
        const long long available = ReadMemoryForRuns();
        if (available < 0)
            return std::nullopt;
        return static_cast<uint64_t>(available);
    }
    // The device is selected first so that gpuMemGetInfo reports the current device rather than
    // whichever device was selected before.
    table.SelectCudaDevice();
    std::size_t freeBytes = 0, total = 0;
    if (gpuMemGetInfo(&freeBytes, &total) != gpuSuccess)
        return std::nullopt;
    return static_cast<uint64_t>(freeBytes);
}

int Check_GPU_Memory(StemLaunchHost& host, bool stem, int pointsX, int pointsY)
{
    // A field that failed its check has told the user already.
    if (!host.Read_Controls())
        return kRefusedFieldsMargin;
    const StemDialogFields& f = host.Fields();
    const std::optional<uint64_t> freeBytes = host.Free_Memory_Bytes();
    if (!freeBytes) {
        AfxMessageBox(kNoUsableDevice);
        return kNoDeviceMargin;
    }
    // f.m_dz is the value just read from the controls, before any Apply_Dz_Floor of the run.
    const uint64_t need = Stem_Memory_Need_Bytes(host.Probe_Grid(), host.Cell_Thickness(), f.m_dz, stem, pointsX,
                                                 pointsY);
    const int margin = Stem_Memory_Margin_Mb(*freeBytes, need);
    // Only the message is shown here; the caller refuses the run by comparing the same margin with
    // kStemMemoryMarginMb.
    if (margin < kStemMemoryMarginMb)
        AfxMessageBox(kGpuMemoryOverflow);
    return margin;
}

namespace {

bool IsStem(StemRunKind kind)
{
    return kind == StemRunKind::Stem || kind == StemRunKind::StemCc || kind == StemRunKind::StemFrozenPhonon;
}

// Ends the abort watcher of a STEM run on every way out.
class WatcherGuard {
public:
    explicit WatcherGuard(StemLaunchHost& host) : host_(host) {}
    // The box is closed only after Start, so a return before the watcher began closes nothing,
    // while every return of RunStem after Start closes it.
    ~WatcherGuard()
    {
        if (started_)
            host_.Close_Calculating_Box();
    }
    void Start()
    {
        host_.Start_Cancel_Watcher();
        started_ = true;
    }

private:
    StemLaunchHost& host_;
    bool started_ = false;
};

int RunCbd(StemRunKind kind, StemLaunchHost& host)
{
    StemDialogFields& f = host.Fields();
    host.Restore_Windows();
    // The CBD estimate has no scan terms, so the points passed here do not change the margin.
    if (Check_GPU_Memory(host, false, f.m_pixelsX, f.m_pixelsY) < kStemMemoryMarginMb)
        return 0;
    if (!host.Read_Controls())
        return 0;
    // A plain CBD run is single-pass; the Cc and frozen-phonon runs set the multi-pass flag.
    host.Set_Multi_Pass(kind == StemRunKind::Cbd ? 0 : 1);
    // The floor is applied before the runner reads dz.
    Apply_Dz_Floor(f);
    StemRunner& runner = host.Runner();
    int ok = 0;
    switch (kind) {
    case StemRunKind::Cbd: ok = runner.Run_CBD(); break;
    case StemRunKind::CbdCc: ok = runner.Run_CBD_Cc(); break;
    default: ok = runner.Run_CBD_Frozen_Phonon(); break;
    }
    if (!ok) {
        host.Show_Controls();
        return 0;
    }
    // Page 0 is the CBD page; "Reuse Prpt" is set to 1 after a finished CBD run.
    f.m_window = runner.CurrentClusterWindow();
    f.m_pageKind = 0;
    f.m_reusePrpt = 1;
    host.Show_Controls();
    host.After_Cbd_Run();
    return 1;
}

int RunStem(StemRunKind kind, StemLaunchHost& host)
{
    StemDialogFields& f = host.Fields();
    host.Restore_Windows();
    // Only the plain STEM run reads the controls before the estimate and clears "Reuse Prpt", so
    // its estimate uses the points just entered.
    if (kind == StemRunKind::Stem) {
        if (!host.Read_Controls())
            return 0;
        f.m_reusePrpt = 0;
        host.Show_Controls();
    }
    // STEM Cc checks with the CBD estimate (no scan terms).
    const bool scanTerms = kind != StemRunKind::StemCc;
    if (Check_GPU_Memory(host, scanTerms, f.m_pixelsX, f.m_pixelsY) < kStemMemoryMarginMb)
        return 0;
    WatcherGuard watcher(host);
    // The watcher starts before the controls are read, so the guard closes the box even when that
    // read refuses the run.
    watcher.Start();
    if (!host.Read_Controls())
        return 0;
    // Among the STEM runs, only the frozen-phonon run is multi-pass.
    host.Set_Multi_Pass(kind == StemRunKind::StemFrozenPhonon ? 1 : 0);
    if (kind == StemRunKind::Stem) {
        Apply_Dz_Floor(f);
        host.Show_Controls();
    }
    double stepX = 0.0, stepY = 0.0;
    // The run is refused here, before the scan area is divided by a point count below 1.
    if (!Stem_Scan_Steps(f, stepX, stepY)) {
        AfxMessageBox(kNoScanPointsMessage);
        host.Show_Controls();
        return 0;
    }
    host.Store_Scan_Area(f.m_scanAreaX, f.m_scanAreaY);
    StemRunner& runner = host.Runner();
    const int px = f.m_pixelsX, py = f.m_pixelsY;
    // The runner takes the steps as floats.
    const float sx = static_cast<float>(stepX), sy = static_cast<float>(stepY);
    int ok = 0;
    switch (kind) {
    case StemRunKind::Stem: ok = runner.Run_STEM(px, py, sx, sy, f.m_inner, f.m_outer); break;
    case StemRunKind::StemCc: ok = runner.Run_STEM_Cc(px, py, sx, sy, f.m_inner, f.m_outer); break;
    default: ok = runner.Run_STEM_Frozen_Phonon(px, py, sx, sy, f.m_inner, f.m_outer); break;
    }
    if (!ok) {
        host.Show_Controls();
        return 0;
    }
    f.m_window = runner.CurrentClusterWindow();
    // Page 5 is the "STEM(E+T)" page.
    f.m_pageKind = 5;
    host.Show_Controls();
    host.After_Stem_Run(kind);
    return 1;
}

} // namespace

int Launch_Stem_Run(StemRunKind kind, StemLaunchHost& host)
{
    return IsStem(kind) ? RunStem(kind, host) : RunCbd(kind, host);
}
