/*
 * Computes a structure-factor map of the crystal model on the GPU. ComputeStructureFactors sets up
 * the zone-axis orientation, refreshes each site record, copies the lattice and display conditions
 * into the map, then runs the Doyle-Turner or Weickenmeier-Kohl kernel. CalcFhklGpu flattens the
 * records and their site positions into contiguous arrays and uploads them with a parameter
 * record. It then launches the chosen kernel and downloads three nx*ny planes (real part,
 * imaginary part, intensity) into the map. SiteRecordCopy holds a host copy of the records whose
 * site pointers point at its own position vectors, relinked after every copy.
 */
#include "havrel/gpu/structure_factors.h"

#include <algorithm>

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/potential_wrappers.h"

namespace {

const char* const kWhere = "CalcFhkl";

// The model's records that really exist.
int RecordCount(const CHavrelApp& app)
{
    // Null elements gives 0; otherwise elementCount is clamped to [0, allocated], so the count
    // never reaches past the array.
    return app.elements ? std::clamp(app.elementCount, 0, app.AllocatedElementCount()) : 0;
}

// The records as the device reads them, and their positions back to back in
// site order. A record that holds no position array counts no positions.
void GatherSites(const CHavrelApp& app, std::vector<Element>& records, std::vector<Atmcoordi>& positions)
{
    const int count = RecordCount(app);
    records.assign(app.elements, app.elements + count);
    positions.clear();
    for (Element& e : records) {
        if (e.siteCount < 0 || !e.sites)
            e.siteCount = 0;
        // Positions are appended in record order, so record i's positions start after the
        // siteCount sum of records 0..i-1. Zeroing a missing or negative count above keeps those
        // offsets consistent.
        positions.insert(positions.end(), e.sites, e.sites + e.siteCount);
        e.sites = nullptr;  // host memory: the device does not read it
    }
}

Pt_CalcFctr Parameters(const CHavrelApp& app, int count)
{
    Pt_CalcFctr p{};
    p.elementCount = count;
    for (int i = 0; i < 3; ++i) {
        p.g1[i] = static_cast<float>(app.g1[i]);
        p.g2[i] = static_cast<float>(app.g2[i]);
    }
    for (int i = 0; i < 6; ++i)
        p.recipMetric[i] = static_cast<float>(app.recipMetric[i]);
    // Holds 1/V^2 as a float: a cell volume of 100 gives 1e-4.
    p.invVolumeSq = static_cast<float>(1.0 / (app.cellVolume * app.cellVolume));
    return p;
}

// Reports the failing step through CheckGpuCall and hands the error back, so each error path logs
// and returns in one statement.
gpuError_t Allocated(const char* what, gpuError_t e)
{
    CheckGpuCall(kWhere, what, e);
    return e;
}

gpuError_t CalcFhklGpu(const CHavrelApp& app, StructureFactorMap& map, bool weickenmeierKohl, RunControl* control,
                       bool* stopped)
{
    // Cleared first, so every return path, errors included, leaves a defined value.
    if (stopped)
        *stopped = false;
    const int nx = app.nx, ny = app.ny;
    if (nx < 1 || ny < 1) {
        LogLine(StrPrintf("%s: no grid (%d x %d)", kWhere, nx, ny));
        return gpuErrorInvalidValue;
    }
    std::vector<Element> records;
    std::vector<Atmcoordi> positions;
    GatherSites(app, records, positions);
    const std::size_t nm = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);

    // Buffers of this calculation only (at least one record and one position,
    // so that an empty model still has arrays to point at).
    DeviceArray<float> out(3 * nm);
    DeviceArray<Element> dRecords(std::max<std::size_t>(records.size(), 1));
    DeviceArray<Atmcoordi> dPositions(std::max<std::size_t>(positions.size(), 1));
    DeviceArray<Pt_CalcFctr> dParameters(1);
    for (const gpuError_t e : {out.error(), dRecords.error(), dPositions.error(), dParameters.error()})
        if (e != gpuSuccess)
            return Allocated("allocation", e);

    const Pt_CalcFctr p = Parameters(app, static_cast<int>(records.size()));
    // Only the first two planes are zeroed; the intensity plane is left to the kernel.
    gpuError_t e = gpuMemset(out.get(), 0, 2 * nm * sizeof(float));
    // Empty uploads are skipped; elementCount in the parameters is then 0.
    if (e == gpuSuccess && !records.empty())
        e = dRecords.Upload(records.data(), records.size());
    if (e == gpuSuccess && !positions.empty())
        e = dPositions.Upload(positions.data(), positions.size());
    if (e == gpuSuccess)
        e = dParameters.Upload(&p, 1);
    if (e != gpuSuccess)
        return Allocated("upload", e);

    // RunStopSeen wraps the caller's control so that a stop can be detected after the launch; with
    // no control, the kernels get null.
    RunStopSeen seen(control);
    RunControl* watch = control ? &seen : nullptr;
    const bool launched =
        weickenmeierKohl
            ? Launch_Cuda_Calc_Fhkl_WandK(out.get(), dRecords.get(), dPositions.get(), dParameters.get(), nx, ny, watch)
            : Launch_Cuda_Calc_Fhkl_DandT(out.get(), dRecords.get(), dPositions.get(), dParameters.get(), nx, ny, watch);
    // A stop returns success with *stopped set and leaves the map's planes as they were.
    if (seen.Stopped()) {
        if (stopped)
            *stopped = true;
        return gpuSuccess;
    }
    if (!launched)
        return gpuErrorLaunchFailure;

