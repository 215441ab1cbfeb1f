#pragma once
// The crystal model held by the application object: the unit cell, its
// crystal system and space group, the site records (`Element`) with their
// fractional positions (`Atmcoordi`), the cluster flag, the zone axis and the
// zone-axis geometry derived from them. The site records and positions are
// uploaded to the GPU unchanged, so their layout is a format.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// One position: fractional coordinates along a, b and c. Not wrapped into
// the cell.
struct Atmcoordi {
    float x;
    float y;
    float z;
};

// One site record (112 bytes, little-endian, no gaps). The GPU indexes an
// array of them with a stride of 112 bytes.
struct Element {
    char name[8];        // element symbol, zero-terminated, at most 7 characters
    int32_t siteCount;   // number of positions
    int32_t atomicNumber; // Z of `name`, filled from the element tables before a calculation
    float occupancy;     // site occupancy (1.0 = full)
    float debyeB;        // Debye-Waller factor B (square angstrom)
    float dtA[4];        // Doyle-Turner a1..a4
    float dtB[4];        // Doyle-Turner b1..b4
    float wkA[6];        // Weickenmeier-Kohl A1..A6
    float wkB[6];        // Weickenmeier-Kohl B1..B6
    Atmcoordi* sites;    // this record's positions (`siteCount` entries), owned by the record
};

static_assert(sizeof(Atmcoordi) == 12);
static_assert(sizeof(Element) == 112, "the site record is a GPU format");
static_assert(std::is_standard_layout_v<Element> && std::is_trivially_copyable_v<Element>);
static_assert(offsetof(Element, siteCount) == 8 && offsetof(Element, atomicNumber) == 12 &&
              offsetof(Element, occupancy) == 16 && offsetof(Element, debyeB) == 20 && offsetof(Element, dtA) == 24 &&
              offsetof(Element, dtB) == 40 && offsetof(Element, wkA) == 56 && offsetof(Element, wkB) == 80 &&
              offsetof(Element, sites) == 104);

// Copies `name` into the record's name field, cut to 7 characters.
void SetElementName(Element& e, const std::string& name);

// Crystal systems: the index of `crystalSystem`, its name and its folder in
// the space-group library.
struct CrystalSystemInfo {
    const char* name;
    const char* folder;
};
inline constexpr int kCrystalSystemCount = 8;
inline constexpr CrystalSystemInfo kCrystalSystems[kCrystalSystemCount] = {
    {"Cubic", "cubic"},       {"Hexagonal", "hex"},   {"Monoclinic", "mono"}, {"Orthorhombic", "ort"},
    {"Rhombohedral", "rho"}, {"Tetragonal", "tet"}, {"Triclinic", "tric"},  {"Trigonal", "trig"},
};

// The model's fields and the operations on its record array. The model owns
// the records and every record owns its positions. `elementCount` is changed
// only by the callers of the record operations, never by the operations.
struct CrystalModel {
    CrystalModel() = default;
    ~CrystalModel();
    CrystalModel(const CrystalModel&) = delete;
    CrystalModel& operator=(const CrystalModel&) = delete;

    // 1: a cluster of atoms in a large box; 0: a periodic crystal.
    int32_t clusterFlag = 0;
    // Space-group name, also the name of its space-group file; "p1" without symmetry.
    std::string spaceGroup;
    // Number of records in `elements`.
    int32_t elementCount = 0;
    // Index into kCrystalSystems.
    int32_t crystalSystem = 0;
    // Cell edges (angstrom) and angles (radian; shown and stored in degrees
    // with pi = 3.1415926535).
    double a = 0.0, b = 0.0, c = 0.0;
    double alpha = 0.0, beta = 0.0, gamma = 0.0;

    // Zone-axis geometry, derived from the cell and `zoneAxis`.
    double cellVolume = 0.0;     // cubic angstrom
    double sliceRepeat = 1.0;    // lattice repeats per crystal slice
    double sliceThickness = 0.0; // `sliceRepeat` times the length of [u v w] (angstrom)
    double recipMetric[6] = {};  // S11, S22, S33, S12, S23, S31: reciprocal metric times V^2
    int32_t zoneAxis[3] = {1, 1, 0};
    int32_t g1[3] = {};
    double g1Length = 0.0; // 1/angstrom
    int32_t g2[3] = {};
    double g2Length = 0.0; // 1/angstrom
    double cosG1G2 = 0.0, sinG1G2 = 0.0;

