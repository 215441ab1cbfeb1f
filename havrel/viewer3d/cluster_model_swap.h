#pragma once
// The cut-out cluster of the 3-D crystal view as the application's structure
// model for the length of one run. The run computes whatever model the
// application holds; the swap installs a copy of the shown cut-out (one
// record per model record, each with its own positions) with the cut-out's
// orthogonal cell, the cluster flag and the zone axis [0 0 1], and puts the
// previous model back afterwards. ScopedClusterModel does the putting back
// in its destructor, so every way out of the run (a result, a refusal, an
// abort, an exception) leaves the model as it was.

#include <cstdint>
#include <functional>
#include <string>

struct CrystalModel;
struct Element;
class CrystalViewModel;

// What the install replaces besides the record array.
struct ClusterModelBackup {
    double cell[6] = {};   // a, b, c (A), alpha, beta, gamma (rad)
    double zone[3] = {};   // u, v, w (integers held as doubles)
    int32_t clusterFlag = 0;
    int32_t allocated = 0; // records the kept array holds
};

// A new record array of max(model.elementCount, 1) records: record i is the
// model's record i with the positions of the viewer's shown site i
// (fractional coordinates of the cut-out cell; hidden atoms included). A
// model record without a shown site gets no position.
Element* NewClusterElements(const CrystalViewModel& view, const CrystalModel& model);
// Releases such an array with its positions.
void FreeClusterElements(Element* records, int count);

// Keeps the model's cell, cluster flag and zone axis in `backup`, then makes
// `copy` (from NewClusterElements) the record array with the viewer's shown
// cell, cluster flag 1 and zone axis [0 0 1]. The previous array is not
// released: the caller keeps it for Install_Structure.
void Install_Cluster_Copy(CrystalModel& model, const CrystalViewModel& view, Element* copy,
                          ClusterModelBackup& backup);
// Frees `toFree` (the installed copy) and puts `toInstall` with the backed-up
// cell, cluster flag and zone axis back.
void Install_Structure(CrystalModel& model, Element* toInstall, Element* toFree, const ClusterModelBackup& backup);

// The cut-out installed for the object's lifetime. `settle` runs after the
// install and after the restore (the zone-axis geometry is derived again).
class ScopedClusterModel {
public:
    ScopedClusterModel(CrystalModel& model, const CrystalViewModel& view, std::function<void()> settle = {});
    ~ScopedClusterModel();
    ScopedClusterModel(const ScopedClusterModel&) = delete;
    ScopedClusterModel& operator=(const ScopedClusterModel&) = delete;

private:
    CrystalModel& model_;
    std::function<void()> settle_;
    Element* kept_ = nullptr;
    Element* copy_ = nullptr;
    ClusterModelBackup backup_;
};

// Runs `run` with the cut-out installed and returns its result; the model is
// back whatever `run` does (an exception passes on after the restore).
template <class F>
auto RunWithClusterModel(CrystalModel& model, const CrystalViewModel& view, std::function<void()> settle, F&& run)
{
    ScopedClusterModel swap(model, view, std::move(settle));
    return run();
}