    // The blocking copies also wait for the kernel (and bring its faults).
    std::vector<float> reF(nm), imF(nm), intensity(nm);
    e = out.Download(reF.data(), nm, 0);
    if (e == gpuSuccess)
        e = out.Download(imF.data(), nm, nm);
    if (e == gpuSuccess)
        e = out.Download(intensity.data(), nm, 2 * nm);
    if (e != gpuSuccess)
        return Allocated("download", e);

    map.reF = std::move(reF);
    map.imF = std::move(imF);
    map.intensity = std::move(intensity);
    // maxIntensity starts at -1e10 from TakeFhklConditions, so this scan finds the largest
    // intensity. Without that reset, a larger earlier value would survive.
    for (const float v : map.intensity)
        if (v > map.maxIntensity)
            map.maxIntensity = v;
    return gpuSuccess;
}

} // namespace

// Null or empty input leaves both vectors empty. Each record gets its own position vector, which
// stays empty when it had no array or a non-positive count.
SiteRecordCopy::SiteRecordCopy(const Element* records, int count)
{
    if (!records || count <= 0)
        return;
    records_.assign(records, records + count);
    positions_.resize(records_.size());
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const Element& e = records_[i];
        if (e.sites && e.siteCount > 0)
            positions_[i].assign(e.sites, e.sites + e.siteCount);
    }
    Relink();
}

// A member-wise copy would leave sites pointing into other's vectors, so the copy relinks to its
// own.
SiteRecordCopy::SiteRecordCopy(const SiteRecordCopy& other) : records_(other.records_), positions_(other.positions_)
{
    Relink();
}

SiteRecordCopy& SiteRecordCopy::operator=(const SiteRecordCopy& other)
{
    if (this != &other) {
        records_ = other.records_;
        positions_ = other.positions_;
        Relink();
    }
    return *this;
}

void SiteRecordCopy::Relink()
{
    // Needed after any assignment to positions_, since vector storage may move.
    for (std::size_t i = 0; i < records_.size(); ++i)
        records_[i].sites = positions_[i].empty() ? nullptr : positions_[i].data();
}

std::string FhklTitle(const std::string& structureFile, const FhklZoneAxis& zone)
{
    // Zone indices are printed back to back: u=1, v=1, w=0 gives " [110]".
    return "Fhkl: " + structureFile + StrPrintf(" [%d%d%d]", zone.u, zone.v, zone.w);
}

void RefreshSiteRecords(CHavrelApp& app)
{
    const int count = RecordCount(app);
    for (int i = 0; i < count; ++i)
        app.RefreshSiteRecord(app.elements[i], app.scatteringFactors);
}

void TakeFhklConditions(const CHavrelApp& app, StructureFactorMap& map)
{
    map.clusterFlag = app.clusterFlag;
    // This sentinel lies below any real intensity, so the scan in CalcFhklGpu finds the maximum.
    map.maxIntensity = -1e10;
    map.repeatLength = app.sliceThickness;
    map.cellVolume = app.cellVolume;
    map.cosG1G2 = app.cosG1G2;
    map.sinG1G2 = app.sinG1G2;
    std::copy(std::begin(app.recipMetric), std::end(app.recipMetric), map.recipMetric);
    map.zoneAxis.u = app.zoneAxis[0];
    map.zoneAxis.v = app.zoneAxis[1];
    map.zoneAxis.w = app.zoneAxis[2];
    // A zero sliceRepeat gives a length of 0 instead of dividing by zero.
    map.zoneAxis.length = app.sliceRepeat != 0.0 ? app.sliceThickness / app.sliceRepeat : 0.0;
    map.zoneAxis.imageMag = app.imageMag;
    map.zoneAxis.displayType = app.displayType;
    map.g1 = FhklReflection{app.g1[0], app.g1[1], app.g1[2], app.g1Length};
    map.g2 = FhklReflection{app.g2[0], app.g2[1], app.g2[2], app.g2Length};
    // The map keeps its own positions rather than pointers into the app's arrays.
    map.sites = SiteRecordCopy(app.elements, RecordCount(app));
    map.tem = app.tem;
    map.nx = app.nx;
    map.ny = app.ny;
    // A quarter of the grid less one: nx 256 gives 63.
    map.nxQuarter = app.nx / 4 - 1;
    map.nyQuarter = app.ny / 4 - 1;
    map.displaySize = app.diffWindowSize;
    map.structureFile = app.currentFile;
    map.title = FhklTitle(map.structureFile, map.zoneAxis);
}

gpuError_t CalcFhklDoyleTurnerGpu(const CHavrelApp& app, StructureFactorMap& map, RunControl* control, bool* stopped)
{
    return CalcFhklGpu(app, map, false, control, stopped);
}

gpuError_t CalcFhklWeickenmeierKohlGpu(const CHavrelApp& app, StructureFactorMap& map, RunControl* control,
                                       bool* stopped)
{
    return CalcFhklGpu(app, map, true, control, stopped);
}

gpuError_t ComputeStructureFactors(CHavrelApp& app, StructureFactorMap& map, RunControl* control, bool* stopped)
{
    // The orientation is set up first and each record refreshed next, so the conditions taken and
    // the arrays uploaded both read the app after these updates.
    app.SetUpZoneAxisOrientation();
    RefreshSiteRecords(app);
    TakeFhklConditions(app, map);
    // scatteringFactors 1 selects Doyle-Turner; any other value selects Weickenmeier-Kohl.
    return app.scatteringFactors == 1 ? CalcFhklDoyleTurnerGpu(app, map, control, stopped)
                                      : CalcFhklWeickenmeierKohlGpu(app, map, control, stopped);
}
