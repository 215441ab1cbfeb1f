/*
 * Manages the model's record array and each record's position array by hand. Every `Element` owns
 * a `new[]` array of its positions. The model, or a snapshot, owns the `new[]` record array, whose
 * real size (`allocatedElements_` / `allocated_`) can differ from `elementCount`. Growing or
 * shrinking copies the records shallowly into a fresh array, so the position arrays move with
 * them, and ReplaceElements then deletes only the old record array. Release runs as FreeAtomSites
 * then FreeElements, and NewElm frees nothing, so callers release first. ModelSnapshot deep-copies
 * records through CopyRecords, so a model and its copy never share positions.
 */
#include "havrel/core/crystal_model.h"

#include <algorithm>
#include <cstring>

#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"

void SetElementName(Element& e, const std::string& name)
{
    // Zeroing the whole field first leaves the name zero-terminated and zero-padded; at most 7
    // bytes are copied, so "Silicone" becomes "Silicon".
    std::memset(e.name, 0, sizeof e.name);
    std::memcpy(e.name, name.data(), std::min(name.size(), sizeof e.name - 1));
}

namespace {

// The trailing () value-initialises: every record starts with zero counts and coefficients and a
// null `sites`, and n = 0 gives a valid empty array.
Element* AllocateRecords(int n) { return new Element[static_cast<std::size_t>(n)](); }
Atmcoordi* AllocateSites(int n) { return new Atmcoordi[static_cast<std::size_t>(n)](); }

// Releases the positions of the first `count` records.
void ReleaseSites(Element* records, int count)
{
    if (!records)
        return;
    for (int i = 0; i < count; ++i) {
        // Clearing the pointer makes a second release of the same records delete null, which does
        // nothing; Discard relies on this when it calls both free functions.
        delete[] records[i].sites;
        records[i].sites = nullptr;
    }
}

// Deep copy of `count` records (each with its own positions) into `dst`.
void CopyRecords(const Element* src, Element* dst, int count)
{
    for (int i = 0; i < count; ++i) {
        // The struct copy also takes the source's `sites` pointer, which is replaced at once by a
        // new array, so source and copy never share positions; `siteCount` is copied as it stands,
        // even when negative.
        dst[i] = src[i];
        const int n = std::max(0, src[i].siteCount);
        dst[i].sites = AllocateSites(n);
        if (n > 0 && src[i].sites)
            std::copy(src[i].sites, src[i].sites + n, dst[i].sites);
    }
}

} // namespace

CrystalModel::~CrystalModel()
{
    // Positions are released over the whole allocated array rather than `elementCount`, so records
    // past the caller's count are freed too.
    ReleaseSites(elements, allocatedElements_);
    delete[] elements;
}

Element* CrystalModel::RecordAt(int i) const
{
    // Bounds are checked against the real array size, not `elementCount`; an out-of-range index is
    // logged and gives null, which every caller tests.
    if (!elements || i < 0 || i >= allocatedElements_) {
        LogLine(StrPrintf("crystal model: record %d does not exist", i));
        return nullptr;
    }
    return &elements[i];
}

void CrystalModel::NewElm(int n)
{
    if (n < 0) {
        AfxMessageBox("n <0 in NewElm ");
        return;
    }
    elements = AllocateRecords(n);
    allocatedElements_ = n;
}

void CrystalModel::NewAtmCd(int i, int n)
{
    if (n < 0) {
        AfxMessageBox("n <0 in NewAtmCd");
        return;
    }
    // This numbering counts from 1, while the other record operations count from 0. An index of 0,
    // or one beyond the array, only logs. Positions the record already held are not released.
    if (Element* e = RecordAt(i - 1))
        e->sites = AllocateSites(n);
}

void CrystalModel::AdoptElements(Element* records, int count)
{
    elements = records;
    // A null array keeps the real size at 0 whatever `count` says, so later bounds checks reject
    // every index.
    allocatedElements_ = records ? count : 0;
}

void CrystalModel::FreeAtomSites()
{
    // The min keeps the release inside the array when `elementCount` is larger than what was
    // allocated.
    ReleaseSites(elements, std::min(elementCount, allocatedElements_));
}

