#pragma once
// The crystal text file, the program's own structure format: the crystal
// system, the space-group name, the lattice, the site records with every
// atom position, and optional trailing sections ("Cluster" with the imaging
// unit, "3D Viewer" with the viewer's magnification and size, "MTRIXn" and
// "Helical MTRIXn" symmetry operators that expand the positions).
//
// Lines end with CR LF when written; on reading LF, CR LF and a lone CR each
// end a line. Numbers are read and written without the locale.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "havrel/core/crystal_model.h"

// ---- Lines ----

// One line of a text: [begin, contentEnd) is the text, [contentEnd, end) its
// line end (empty for a last line without one).
struct TextLine {
    std::size_t begin = 0;
    std::size_t contentEnd = 0;
    std::size_t end = 0;
};

// Splits `text` into lines: LF, CR LF and a lone CR each end a line; the end
// of the text ends the last line. An empty text has no lines.
std::vector<TextLine> SplitTextLines(std::string_view text);

// ---- Reading ----

// The first three numbers of a position or operator row, split at blanks,
// commas and TABs (runs of them count as one separator); a missing number is
// 0, further numbers are ignored.
std::array<double, 3> ThreeNumbers(std::string_view line);

// Whether `v` is a finite number that single precision holds, as every value
// of a site record and of an operator must be.
bool FitsInSingle(double v);

// ---- Symmetry operators ----

// The most positions a structure may hold, over all its records (or
// species) and after its operator blocks; a file asking for more is
// refused. The coordinate files take at most as many atoms.
inline constexpr long long kMaxTotalPositions = 10'000'000;

// The repeat count of a "Helical MTRIXn" block outside 1 .. 10 counts as 1.
int HelicalRepeatCount(int read);

// What the crystal editor says of a cell without volume (which it keeps out
// of the model).
inline constexpr const char* kNoCellVolume = "The cell has no volume. Check a, b, c and the angles.";

// Whether a cell has a real volume: positive finite edges and angles whose
// volume factor 1 - cos^2 alpha - cos^2 beta - cos^2 gamma + 2 cos alpha cos
// beta cos gamma is above 1e-6, a volume above a b c / 1000 (angles in
// radian).
bool CellHasVolume(double a, double b, double c, double alpha, double beta, double gamma);

// One operator of an "MTRIXn" block, its three rows one after the other, in
// single precision: x' = m[0] x + m[1] y + m[2] z, y' = m[3] x + ..., z' =
// m[6] x + ...; there is no translation part.
using SymmetryOperator = std::array<float, 9>;

// Gives the next line of a file (without its line end); false at the end.
using LineSource = std::function<bool(std::string_view& line)>;

// The operators of an "MTRIXn" block, from the line after its keyword on:
// the count line (the count at its start, taken even when empty), then three
// rows per operator, each split like a position line, empty lines before a
// row skipped. Refused (false, the reason in `why`): a missing or negative
// count, a count that would turn `totalPositions` positions into more than
// kMaxTotalPositions, rows that run out and a number beyond single precision.
bool ReadOperatorBlock(const LineSource& nextLine, std::size_t totalPositions, std::vector<SymmetryOperator>& ops,
                       std::string& why);

// Replaces every position by its images: position after position, the
// images in operator order; not wrapped into the cell. False when an image
// lies beyond single precision (the positions are then undefined).
bool ApplyOperators(const std::vector<SymmetryOperator>& ops, std::vector<Atmcoordi>& sites);

// The two ways of reading: at start-up (the profile's file) and by the Open
// command. Open lets a "3D Viewer" section after the cluster unit be
// followed by an operator block and keeps the viewer texts as read;
// start-up keeps the viewer texts in range.
enum class CrystalReadMode { StartUp, Open };

// One site record as read.
struct CrystalTextRecord {
    std::string name;
    float occupancy = 0.0f;
    float debyeB = 0.0f;
    std::vector<Atmcoordi> sites;
};

// Everything a crystal text file gives. Values the file does not give stay
// empty (optional) so that the model keeps what it held.
struct CrystalText {
    int crystalSystem = 0;
    std::string spaceGroup;
    int elementCount = 0;
    double a = 0.0, b = 0.0, c = 0.0;
    double alpha = 0.0, beta = 0.0, gamma = 0.0; // radian (degrees * 3.1415926535 / 180)
    std::vector<CrystalTextRecord> records;
    bool isCluster = false;
    std::optional<double> unitX, unitY;
    std::optional<std::string> viewerMagText, viewerSizeText;
};

