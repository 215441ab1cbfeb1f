/*
 * Builds a cluster window's specimen record and keeps its grids. Each maker fills a local
 * ClusterSpecimen, allocates its grids and only on success moves it into `out`, so a failed maker
 * leaves `out` as it was. MakeSpecimenFromStructureFactors must come before
 * TakeStructureFactorPotential: the first copies the map's Re F, Im F into gratingRe/Im, and the
 * second transforms them in place and copies the real part into potentialShown. The remaining
 * methods zero, rescale or measure potRe/potIm and the crystal grids that the engines fill.
 */
#include "havrel/multislice/cluster_specimen.h"

#include <algorithm>
#include <cmath>

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/multislice/grid_memory.h"

std::size_t ClusterSpecimen::GridSize() const { return GridPoints(nx, ny); }

bool ClusterSpecimen::AllocateCrystalGrids(bool withPotentialShown)
{
    const std::size_t n = GridSize();
    std::vector<float>* grids[] = {&gratingRe, &gratingIm, &potentialShown, &propRe, &propIm};
    // ok starts false for an empty grid, so n = 0 allocates nothing and takes the failure path
    // with its message.
    bool ok = n > 0;
    for (std::vector<float>* g : grids) {
        if (!ok)
            break;
        // A skipped potentialShown keeps its current contents on success but is still cleared on
        // failure.
        if (g == &potentialShown && !withPotentialShown)
            continue;
        ok = AllocateGrid(*g, n);
    }
    if (ok)
        return true;
    // Swapping with an empty vector releases the memory, not just the size, for all five grids,
    // including those allocated before the failing one.
    for (std::vector<float>* g : grids)
        std::vector<float>().swap(*g);
    AfxMessageBox(kMemoryMessage);
    return false;
}

bool ClusterSpecimen::AllocPotentialArrays()
{
    const std::size_t n = GridSize();
    for (std::vector<float>* g : {&potRe, &potIm}) {
        // A grid already of the right size is zeroed in place instead of being allocated again.
        if (g->size() == n && n > 0) {
            std::fill(g->begin(), g->end(), 0.0f);
            continue;
        }
        if (!AllocateGrid(*g, n)) {
            // A failure clears both grids, including potRe if it was already allocated or reused.
            std::vector<float>().swap(potRe);
            std::vector<float>().swap(potIm);
            AfxMessageBox(kMemoryMessage);
            return false;
        }
    }
    return true;
}

void ClusterSpecimen::CopyClusterAtoms(const CHavrelApp& app)
{
    species = SiteRecordCopy(app.elements, app.elements ? app.elementCount : 0);
}

void ClusterSpecimen::NormalisePotentialByThickness(double t, const CHavrelApp& app)
{
    // A thickness of 0 falls back to the cell edge c; if that is also 0, the potentials are left
    // unchanged rather than divided by zero.
    if (t == 0.0)
        t = app.c;
    if (t == 0.0)
        return;
    for (std::vector<float>* g : {&potRe, &potIm})
        for (float& v : *g)
            v = static_cast<float>(v / t);
}

void ClusterSpecimen::ScaleToProjectedPotential(std::vector<float>& a) const
{
    const float scale = 47.87767f / static_cast<float>(cellArea);
    for (float& v : a)
        v *= scale;
}

void ClusterSpecimen::ResultMax() { UpdateArrayMax(gratingRe); }

void ClusterSpecimen::UpdateArrayMax(const std::vector<float>& a)
{
    // The maximum starts at 0, so an empty or all-negative array gives potentialMax = 0.
    double m = 0.0;
    for (float v : a)
        m = std::max(m, static_cast<double>(v));
    potentialMax = m;
}

// The indices are printed back to back, e.g. (1, -1, 0) gives " [1-10]".
std::string ZoneLabel(int u, int v, int w) { return StrPrintf(" [%d%d%d]", u, v, w); }

namespace {

// What every maker copies from the application's crystal geometry.
void TakeCrystalGeometry(const CHavrelApp& app, ClusterSpecimen& s)
{
    s.g1 = FhklReflection{app.g1[0], app.g1[1], app.g1[2], app.g1Length};
    s.g2 = FhklReflection{app.g2[0], app.g2[1], app.g2[2], app.g2Length};
    std::copy(std::begin(app.recipMetric), std::end(app.recipMetric), s.recipMetric);
    s.cosGammaStar = app.cosG1G2;
    s.sinGammaStar = app.sinG1G2;
    s.cellVolume = app.cellVolume;
    // std::sin takes radians, so app.gamma is used as an angle in radians.
    s.cellArea = app.a * app.b * std::sin(app.gamma);
    s.box = ClusterBox{app.a, app.b, app.c};
    s.viewPoint = app.viewpoint;
}

} // namespace