void CrystalModel::FreeElements()
{
    // The records' positions have been released by FreeAtomSites; an array
    // left longer than `elementCount` by an unfinished insert loses its
    // extra positions here too.
    if (allocatedElements_ > elementCount)
        ReleaseSites(elements + std::max(0, elementCount), allocatedElements_ - std::max(0, elementCount));
    delete[] elements;
    elements = nullptr;
    allocatedElements_ = 0;
}

void CrystalModel::ReplaceElements(Element* records, int count)
{
    // Only the record array is deleted here; its position arrays now belong to `records` through
    // the shallow copies.
    delete[] elements;
    elements = records;
    allocatedElements_ = count;
}

void CrystalModel::InsertElement(int k, float x, float y, float z, const std::string& name)
{
    // The range uses the smaller of the two counts: with 3 records, k = 4 appends after the third
    // and k = 5 is rejected.
    const int count = std::min(elementCount, allocatedElements_);
    if (k < 1 || k > count + 1) {
        LogLine(StrPrintf("crystal model: no place %d for a new record", k));
        return;
    }
    Element* grown = AllocateRecords(count + 1);
    // `j` walks the old array while `i` skips slot k - 1. With count 2 and k = 1, grown[1] =
    // old[0] and grown[2] = old[1].
    for (int i = 0, j = 0; i < count + 1; ++i) {
        if (i == k - 1)
            continue;
        grown[i] = elements[j++];
    }
    // Fields not set below, such as the atomic number and the scattering coefficients, stay zero
    // from the allocation.
    Element& e = grown[k - 1];
    SetElementName(e, name);
    e.siteCount = 1;
    e.occupancy = 1.0f;
    e.debyeB = 0.0f;
    e.sites = AllocateSites(1);
    e.sites[0] = Atmcoordi{x, y, z};
    ReplaceElements(grown, count + 1);
}

void CrystalModel::DeleteElement(int i)
{
    Element* e = RecordAt(i);
    if (!e)
        return;
    // Only the removed record's positions are freed; the others move into the shrunk array with
    // their positions. With 3 records and i = 1, the shrunk array holds old records 0 and 2.
    delete[] e->sites;
    const int count = allocatedElements_;
    Element* shrunk = AllocateRecords(count - 1);
    for (int s = 0, d = 0; s < count; ++s)
        if (s != i)
            shrunk[d++] = elements[s];
    ReplaceElements(shrunk, count - 1);
}

void CrystalModel::InsertAtomSite(int i, int p, float x, float y, float z)
{
    Element* e = RecordAt(i);
    if (!e || p < 0 || p > e->siteCount) {
        LogLine(StrPrintf("crystal model: no place %d for a new position", p));
        return;
    }
    // p = siteCount appends and p = 0 prepends; with n = 2 and p = 1 the result is old 0, the new
    // position, old 1.
    const int n = e->siteCount;
    Atmcoordi* grown = AllocateSites(n + 1);
    std::copy(e->sites, e->sites + p, grown);
    grown[p] = Atmcoordi{x, y, z};
    std::copy(e->sites + p, e->sites + n, grown + p + 1);
    delete[] e->sites;
    e->sites = grown;
    e->siteCount = n + 1;
}

void CrystalModel::InsertAtomSites(int i, int p, int k, const double xs[], const double ys[], const double zs[])
{
    Element* e = RecordAt(i);
    // Unlike InsertAtomSite, p must name an existing position, because that position is replaced;
    // k = 0 only removes it.
    if (!e || p < 0 || p >= e->siteCount || k < 0) {
        LogLine(StrPrintf("crystal model: no position %d to replace", p));
        return;
    }
    const int n = e->siteCount;
    // The new size is n + k - 1. With n = 4, p = 1 and k = 3 it is 6: old 0, the three new
    // positions, then old 2 and 3. The double coordinates are narrowed to float.
    Atmcoordi* changed = AllocateSites(n + k - 1);
    std::copy(e->sites, e->sites + p, changed);
    for (int j = 0; j < k; ++j)
        changed[p + j] =
            Atmcoordi{static_cast<float>(xs[j]), static_cast<float>(ys[j]), static_cast<float>(zs[j])};
    std::copy(e->sites + p + 1, e->sites + n, changed + p + k);
    delete[] e->sites;
    e->sites = changed;
    e->siteCount = n + k - 1;
}

