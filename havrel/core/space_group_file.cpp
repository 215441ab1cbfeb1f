/*
 * Reads space-group files and expands crystal-model positions by their symmetry.
 * ParseSpaceGroupFile tokenizes the bytes twice: first for the three header tokens that fix the
 * triple count, then for exactly the header and the triples, and it checks each operator by
 * applying it once. ReadSpaceGroupFile finds, loads and parses a file, reporting any failure by a
 * log line and a message box. EquivalentPositionGenerator resolves operators and centring shifts
 * once. For each position it then applies the triples, adds the shifts and drops near-duplicates
 * through a hashed grid that is reset on every Generate; the two Expand functions put the images
 * into the model.
 */
#include "havrel/core/space_group_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>
#include <system_error>

#include "havrel/core/crystal_text.h"
#include "havrel/core/file_util.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/space_group_ops.h"
#include "havrel/core/text_format.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCannotOpenFile = "Can't open the File.";
constexpr const char* kCannotOpenSpg = "Can't open spg file.";
constexpr const char* kTooManyPositions = "Too many positions for the expansion.";
// A token longer than this makes Tokenize refuse the whole file.
constexpr std::size_t kMaxTokenLength = 255;
// A space-group file is a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t kMaxFileBytes = 1u << 20;

// Besides NUL and ASCII whitespace, the quote, apostrophe, question mark and backslash split
// tokens, so a quoted operator such as "1/2+x" comes out without its quotes.
bool IsSeparator(unsigned char c)
{
    switch (c) {
    case 0: case 9: case 10: case 11: case 12: case 13: case 32: case '"': case '\'': case '?': case '\\':
        return true;
    default:
        return false;
    }
}

// Splits the file into its tokens, stopping once `wanted` tokens are there.
// False when a token is longer than the format allows.
bool Tokenize(std::string_view bytes, std::size_t wanted, std::vector<std::string_view>& tokens)
{
    std::size_t i = 0;
    while (i < bytes.size() && tokens.size() < wanted) {
        while (i < bytes.size() && IsSeparator(static_cast<unsigned char>(bytes[i])))
            ++i;
        const std::size_t start = i;
        while (i < bytes.size() && !IsSeparator(static_cast<unsigned char>(bytes[i])))
            ++i;
        // Reached only when trailing separators run to the end of the bytes; the break leaves
        // fewer tokens than wanted, which the caller checks.
        if (i == start)
            break;
        // Checked before the token is kept, so an overlong token anywhere up to the wanted count
        // refuses the file, on the second pass too.
        if (i - start > kMaxTokenLength)
            return false;
        tokens.push_back(bytes.substr(start, i - start));
    }
    return true;
}

// The leading digits of a token as a count (0 without digits), kept below
// a billion so that it cannot overflow.
int LeadingCount(std::string_view token)
{
    long long n = 0;
    for (char c : token) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        // Clamped at every step: "12abc" gives 12, "99999999999" gives 1000000000, "x4" gives 0.
        n = std::min(n * 10 + (c - '0'), 1000000000LL);
    }
    return static_cast<int>(n);
}

// Returns false in every case, so that callers can write return Refuse(...); `why` may be null.
bool Refuse(std::string* why, std::string reason)
{
    if (why)
        *why = std::move(reason);
    return false;
}

bool IsPlainFileName(const std::string& name)
{
    // The three-character string puts a NUL into the search set, where a plain literal would end.
    // Names holding a path separator are refused, so the name stays a single component under the
    // folder.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

} // namespace

// The divisor of N in ParseSpaceGroupFile: a face-centred file with N = 192 lists 192 / 4 = 48
// triples.
int CentringMultiplicity(LatticeCentring centring)
{
    switch (centring) {
    case LatticeCentring::F:
        return 4;
    case LatticeCentring::RhombohedralHexagonal:
        return 3;
    case LatticeCentring::I:
    case LatticeCentring::C:
    case LatticeCentring::A:
    case LatticeCentring::B:
        return 2;
    case LatticeCentring::Primitive:
        break;
    }
    return 1;
}

