#pragma once
// The space-group library and the symmetry expansion of the crystal model.
//
// The library is a folder of crystal-system folders (cubic, hex, mono, ort,
// rho, tet, tric, trig), each holding one file per space group, named as the
// model names the group ("fd3m"). A file lists the general positions of its
// group as operator triples ("1/2+x" "1/2-y" "-z"); the expansion applies
// them to a position, wraps the images into the cell, adds the lattice
// centring translations and drops duplicates.
//
// File format: tokens are the runs of bytes between separators (NUL, tab,
// LF, VT, FF, CR, blank, '"', '\'', '?', '\\'). Token 1 is the group's
// number (not used), token 2 its symbol, whose first character gives the
// centring ("F", "I", "C", "A", "B" in either case; "(h" rhombohedral on
// hexagonal axes; anything else primitive), token 3 the number N of general
// positions. Then follow N / m triples (m the centring multiplicity), three
// operator strings each; whatever follows them is ignored.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "havrel/core/crystal_model.h"
#include "havrel/core/space_group_ops.h"

// The lattice centring a file's symbol gives, and its translations in the
// order they are added.
enum class LatticeCentring { Primitive, F, I, C, A, B, RhombohedralHexagonal };
int CentringMultiplicity(LatticeCentring centring);
LatticeCentring CentringOfSymbol(std::string_view symbol);

// One space-group file, read and checked.
struct SpaceGroupFile {
    std::string number;
    std::string symbol;
    int positionCount = 0; // N, the general positions including the centring
    LatticeCentring centring = LatticeCentring::Primitive;
    std::vector<std::array<std::string, 3>> triples; // N / m operator triples
};

// Parses the bytes of a space-group file. Refused (false, a reason in `why`):
// a file that ends before its three header tokens or its N / m triples, a
// token longer than 255 characters, an operator that is not one of the
// program's 34 strings, and a count N that gives no triple.
bool ParseSpaceGroupFile(std::string_view bytes, SpaceGroupFile& out, std::string* why = nullptr);

// The file of `spaceGroup` in the library at `root`: root/<system folder>/
// spaceGroup (root/spaceGroup for a system index outside 0..7). When no file
// has exactly that name, a file of the folder whose name differs only in
// case is taken. Nullopt when the name is not a plain file name (empty, "."
// or "..", or holding '/', '\\' or NUL) or no such file exists.
std::optional<std::filesystem::path> FindSpaceGroupFile(const std::string& root, int crystalSystem,
                                                        const std::string& spaceGroup);

// Reads the model's space-group file; "Can't open the File." and false when
// it cannot be found, read or parsed.
bool ReadSpaceGroupFile(const std::string& root, int crystalSystem, const std::string& spaceGroup,
                        SpaceGroupFile& out);

// The number N of general positions of the group; "Can't open the File." and
// false when its file cannot be read.
bool CountSpaceGroupPositions(const std::string& root, int crystalSystem, const std::string& spaceGroup, int& n);

// One fractional position in double precision.
struct FractionalPosition {
    double x = 0.0, y = 0.0, z = 0.0;
};

// The images of many positions under one group, its operators resolved
// once and the duplicates found through a grid of the cell (the rule of
// IsNewPosition, in time that grows with the images, not their square).
class EquivalentPositionGenerator {
public:
    explicit EquivalentPositionGenerator(const SpaceGroupFile& group);
    // The images of (x, y, z), as GenerateEquivalentPositions gives them.
    void Generate(double x, double y, double z, std::vector<FractionalPosition>& images);

private:
    struct Triple {
        SymmetryTerm term[3];
        bool known[3];
    };
    struct Shift {
        double dx, dy, dz;
    };
    // Keeps (x, y, z) when no kept image is the same position.
    void KeepIfNew(double x, double y, double z, std::vector<FractionalPosition>& images);

    std::vector<Triple> triples_;
    std::vector<Shift> shifts_;
    // Grid cells of the kept images: an open table of cell keys with the
    // first kept image of each, and a chain through the others.
    std::vector<long long> slotKey_;
    std::vector<int> slotFirst_;
    std::vector<int> next_;
};

// The images of (x, y, z) under the group, in order: one per operator
// triple (duplicates dropped), then those of each centring translation
// added to the triples' images. The first is the position itself, wrapped
// into the cell.
std::vector<FractionalPosition> GenerateEquivalentPositions(const SpaceGroupFile& group, double x, double y,
                                                            double z);

// Replaces position p of record i by its images under the model's space
// group. When the group's file cannot be used: "Can't open the File.", then
// "Can't open spg file.", false, and the model is unchanged.
// `beforeInsert` runs just before the model changes.
bool ExpandAtomSite(CrystalModel& model, const std::string& root, int i, int p,
                    const std::function<void()>& beforeInsert = {});

// Expands every position of every record, each position the record held
// before once (images are not expanded again); the time grows with the
// number of images. Failure as ExpandAtomSite; an expansion beyond
// kMaxTotalPositions positions (or the memory) shows "Too many positions
// for the expansion." and leaves the model unchanged. `beforeInsert` runs
// once, just before the model changes.
bool ExpandAllAtomSites(CrystalModel& model, const std::string& root, const std::function<void()>& beforeInsert = {});