    // The site records.
    Element* elements = nullptr;

    // Allocates a new record array of n zeroed records and stores it in
    // `elements` (n = 0 gives a valid empty array). Releases nothing; the
    // caller has released the previous records and sets `elementCount`.
    // n < 0: "n <0 in NewElm ", nothing else.
    void NewElm(int n);
    // Allocates n zeroed positions for record number i, counted from 1.
    // `siteCount` is not changed. n < 0: "n <0 in NewAtmCd", nothing else.
    void NewAtmCd(int i, int n);
    // Takes `records` (count records, each owning its positions) as the
    // record array. Releases nothing; the caller has released the previous
    // records and sets `elementCount`.
    void AdoptElements(Element* records, int count);
    // Releases the positions of every record and clears their pointers.
    void FreeAtomSites();
    // Releases the record array and clears `elements`.
    void FreeElements();
    // Inserts a record named `name` with one position (x, y, z), occupancy
    // 1.0 and B 0.0 at record number k, counted from 1 (1 <= k <=
    // elementCount + 1). The caller adds 1 to `elementCount`.
    void InsertElement(int k, float x, float y, float z, const std::string& name);
    // Releases the positions of record i (0-based) and removes it. The caller
    // subtracts 1 from `elementCount`.
    void DeleteElement(int i);
    // Inserts (x, y, z) into record i at index p (0 <= p <= siteCount).
    void InsertAtomSite(int i, int p, float x, float y, float z);
    // Replaces position p of record i by the k positions (xs[j], ys[j], zs[j]).
    void InsertAtomSites(int i, int p, int k, const double xs[], const double ys[], const double zs[]);
    // Removes position p of record i.
    void DeleteAtomSite(int i, int p);

    // Number of records the array really holds (differs from `elementCount`
    // only between InsertElement / DeleteElement and the caller's adjustment).
    int AllocatedElementCount() const { return allocatedElements_; }

private:
    Element* RecordAt(int i) const;
    void ReplaceElements(Element* records, int count);
    int allocatedElements_ = 0;
};

// The main view's copy of the model, which lets an edit in the crystal
// editor be cancelled: its own records (whose positions it owns) and the
// lattice, system and space-group name taken with them.
struct ModelSnapshot {
    ModelSnapshot() = default;
    ~ModelSnapshot();
    ModelSnapshot(const ModelSnapshot&) = delete;
    ModelSnapshot& operator=(const ModelSnapshot&) = delete;

    Element* elements = nullptr;
    int32_t count = 0;
    int32_t crystalSystem = 0;
    double a = 0.0, b = 0.0, c = 0.0, alpha = 0.0, beta = 0.0, gamma = 0.0;
    std::string spaceGroup;

    // As CrystalModel::NewElm / NewAtmCd, on the snapshot; messages
    // "n <0 in NewElm " and "n <0 in NewAtmCd ".
    void NewElm(int n);
    void NewAtmCd(int i, int n);
    // Releases the positions of every snapshot record and clears their pointers.
    void FreeModelCopyAtomSites();
    // Releases the snapshot's record array and clears it.
    void FreeModelCopy();

    // Copies the model (records with their positions, lattice, system, space group).
    void Take(const CrystalModel& model);
    // Puts the copy back into the model, replacing its records.
    void Restore(CrystalModel& model);
    // Releases the copy.
    void Discard();

private:
    int allocated_ = 0;
};

// The built-in structure: silicon in the diamond structure, cubic "fd3m",
// a = b = c = 5.43 angstrom, right angles (pi/2 with pi = 3.1415926535),
// two "Si" records of four positions each, occupancy 1.0, B 0.0;
// `sliceRepeat` 1.0. Replaces the model's records; the cluster flag and the
// zone axis are left alone.
void SetSiliconModel(CrystalModel& model);