LatticeCentring CentringOfSymbol(std::string_view symbol)
{
    // Tested before the first-letter switch, because '(' alone would fall to primitive.
    if (symbol.substr(0, 2) == "(h")
        return LatticeCentring::RhombohedralHexagonal;
    switch (symbol.empty() ? '\0' : symbol[0]) {
    case 'F': case 'f':
        return LatticeCentring::F;
    case 'I': case 'i':
        return LatticeCentring::I;
    case 'C': case 'c':
        return LatticeCentring::C;
    case 'A': case 'a':
        return LatticeCentring::A;
    case 'B': case 'b':
        return LatticeCentring::B;
    default:
        return LatticeCentring::Primitive;
    }
}

bool ParseSpaceGroupFile(std::string_view bytes, SpaceGroupFile& out, std::string* why)
{
    std::vector<std::string_view> header;
    // The first pass reads only the header, to learn how many tokens the second pass needs.
    if (!Tokenize(bytes, 3, header))
        return Refuse(why, "a token is longer than 255 characters");
    if (header.size() < 3)
        return Refuse(why, "the file ends before its number, symbol and count");
    SpaceGroupFile file;
    file.number = std::string(header[0]);
    file.symbol = std::string(header[1]);
    file.centring = CentringOfSymbol(file.symbol);
    file.positionCount = LeadingCount(header[2]);
    // Integer division: N = 2 under F gives 0 triples and is refused, while N = 6 under F gives 1
    // and the remainder is dropped.
    const int tripleCount = file.positionCount / CentringMultiplicity(file.centring);
    if (tripleCount == 0)
        return Refuse(why, "the count of general positions gives no operator");

    // The header and the triples, and no more (what follows is ignored).
    std::vector<std::string_view> tokens;
    // Three header tokens plus three per triple; the second pass rescans from the start of the
    // bytes.
    const std::size_t wanted = 3 + 3 * static_cast<std::size_t>(tripleCount);
    if (!Tokenize(bytes, wanted, tokens))
        return Refuse(why, "a token is longer than 255 characters");
    if (tokens.size() < wanted)
        return Refuse(why, "the file ends before its " + std::to_string(tripleCount) + " operator triples");
    file.triples.reserve(static_cast<std::size_t>(tripleCount));
    for (std::size_t t = 3; t < wanted; t += 3) {
        std::array<std::string, 3> triple;
        for (int k = 0; k < 3; ++k) {
            double unused = 0.0;
            // The operator is applied to the origin only to test that the string is recognised;
            // the value is thrown away.
            if (!ApplySymmetryOperator(0.0, 0.0, 0.0, unused, tokens[t + k]))
                return Refuse(why, "\"" + std::string(tokens[t + k]) + "\" is not an operator");
            triple[k] = std::string(tokens[t + k]);
        }
        file.triples.push_back(std::move(triple));
    }
    // `out` changes only on success; a refused file leaves it as it was.
    out = std::move(file);
    return true;
}

std::optional<fs::path> FindSpaceGroupFile(const std::string& root, int crystalSystem, const std::string& spaceGroup)
{
    if (!IsPlainFileName(spaceGroup))
        return std::nullopt;
    fs::path folder(root);
    // A system index outside the table leaves the search in root itself.
    if (crystalSystem >= 0 && crystalSystem < kCrystalSystemCount)
        folder /= kCrystalSystems[crystalSystem].folder;
    const fs::path exact = folder / spaceGroup;
    // The exact name is tried first, so the directory scan runs only when it misses.
    if (IsRegularFile(exact))
        return exact;
    // The library was written on a file system that ignores case; find the
    // group whose name differs only in case (the first in name order).
    std::optional<fs::path> found;
    std::error_code ec;
    // An error opening or stepping the directory ends the scan quietly, with whatever match was
    // found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (!EqualsNoCase(path.filename().string(), spaceGroup) || !IsRegularFile(path))
            continue;
        // Directory order is unspecified, so the smallest name among the case-blind matches is
        // taken, which makes the choice repeatable.
        if (!found || path.filename() < found->filename())
            found = path;
    }
    return found;
}

