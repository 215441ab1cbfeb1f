// Readers of the .xyz and .car coordinate files: the parsing and box rule
// (Qt-free) and the application object's two readers, which change only the
// model.

#include "havrel/core/coordinate_files.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

#include "havrel/core/element_tables.h"
#include "havrel/core/file_util.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/leading_number.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"

namespace {

constexpr const char* kCannotOpen = "Can't open the File.";
constexpr const char* kNotEffective = "This File is not effective..";

// Right angles with the pi of the structure files (3.1415926535 / 2).
constexpr double kRightAngle = 1.57079632675;

// Lines of at most 255 characters for the atoms; the extra lines of ".xyz"
// files are searched in lines of at most 63.
constexpr std::size_t kAtomLineLength = 255;
constexpr std::size_t kExtraLineLength = 63;

// Reads a stream line by line: LF, CR LF and a lone CR end a line, and a
// line longer than `limit` comes back in pieces of at most `limit`
// characters, the rest as the next line.
class PieceReader {
public:
    PieceReader(std::istream& in, std::size_t limit) : in_(in), limit_(limit) {}

    bool Next(std::string& line)
    {
        while (pending_.empty()) {
            if (!NextUpToLf(buffer_))
                return false;
            // The usual line: short, ended by LF alone.
            if (buffer_.size() <= limit_ && buffer_.find('\r') == std::string::npos) {
                line.swap(buffer_);
                return true;
            }
            Queue(buffer_);
        }
        line = std::move(pending_.front());
        pending_.pop_front();
        return true;
    }

private:
    // What comes up to the next LF (without it), read in large blocks; the
    // end of the stream ends the last piece. False at the end.
    bool NextUpToLf(std::string& out)
    {
        for (;;) {
            const char* start = block_.data() + at_;
            const std::size_t left = block_.size() - at_;
            if (const void* lf = std::memchr(start, '\n', left)) {
                const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
                out.assign(start, n);
                at_ += n + 1;
                return true;
            }
            if (ended_) {
                if (left == 0)
                    return false;
                out.assign(start, left);
                at_ = block_.size();
                return true;
            }
            block_.erase(0, at_);
            at_ = 0;
            const std::size_t had = block_.size();
            block_.resize(had + kBlock);
            in_.read(block_.data() + had, static_cast<std::streamsize>(kBlock));
            block_.resize(had + static_cast<std::size_t>(in_.gcount()));
            if (!in_)
                ended_ = true;
        }
    }

    static constexpr std::size_t kBlock = 1 << 16;

    // Splits what came up to an LF at its CRs (a CR right before the LF is
    // part of that line end) and cuts each part into pieces.
    void Queue(std::string_view text)
    {
        std::size_t start = 0;
        for (;;) {
            const std::size_t cr = text.find('\r', start);
            const std::size_t end = cr == std::string_view::npos ? text.size() : cr;
            Cut(text.substr(start, end - start));
            if (cr == std::string_view::npos || cr + 1 == text.size())
                return;
            start = cr + 1;
        }
    }
    void Cut(std::string_view part)
    {
        do {
            const std::size_t n = std::min(part.size(), limit_);
            pending_.emplace_back(part.substr(0, n));
            part.remove_prefix(n);
        } while (!part.empty());
    }

    std::istream& in_;
    std::size_t limit_;
    std::string buffer_;
    std::string block_;
    std::size_t at_ = 0;
    bool ended_ = false;
    std::deque<std::string> pending_;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first token of an atom line and the place after it where the numbers
// begin; false when the line is no atom line. In ".car" files the token
// also ends at the first digit, and the digits right after the symbol (the
// rest of the label) are passed over; a label without digits is followed
// directly by its separator.
bool AtomSymbol(std::string_view line, CoordinateFormat format, std::string_view& symbol, std::size_t& after)
{
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    std::size_t j = i;
    while (j < line.size() && !IsBlank(line[j]) && !(format == CoordinateFormat::Car && IsDigit(line[j])))
        ++j;
    symbol = line.substr(i, j - i);
    if (symbol.empty() || ElementLookup::AtomicNumberFromSymbol(symbol) < 1)
        return false;
    if (format == CoordinateFormat::Car)
        while (j < line.size() && IsDigit(line[j]))
            ++j;
    after = j;
    return true;
}

// The three numbers after `pos`: each is found by moving on one character
// and past blanks and TABs, and runs to the next blank, TAB, comma or the
// end of the line. A number the line does not hold is 0.
void ReadAtomNumbers(std::string_view line, std::size_t pos, double v[3])
{
    for (int k = 0; k < 3; ++k) {
        v[k] = 0.0;
        if (pos >= line.size())
            continue;
        ++pos;
        while (pos < line.size() && IsBlank(line[pos]))
            ++pos;
        const std::size_t start = pos;
        while (pos < line.size() && !IsBlank(line[pos]) && line[pos] != ',')
            ++pos;
        v[k] = LeadingDouble(line.substr(start, pos - start));
    }
}

// One kind of atom: its symbol as written and its Cartesian positions
// (angstrom, single precision) in file order.
struct Species {
    std::string symbol;
    std::vector<Atmcoordi> atoms;
};

struct Extent {
    double lo[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity()};
    double hi[3] = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                    -std::numeric_limits<double>::infinity()};
    void Take(const double v[3])
    {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], v[k]);
            hi[k] = std::max(hi[k], v[k]);
        }
    }
};

