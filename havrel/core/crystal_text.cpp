/*
 * Reads and writes the crystal text format. Parsing walks the bytes with LineCursor: nine header
 * lines, then for each site record five lines plus one line per position, then the trailing
 * sections. Those sections are the cluster units, "3D Viewer", and one optional symmetry or
 * helical operator block that multiplies the positions. Results collect in a local CrystalText
 * that is stored in the output only on success, and ApplyCrystalText moves it into a CrystalModel.
 * FormatCrystalText builds the whole text, optionally as a supercell, and the two Rewrite
 * functions change one section in place through TextLine spans and sorted TextEdits, leaving every
 * other byte as it was.
 */
#include "havrel/core/crystal_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "havrel/core/file_util.h"
#include "havrel/core/leading_number.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"

namespace {

// The pi of every conversion between degrees and radians in this format.
constexpr double kFilePi = 3.1415926535;

bool NextTextLine(std::string_view text, std::size_t& pos, TextLine& out)
{
    if (pos >= text.size())
        return false;
    std::size_t e = pos;
    // LF, CR and CR LF all end a line, so files from any platform split the same way. For
    // "ab\r\ncd" the first line has begin 0, contentEnd 2 and end 4.
    while (e < text.size() && text[e] != '\n' && text[e] != '\r')
        ++e;
    out.begin = pos;
    out.contentEnd = e;
    // A last line without a line end keeps end == contentEnd, which InsertAfter tests. A CR
    // followed by LF counts as one line end; a lone CR is a line end by itself.
    if (e < text.size())
        e += (text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n') ? 2 : 1;
    out.end = e;
    pos = e;
    return true;
}

std::string_view Content(std::string_view text, const TextLine& l) { return text.substr(l.begin, l.contentEnd - l.begin); }

bool StartsWith(std::string_view line, std::string_view key)
{
    return line.size() >= key.size() && line.compare(0, key.size(), key) == 0;
}

bool Contains(std::string_view line, std::string_view key) { return line.find(key) != std::string_view::npos; }

// Reads the lines of a file one after the other.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : text_(text) {}
    // The next line; false at the end of the file.
    bool Next(std::string_view& line)
    {
        TextLine l;
        if (!NextTextLine(text_, pos_, l))
            return false;
        line = Content(text_, l);
        return true;
    }
    // Whether at least n more lines follow, without taking them.
    bool HasLinesAhead(long long n) const
    {
        // A copy of the position is advanced, so nothing is consumed. n <= 0 is always true, and a
        // huge n stops at the file's end after at most as many lines as the file has.
        std::size_t pos = pos_;
        TextLine l;
        for (long long k = 0; k < n; ++k)
            if (!NextTextLine(text_, pos, l))
                return false;
        return true;
    }
    // The next line that is not empty once its line end is removed.
    bool NextNonEmpty(std::string_view& line)
    {
        while (Next(line))
            if (!line.empty())
                return true;
        return false;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

std::array<double, 3> ThreeNumbers(std::string_view line)
{
    std::array<double, 3> v = {0.0, 0.0, 0.0};
    std::size_t i = 0;
    for (int n = 0; n < 3; ++n) {
        // Spaces, commas and tabs all separate numbers. Missing numbers stay 0, so "0.5,0.25"
        // gives {0.5, 0.25, 0}.
        while (i < line.size() && (line[i] == ' ' || line[i] == ',' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != ',' && line[i] != '\t')
            ++i;
        v[static_cast<std::size_t>(n)] = LeadingDouble(line.substr(start, i - start));
    }
    return v;
}

// This test runs before every narrowing to float, so a stored coordinate, occupancy or B is finite
// and representable.
bool FitsInSingle(double v) { return std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max(); }

namespace {

std::string TextFrom(std::string_view line, std::size_t from)
{
    return from < line.size() ? std::string(line.substr(from)) : std::string();
}

// The lines of a file one after the other, for the operator blocks.
LineSource LinesOf(LineCursor& in)
{
    return [&in](std::string_view& line) { return in.Next(line); };
}

// The positions of all records.
std::size_t TotalPositions(const std::vector<CrystalTextRecord>& records)
{
    std::size_t n = 0;
    for (const CrystalTextRecord& r : records)
        n += r.sites.size();
    return n;
}

// Whether `factor` images of each of `total` positions would be more than a
// structure may hold (also for no position, so that a count beyond any
// structure is never read).
bool TooManyImages(std::size_t total, long long factor)
{
    // Dividing the limit, instead of multiplying, cannot overflow. For 0 positions the divisor is
    // 1, so the count is still held to kMaxTotalPositions.
    return factor > kMaxTotalPositions / std::max<long long>(1, static_cast<long long>(total));
}

// `count` operators, three rows each; empty lines before a row are skipped.
bool ReadOperatorRows(const LineSource& nextLine, long long count, std::vector<SymmetryOperator>& ops,
                      std::string& why)
{
    std::string_view line;
    for (long long i = 0; i < count; ++i) {
        // Rows are stored row-major as m[r * 3 + s]; there is no translation part.
        SymmetryOperator m{};
        for (int r = 0; r < 3; ++r) {
            do {
                // A file that ends while only empty lines remain fails here rather than leaving a
                // half-read operator.
                if (!nextLine(line)) {
                    why = "the file ends inside the operator rows";
                    return false;
                }
            } while (line.empty());
            const auto row = ThreeNumbers(line);
            for (int s = 0; s < 3; ++s) {
                const double v = row[static_cast<std::size_t>(s)];
                if (!FitsInSingle(v)) {
                    why = "an operator row holds a number beyond single precision";
                    return false;
                }
                m[static_cast<std::size_t>(r * 3 + s)] = static_cast<float>(v);
            }
        }
        ops.push_back(m);
    }
    return true;
}

// "MTRIXn": the images of every position under every operator.
bool ApplyOperatorBlock(LineCursor& in, CrystalText& t, std::string& why)
{
    std::vector<SymmetryOperator> ops;
    // The count is checked against the positions of all records together before any row is read.
    if (!ReadOperatorBlock(LinesOf(in), TotalPositions(t.records), ops, why))
        return false;
    // Each record's positions are replaced by their images, so an original position survives only
    // if an identity operator is listed. A failure can leave earlier records already expanded, but
    // the caller discards the whole CrystalText on false.
    for (CrystalTextRecord& r : t.records)
        if (!ApplyOperators(ops, r.sites)) {
            why = "the operators move a position beyond single precision";
            return false;
        }
    return true;
}

// "Helical MTRIXn": per position, operator and repeat j, the in-plane part
// on x and y and a shift along z of (m33 - j * rise) / c.
bool ApplyHelicalBlock(LineCursor& in, CrystalText& t, std::string& why)
{
    std::string_view countLine, riseLine, repeatLine;
    // The three lines are an operator count, a rise line read after 17 characters, and a repeat
    // line read after 32 characters.
    if (!in.Next(countLine) || !in.Next(riseLine) || !in.Next(repeatLine)) {
        why = "the helical block ends before its counts";
        return false;
    }
    const int k = LeadingInt(countLine);
    const double riseRead = NumberAfter(riseLine, 17);
    // The repeat count is clamped: anything outside 1..10 becomes 1.
    const int m = HelicalRepeatCount(IntegerAfter(repeatLine, 32));
    if (k < 0) {
        why = "negative helical count";
        return false;
    }
    if (!FitsInSingle(riseRead)) {
        why = "the helical rise is beyond single precision";
        return false;
    }
    const float rise = static_cast<float>(riseRead);
    // Each position gives k * m images, so that product is what is checked.
    if (TooManyImages(TotalPositions(t.records), static_cast<long long>(k) * m)) {
        why = "the helical operators give too many positions";
        return false;
    }
    std::vector<SymmetryOperator> ops;
    if (!ReadOperatorRows(LinesOf(in), k, ops, why))
        return false;
    for (CrystalTextRecord& r : t.records) {
        std::vector<Atmcoordi> out;
        out.reserve(r.sites.size() * static_cast<std::size_t>(k) * static_cast<std::size_t>(m));
        for (const Atmcoordi& p : r.sites)
            for (const SymmetryOperator& op : ops)
                for (int j = 0; j < m; ++j) {
                    // op[8] serves as the shift along the axis and the rest of the third row is
                    // unused. With op[8] = 2, rise = 0.5, j = 2 and c = 10, the shift is 1
                    // angstrom and z grows by 0.1.
                    const float shift = op[8] - static_cast<float>(j) * rise;
                    const double z = static_cast<double>(p.z) + static_cast<double>(shift) / t.c;
                    // Only the in-plane 2x2 part acts on x and y; z does not enter them.
                    const float x = op[0] * p.x + op[1] * p.y, y = op[3] * p.x + op[4] * p.y;
                    if (!std::isfinite(x) || !std::isfinite(y) || !FitsInSingle(z)) {
                        why = "the helical operators move a position beyond single precision";
                        return false;
                    }
                    out.push_back(Atmcoordi{x, y, static_cast<float>(z)});
                }
        r.sites = std::move(out);
    }
    return true;
}

// Reads the magnification and size lines of a "3D Viewer" section; false at
// the end of the file. `last` receives the size line.
bool ReadViewerLines(LineCursor& in, CrystalText& t, std::string_view& last)
{
    std::string_view line;
    if (!in.NextNonEmpty(line))
        return false;
    // The magnification follows "Mag = " (6 characters) and the size follows "size = " (7
    // characters); both are kept as text and checked later by KeepViewerTextsInRange.
    t.viewerMagText = TextFrom(line, 6);
    if (!in.NextNonEmpty(line))
        return false;
    t.viewerSizeText = TextFrom(line, 7);
    last = line;
    return true;
}

// The trailing sections. Returns false only for a malformed operator block.
bool ExamineTrailingSections(LineCursor& in, CrystalReadMode mode, CrystalText& t, std::string& why)
{
    // Reaching the end of the file at any step ends the sections without error.
    t.isCluster = false;
    std::string_view L;
    for (;;) {
        if (!in.NextNonEmpty(L))
            return true;
        // A "Cluster" line, or all three edges over 30 angstrom, marks a cluster even without the
        // word.
        if (StartsWith(L, "Cluster") || (t.a > 30.0 && t.b > 30.0 && t.c > 30.0)) {
            t.isCluster = true;
            if (!in.NextNonEmpty(L))
                return true;
            // Up to two "unit" lines give unit X and then unit Y, each read after 15 characters,
            // matching "unit X (in A) = ".
            if (StartsWith(L, "unit")) {
                t.unitX = NumberAfter(L, 15);
                if (!in.NextNonEmpty(L))
                    return true;
                if (StartsWith(L, "unit"))
                    t.unitY = NumberAfter(L, 15);
            }
            if (StartsWith(L, "3D Viewer")) {
                // At start-up nothing after this viewer section is read; the Open command goes on
                // to look for an operator block.
                if (!ReadViewerLines(in, t, L) || mode == CrystalReadMode::StartUp)
                    return true;
            }
        }
        // Any non-viewer line ends the loop, and that line itself is not tested for an operator
        // block.
        if (!StartsWith(L, "3D Viewer"))
            break;
        if (!ReadViewerLines(in, t, L))
            return true;
    }
    // After the loop, the next non-empty line may open one more viewer section. The non-empty line
    // after that is the only one tested for an operator block.
    if (!in.NextNonEmpty(L))
        return true;
    if (StartsWith(L, "3D Viewer") && !ReadViewerLines(in, t, L))
        return true;
    if (!in.NextNonEmpty(L))
        return true;
    if (StartsWith(L, "MTRIXn"))
        return ApplyOperatorBlock(in, t, why);
    if (StartsWith(L, "Helical MTRIXn"))
        return ApplyHelicalBlock(in, t, why);
    return true;
}

void AppendLine(std::string& s, std::string_view text)
{
    s += text;
    s += "\r\n";
}

// Where an edit goes in the text: replace [from, to) by `with`.
struct TextEdit {
    std::size_t from = 0, to = 0;
    std::string with;
};

std::string ApplyEdits(std::string_view text, std::vector<TextEdit> edits)
{
    // The edits are sorted by start and must not overlap. An insertion has from == to.
    std::sort(edits.begin(), edits.end(), [](const TextEdit& x, const TextEdit& y) { return x.from < y.from; });
    std::string out;
    std::size_t pos = 0;
    for (const TextEdit& e : edits) {
        out.append(text.substr(pos, e.from - pos));
        out += e.with;
        pos = e.to;
    }
    out.append(text.substr(pos));
    return out;
}

// The line end a text needs before something is appended to it.
std::string_view SeparatorBeforeAppend(std::string_view text)
{
    // Text that already ends with a line end, or is empty, gets nothing more, so no empty line is
    // added.
    return (text.empty() || text.back() == '\n' || text.back() == '\r') ? std::string_view() : std::string_view("\r\n");
}

// Text inserted after line `l`: a last line without a line end gets one first.
std::string InsertAfter(const TextLine& l, std::string_view lines)
{
    return (l.end == l.contentEnd ? std::string("\r\n") : std::string()) + std::string(lines);
}

// The index of the next non-empty line after `i`, or -1.
long NextNonEmptyLine(const std::vector<TextLine>& lines, long i)
{
    // A line counts as empty when it has no content before its line end; a line of spaces is not
    // empty.
    for (long j = i + 1; j < static_cast<long>(lines.size()); ++j)
        if (lines[static_cast<std::size_t>(j)].contentEnd > lines[static_cast<std::size_t>(j)].begin)
            return j;
    return -1;
}

// Puts "<label><value>\r\n" after line `after` in place of the next
// non-empty line when that one starts with `expected` (and its number after
// `skip` characters differs from the new value), or as a new line when it
// does not. Returns the index of the line that now holds the value (or -1
// when it was inserted at the end).
long PlaceValueLine(std::string_view text, const std::vector<TextLine>& lines, long after, std::string_view expected,
                    std::size_t skip, const std::string& label, const std::string& value, std::vector<TextEdit>& edits)
{
    const std::string newLine = label + value + "\r\n";
    const long j = NextNonEmptyLine(lines, after);
    if (j >= 0) {
        const TextLine& l = lines[static_cast<std::size_t>(j)];
        const std::string_view content = Content(text, l);
        // An existing value line is rewritten only when its number differs, compared as numbers
        // after `skip` characters. "Mag = 0.300" against "0.30" gives no edit, so an unchanged
        // file keeps its bytes.
        if (StartsWith(content, expected)) {
            if (NumberAfter(content, skip) != LeadingDouble(value))
                edits.push_back({l.begin, l.end, newLine});
            return j;
        }
    }
    const TextLine& a = lines[static_cast<std::size_t>(after)];
    // Otherwise the new line goes right after `after`, which must be a valid index.
    edits.push_back({a.end, a.end, InsertAfter(a, newLine)});
    return -1;
}

} // namespace

std::vector<TextLine> SplitTextLines(std::string_view text)
{
    std::vector<TextLine> lines;
    std::size_t pos = 0;
    TextLine l;
    while (NextTextLine(text, pos, l))
        lines.push_back(l);
    return lines;
}

// Any value outside 1..10 becomes 1; 0 becomes 1 and 4 stays 4.
int HelicalRepeatCount(int read) { return read < 1 || read > 10 ? 1 : read; }

bool CellHasVolume(double a, double b, double c, double alpha, double beta, double gamma)
{
    for (double v : {a, b, c, alpha, beta, gamma})
        if (!std::isfinite(v))
            return false;
    // The negated form also rejects NaN.
    if (!(a > 0.0 && b > 0.0 && c > 0.0))
        return false;
    // With right angles every cosine is 0 and the factor is 1. With three angles of 120 degrees
    // each cosine is -0.5, giving 1 - 0.75 - 0.25 = 0, which is rejected.
    const double ca = std::cos(alpha), cb = std::cos(beta), cg = std::cos(gamma);
    // The volume is a b c sqrt(factor); below a thousandth of a b c the cell
    // is flat (three angles of 120 degrees, or one the sum of the other
    // two, up to the rounding of the program's pi).
    return 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg > 1e-6;
}

bool ReadOperatorBlock(const LineSource& nextLine, std::size_t totalPositions, std::vector<SymmetryOperator>& ops,
                       std::string& why)
{
    std::string_view line;
    if (!nextLine(line)) {
        why = "the operator count is missing";
        return false;
    }
    const int k = LeadingInt(line);
    if (k < 0) {
        why = "negative operator count";
        return false;
    }
    // The count is checked before any row is read, so a huge count fails at once instead of
    // reading on.
    if (TooManyImages(totalPositions, k)) {
        why = "the operators give too many positions";
        return false;
    }
    return ReadOperatorRows(nextLine, k, ops, why);
}

bool ApplyOperators(const std::vector<SymmetryOperator>& ops, std::vector<Atmcoordi>& sites)
{
    std::vector<Atmcoordi> images;
    // Images are ordered position by position, every operator for a position in turn.
    images.reserve(sites.size() * ops.size());
    for (const Atmcoordi& p : sites)
        for (const SymmetryOperator& m : ops) {
            const Atmcoordi image{m[0] * p.x + m[1] * p.y + m[2] * p.z, m[3] * p.x + m[4] * p.y + m[5] * p.z,
                                  m[6] * p.x + m[7] * p.y + m[8] * p.z};
            // On any non-finite image the function returns before `sites` is touched, so the
            // positions are kept unchanged.
            if (!std::isfinite(image.x) || !std::isfinite(image.y) || !std::isfinite(image.z))
                return false;
            images.push_back(image);
        }
    sites = std::move(images);
    return true;
}

bool ParseCrystalText(std::string_view bytes, CrystalReadMode mode, CrystalText& out, std::string* why)
{
    std::string reason;
    // `why` may be null, in which case the reason is dropped.
    auto fail = [&](std::string r) {
        if (why)
            *why = std::move(r);
        return false;
    };
    // Parsing fills a local CrystalText; `out` is assigned only at the end, so a failed parse
    // leaves it unchanged.
    CrystalText t;
    LineCursor in(bytes);
    std::string_view header[9];
    for (std::string_view& h : header)
        if (!in.Next(h))
            return fail("the file ends inside the header");
    t.crystalSystem = LeadingInt(header[0]);
    // The whole second line is the space-group name, with no prefix removed.
    t.spaceGroup = std::string(header[1]);
    t.elementCount = LeadingInt(header[2]);
    // The prefixes skipped are "a=", "b=", "c=", "alp=", "beta=" and "gam=", the same ones
    // FormatCrystalText writes. The angles are converted with the file's pi.
    t.a = NumberAfter(header[3], 2);
    t.b = NumberAfter(header[4], 2);
    t.c = NumberAfter(header[5], 2);
    t.alpha = NumberAfter(header[6], 4) * kFilePi / 180.0;
    t.beta = NumberAfter(header[7], 5) * kFilePi / 180.0;
    t.gamma = NumberAfter(header[8], 4) * kFilePi / 180.0;
    if (t.elementCount < 0)
        return fail("negative record count");
    for (double v : {t.a, t.b, t.c, t.alpha, t.beta, t.gamma})
        if (!std::isfinite(v))
            return fail("a cell value is not a finite number");
    if (!CellHasVolume(t.a, t.b, t.c, t.alpha, t.beta, t.gamma))
        return fail("the cell has no volume");

    // Every record takes five lines at least.
    if (!in.HasLinesAhead(5LL * t.elementCount))
        return fail("the file ends inside the site records");
    // This reserve runs only after the line check above, so a record count larger than the file
    // can hold never reserves memory.
    t.records.reserve(static_cast<std::size_t>(t.elementCount));
    std::size_t total = 0;
    std::string_view line;
    for (int i = 0; i < t.elementCount; ++i) {
        std::string_view countLine, nameLine, ocpLine, dbyLine, caption;
        if (!in.Next(countLine) || !in.Next(nameLine) || !in.Next(ocpLine) || !in.Next(dbyLine) || !in.Next(caption))
            return fail(StrPrintf("the file ends inside site record %d", i + 1));
        // The count follows "NO of atomic sites:" (19 characters) and the name follows "Element: "
        // (9 characters). The fifth line, the coordinate caption, is not read.
        const int n = IntegerAfter(countLine, 19);
        if (n < 0)
            return fail(StrPrintf("negative position count in site record %d", i + 1));
        CrystalTextRecord r;
        r.name = TextFrom(nameLine, 9);
        const double occupancy = NumberAfter(ocpLine, 10), debyeB = NumberAfter(dbyLine, 10);
        if (!FitsInSingle(occupancy) || !FitsInSingle(debyeB))
            return fail(StrPrintf("site record %d: the occupancy or B is beyond single precision", i + 1));
        r.occupancy = static_cast<float>(occupancy);
        r.debyeB = static_cast<float>(debyeB);
        // The count is held to the lines the file has and to the most
        // positions a structure may hold before anything is stored.
        if (static_cast<long long>(total) + n > kMaxTotalPositions)
            return fail(StrPrintf("site record %d: more than %lld positions", i + 1, kMaxTotalPositions));
        // Both checks come before the reserve: the running total is held to kMaxTotalPositions and
        // the count to the lines the file still has.
        if (!in.HasLinesAhead(n))
            return fail(StrPrintf("the file ends inside the positions of site record %d", i + 1));
        r.sites.reserve(static_cast<std::size_t>(n));
        total += static_cast<std::size_t>(n);
        for (int p = 0; p < n; ++p) {
            if (!in.Next(line))
                return fail(StrPrintf("the file ends inside the positions of site record %d", i + 1));
            const auto v = ThreeNumbers(line);
            if (!FitsInSingle(v[0]) || !FitsInSingle(v[1]) || !FitsInSingle(v[2]))
                return fail(StrPrintf("site record %d: a position is beyond single precision", i + 1));
            r.sites.push_back(Atmcoordi{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
        }
        t.records.push_back(std::move(r));
    }
    // The trailing sections see every record, so an operator block multiplies the positions of all
    // of them.
    if (!ExamineTrailingSections(in, mode, t, reason))
        return fail(reason);
    out = std::move(t);
    return true;
}

bool CrystalHeaderIsEffective(const CrystalText& t)
{
    // The check fails when any edge or angle is zero or there are no records. It is tested only by
    // the Open command, after parsing.
    return t.a * t.b * t.c * static_cast<double>(t.elementCount) * t.gamma * t.beta * t.alpha != 0.0;
}

bool ApplyCrystalText(const CrystalText& t, CrystalModel& model)
{
    // The new records are built whole before the model lets go of its own.
    const int count = static_cast<int>(t.records.size());
    Element* records = nullptr;
    int built = 0;
    try {
        // For an empty file structure, count 0 gives an empty array that the model still adopts.
        records = new Element[static_cast<std::size_t>(count)]();
        for (; built < count; ++built) {
            const CrystalTextRecord& r = t.records[static_cast<std::size_t>(built)];
            Element& e = records[built];
            SetElementName(e, r.name);
            e.siteCount = static_cast<int32_t>(r.sites.size());
            e.occupancy = r.occupancy;
            e.debyeB = r.debyeB;
            e.sites = new Atmcoordi[r.sites.size()]();
            std::copy(r.sites.begin(), r.sites.end(), e.sites);
        }
    } catch (const std::bad_alloc&) {
        // Only the records built so far have positions to free; the rest hold null from the
        // value-initialisation.
        for (int i = 0; i < built; ++i)
            delete[] records[i].sites;
        delete[] records;
        return false;
    }
    // The model's records are released only after the new ones are complete, so a failed
    // allocation leaves the model as it was.
    model.FreeAtomSites();
    model.FreeElements();
    model.AdoptElements(records, count);
    model.elementCount = count;
    model.crystalSystem = t.crystalSystem;
    model.spaceGroup = t.spaceGroup;
    model.a = t.a;
    model.b = t.b;
    model.c = t.c;
    model.alpha = t.alpha;
    model.beta = t.beta;
    model.gamma = t.gamma;
    model.clusterFlag = t.isCluster ? 1 : 0;
    // A cluster always gets the zone axis [0 0 1]; a periodic crystal keeps its zone axis. The
    // units and viewer texts are not applied here.
    if (t.isCluster) {
        model.zoneAxis[0] = 0;
        model.zoneAxis[1] = 0;
        model.zoneAxis[2] = 1;
    }
    return true;
}

void KeepViewerTextsInRange(std::string& magText, std::string& sizeText)
{
    const int size = LeadingInt(sizeText);
    // A size outside 1..30 becomes "3", and a magnification outside 0.1..30 becomes "0.3". Text
    // that does not begin with a number is also replaced.
    if (size > 30 || size < 1)
        sizeText = "3";
    const double mag = LeadingDouble(magText);
    if (mag > 30.0 || mag < 0.1)
        magText = "0.3";
}

bool HasCoordinateFileExtension(const std::string& path)
{
    if (path.size() < 3)
        return false;
    // Only the last three characters are compared, case-insensitively, with no dot required, so
    // "a.XYZ" matches.
    const std::string_view ext = std::string_view(path).substr(path.size() - 3);
    return EqualsNoCase(ext, "xyz") || EqualsNoCase(ext, "car");
}

std::string FormatCrystalText(const CrystalModel& model, const CrystalWriteOptions& o)
{
    // Any writer other than Save exports a plain p1 structure: system 6, space group "p1", and
    // every angle written as 90 degrees.
    const bool exported = o.writer != CrystalWriter::Save;
    // Supercell factors below 1 count as 1. The edges are multiplied and each position is divided
    // back into the larger cell.
    const int nx = std::max(1, o.supercell[0]), ny = std::max(1, o.supercell[1]), nz = std::max(1, o.supercell[2]);
    const double rx = 1.0 / nx, ry = 1.0 / ny, rz = 1.0 / nz;
    const int count = std::min(model.elementCount, model.AllocatedElementCount());
    auto degrees = [&](double radian) { return exported ? 90.0 : radian * 180.0 / kFilePi; };

    std::string s;
    AppendLine(s, exported ? std::string("6") : StrPrintf("%d", model.crystalSystem));
    AppendLine(s, exported ? std::string("p1") : model.spaceGroup);
    AppendLine(s, StrPrintf("%d", count));
    AppendLine(s, StrPrintf("a=%.5lf", model.a * nx));
    AppendLine(s, StrPrintf("b=%.5lf", model.b * ny));
    AppendLine(s, StrPrintf("c=%.5lf", model.c * nz));
    AppendLine(s, StrPrintf("alp=%.2lf", degrees(model.alpha)));
    AppendLine(s, StrPrintf("beta=%.2lf", degrees(model.beta)));
    AppendLine(s, StrPrintf("gam=%.2lf", degrees(model.gamma)));
    for (int i = 0; i < count; ++i) {
        const Element& e = model.elements[i];
        const int n = e.sites ? std::max(0, e.siteCount) : 0;
        // The count line gives the replicated count, n * nx * ny * nz, matching the lines written
        // below.
        AppendLine(s, StrPrintf("NO of atomic sites: %lld", static_cast<long long>(n) * nx * ny * nz));
        AppendLine(s, std::string("Element: ") + std::string(e.name, strnlen(e.name, sizeof e.name)));
        AppendLine(s, StrPrintf("Site ocp.: %.2lf", static_cast<double>(e.occupancy)));
        AppendLine(s, StrPrintf(exported ? "Dby fctr.: %.2lf" : "Dby fctr.: %.4lf", static_cast<double>(e.debyeB)));
        AppendLine(s, "Atomic coordinate( x  y  z)");
        for (int p = 0; p < n; ++p) {
            const Atmcoordi& q = e.sites[p];
            for (int ix = 0; ix < nx; ++ix)
                for (int iy = 0; iy < ny; ++iy)
                    for (int iz = 0; iz < nz; ++iz) {
                        // Each copy is shifted by whole cells and then scaled: with nx = 2, x =
                        // 0.5 gives 0.25 and 0.75.
                        const float sx = q.x + static_cast<float>(ix);
                        const float sy = q.y + static_cast<float>(iy);
                        const float sz = q.z + static_cast<float>(iz);
                        AppendLine(s, StrPrintf("%.5lf   %.5lf   %.5lf", static_cast<double>(sx) * rx,
                                                static_cast<double>(sy) * ry, static_cast<double>(sz) * rz));
                    }
        }
    }
    // The units are written with four decimals; the save writers leave an empty line after each
    // unit line, while the supercell export does not.
    if (exported || o.writeCluster) {
        AppendLine(s, "Cluster");
        if (o.writer == CrystalWriter::SupercellExport) {
            AppendLine(s, StrPrintf("unit X (in A) = %.4lf", o.unitX));
            AppendLine(s, StrPrintf("unit Y (in A) = %.4lf", o.unitY));
        } else {
            // The value ends with LF, then CR LF: an empty line follows each unit line.
            s += StrPrintf("unit X (in A) = %.4lf\n\r\n", o.unitX);
            s += StrPrintf("unit Y (in A) = %.4lf\n\r\n", o.unitY);
        }
    }
    return s;
}

long long CrystalTextPositionCount(const CrystalModel& model, const CrystalWriteOptions& o)
{
    // This count follows the same rules as FormatCrystalText (supercell factors of at least 1,
    // records without positions counting 0), so the size can be checked before any text is built.
    const long long cells = static_cast<long long>(std::max(1, o.supercell[0])) * std::max(1, o.supercell[1]) *
                            std::max(1, o.supercell[2]);
    long long positions = 0;
    const int count = std::min(model.elementCount, model.AllocatedElementCount());
    for (int i = 0; i < count; ++i)
        if (model.elements[i].sites)
            positions += std::max(0, model.elements[i].siteCount);
    return positions * cells;
}

bool WriteCrystalTextFile(const std::string& path, const CrystalModel& model, const CrystalWriteOptions& options)
{
    // What cannot be read back is not written: the size is known before a
    // byte of the text is made.
    if (CrystalTextPositionCount(model, options) > kMaxTotalPositions) {
        AfxMessageBox(kSupercellTooLarge);
        return false;
    }
    AtomicWriteFailure failure = AtomicWriteFailure::None;
    std::string text;
    try {
        text = FormatCrystalText(model, options);
    } catch (const std::bad_alloc&) {
        // Within what a structure file holds, but more than the memory left.
        AfxMessageBox(kNoMemoryMessage);
        return false;
    }
    int error = 0;
    if (!WriteFileAtomically(path, text, &failure, &error)) {
        AfxMessageBox(SaveFailureMessage(failure, "Can't open the File.", path, error));
        // After the message, a write that failed only at NotSynced still counts as saved, and true
        // is returned.
        return failure == AtomicWriteFailure::NotSynced;
    }
    return true;
}

void ReadClusterUnits(const std::string& path, int& hasCluster, double& unitX, double& unitY)
{
    const auto bytes = ReadWholeFile(path);
    // On a read failure all three outputs are left unchanged.
    if (!bytes) {
        AfxMessageBox("Can't open the File.");
        return;
    }
    LineCursor in(*bytes);
    std::string_view line;
    hasCluster = 0;
    while (in.Next(line)) {
        // Only a line that is exactly "Cluster", in any case, opens the section.
        if (!EqualsNoCase(line, "Cluster"))
            continue;
        hasCluster = 1;
        // Up to five lines each, until one is not empty.
        for (double* unit : {&unitX, &unitY}) {
            bool read = false;
            // If all five lines are empty, the number is read from the fifth, empty, line. If the
            // file ends first, that unit keeps its value.
            for (int tries = 0; tries < 5 && in.Next(line); ++tries) {
                read = true;
                if (!line.empty())
                    break;
            }
            if (read)
                *unit = NumberAfter(line, 15);
        }
        return;
    }
}

std::string RewriteViewerSection(std::string_view text, double mag, int size)
{
    // The magnification is formatted with two decimals and the size as an integer, so a comparison
    // uses the values as they will be written.
    const std::string magText = StrPrintf("%.2lf", mag);
    const std::string sizeText = StrPrintf("%d", size);
    const std::vector<TextLine> lines = SplitTextLines(text);
    long section = -1;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (EqualsNoCase(Content(text, lines[i]), "3D Viewer")) {
            section = static_cast<long>(i);
            break;
        }
    // A file without the section gets one appended at its end, after a line end if the text lacks
    // one.
    if (section < 0) {
        std::string out(text);
        out += SeparatorBeforeAppend(text);
        out += "3D Viewer\r\nMag = " + magText + "\r\nsize = " + sizeText + "\r\n";
        return out;
    }
    std::vector<TextEdit> edits;
    const long magLine = PlaceValueLine(text, lines, section, "Mag", 6, "Mag = ", magText, edits);
    if (magLine < 0) {
        // The magnification line was inserted right after "3D Viewer"; the
        // size line goes right after it, unless the next line is one.
        const long next = NextNonEmptyLine(lines, section);
        if (next >= 0 && StartsWith(Content(text, lines[static_cast<std::size_t>(next)]), "size")) {
            PlaceValueLine(text, lines, section, "size", 7, "size = ", sizeText, edits);
        } else {
            // edits.back() is the insertion PlaceValueLine has just made after "3D Viewer", so the
            // size line joins it in the same place.
            edits.back().with += "size = " + sizeText + "\r\n";
        }
    } else {
        PlaceValueLine(text, lines, magLine, "size", 7, "size = ", sizeText, edits);
    }
    // Returning the input unchanged when nothing differs lets the caller skip writing the file.
    return edits.empty() ? std::string(text) : ApplyEdits(text, std::move(edits));
}

std::string RewriteClusterUnits(std::string_view text, double unitX, double unitY)
{
    const std::string xText = StrPrintf("%.4lf", unitX);
    const std::string yText = StrPrintf("%.4lf", unitY);
    const std::vector<TextLine> lines = SplitTextLines(text);
    long clusterLine = -1, unitXLine = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view content = Content(text, lines[i]);
        // The scan stops at whichever comes first: a "Cluster" line or any line containing "unit
        // X".
        if (EqualsNoCase(content, "Cluster")) {
            clusterLine = static_cast<long>(i);
            break;
        }
        if (Contains(content, "unit X")) {
            unitXLine = static_cast<long>(i);
            break;
        }
    }
    if (clusterLine < 0 && unitXLine < 0) {
        std::string out(text);
        out += SeparatorBeforeAppend(text);
        out += "Cluster\r\nunit X (in A) = " + xText + "\r\nunit Y (in A) = " + yText + "\r\n";
        return out;
    }
    std::vector<TextEdit> edits;
    if (unitXLine >= 0) {
        const TextLine& l = lines[static_cast<std::size_t>(unitXLine)];
        // A "unit X" line found before any "Cluster" line is rewritten where it stands, with no
        // section added.
        if (NumberAfter(Content(text, l), 15) != LeadingDouble(xText))
            edits.push_back({l.begin, l.end, "unit X (in A) = " + xText + "\r\n"});
    } else {
        unitXLine = PlaceValueLine(text, lines, clusterLine, "unit", 15, "unit X (in A) = ", xText, edits);
    }
    if (unitXLine < 0) {
        // Both lines go right after "Cluster".
        edits.back().with += "unit Y (in A) = " + yText + "\r\n";
    } else {
        // The unit Y line is expected as the next non-empty line after unit X, and is inserted
        // there when it is not.
        PlaceValueLine(text, lines, unitXLine, "unit", 15, "unit Y (in A) = ", yText, edits);
    }
    return edits.empty() ? std::string(text) : ApplyEdits(text, std::move(edits));
}