// Parses a crystal text file. Returns false (with a reason in `why`) for a
// file that is not a structure: one that ends before its declared header,
// record, position or operator lines, has a negative count, more positions
// than kMaxTotalPositions (as read or after its operators), a cell without
// real volume, or an occupancy, B, position, operator value or image beyond
// single precision. Counts are checked against the lines the file holds
// before anything is stored. A file whose trailing sections stop early is
// not malformed: what was read stays. May throw std::bad_alloc.
bool ParseCrystalText(std::string_view bytes, CrystalReadMode mode, CrystalText& out, std::string* why = nullptr);

// The Open command's test of a header: a * b * c * count * gamma * beta *
// alpha must not be 0.
bool CrystalHeaderIsEffective(const CrystalText& text);

// Replaces the model's records by those of `text` and takes its header, the
// cluster flag (zone axis (0, 0, 1) for a cluster) and nothing else. False,
// with the model unchanged, when the memory for the records cannot be had.
bool ApplyCrystalText(const CrystalText& text, CrystalModel& model);

// Start-up's range rule for the viewer texts: a size whose integer is not in
// 1 .. 30 becomes "3", a magnification not in 0.1 .. 30.0 becomes "0.3".
void KeepViewerTextsInRange(std::string& magText, std::string& sizeText);

// True when the last three characters of `path` are "xyz" or "car" (any case).
bool HasCoordinateFileExtension(const std::string& path);

// ---- Writing ----

// Save and Save As write the model as it is; the 3-D viewer's supercell and
// cluster exports write system 6, "p1", 90-degree angles, a two-decimal B
// and always a cluster section.
enum class CrystalWriter { Save, SupercellExport, ClusterExport };

struct CrystalWriteOptions {
    CrystalWriter writer = CrystalWriter::Save;
    int supercell[3] = {1, 1, 1}; // repetitions along a, b, c
    bool writeCluster = false;    // Save only: write the cluster section
    double unitX = 0.0, unitY = 0.0;
};

// The file's bytes.
std::string FormatCrystalText(const CrystalModel& model, const CrystalWriteOptions& options);

// The number of position lines FormatCrystalText writes: the model's
// positions times the supercell repetitions.
long long CrystalTextPositionCount(const CrystalModel& model, const CrystalWriteOptions& options);

// What a save says of a structure (with its supercell) of more positions
// than a structure file may hold; nothing is written.
inline constexpr const char* kSupercellTooLarge =
    "Too many atoms to save: a structure file holds at most 10000000 positions.";

// Writes the model to `path` (through a temporary file and a rename).
// "Can't open the File." and false when that fails (a folder that is not
// writable is named as such); kSupercellTooLarge and false, before anything
// is made, for more than kMaxTotalPositions positions.
bool WriteCrystalTextFile(const std::string& path, const CrystalModel& model, const CrystalWriteOptions& options);

// Save's look-up of the cluster section of a structure file: hasCluster
// receives 1 when a line equal to "Cluster" (any case) exists, and the unit
// values found after it. "Can't open the File." when it cannot be read; the
// outputs then stay as they were.
void ReadClusterUnits(const std::string& path, int& hasCluster, double& unitX, double& unitY);

// ---- Rewriting a section in place ----
// Each returns the changed text, equal to `text` when nothing changes; only
// the lines concerned change.

// The "3D Viewer" section: "Mag = " mag ("%.2lf") and "size = " size ("%d");
// the section is appended when the file has none.
std::string RewriteViewerSection(std::string_view text, double mag, int size);
// The cluster unit lines: "unit X (in A) = " and "unit Y (in A) = " ("%.4lf");
// a "Cluster" section is appended when the file has neither a "Cluster" line
// nor a "unit X" line.
std::string RewriteClusterUnits(std::string_view text, double unitX, double unitY);

// What the Open command's reading of a crystal text file came to.
enum class CrystalOpenResult {
    Opened,       // the model now holds the file's structure
    CannotOpen,   // "Can't open the File."; nothing changed
    NotEffective, // "This File is not effective.."; nothing changed
};
