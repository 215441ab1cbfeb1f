/*
 * Lets the 3-D view's cut-out stand in as the application's structure model and then puts the
 * original model back. NewClusterElements builds a record array carrying the cut-out's positions.
 * Install_Cluster_Copy saves the cell, cluster flag, zone axis and allocated count, then installs
 * the copy without freeing the old array. Install_Structure frees the copy and reinstalls the kept
 * array with the saved values. ScopedClusterModel pairs the two in its constructor and destructor,
 * holding the old array pointer and the backup in between.
 */
#include "havrel/viewer3d/cluster_model_swap.h"

#include <algorithm>

#include "havrel/core/crystal_model.h"
#include "havrel/viewer3d/crystal_view_model.h"

Element* NewClusterElements(const CrystalViewModel& view, const CrystalModel& model)
{
    // At least one record is allocated, so a model with no records still gets an array.
    const int n = std::max(model.elementCount, 1);
    Element* out = new Element[static_cast<size_t>(n)]();
    // Only records the model both counts and has allocated are copied; the rest stay
    // value-initialised.
    const int records = std::min(model.elementCount, model.AllocatedElementCount());
    for (int i = 0; i < n; ++i) {
        Element& e = out[i];
        if (model.elements && i < records)
            e = model.elements[i];
        // The copied site pointer belongs to the model, so it is cleared before any new positions
        // are attached. This way FreeClusterElements deletes only arrays made here.
        e.sites = nullptr;
        e.siteCount = 0;
        if (i >= view.SiteCount())
            continue;
        const ViewSiteEntry& s = view.m_sites[static_cast<size_t>(i)];
        // The count is capped at the number of positions held. For sites filled by FillFromModel
        // the count equals positions.size(), so boundary images are copied too.
        const int count = std::min<int>(s.count, static_cast<int>(s.positions.size()));
        if (count <= 0)
            continue;
        e.sites = new Atmcoordi[static_cast<size_t>(count)]();
        for (int j = 0; j < count; ++j) {
            const ViewAtomPos& p = s.positions[static_cast<size_t>(j)];
            e.sites[j] = Atmcoordi{p.x, p.y, p.z};
        }
        e.siteCount = count;
    }
    return out;
}

// count must not exceed the array's length; deleting a null sites pointer does nothing.
void FreeClusterElements(Element* records, int count)
{
    if (!records)
        return;
    for (int i = 0; i < count; ++i)
        delete[] records[i].sites;
    delete[] records;
}

void Install_Cluster_Copy(CrystalModel& model, const CrystalViewModel& view, Element* copy,
                          ClusterModelBackup& backup)
{
    backup.cell[0] = model.a;
    backup.cell[1] = model.b;
    backup.cell[2] = model.c;
    backup.cell[3] = model.alpha;
    backup.cell[4] = model.beta;
    backup.cell[5] = model.gamma;
    for (int k = 0; k < 3; ++k)
        backup.zone[k] = static_cast<double>(model.zoneAxis[k]);
    backup.clusterFlag = model.clusterFlag;
    // The kept array's length is saved so Install_Structure can hand it back with the right count.
    backup.allocated = model.AllocatedElementCount();

    // The count passed matches what NewClusterElements allocated for the copy.
    model.AdoptElements(copy, std::max(model.elementCount, 1));
    model.a = view.m_cell.a;
    model.b = view.m_cell.b;
    model.c = view.m_cell.c;
    model.alpha = view.m_cell.alpha;
    model.beta = view.m_cell.beta;
    model.gamma = view.m_cell.gamma;
    model.clusterFlag = 1;
    // Zone axis [0 0 1] is the cut-out's z axis, which is the viewing direction at the cut.
    model.zoneAxis[0] = 0;
    model.zoneAxis[1] = 0;
    model.zoneAxis[2] = 1;
}

void Install_Structure(CrystalModel& model, Element* toInstall, Element* toFree, const ClusterModelBackup& backup)
{
    // The copy is freed using the model's current allocated count, so this must run while the copy
    // is still installed, before the kept array is adopted.
    FreeClusterElements(toFree, model.AllocatedElementCount());
    model.AdoptElements(toInstall, backup.allocated);
    model.a = backup.cell[0];
    model.b = backup.cell[1];
    model.c = backup.cell[2];
    model.alpha = backup.cell[3];
    model.beta = backup.cell[4];
    model.gamma = backup.cell[5];
    model.clusterFlag = backup.clusterFlag;
    for (int k = 0; k < 3; ++k)
        model.zoneAxis[k] = static_cast<int32_t>(backup.zone[k]);
}

ScopedClusterModel::ScopedClusterModel(CrystalModel& model, const CrystalViewModel& view, std::function<void()> settle)
    : model_(model), settle_(std::move(settle))
{
    // The current array is kept here; nothing frees it while the copy is installed.
    kept_ = model.elements;
    copy_ = NewClusterElements(view, model);
    Install_Cluster_Copy(model, view, copy_, backup_);
    if (settle_) {
        try {
            settle_();
        } catch (...) {
            Install_Structure(model_, kept_, copy_, backup_);
            throw;
        }
    }
}

ScopedClusterModel::~ScopedClusterModel()
{
    // The model is restored first, and settle then runs so the derived geometry follows the
    // restored model. An exception from settle is swallowed because the destructor must not throw.
    Install_Structure(model_, kept_, copy_, backup_);
    if (settle_) {
        try {
            settle_();
        } catch (...) {
            // The model is back; only its derived geometry may be stale.
        }
    }
}