bool ReadSpaceGroupFile(const std::string& root, int crystalSystem, const std::string& spaceGroup,
                        SpaceGroupFile& out)
{
    const auto path = FindSpaceGroupFile(root, crystalSystem, spaceGroup);
    const auto bytes = path ? ReadWholeFile(*path, kMaxFileBytes) : std::nullopt;
    // Holds the reason for the earliest failure the path allows; Refuse inside the parser
    // overwrites it with its own reason.
    std::string why = path ? "cannot be read" : "no such file";
    bool parsed = false;
    if (bytes) {
        // Running out of memory while building the token or triple vectors becomes a reported
        // failure instead of an escaping exception.
        try {
            parsed = ParseSpaceGroupFile(*bytes, out, &why);
        } catch (const std::bad_alloc&) {
            why = "not enough memory";
        }
    }
    // Each failure logs its specific reason but shows the user one generic message.
    if (!parsed) {
        LogLine("space-group file \"" + spaceGroup + "\": " + why);
        AfxMessageBox(kCannotOpenFile);
        return false;
    }
    return true;
}

bool CountSpaceGroupPositions(const std::string& root, int crystalSystem, const std::string& spaceGroup, int& n)
{
    SpaceGroupFile file;
    if (!ReadSpaceGroupFile(root, crystalSystem, spaceGroup, file))
        return false;
    // Only the header count is wanted, but the whole file is still parsed, so a file with a bad
    // operator fails here as well.
    n = file.positionCount;
    return true;
}

namespace {

// The grid of the duplicate search: cells of 0.002 along each axis of the
// cell, so that two coordinates within 0.001 (across the edge too) lie in
// the same or neighbouring cells, whatever the rounding.
constexpr int kGridCells = 500;

// Maps the fractional part of v to cells 0..499; 0.7513 gives cell 375, and -0.25 becomes 0.75,
// also cell 375. The clamp catches a tiny negative v whose v - floor(v) rounds to 1.0, which would
// give 500; a non-finite v lands in cell 0.
int GridCell(double v)
{
    if (!std::isfinite(v))
        return 0;
    const double f = v - std::floor(v);
    const int c = static_cast<int>(f * kGridCells);
    return c < 0 ? 0 : (c >= kGridCells ? kGridCells - 1 : c);
}

long long GridKey(int cx, int cy, int cz)
{
    // Wrapping folds the neighbour indices -1 and 500 onto 499 and 0, so images on either side of
    // the cell edge meet: 0.0001 in cell 0 finds 0.9999 in cell 499.
    auto wrap = [](int c) { return (c % kGridCells + kGridCells) % kGridCells; };
    // Keys run from 0 to 500^3 - 1, which fits a long long and never equals -1, the empty-slot
    // mark.
    return (static_cast<long long>(wrap(cx)) * kGridCells + wrap(cy)) * kGridCells + wrap(cz);
}

} // namespace

EquivalentPositionGenerator::EquivalentPositionGenerator(const SpaceGroupFile& group)
{
    for (const auto& triple : group.triples) {
        Triple t{};
        for (int k = 0; k < 3; ++k)
            t.known[k] = FindSymmetryTerm(triple[static_cast<std::size_t>(k)], t.term[k]);
        triples_.push_back(t);
    }
    // The zero translation is not listed, since the triples' own images supply it; F lists three
    // shifts, in line with multiplicity 4.
    switch (group.centring) {
    case LatticeCentring::F:
        shifts_ = {{0.0, 0.5, 0.5}, {0.5, 0.0, 0.5}, {0.5, 0.5, 0.0}};
        break;
    case LatticeCentring::I:
        shifts_ = {{0.5, 0.5, 0.5}};
        break;
    case LatticeCentring::C:
        shifts_ = {{0.5, 0.5, 0.0}};
        break;
    case LatticeCentring::A:
        shifts_ = {{0.0, 0.5, 0.5}};
        break;
    case LatticeCentring::B:
        shifts_ = {{0.5, 0.0, 0.5}};
        break;
    case LatticeCentring::RhombohedralHexagonal:
        shifts_ = {{1.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0}, {2.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0}};
        break;
    case LatticeCentring::Primitive:
        break;
    }
    // At most one image per triple and translation; the table at most a
    // quarter full.
    const std::size_t most = triples_.size() * (shifts_.size() + 1);
    // A power of two lets KeepIfNew mask instead of dividing. With 48 triples and three F shifts,
    // most = 192, and slots doubles from 16 to 1024, the first power of two at least 768.
    std::size_t slots = 16;
    while (slots < 4 * most)
        slots *= 2;
    slotKey_.assign(slots, -1);
    slotFirst_.assign(slots, -1);
    next_.reserve(most);
}