bool MakeMainViewSpecimen(const CHavrelApp& app, double dz, ClusterSpecimen& out)
{
    ClusterSpecimen s;
    s.isCluster = app.clusterFlag;
    s.nx = app.nx;
    s.ny = app.ny;
    s.dispSize = app.imageWindowSize;
    s.dz = dz;
    // Allocation comes first, so a refused record never reaches the geometry copy or `out`.
    if (!s.AllocateCrystalGrids())
        return false;
    TakeCrystalGeometry(app, s);
    s.name = app.currentFile;
    s.zoneLabel = ZoneLabel(app.zoneAxis[0], app.zoneAxis[1], app.zoneAxis[2]);
    s.voltage = app.tem.accVoltage;
    s.lambda = app.tem.wavelength;
    s.sigma = app.sigma;
    // The image rotation starts at 0 degrees.
    s.zone = ZoneAxisRecord{app.zoneAxis[0], app.zoneAxis[1], app.zoneAxis[2], 0.0};
    s.tem = app.tem;
    s.dispMag = app.imageMag;
    out = std::move(s);
    return true;
}

bool MakeSpecimenFromStructureFactors(const StructureFactorMap& map, const CHavrelApp& app, ClusterSpecimen& out)
{
    ClusterSpecimen s;
    s.isCluster = map.clusterFlag;
    s.nx = map.nx;
    s.ny = map.ny;
    s.dispSize = app.imageWindowSize;
    s.dispMag = app.imageMag;
    s.dz = map.repeatLength;
    const std::size_t n = s.GridSize();
    // The map's grids are checked against nx * ny before allocation, so the copies into
    // gratingRe/Im below cannot overrun.
    if (map.reF.size() != n || map.imF.size() != n) {
        LogLine("Phase grating: the structure-factor map does not match its grid; nothing made");
        return false;
    }
    if (!s.AllocateCrystalGrids())
        return false;
    s.cellVolume = map.cellVolume;
    s.g1 = map.g1;
    s.g2 = map.g2;
    std::copy(std::begin(map.recipMetric), std::end(map.recipMetric), s.recipMetric);
    s.cosGammaStar = map.cosG1G2;
    s.sinGammaStar = map.sinG1G2;
    // Unlike the other geometry values, the cell area comes from the application's cell, not from
    // the map.
    s.cellArea = app.a * app.b * std::sin(app.gamma);
    s.name = map.structureFile;
    s.zone = ZoneAxisRecord{map.zoneAxis.u, map.zoneAxis.v, map.zoneAxis.w, 0.0};
    s.zoneLabel = ZoneLabel(s.zone.u, s.zone.v, s.zone.w);
    s.voltage = app.tem.accVoltage;
    s.lambda = app.tem.wavelength;
    s.tem = app.tem;
    s.sigma = app.sigma;
    s.species = map.sites;
    std::copy(map.reF.begin(), map.reF.end(), s.gratingRe.begin());
    std::copy(map.imF.begin(), map.imF.end(), s.gratingIm.begin());
    out = std::move(s);
    return true;
}

bool TakeStructureFactorPotential(ClusterSpecimen& s, GpuDeviceTable& table)
{
    // An empty grid or any grating size other than nx * ny is refused before the transform.
    if (s.gratingRe.size() != s.GridSize() || s.gratingIm.size() != s.GridSize() || s.GridSize() == 0)
        return false;
    // The transform works in place: gratingRe/Im hold its result afterwards.
    if (!Fft_2D_Float(table, s.gratingRe.data(), s.gratingIm.data(), s.nx, s.ny, 0))
        return false;
    // The copy happens only when potentialShown was allocated at the same size.
    if (s.potentialShown.size() == s.gratingRe.size())
        std::copy(s.gratingRe.begin(), s.gratingRe.end(), s.potentialShown.begin());
    s.ResultMax();
    // 47.87774 / Omega times the sum is the potential averaged over one period (V).
    s.potentialShownVolts = s.cellVolume > 0.0 ? kProjectedPotentialFactor / s.cellVolume : 0.0;
    return true;
}

bool MakeBeamSimulatorSpecimen(const CHavrelApp& app, double dz, int dispSize, ClusterSpecimen& out)
{
    ClusterSpecimen s;
    s.ownerKind = 1;
    s.nx = app.nx;
    // ny is set to nx, which gives the square grid of the beam simulator.
    s.ny = app.nx;
    s.dispSize = dispSize;
    s.dz = dz;
    if (!s.AllocateCrystalGrids(false))
        return false;
    TakeCrystalGeometry(app, s);
    s.name = app.currentFile;
    s.voltage = app.tem.accVoltage;
    s.lambda = app.tem.wavelength;
    s.sigma = app.sigma;
    // Only this maker copies the species; it sets no zone label and no TEM condition.
    s.CopyClusterAtoms(app);
    out = std::move(s);
    return true;
}
