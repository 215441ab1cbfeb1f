#pragma once
// The two coordinate formats read besides the crystal text file: ".xyz"
// (element symbol and Cartesian x, y, z in angstrom per line) and ".car"
// (atom label, then x, y, z). Both become a cluster: one site record per
// symbol as written, a rectangular box built around the atoms with room to
// spare, positions as fractions of that box, triclinic "p1" with right
// angles, seen along [0 0 1]. Nothing writes these formats.
//
// Lines are taken by tokens, at most 255 characters at a time (the rest of a
// longer line comes back as the next line); LF, CR LF and a lone CR end a
// line. A line is an atom line when its first token is a known element
// symbol (case ignored); every other line is passed over.

#include <iosfwd>
#include <string>

#include "havrel/core/crystal_text.h"

enum class CoordinateFormat { Xyz, Car };

// The most lines that may hold atoms and the most atoms one file may hold
// (also after its operator blocks); a file with an atom line beyond either
// is refused, not cut.
inline constexpr long kMaxCoordinateLines = 10'000'000;
inline constexpr long kMaxCoordinateAtoms = static_cast<long>(kMaxTotalPositions);
// The most distinct symbols (as written) one file may hold.
inline constexpr int kMaxCoordinateSpecies = 128;

// The format of a path by its last three characters: "xyz" (any case) is
// Xyz, anything else Car. Call only for paths that HasCoordinateFileExtension
// accepts.
CoordinateFormat CoordinateFormatOf(const std::string& path);

// Reads a coordinate file into `out` (system 6, "p1", the box, one record
// per symbol, cluster). An ".xyz" file may also give the cluster unit
// ("unit X", "unit Y" lines) and "MTRIXn" operator blocks, which replace
// every position by its images (the box is still built from the atoms as
// read). `in` must be seekable: the extra lines are searched in a second
// pass. Returns false (with the reason in `why`) for a file that is no
// cluster: no atom at all, more than 128 symbols, an atom line after line
// kMaxCoordinateLines or after kMaxCoordinateAtoms atoms, a coordinate that
// is no finite single-precision number, an operator block that is cut short
// or has a negative count, or operators that would give more than
// kMaxTotalPositions positions. May throw std::bad_alloc.
bool ParseCoordinateFile(std::istream& in, CoordinateFormat format, CrystalText& out, std::string* why = nullptr);

// Reads the file at `path`: "Can't open the File." (CannotOpen) when it
// cannot be opened, "This File is not effective.." (NotEffective) when it
// holds no usable cluster or more than the memory holds; `out` is then
// unchanged.
CrystalOpenResult LoadCoordinateFile(const std::string& path, CoordinateFormat format, CrystalText& out);

// The edge of the box along one axis for atoms spanning `span` angstrom:
// the smallest multiple of 10 angstrom, 10 at least, whose 1.2-fold exceeds
// 1.5 * span.
double CoordinateBoxEdge(double span);