void EquivalentPositionGenerator::KeepIfNew(double x, double y, double z, std::vector<FractionalPosition>& images)
{
    // Linear probing over the table. Each kept image adds at most one key, so the load stays under
    // a quarter, and every probe, even for an absent neighbour key, ends at an empty slot.
    const std::size_t mask = slotKey_.size() - 1;
    auto slotOf = [&](long long key) {
        // Scrambles the key by multiplication, then takes the product's high bits masked to the
        // table size.
        std::size_t s = static_cast<std::size_t>(key * 0x9E3779B97F4A7C15ULL >> 40) & mask;
        while (slotKey_[s] != -1 && slotKey_[s] != key)
            s = (s + 1) & mask;
        return s;
    };
    const int cx = GridCell(x), cy = GridCell(y), cz = GridCell(z);
    // All 27 neighbouring cells are searched, because two positions close enough to be the same
    // can lie in adjacent cells.
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz) {
                const std::size_t s = slotOf(GridKey(cx + dx, cy + dy, cz + dz));
                for (int i = slotFirst_[s]; i >= 0; i = next_[static_cast<std::size_t>(i)]) {
                    const FractionalPosition& k = images[static_cast<std::size_t>(i)];
                    if (IsSamePosition(x, y, z, k.x, k.y, k.z))
                        return;
                }
            }
    // Images whose coordinates are no numbers are kept, as the rule keeps
    // them (they equal nothing); they share cell 0.
    const long long key = GridKey(cx, cy, cz);
    const std::size_t s = slotOf(key);
    slotKey_[s] = key;
    next_.push_back(slotFirst_[s]);
    slotFirst_[s] = static_cast<int>(images.size());
    images.push_back({x, y, z});
}

void EquivalentPositionGenerator::Generate(double x, double y, double z, std::vector<FractionalPosition>& images)
{
    // All per-call state is reset, so one generator serves many positions and callers can reuse
    // one output vector.
    images.clear();
    next_.clear();
    std::fill(slotKey_.begin(), slotKey_.end(), -1);
    std::fill(slotFirst_.begin(), slotFirst_.end(), -1);
    for (const Triple& t : triples_) {
        double v[3] = {0.0, 0.0, 0.0};
        for (int k = 0; k < 3; ++k)
            if (t.known[k])
                v[k] = t.term[k].Evaluate(x, y, z);
        KeepIfNew(v[0], v[1], v[2], images);
    }
    const auto shifted = [](double v, double d) {
        // A zero shift component leaves the coordinate exactly as the triple gave it; only shifted
        // coordinates are wrapped again.
        if (d != 0.0) {
            v += d;
            WrapIntoCell(v);
        }
        return v;
    };
    // The shifts apply only to the triples' images, counted before the loop, so images added by a
    // shift are never shifted again.
    const std::size_t base = images.size();
    for (const Shift& s : shifts_)
        for (std::size_t i = 0; i < base; ++i) {
            const FractionalPosition p = images[i];
            KeepIfNew(shifted(p.x, s.dx), shifted(p.y, s.dy), shifted(p.z, s.dz), images);
        }
}

std::vector<FractionalPosition> GenerateEquivalentPositions(const SpaceGroupFile& group, double x, double y, double z)
{
    std::vector<FractionalPosition> images;
    // Builds a fresh generator on every call; ExpandAllAtomSites keeps one, so that the operators
    // are resolved once for all positions.
    EquivalentPositionGenerator(group).Generate(x, y, z, images);
    return images;
}

