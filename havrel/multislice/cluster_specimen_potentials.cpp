/*
 * Builds a specimen's slice potentials from a working copy of its species, which is filled with
 * coefficients, tilted and depth-sorted in walk order, so s.species itself is never rewritten. The
 * slice plan uses the specimen's dz, and BuildClusterSlicePotentials runs on the caller's device
 * buffers or on local ones. After a download, the total becomes potentialShown with its volts
 * factor, and the placement counts and per-slice potentials are stored. Every failure returns
 * before any field of the specimen changes.
 */
#include "havrel/multislice/cluster_specimen_potentials.h"

#include <algorithm>

#include "havrel/core/message_sink.h"
#include "havrel/multislice/grid_memory.h"

ClusterGrid SpecimenClusterGrid(const ClusterSpecimen& s)
{
    ClusterGrid g;
    g.nx = s.nx;
    g.ny = s.ny;
    // The grid steps are the lengths of the base reflections (1/A).
    g.dkx = s.g1.length;
    g.dky = s.g2.length;
    g.cosGammaStar = s.cosGammaStar;
    return g;
}

std::vector<ClusterSpecies> SpecimenClusterSpecies(const ClusterSpecimen& s)
{
    return ClusterSpeciesFromElements(s.species.Records(), s.species.Count());
}

ClusterPotentialStatus BuildSpecimenSlicePotentials(ClusterSpecimen& s, const SpecimenPotentialSettings& settings,
                                                    ElementLookup& tables, GpuDeviceTable& table,
                                                    ClusterSliceBuffers* deviceBuffers)
{
    std::vector<ClusterSpecies> species = SpecimenClusterSpecies(s);
    // A cluster without positions is refused before any table is read.
    if (ClusterAtomCount(species) < 1) {
        AfxMessageBox(kEmptyClusterMessage);
        return ClusterPotentialStatus::EmptyCluster;
    }
    if (!FillClusterSpeciesCoefficients(species, tables, settings.scatteringFactors))
        return ClusterPotentialStatus::BadInput;
    const SliceWalkDirection direction = WalkDirectionForViewPoint(s.viewPoint);
    const ClusterDepthRange range =
        TiltAndSortClusterAtoms(species, s.box, settings.tiltDeg, settings.tiltAzDeg, direction);

    ClusterPotentialJob job;
    job.species = &species;
    job.box = s.box;
    job.grid = SpecimenClusterGrid(s);
    job.plan = PlanClusterSlices(range, s.dz, direction);
    job.scatteringFactors = settings.scatteringFactors;
    job.bFactor = settings.bFactor;
    job.embedding = settings.embedding;

    // Local buffers are used when the caller passes none; they are released at return, after the
    // host copy has been taken.
    ClusterSliceBuffers local;
    ClusterSliceBuffers& buffers = deviceBuffers ? *deviceBuffers : local;
    const ClusterPotentialStatus status = BuildClusterSlicePotentials(job, table, buffers);
    if (status != ClusterPotentialStatus::Ok)
        return status;

    ClusterSlicePotentialsHost host;
    std::vector<float> shown;
    // The shown grid is allocated before any field of s changes, so a failure here keeps the old
    // potential.
    if (!DownloadClusterSlicePotentials(buffers, host) || !AllocateGrid(shown, host.total.size())) {
        LogLine("Cluster slice potentials: the host copies could not be made");
        AfxMessageBox(kMemoryMessage);
        return ClusterPotentialStatus::GpuFailure;
    }
    std::copy(host.total.begin(), host.total.end(), shown.begin());
    s.potentialShown = std::move(shown);
    s.UpdateArrayMax(s.potentialShown);
    const double depth = host.nslices * s.dz;
    // For example, 20 slices of 2 A give a depth of 40 A, so the factor is
    // ClusterPotentialScale(box) / 40; with no slices it stays 0.
    s.potentialShownVolts = depth > 0.0 ? ClusterPotentialScale(s.box) / depth : 0.0;
    s.placedAfterSlice = buffers.placedAfterSlice;
    s.slicePotentials = std::move(host);
    return ClusterPotentialStatus::Ok;
}