void CrystalModel::DeleteAtomSite(int i, int p)
{
    Element* e = RecordAt(i);
    if (!e || p < 0 || p >= e->siteCount) {
        LogLine(StrPrintf("crystal model: no position %d to delete", p));
        return;
    }
    // With k = 0 the array shrinks by one and the coordinate arrays are never read, so null is
    // enough.
    InsertAtomSites(i, p, 0, nullptr, nullptr, nullptr);
}

// ---- ModelSnapshot ----

ModelSnapshot::~ModelSnapshot() { Discard(); }

void ModelSnapshot::NewElm(int n)
{
    if (n < 0) {
        AfxMessageBox("n <0 in NewElm ");
        return;
    }
    elements = AllocateRecords(n);
    allocated_ = n;
}

void ModelSnapshot::NewAtmCd(int i, int n)
{
    if (n < 0) {
        AfxMessageBox("n <0 in NewAtmCd ");
        return;
    }
    // The same 1-based numbering as the model's NewAtmCd, with bounds checked inline and nothing
    // logged.
    if (elements && i >= 1 && i <= allocated_)
        elements[i - 1].sites = AllocateSites(n);
}

void ModelSnapshot::FreeModelCopyAtomSites() { ReleaseSites(elements, std::min(count, allocated_)); }

void ModelSnapshot::FreeModelCopy()
{
    // Positions are released over the whole allocated array; after FreeModelCopyAtomSites the
    // first `count` pointers are already null.
    ReleaseSites(elements, allocated_);
    delete[] elements;
    elements = nullptr;
    allocated_ = 0;
}

void ModelSnapshot::Take(const CrystalModel& model)
{
    // An earlier copy is released first, so Take can be called again without leaking.
    Discard();
    crystalSystem = model.crystalSystem;
    a = model.a;
    b = model.b;
    c = model.c;
    alpha = model.alpha;
    beta = model.beta;
    gamma = model.gamma;
    spaceGroup = model.spaceGroup;
    // Only records that both `elementCount` and the real array cover are copied.
    count = std::min(model.elementCount, model.AllocatedElementCount());
    NewElm(count);
    CopyRecords(model.elements, elements, count);
}

void ModelSnapshot::Restore(CrystalModel& model)
{
    // The model's records are released before the copy goes in. The snapshot keeps its own
    // records, so Restore can be repeated. The cluster flag, zone axis and derived geometry are
    // left as they are.
    model.FreeAtomSites();
    model.FreeElements();
    model.crystalSystem = crystalSystem;
    model.elementCount = count;
    model.a = a;
    model.b = b;
    model.c = c;
    model.alpha = alpha;
    model.beta = beta;
    model.gamma = gamma;
    model.spaceGroup = spaceGroup;
    // NewElm sets the model's real size to `count`, matching the `elementCount` set above.
    model.NewElm(count);
    CopyRecords(elements, model.elements, count);
}

void ModelSnapshot::Discard()
{
    FreeModelCopyAtomSites();
    FreeModelCopy();
    count = 0;
}

void SetSiliconModel(CrystalModel& model)
{
    static const Atmcoordi kSites[2][4] = {
        {{0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.0f}, {0.5f, 0.0f, 0.5f}, {0.0f, 0.5f, 0.5f}},
        {{0.25f, 0.25f, 0.25f}, {0.25f, 0.75f, 0.75f}, {0.75f, 0.75f, 0.25f}, {0.75f, 0.25f, 0.75f}},
    };
    // Release comes before NewElm, since NewElm frees nothing.
    model.FreeAtomSites();
    model.FreeElements();
    model.spaceGroup = "fd3m";
    model.elementCount = 2;
    model.crystalSystem = 0;
    model.a = model.b = model.c = 5.43;
    // This is pi/2 with the file's pi of 3.1415926535, the same value a 90-degree header gives.
    model.alpha = model.beta = model.gamma = 1.57079632675;
    model.sliceRepeat = 1.0;
    model.NewElm(2);
    for (int i = 0; i < 2; ++i) {
        Element& e = model.elements[i];
        SetElementName(e, "Si");
        e.siteCount = 4;
        e.occupancy = 1.0f;
        e.debyeB = 0.0f;
        // NewAtmCd counts records from 1, hence i + 1; it returns the zeroed array that the four
        // sites of this record are then copied into.
        model.NewAtmCd(i + 1, 4);
        std::copy(kSites[i], kSites[i] + 4, e.sites);
    }
}