namespace {

// Replaces position p of record i by its images; returns their number.
int InsertImages(CrystalModel& model, const SpaceGroupFile& group, int i, int p,
                 const std::function<void()>& beforeInsert)
{
    // `site` refers into the model and is read in full before InsertAtomSites changes the records.
    const Atmcoordi& site = model.elements[i].sites[p];
    const auto images = GenerateEquivalentPositions(group, site.x, site.y, site.z);
    std::vector<double> xs, ys, zs;
    for (const FractionalPosition& f : images) {
        xs.push_back(f.x);
        ys.push_back(f.y);
        zs.push_back(f.z);
    }
    // Runs after the images are computed, just before the model changes.
    if (beforeInsert)
        beforeInsert();
    const int k = static_cast<int>(images.size());
    model.InsertAtomSites(i, p, k, xs.data(), ys.data(), zs.data());
    return k;
}

bool ReadModelGroup(const CrystalModel& model, const std::string& root, SpaceGroupFile& group)
{
    if (ReadSpaceGroupFile(root, model.crystalSystem, model.spaceGroup, group))
        return true;
    AfxMessageBox(kCannotOpenSpg);
    return false;
}

} // namespace

bool ExpandAtomSite(CrystalModel& model, const std::string& root, int i, int p,
                    const std::function<void()>& beforeInsert)
{
    SpaceGroupFile group;
    if (!ReadModelGroup(model, root, group))
        return false;
    // A record or position out of range returns true and changes nothing, but only after the file
    // was read, so a missing file still reports failure.
    if (i < 0 || i >= model.elementCount || p < 0 || p >= model.elements[i].siteCount)
        return true;
    InsertImages(model, group, i, p, beforeInsert);
    return true;
}

bool ExpandAllAtomSites(CrystalModel& model, const std::string& root, const std::function<void()>& beforeInsert)
{
    SpaceGroupFile group;
    if (!ReadModelGroup(model, root, group))
        return false;
    // Each position a record held before is expanded once; its images take
    // its place, in the order of the positions. The records are built whole
    // and put in at the end, so the work grows with the number of images
    // only, and a structure too large to hold leaves the model as it was.
    std::vector<std::vector<Atmcoordi>> expanded(static_cast<std::size_t>(std::max(0, model.elementCount)));
    EquivalentPositionGenerator generator(group);
    std::vector<FractionalPosition> found;
    long long total = 0;
    try {
        for (int i = 0; i < model.elementCount; ++i) {
            const Element& e = model.elements[i];
            std::vector<Atmcoordi>& images = expanded[static_cast<std::size_t>(i)];
            // A record with a null site array gives no images, and the second loop skips it as
            // well.
            for (int p = 0; p < e.siteCount && e.sites; ++p) {
                generator.Generate(e.sites[p].x, e.sites[p].y, e.sites[p].z, found);
                total += static_cast<long long>(found.size());
                // Checked after each position. Returning here leaves the model untouched, because
                // nothing has been written to it yet.
                if (total > kMaxTotalPositions) {
                    AfxMessageBox(kTooManyPositions);
                    return false;
                }
                for (const FractionalPosition& f : found)
                    images.push_back(
                        Atmcoordi{static_cast<float>(f.x), static_cast<float>(f.y), static_cast<float>(f.z)});
            }
        }
    } catch (const std::bad_alloc&) {
        AfxMessageBox(kTooManyPositions);
        return false;
    }
    if (beforeInsert)
        beforeInsert();
    for (int i = 0; i < model.elementCount; ++i) {
        Element& e = model.elements[i];
        if (e.siteCount <= 0 || !e.sites)
            continue;
        std::vector<Atmcoordi>& images = expanded[static_cast<std::size_t>(i)];
        // The value-initialised new array receives this record's images; only then are the old
        // array freed and the count set.
        auto* sites = new Atmcoordi[images.size()]();
        std::copy(images.begin(), images.end(), sites);
        delete[] e.sites;
        e.sites = sites;
        e.siteCount = static_cast<int32_t>(images.size());
        // Swapping with an empty vector frees this record's built copy at once instead of at
        // return.
        std::vector<Atmcoordi>().swap(images);
    }
    return true;
}