// The atom lines: species in the order of their first atom, positions as
// read, and their extent.
bool ReadAtoms(std::istream& in, CoordinateFormat format, std::vector<Species>& species, Extent& extent,
               std::string& why)
{
    PieceReader reader(in, kAtomLineLength);
    std::string line;
    long lines = 0, atoms = 0;
    while (reader.Next(line)) {
        ++lines;
        std::string_view symbol;
        std::size_t after = 0;
        if (!AtomSymbol(line, format, symbol, after))
            continue;
        // A file is taken whole or not at all: atoms beyond what is read
        // would be lost without a word.
        if (lines > kMaxCoordinateLines || atoms >= kMaxCoordinateAtoms) {
            why = StrPrintf("more than %ld lines or %ld atoms", kMaxCoordinateLines, kMaxCoordinateAtoms);
            return false;
        }
        auto it = std::find_if(species.begin(), species.end(), [&](const Species& s) { return s.symbol == symbol; });
        if (it == species.end()) {
            if (static_cast<int>(species.size()) == kMaxCoordinateSpecies) {
                why = StrPrintf("more than %d element symbols", kMaxCoordinateSpecies);
                return false;
            }
            species.push_back(Species{std::string(symbol), {}});
            it = species.end() - 1;
        }
        double v[3];
        ReadAtomNumbers(line, after, v);
        if (!FitsInSingle(v[0]) || !FitsInSingle(v[1]) || !FitsInSingle(v[2])) {
            why = StrPrintf("line %ld: a coordinate is no finite number", lines);
            return false;
        }
        extent.Take(v);
        it->atoms.push_back(Atmcoordi{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
        ++atoms;
    }
    if (atoms == 0) {
        why = "no atom line";
        return false;
    }
    return true;
}

// The extra lines of an ".xyz" file, searched from its second line: the
// cluster unit and operator blocks. The search ends at the end of the file
// or once two unit lines have been found.
bool ReadExtraLines(std::istream& in, std::vector<Species>& species, CrystalText& out, std::string& why)
{
    in.clear();
    in.seekg(0);
    if (!in) {
        why = "the file cannot be read again";
        return false;
    }
    PieceReader reader(in, kExtraLineLength);
    std::string line;
    if (!reader.Next(line))
        return true;
    std::string row;
    const LineSource nextLine = [&](std::string_view& l) {
        if (!reader.Next(row))
            return false;
        l = row;
        return true;
    };
    int units = 0;
    while (units < 2 && reader.Next(line)) {
        if (line.find("unit X") != std::string::npos) {
            out.unitX = NumberAfter(line, 15);
            ++units;
        } else if (line.find("unit Y") != std::string::npos) {
            out.unitY = NumberAfter(line, 15);
            ++units;
        } else if (line.find("MTRIXn") != std::string::npos) {
            std::size_t total = 0;
            for (const Species& s : species)
                total += s.atoms.size();
            std::vector<SymmetryOperator> ops;
            if (!ReadOperatorBlock(nextLine, total, ops, why))
                return false;
            for (Species& s : species)
                if (!ApplyOperators(ops, s.atoms)) {
                    why = "the operators move an atom beyond single precision";
                    return false;
                }
        }
    }
    return true;
}

} // namespace

double CoordinateBoxEdge(double span)
{
    const double reach = 1.5 * span;
    // Far beyond any real specimen the steps of 10 are lost in the rounding.
    if (reach > 1e12)
        return 10.0 * (std::floor(reach / 12.0) + 1.0);
    // Start a little below the answer; the comparison decides the last steps.
    double edge = std::max(0.0, 10.0 * (std::floor(reach / 12.0) - 2.0));
    while (reach >= 1.2 * edge)
        edge += 10.0;
    return edge;
}

CoordinateFormat CoordinateFormatOf(const std::string& path)
{
    return path.size() >= 3 && std::tolower(static_cast<unsigned char>(path[path.size() - 3])) == 'x'
               ? CoordinateFormat::Xyz
               : CoordinateFormat::Car;
}

bool ParseCoordinateFile(std::istream& in, CoordinateFormat format, CrystalText& out, std::string* why)
{
    std::string reason;
    auto fail = [&] {
        if (why)
            *why = reason;
        return false;
    };
    std::vector<Species> species;
    Extent extent;
    CrystalText t;
    if (!ReadAtoms(in, format, species, extent, reason))
        return fail();
    if (format == CoordinateFormat::Xyz && !ReadExtraLines(in, species, t, reason))
        return fail();

    // The box around the atoms as read; a and b are brought together when
    // they differ by less than a factor 1.4.
    double edge[3];
    for (int k = 0; k < 3; ++k)
        edge[k] = CoordinateBoxEdge(extent.hi[k] - extent.lo[k]);
    if (edge[0] > edge[1]) {
        if (1.4 * edge[1] > edge[0])
            edge[1] = edge[0];
    } else if (1.4 * edge[0] > edge[1]) {
        edge[0] = edge[1];
    }
    // The middle of the atoms' extent goes to the middle of the box.
    double shift[3];
    for (int k = 0; k < 3; ++k)
        shift[k] = 0.5 * (edge[k] - extent.hi[k] - extent.lo[k]);

    t.crystalSystem = 6;
    t.spaceGroup = "p1";
    t.elementCount = static_cast<int>(species.size());
    t.a = edge[0];
    t.b = edge[1];
    t.c = edge[2];
    t.alpha = t.beta = t.gamma = kRightAngle;
    t.isCluster = true;
    for (Species& s : species) {
        CrystalTextRecord r;
        r.name = s.symbol;
        r.occupancy = 1.0f;
        r.debyeB = 0.0f;
        r.sites = std::move(s.atoms);
        for (Atmcoordi& p : r.sites) {
            p.x = static_cast<float>((p.x + shift[0]) / edge[0]);
            p.y = static_cast<float>((p.y + shift[1]) / edge[1]);
            p.z = static_cast<float>((p.z + shift[2]) / edge[2]);
        }
        t.records.push_back(std::move(r));
    }
    out = std::move(t);
    return true;
}

CrystalOpenResult LoadCoordinateFile(const std::string& path, CoordinateFormat format, CrystalText& out)
{
    std::ifstream in;
    if (IsRegularFile(path))
        in.open(path, std::ios::binary);
    if (!in.is_open()) {
        AfxMessageBox(kCannotOpen);
        return CrystalOpenResult::CannotOpen;
    }
    std::string why;
    bool parsed = false;
    try {
        parsed = ParseCoordinateFile(in, format, out, &why);
    } catch (const std::bad_alloc&) {
        LogLine("coordinate file " + path + ": not enough memory for the cluster");
        AfxMessageBox(kNoMemoryMessage);
        return CrystalOpenResult::NotEffective;
    }
    if (!parsed) {
        LogLine("coordinate file " + path + ": " + why);
        AfxMessageBox(kNotEffective);
        return CrystalOpenResult::NotEffective;
    }
    return CrystalOpenResult::Opened;
}

int CHavrelApp::ReadXyzFile(const std::string& path, double& unitX, double& unitY)
{
    CrystalText text;
    if (LoadCoordinateFile(path, CoordinateFormat::Xyz, text) != CrystalOpenResult::Opened)
        return 0;
    return TakeStructure(text, unitX, unitY) ? 1 : 0;
}

int CHavrelApp::ReadCarFile(const std::string& path)
{
    CrystalText text;
    if (LoadCoordinateFile(path, CoordinateFormat::Car, text) != CrystalOpenResult::Opened)
        return 0;
    double unused = 0.0;
    return TakeStructure(text, unused, unused) ? 1 : 0;
}
