/*
 * Scores an n x n grey image on the GPU against folders of 8-bit BMP pictures of the same size,
 * and keeps the three best in a MatchRecord. The 1-D path projects the masked image at nA turns,
 * transforms each projection row, and correlates every library row against every image row. The
 * 2-D path correlates whole-image spectra, optionally for the image turned in steps. Each run
 * entry point checks the size, then selects the device and builds the FFT plans before any
 * spectrum, since every spectrum and score takes the table's current plan. A library's file
 * headers are read once per scan, and its files are then scored with bar moves and stop checks
 * between steps, giving a MatchRun with a status, window requests and, for 1-D, a view direction
 * from "_1".."_3" tags in the best names.
 */
#include "havrel/imageproc/image_matching.h"

#include "havrel/core/memory_status.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "havrel/core/dib.h"
#include "havrel/core/file_util.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/host_fft.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/potential_wrappers.h"

namespace fs = std::filesystem;

namespace {

// Degrees to radians in single precision, used for the projection turns and for the record's
// rotation angles.
constexpr float kDegToRadF = 0.017453292f;

// Stores the code in `error` when one is given and returns false, so each failing GPU step can end
// its function with one return.
bool Fail(gpuError_t* error, gpuError_t e)
{
    if (error)
        *error = e;
    return false;
}

// False, with the first error, when an array could not be allocated.
template <class... Arrays>
bool Allocated(gpuError_t* error, const Arrays&... arrays)
{
    // The arrays' codes are checked in argument order, so with two failures the first argument's
    // code is the one kept.
    for (gpuError_t e : {arrays.error()...})
        if (e != gpuSuccess)
            return Fail(error, e);
    return true;
}

// Names in the order the Windows file system lists them: without regard to
// case first, then byte order so the order is total.
bool SearchOrder(const std::string& a, const std::string& b)
{
    // Compares up to the shorter length with letters upper-cased: "a.bmp" sorts before "B.bmp"
    // because 'A' < 'B'.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int ca = std::toupper(static_cast<unsigned char>(a[i]));
        const int cb = std::toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb;
    }
    // Names equal without case are ordered shorter first, and at equal length by raw bytes, so
    // "ABC" comes before "abc" and no two distinct names compare equal.
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

// An empty slot of a MatchRecord holds kMatchNoneName; any other name counts as a match.
bool IsNamed(const std::string& name) { return name != kMatchNoneName; }

// A slash is added only when the folder is non-empty and lacks one, so "lib" and "lib/" both give
// "lib/x.bmp", and an empty folder gives the bare name.
std::string JoinFolder(const std::string& folder, const std::string& name)
{
    std::string out = folder;
    if (!out.empty() && out.back() != '/')
        out += '/';
    return out + name;
}

// The experimental projections of the 1-D commands: the image masked to its
// disc with its mean (summed in float) and projected with that fill.
bool Experimental_Projections(const std::vector<uint8_t>& image, int n, int nA, GpuDeviceTable& table,
                              std::vector<float>& proj, gpuError_t* error)
{
    // A copy is masked so the caller's bytes stay whole; the mean is taken before masking, over
    // all n*n pixels, and is both the fill outside the disc and the fill of each turn's uncovered
    // corners.
    std::vector<uint8_t> copy = image;
    float sum = 0.0f;
    for (uint8_t b : copy)
        sum += static_cast<float>(b);
    const float mean = sum / static_cast<float>(n * n);
    Mask_Outside_Disc(copy.data(), n, static_cast<double>(mean));
    return Projection_Set(copy.data(), n, nA, mean, table, proj, error);
}

// How a library loop ended: Stopped only when a check point said to stop, GpuFailure on a device
// fault, else Done.
enum class ScanEnd { Done, GpuFailure, Stopped };

// What a run learns of its library files, once: the ones that cannot be
// read (named to the user once, at the end of the run).
struct LibraryNotes {
    std::vector<std::string> unreadable; // full paths
};

// The library files of `folder` worth reading for images of n x n: their
// headers are read once per run, and a file of another size or kind is
// passed over without reading its pixels (a huge picture of the wrong size
// costs nothing). A file that cannot be opened goes to `notes`.
struct LibraryFile {
    std::string name;
    bool usable = false;
};
// Every listed name gets an entry, so the loops count it as gone through; only a header of exactly
// n x n at 8 bits per pixel marks it usable, and no pixel is read here.
std::vector<LibraryFile> Usable_Library_Files(const std::string& folder, int n, LibraryNotes& notes)
{
    std::vector<LibraryFile> files;
    for (const std::string& name : List_Library_Files(folder)) {
        files.push_back({name, false});
        const std::string path = JoinFolder(folder, name);
        std::ifstream file;
        // Only a regular file is opened; any other entry leaves the stream closed and is noted as
        // unreadable, the same as a file whose open fails.
        if (IsRegularFile(path))
            file.open(path, std::ios::binary);
        if (!file.is_open()) {
            notes.unreadable.push_back(path);
            continue;
        }
        BITMAPFILEHEADER fh{};
        BITMAPINFOHEADER ih{};
        // A file that opens but is not a BMP, or whose header is cut short, stays unusable without
        // being noted as unreadable.
        if (!Read_BMP_File_Header(file, &fh) || !Is_BMP_File(&fh) || !Read_DIB_Header(file, &ih))
            continue;
        files.back().usable = ih.biWidth == n && ih.biHeight == n && ih.biBitCount == 8;
    }
    return files;
}

// The one message of a run about library files that could not be read:
// which they are; the other files were scored.
void Report_Unreadable(const std::vector<std::string>& paths, const char* what)
{
    if (paths.empty())
        return;
    std::string text = std::string(kMatchOpenFailMessage) + "\n" + what + "\n";
    // At most ten paths are listed: with 13, ten are named followed by "and 3 more".
    const std::size_t shown = std::min<std::size_t>(paths.size(), 10);
    for (std::size_t i = 0; i < shown; ++i)
        text += paths[i] + "\n";
    if (paths.size() > shown)
        text += "and " + std::to_string(paths.size() - shown) + " more\n";
    AfxMessageBox(text);
}

void Report_Unreadable_Files(const LibraryNotes& notes)
{
    Report_Unreadable(notes.unreadable, "These library files cannot be read; they were skipped and the others scored:");
}

// How many of a library's files a scan went through whole.
struct ScanCount {
    // Files finished so far and the number in the library; Whole is true also when both are 0.
    int done = 0;
    int total = 0;
    bool Whole() const { return done == total; }
};

// The library loop of the 1-D commands over the "*.BMP" files of `folder`.
// With `progress` the loop owns the progress dialog ("Img Match 1D");
// `control` is asked after every file. `scanned` receives the files gone
// through whole (scored, or passed over as unusable).
ScanEnd Match_1D_Scan(std::vector<float>& expRe, std::vector<float>& expIm, int n, int nA,
                      const std::string& folder, MatchRecord& record, GpuDeviceTable& table,
                      MatchProgress* progress, LibraryNotes& notes, gpuError_t* error, RunControl* control,
                      ScanCount& scanned)
{
    // All names are gathered first so the total is known before the bar moves; an empty folder
    // ends at once with Done and the dialog never opened.
    const std::vector<LibraryFile> files = Usable_Library_Files(folder, n, notes);
    scanned = ScanCount{0, static_cast<int>(files.size())};
    if (files.empty())
        return ScanEnd::Done;
    const int count = static_cast<int>(files.size());
    if (progress)
        progress->Open(kMatchProgressText);
    ScanEnd end = ScanEnd::Done;
    int done = 0;
    CDIB dib;
    std::vector<uint8_t> lib;
    std::vector<float> proj, libRe, libIm;
    // A library image takes its projections and its score, nA steps each:
    // a check point and a move of the bar after every step.
    const long long perFile = 2LL * nA, total = perFile * count;
    // Steps of the current file; with `done` files before it, the bar stands at done*2*nA + steps
    // out of count*2*nA.
    long long steps = 0;
    bool stopped = false;
    // The last position sent: positions are sent only when they rise, so a file passed over
    // without steps never moves the bar back.
    int shown = -1;
    const auto show = [&](int position) {
        if (progress && position > shown) {
            shown = position;
            progress->SetPosition(position);
        }
    };
    // Counts a step, moves the bar and asks `control`; `stopped` is kept so that a false from the
    // projections or the score can be told apart from a GPU fault below.
    const std::function<bool()> afterStep = [&]() {
        ++steps;
        show(RunPosition(static_cast<long long>(done) * perFile + steps, total));
        stopped = !RunGoesOn(control);
        return !stopped;
    };
    for (const auto& [name, usable] : files) {
        steps = 0;
        // A file that is no readable BMP of the size is passed over.
        if (usable && dib.Read(std::filesystem::path(JoinFolder(folder, name))) && Match_Image_Bytes(dib, n, lib)) {
            // The library picture's fill is the mean of its first n bytes only, not of the whole
            // picture: for n = 4 and a first row 10, 20, 30, 40 it is 25.
            float first = 0.0f;
            for (int x = 0; x < n; ++x)
                first += static_cast<float>(lib[static_cast<std::size_t>(x)]);
            const float fill = first / static_cast<float>(n);
            Mask_Outside_Disc(lib.data(), n, static_cast<double>(fill));
            MatchCandidate c;
            if (!Projection_Set(lib.data(), n, nA, fill, table, proj, error, afterStep) ||
                !Row_Spectra(proj, n, nA, table, libRe, libIm, error) ||
                !Score_1D(expRe, expIm, libRe, libIm, n, nA, table, c, error, afterStep)) {
                // The whole scan ends at the first GPU fault or stop; `record` keeps what earlier
                // files put in it.
                end = stopped ? ScanEnd::Stopped : ScanEnd::GpuFailure;
                break;
            }
            c.name = name;
            Keep_Best_Three(record, c);
        }
        // Files passed over count as done, and `control` is asked after every file, scored or not.
        ++done;
        scanned.done = done;
        // After 3 of 4 files the position is 150; 200 is the end of the bar.
        show(done * 200 / count);
        if (!RunGoesOn(control)) {
            end = ScanEnd::Stopped;
            break;
        }
    }
    // Reached on every way out of the loop, so a dialog opened here is always closed.
    if (progress)
        progress->Close();
    return end;
}

// The result windows of a 1-D record: third, second, then the best with the
// agreement and the direction in its title. Returns the best title, or an
// empty string when the best entry is empty.
std::string Add_1D_Windows(MatchRecord& record, const std::string& prefix, const MatchDirection& d,
                           std::vector<MatchWindowRequest>& windows)
{
    // The lower entries go first, 2 then 1, and only those named; the best goes last so its window
    // is added after theirs.
    for (int i = 2; i >= 1; --i)
        if (IsNamed(record.name[i]))
            windows.push_back({record.name[i], prefix + record.name[i], static_cast<double>(record.score[i])});
    if (!IsNamed(record.name[0]))
        return {};
    // The record's total becomes the agreement of its named entries, replacing any total set
    // before.
    const float agreement = Match_Agreement(record);
    record.total = agreement;
    const std::string title = record.name[0] + StrPrintf(" Agreement  = %.4lf ", static_cast<double>(agreement)) +
                              StrPrintf(" u.v.w = %.3lf %.3lf %.3lf ", static_cast<double>(d.u),
                                        static_cast<double>(d.v), static_cast<double>(d.w));
    windows.push_back({title, prefix + record.name[0], static_cast<double>(record.score[0])});
    return title;
}

// One part of a run's progress: part `part` of `parts` equal parts, for a
// loop that would own the dialog (it opens and closes nothing).
class MatchPart final : public MatchProgress {
public:
    // Takes the run's progress (may be null) and this part's index among `parts`.
    MatchPart(MatchProgress* run, int part, int parts) : run_(run), part_(part), parts_(parts) {}
    bool KeepRunning() override { return RunGoesOn(run_); }
    const std::atomic<int>* RunFlag() const override { return run_ ? run_->RunFlag() : nullptr; }
    // Maps a position of the part onto the run: part 1 of 4 at position 100 becomes
    // RunPosition(300, 800).
    void SetPosition(int position) override
    {
        if (run_)
            run_->SetPosition(RunPosition(static_cast<long long>(part_) * 200 + position,
                                          static_cast<long long>(parts_) * 200));
    }

private:
    MatchProgress* run_;
    int part_, parts_;
};

// The library loop of the 2-D commands over the usable files of `folder`:
// part `part` of `parts` of the run's progress, each file of the library
// an equal share of it. `scanned` receives the files gone through whole.
void Match_2D_Library(const uint8_t* expImage, int n, const std::string& folder,
                      const std::vector<LibraryFile>& files, MatchRecord& record, float angle, GpuDeviceTable& table,
                      bool& gpuFailed, gpuError_t* error, MatchProgress* progress, bool& stopped, ScanCount& scanned,
                      int part = 0, int parts = 1)
{
    // The progress is also the run's control for stop checks; null means neither bar nor stop.
    RunControl* control = progress;
    scanned = ScanCount{0, static_cast<int>(files.size())};
    if (files.empty())
        return;
    const long long count = static_cast<long long>(files.size());
    long long done = 0;
    // Every file, usable or not, advances the bar by one share: file `done` of `count` in part
    // `part` is RunPosition(part*count + done, parts*count).
    auto advance = [&] {
        ++done;
        ++scanned.done;
        if (progress)
            progress->SetPosition(RunPosition(part * count + done, parts * count));
    };
    std::vector<float> spectrum;
    // The image's spectrum is made once per call and shared by every library file of the call; the
    // turning loop calls again for each angle.
    if (!Spectrum_2D(expImage, n, table, spectrum, error)) {
        gpuFailed = true;
        return;
    }
    CDIB dib;
    std::vector<uint8_t> lib;
    for (const auto& [name, usable] : files) {
        // A file passed over is counted and skipped without a stop check; the check follows each
        // scored file.
        if (!usable || !dib.Read(std::filesystem::path(JoinFolder(folder, name))) || !Match_Image_Bytes(dib, n, lib)) {
            advance();
            continue;
        }
        // Unlike the 1-D loop, the library picture's fill is the mean of the whole picture, summed
        // in double.
        double sum = 0.0;
        for (uint8_t b : lib)
            sum += b;
        Mask_Outside_Disc(lib.data(), n, sum / (static_cast<double>(n) * n));
        MatchCandidate c;
        // A failed score is taken as a GPU fault; the record keeps what earlier files added.
        if (!Score_2D(lib.data(), n, spectrum, table, c.score, error)) {
            gpuFailed = true;
            return;
        }
        // The angle stored is the turn of the image, not of the library picture.
        c.rotAngle = angle;
        c.name = name;
        Keep_Best_Three(record, c);
        advance();
        if (!RunGoesOn(control)) {
            stopped = true;
            return;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------

void Keep_Best_Three(MatchRecord& r, const MatchCandidate& c)
{
    // Keeps the three slots in falling score order: a candidate enters only with a score strictly
    // above a slot's, so a tie keeps the earlier one. With slots 0.9, 0.7, 0.5 a score of 0.8
    // gives 0.9, 0.8, 0.7 and the 0.5 is dropped.
    auto put = [&r, &c](int i) {
        r.score[i] = static_cast<float>(c.score);
        r.rotAngle[i] = c.rotAngle;
        r.rowSum[i] = c.rowSum;
        r.expAngle[i] = c.expAngle;
        r.name[i] = c.name;
    };
    auto move = [&r](int from, int to) {
        r.score[to] = r.score[from];
        r.rotAngle[to] = r.rotAngle[from];
        r.rowSum[to] = r.rowSum[from];
        r.expAngle[to] = r.expAngle[from];
        r.name[to] = r.name[from];
    };
    if (c.score > static_cast<double>(r.score[0])) {
        // Slot 1 moves to 2 before slot 0 moves to 1; the other order would overwrite slot 1
        // before it was kept.
        move(1, 2);
        move(0, 1);
        put(0);
    } else if (c.score > static_cast<double>(r.score[1])) {
        move(1, 2);
        put(1);
    } else if (c.score > static_cast<double>(r.score[2])) {
        put(2);
    }
}

void Mask_Outside_Disc(uint8_t* image, int n, double fill)
{
    // The disc is centred on (n/2, n/2) with squared radius (n*n)/4 in integer division; for n = 4
    // the corner (0,0) at 8 is filled and (0,2) at exactly 4 is kept.
    const int h = n / 2;
    const double r2 = static_cast<double>((n * n) / 4);
    // The fill is truncated, so a mean of 127.9 writes 127.
    const auto byte = static_cast<uint8_t>(static_cast<int>(fill));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double d2 = static_cast<double>((x - h) * (x - h) + (y - h) * (y - h));
            if (d2 > r2)
                image[static_cast<std::size_t>(y) * n + x] = byte;
        }
}

void Rotate_For_Match(const uint8_t* src, uint8_t* dst, double angleDeg, int n, double fill)
{
    // Each destination pixel takes the source pixel found by turning its offset from the centre
    // back, with y counted upwards; offsets are truncated toward zero, with no interpolation. At 0
    // degrees x = j and y = i, so the copy is exact.
    const int h = n / 2;
    const double t = angleDeg * 3.1415926535 / 180.0;
    const double c = std::cos(t), s = std::sin(t);
    const auto outside = static_cast<uint8_t>(static_cast<int>(fill));
    for (int i = 0; i < n; ++i) {
        const int dy = h - i;
        for (int j = 0; j < n; ++j) {
            const int dx = j - h;
            const int x = static_cast<int>(dx * c + dy * s) + h;
            const int y = h - static_cast<int>(-dx * s + dy * c);
            // Source positions outside the n x n square get the fill, which blends the turned
            // corners with the masked border.
            dst[static_cast<std::size_t>(i) * n + j] =
                (x >= 0 && x < n && y >= 0 && y < n) ? src[static_cast<std::size_t>(y) * n + x] : outside;
        }
    }
}

std::vector<std::string> List_Library_Files(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    // A folder that cannot be opened, or an error while listing, ends the listing quietly with
    // what was found so far.
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Folders are passed over; every other entry is a library file,
        // also one that then proves unreadable (it is reported, not hidden).
        std::error_code e2;
        if (it->is_directory(e2))
            continue;
        const std::string name = it->path().filename().string();
        // Only names whose last four characters are ".bmp" in any case are kept; a name shorter
        // than four cannot carry the extension.
        if (name.size() < 4)
            continue;
        const std::string ext = name.substr(name.size() - 4);
        if (EqualsNoCase(ext, ".bmp"))
            out.push_back(name);
    }
    // Sorted with SearchOrder so runs go through files in a fixed order whatever order the folder
    // lists them in.
    std::sort(out.begin(), out.end(), SearchOrder);
    return out;
}

std::string Library_Folder_From_Choice(const std::string& fullPath)
{
    // The folder keeps its trailing slash: "a/b/c.bmp" gives "a/b/"; a path without '/' gives an
    // empty string.
    const std::size_t slash = fullPath.find_last_of('/');
    return slash == std::string::npos ? std::string() : fullPath.substr(0, slash + 1);
}

std::vector<std::string> List_Library_Folders(const std::string& picked, int* entries,
                                              std::vector<std::string>* unreadable)
{
    std::vector<std::string> out;
    // Every entry of the picked folder is counted, files and hidden ones too, so the caller can
    // tell an empty folder from one without libraries.
    int count = 0;
    std::error_code ec;
    // The picked folder and the folders above it: a link back to one of
    // them would make the picked folder a library of itself.
    std::vector<fs::path> above;
    // From the picked folder's real path up to the root, where parent_path gives the path itself
    // and the loop stops.
    for (fs::path p = fs::canonical(picked, ec); !ec && !p.empty(); p = p.parent_path()) {
        above.push_back(p);
        if (p == p.parent_path())
            break;
    }
    struct Seen {
        fs::path real;
        std::string name;
        bool link;
    };
    std::vector<Seen> seen;
    fs::directory_iterator it(picked, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        ++count;
        const std::string name = it->path().filename().string();
        // Entries starting with '.' are passed over, "." and ".." among them.
        if (name.empty() || name[0] == '.')
            continue; // hidden
        std::error_code e2;
        if (!it->is_directory(e2)) // a link is followed
            continue;
        const fs::path real = fs::canonical(it->path(), e2);
        // A folder whose real path cannot be found, or that is the picked folder or one above it,
        // is passed over.
        if (e2 || std::find(above.begin(), above.end(), real) != above.end())
            continue;
        std::error_code e3;
        seen.push_back({real, name, it->is_symlink(e3)});
    }
    // A folder reached twice (itself and a link to it, or two links) is one
    // library: under its own name when it is in the picked folder, else
    // under the first link's.
    std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) {
        // Real folders sort before links and each group by SearchOrder, so the first entry of a
        // real path kept below is the real folder when present, else the first link by name.
        return a.link != b.link ? !a.link : SearchOrder(a.name, b.name);
    });
    std::vector<fs::path> taken;
    for (const auto& [real, name, link] : seen) {
        if (std::find(taken.begin(), taken.end(), real) != taken.end())
            continue;
        taken.push_back(real);
        std::error_code e3;
        // Each kept folder is opened once more; one that cannot be listed goes to `unreadable` by
        // its path under the picked folder and is not returned.
        fs::directory_iterator probe(JoinFolder(picked, name), e3);
        if (e3) {
            if (unreadable)
                unreadable->push_back(JoinFolder(picked, name));
            continue;
        }
        out.push_back(name);
    }
    if (entries)
        *entries = count;
    // The names come back by SearchOrder whether they came from folders or links.
    std::sort(out.begin(), out.end(), SearchOrder);
    return out;
}

void Compute_Match_Total(MatchRecord& r)
{
    // Negative scores are clamped to 0 in the record itself.
    for (float& s : r.score)
        if (s < 0.0f)
            s = 0.0f;
    // Root mean square over all three slots, empty ones included: 0.9, 0.6, 0 gives sqrt((0.81 +
    // 0.36) / 3), about 0.6245.
    const float sum = r.score[0] * r.score[0] + r.score[1] * r.score[1] + r.score[2] * r.score[2];
    r.total = static_cast<float>(std::sqrt(static_cast<double>(sum) * 0.3333333));
}

void Sort_Match_Records(std::vector<MatchRecord>& records)
{
    // Highest total first; records of equal total keep their folder order.
    std::stable_sort(records.begin(), records.end(),
                     [](const MatchRecord& a, const MatchRecord& b) { return a.total > b.total; });
}

float Match_Agreement(const MatchRecord& r)
{
    // Root mean square over the named slots only: 0.9 and 0.6 with slot 2 empty gives sqrt(1.17 /
    // 2), about 0.7649; with nothing named it is 0.
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i)
        if (IsNamed(r.name[i]))
            sum += r.score[i] * r.score[i];
    const float c = IsNamed(r.name[2]) ? 3.0f : IsNamed(r.name[1]) ? 2.0f : 1.0f;
    return std::sqrt(sum / c);
}

MatchDirection Derive_View_Direction(MatchRecord& r)
{
    // Index 1..3 by tag; a missing tag counts as rotation 0, experimental 0.
    float c[4] = {1.0f, 1.0f, 1.0f, 1.0f}, s[4] = {0.0f, 0.0f, 0.0f, 0.0f}, phi[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // A name containing "_1", "_2" or "_3" anywhere supplies that tag's turn and experimental
    // angle; when several entries carry a tag, the last in slot order wins, and one name may carry
    // more than one tag.
    for (int t = 1; t <= 3; ++t) {
        const std::string tag = "_" + std::to_string(t);
        for (int i = 0; i < 3; ++i) {
            if (!IsNamed(r.name[i]) || r.name[i].find(tag) == std::string::npos)
                continue;
            const float theta = r.rotAngle[i] * kDegToRadF;
            c[t] = std::cos(theta);
            s[t] = std::sin(theta);
            phi[t] = r.expAngle[i];
        }
    }
    // Sign of an ordered pair of experimental angles: +1 when phi[p] leads phi[q] by less than 180
    // degrees or trails it by 180 or more, else -1. With phi1 = 100 and phi2 = 30 it is +1;
    // swapped, -1; equal angles give -1.
    auto sigma = [&phi](int p, int q) -> float {
        if (phi[p] > phi[q]) {
            const float d = phi[p] - phi[q];
            return static_cast<double>(d) < 180.0 ? 1.0f : -1.0f;
        }
        const float d = phi[q] - phi[p];
        return static_cast<double>(d) >= 180.0 ? 1.0f : -1.0f;
    };
    const float s12 = sigma(1, 2), s13 = sigma(1, 3), s23 = sigma(2, 3);
    // The three candidate axes from the pairs 1-2, 1-3 and 2-3, stored as the columns of r.axes
    // for Next_View_Direction to cycle through.
    const float A[3] = {s12 * (s[1] * c[2]), s12 * (-c[1] * c[2]), s12 * (c[1] * s[2])};
    const float B[3] = {s13 * (s[1] * c[3]), s13 * (-c[1] * c[3]), s13 * (s[1] * s[3])};
    const float C[3] = {s23 * (s[2] * c[3]), s23 * (-c[2] * s[3]), s23 * (s[2] * s[3])};
    for (int row = 0; row < 3; ++row) {
        r.axes[row][0] = A[row];
        r.axes[row][1] = B[row];
        r.axes[row][2] = C[row];
    }
    auto len2 = [](const float* v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; };
    const float a2 = len2(A), b2 = len2(B), c2 = len2(C);
    // The longest of the three is chosen; B wins a tie with A, and C wins only when strictly
    // longer than both.
    const float* V = B;
    r.axisIndex = 1;
    if (a2 > b2) {
        V = A;
        r.axisIndex = 0;
    }
    if (c2 > a2 && c2 > b2) {
        V = C;
        r.axisIndex = 2;
    }
    // The direction is the chosen axis negated, and axisIndex records which column it came from.
    return {-V[0], -V[1], -V[2]};
}

bool Next_View_Direction(MatchRecord& r, MatchDirection& out)
{
    // Without a derived axis or without a best entry there is nothing to step to.
    if (r.axisIndex < 0 || r.name[0] == kMatchNoneName)
        return false;
    // Steps to the next column, 2 wrapping to 0, and returns it negated as Derive_View_Direction
    // does.
    r.axisIndex = r.axisIndex >= 2 ? 0 : r.axisIndex + 1;
    const int k = r.axisIndex;
    out = {-r.axes[0][k], -r.axes[1][k], -r.axes[2][k]};
    return true;
}

unsigned long long MatchRunBytes(const MatchSettings& settings, bool twoD, const GpuDeviceTable& table)
{
    // A negative size counts as 0.
    const unsigned long long n = static_cast<unsigned long long>(std::max(settings.n, 0));
    const unsigned long long nn = n * n;
    // Bytes and pictures: the image, its turned copy, the library picture
    // read and its bytes, the two device buffers of a turn and its download,
    // the three windows' pictures; the FFT's plans of n x n and its scratch.
    const unsigned long long pictures =
        MemorySum({MemoryBytes(nn, 10), FftPlanBytes(settings.n, settings.n, table),
                   HostFftScratchBytes(settings.n, settings.n)});
    if (twoD)
        // The image's spectrum, a library picture's, and a transform's
        // device buffer: 2 N^2 floats each.
        return MemorySum({pictures, MemoryBytes(nn, 3 * 2 * sizeof(float))});
    // A negative angle count counts as 0 here and below.
    const unsigned long long rows =
        MemoryBytes(static_cast<unsigned long long>(std::max(settings.angles1D, 0)), n);
    // The projections and row spectra of the image and of a library
    // picture, the score's two device rows and its two products.
    return MemorySum({pictures, MemoryBytes(rows, 10 * sizeof(float)),
                      MemoryBytes(static_cast<unsigned long long>(std::max(settings.angles1D, 0)), 2 * sizeof(double))});
}

std::string MatchWhat(const MatchSettings& settings)
{
    return "the image matching of " + PictureSizeText(settings.n, settings.n);
}

bool Match_Image_Bytes(const CDIB& image, int n, std::vector<uint8_t>& out)
{
    // Anything but exactly n x n is refused and `out` is left as it was.
    if (image.Width() != n || image.Height() != n)
        return false;
    out.resize(static_cast<std::size_t>(n) * n);
    // Copied a row at a time by the picture's stride, so padding at row ends is dropped and `out`
    // is packed n x n.
    for (int y = 0; y < n; ++y)
        std::memcpy(out.data() + static_cast<std::size_t>(y) * n,
                    image.GetBits() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.Stride()),
                    static_cast<std::size_t>(n));
    return true;
}

// ---------------------------------------------------------------------------

bool Projection_Set(const uint8_t* masked, int n, int nA, float fill, GpuDeviceTable& table,
                    std::vector<float>& out, gpuError_t* error, const std::function<bool()>& afterStep)
{
    // The masked image is uploaded once; each turn is made on the device from it, not from the
    // previous turn, so errors do not build up.
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    DeviceArray<unsigned char> src(nn), dst(nn);
    if (!Allocated(error, src, dst))
        return false;
    if (gpuError_t e = src.Upload(masked, nn); e != gpuSuccess)
        return Fail(error, e);
    (void)table;
    // nA turns spread evenly over the full circle: 360 angles give 1-degree steps.
    const float step = 360.0f / static_cast<float>(nA);
    std::vector<uint8_t> rotated(nn);
    out.assign(static_cast<std::size_t>(nA) * n, 0.0f);
    for (int a = 0; a < nA; ++a) {
        const float t = step * static_cast<float>(a) * kDegToRadF;
        if (!Launch_Cuda_Rot_Img(src.get(), dst.get(), std::cos(t), std::sin(t), n, fill))
            return Fail(error, gpuErrorLaunchFailure);
        if (gpuError_t e = dst.Download(rotated.data(), nn); e != gpuSuccess)
            return Fail(error, e);
        // Row a of `out` sums each column of the turned image over all its rows, so `out` holds nA
        // rows of n column sums.
        float* row = out.data() + static_cast<std::size_t>(a) * n;
        for (int y = 0; y < n; ++y) {
            const uint8_t* line = rotated.data() + static_cast<std::size_t>(y) * n;
            for (int x = 0; x < n; ++x)
                row[x] += static_cast<float>(line[x]);
        }
        // A stop returns false without setting `error`; callers tell it apart by their own stop
        // flag.
        if (afterStep && !afterStep())
            return false;
    }
    return true;
}

bool Row_Spectra(const std::vector<float>& rows, int n, int nA, GpuDeviceTable& table, std::vector<float>& re,
                 std::vector<float>& im, gpuError_t* error)
{
    // Needs the plans made by Start_Gpu for this n; without a current plan the call fails as an
    // invalid device.
    const std::size_t count = static_cast<std::size_t>(nA) * n;
    GpuFftPlan* plan = table.CurrentFftPlan();
    if (!plan)
        return Fail(error, gpuErrorInvalidDevice);
    DeviceArray<float> dre(count), dim(count);
    if (!Allocated(error, dre, dim))
        return false;
    if (gpuError_t e = dre.Upload(rows.data(), count); e != gpuSuccess)
        return Fail(error, e);
    // The rows are real, so the imaginary half is zeroed on the device before the forward
    // transform of all nA rows.
    if (gpuError_t e = gpuMemset(dim.get(), 0, count * sizeof(float)); e != gpuSuccess)
        return Fail(error, e);
    if (!Gpu_Fft_Rows_Forward(dre.get(), dim.get(), n, nA, *plan))
        return Fail(error, gpuErrorLaunchFailure);
    re.resize(count);
    im.resize(count);
    // `re` and `im` each hold nA rows of n bins in the same layout as the projections.
    if (gpuError_t e = dre.Download(re.data(), count); e != gpuSuccess)
        return Fail(error, e);
    if (gpuError_t e = dim.Download(im.data(), count); e != gpuSuccess)
        return Fail(error, e);
    return true;
}

bool Score_1D(std::vector<float>& Ere, std::vector<float>& Eim, std::vector<float>& Lre, std::vector<float>& Lim,
              int n, int nA, GpuDeviceTable& table, MatchCandidate& out, gpuError_t* error,
              const std::function<bool()>& afterStep)
{
    const std::size_t count = static_cast<std::size_t>(nA) * n;
    GpuFftPlan* plan = table.CurrentFftPlan();
    if (!plan)
        return Fail(error, gpuErrorInvalidDevice);
    DeviceArray<float> qre(count), qim(count);
    if (!Allocated(error, qre, qim))
        return false;
    // The turn step of the projections, used to turn row indices back into angles.
    const float step = 360.0f / static_cast<float>(nA);
    // The zero frequencies removed and the row energies, summed in double
    // (as the two-dimensional score's) so that a row matched with itself
    // does not score above 1.
    std::vector<double> e(static_cast<std::size_t>(nA)), l(static_cast<std::size_t>(nA));
    // Zeroes each row's zero-frequency bin in the caller's spectra, which is why they are taken by
    // non-const reference, and returns the row's energy over the remaining bins.
    auto energy = [n](std::vector<float>& re, std::vector<float>& im, int row) {
        const std::size_t o = static_cast<std::size_t>(row) * n;
        re[o] = 0.0f;
        im[o] = 0.0f;
        double sum = 0.0;
        for (int k = 0; k < n; ++k)
            sum += static_cast<double>(re[o + k]) * re[o + k] + static_cast<double>(im[o + k]) * im[o + k];
        return sum;
    };
    for (int a = 0; a < nA; ++a) {
        e[a] = energy(Ere, Eim, a);
        l[a] = energy(Lre, Lim, a);
    }
    std::vector<float> pre(count), pim(count);
    float best = 0.0f, libRot = 0.0f, expRot = 0.0f, rowSum = 0.0f;
    for (int r = 0; r < nA; ++r) {
        const float* er = Ere.data() + static_cast<std::size_t>(r) * n;
        const float* ei = Eim.data() + static_cast<std::size_t>(r) * n;
        for (int a = 0; a < nA; ++a) {
            const std::size_t o = static_cast<std::size_t>(a) * n;
            for (int k = 0; k < n; ++k) {
                const float lr = Lre[o + k], li = Lim[o + k];
                // Each library row times the conjugate of experimental row r; the inverse
                // transform then gives their circular correlation at every shift, all nA library
                // rows in one batch.
                pre[o + k] = lr * er[k] + li * ei[k];
                pim[o + k] = lr * ei[k] - li * er[k];
            }
        }
        if (gpuError_t err = qre.Upload(pre.data(), count); err != gpuSuccess)
            return Fail(error, err);
        if (gpuError_t err = qim.Upload(pim.data(), count); err != gpuSuccess)
            return Fail(error, err);
        if (!Gpu_Fft_Rows_Inverse(qre.get(), qim.get(), n, nA, *plan))
            return Fail(error, gpuErrorLaunchFailure);
        // Only the real part is brought back; it holds the correlation.
        if (gpuError_t err = qre.Download(pre.data(), count); err != gpuSuccess)
            return Fail(error, err);
        float rowBest = 0.0f;
        for (int a = 0; a < nA; ++a) {
            const float* ca = pre.data() + static_cast<std::size_t>(a) * n;
            float hi = 0.0f, lo = 0.0f;
            for (int x = 0; x < n; ++x) {
                hi = std::max(hi, ca[x]);
                lo = std::min(lo, ca[x]);
            }
            // A coefficient: what lies above 1 is the single-precision
            // transform's rounding.
            const double g = 1.0 / (std::sqrt(l[a]) * std::sqrt(e[r]));
            const double h = std::fabs(static_cast<double>(hi) * g), o = std::fabs(static_cast<double>(lo) * g);
            const float peak = std::isfinite(h) && std::isfinite(o) ? static_cast<float>(std::min(1.0, std::max(h, o)))
                                                                     : 0.0f;
            // The overall best keeps both angles: a peak at library row 90 and experimental row 10
            // with 1-degree steps stores 90 and 10.
            if (peak > best) {
                best = peak;
                libRot = step * static_cast<float>(a);
                expRot = step * static_cast<float>(r);
            }
            if (peak > rowBest)
                rowBest = peak;
        }
        // rowSum adds each experimental row's best peak over all library rows.
        rowSum += rowBest;
        // One check point per experimental row, nA in all, matching the nA steps the scan allots
        // to the score.
        if (afterStep && !afterStep())
            return false;
    }
    out.score = best;
    out.rotAngle = libRot;
    out.expAngle = expRot;
    out.rowSum = rowSum;
    return true;
}

bool Spectrum_2D(const uint8_t* image, int n, GpuDeviceTable& table, std::vector<float>& spectrum,
                 gpuError_t* error)
{
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    GpuFftPlan* plan = table.CurrentFftPlan();
    if (!plan)
        return Fail(error, gpuErrorInvalidDevice);
    // The spectrum is n*n real parts followed by n*n imaginary parts; the bytes fill the real half
    // and the rest is 0.
    spectrum.assign(2 * nn, 0.0f);
    for (std::size_t i = 0; i < nn; ++i)
        spectrum[i] = static_cast<float>(image[i]);
    DeviceArray<float> d(2 * nn);
    if (!Allocated(error, d))
        return false;
    if (gpuError_t e = d.Upload(spectrum.data(), 2 * nn); e != gpuSuccess)
        return Fail(error, e);
    if (!Gpu_Fft_2D_Forward(d.get(), d.get() + nn, n, 0, *plan))
        return Fail(error, gpuErrorLaunchFailure);
    if (gpuError_t e = d.Download(spectrum.data(), 2 * nn); e != gpuSuccess)
        return Fail(error, e);
    // The zero-frequency bin is removed so the mean brightness adds nothing to the correlation.
    spectrum[0] = 0.0f;
    spectrum[nn] = 0.0f;
    return true;
}

bool Score_2D(const uint8_t* library, int n, const std::vector<float>& E, GpuDeviceTable& table, double& score,
              gpuError_t* error)
{
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    std::vector<float> L;
    // The library spectrum is made the same way, its zero frequency removed too.
    if (!Spectrum_2D(library, n, table, L, error))
        return false;
    GpuFftPlan* plan = table.CurrentFftPlan();
    if (!plan)
        return Fail(error, gpuErrorInvalidDevice);
    const float* Ere = E.data();
    const float* Eim = E.data() + nn;
    // The energies in double: float sums over the whole spectrum drift by
    // parts in 1e4 and let an image matched against itself score above 1.
    double e = 0.0, l = 0.0;
    // Each bin's energies are added before L is overwritten with L times the conjugate of E, whose
    // real part equals that of E times the conjugate of L.
    for (std::size_t i = 0; i < nn; ++i) {
        const float lr = L[i], li = L[nn + i];
        e += static_cast<double>(Ere[i]) * Ere[i] + static_cast<double>(Eim[i]) * Eim[i];
        l += static_cast<double>(lr) * lr + static_cast<double>(li) * li;
        L[i] = lr * Ere[i] + li * Eim[i];
        L[nn + i] = li * Ere[i] - lr * Eim[i];
    }
    DeviceArray<float> d(2 * nn);
    if (!Allocated(error, d))
        return false;
    if (gpuError_t err = d.Upload(L.data(), 2 * nn); err != gpuSuccess)
        return Fail(error, err);
    if (!Gpu_Fft_2D_Inverse(d.get(), d.get() + nn, n, 0, *plan))
        return Fail(error, gpuErrorLaunchFailure);
    // Only the real half, n*n floats, is downloaded.
    if (gpuError_t err = d.Download(L.data(), nn); err != gpuSuccess)
        return Fail(error, err);
    // Both start at 0, so the score is the larger magnitude of the highest positive and lowest
    // negative correlation value.
    double hi = 0.0, lo = 0.0;
    for (std::size_t i = 0; i < nn; ++i) {
        hi = std::max(hi, static_cast<double>(L[i]));
        lo = std::min(lo, static_cast<double>(L[i]));
    }
    // With hi = 50, lo = -80 and den = 100 the score is 0.8.
    const double den = std::sqrt(l) * std::sqrt(e);
    score = std::fabs(hi) / den;
    if (std::fabs(lo) / den > score)
        score = std::fabs(lo) / den;
    // A normalised coefficient: what lies above 1 is the rounding of the
    // single-precision transform.
    if (score > 1.0)
        score = 1.0;
    return true;
}

// ---------------------------------------------------------------------------

namespace {

MatchRun GpuFailed(gpuError_t e)
{
    // Reports the code once and returns a run with the GpuFailure status and all else at its
    // defaults.
    ReportGpuFailure(e);
    MatchRun run;
    run.status = MatchStatus::GpuFailure;
    return run;
}

// The user stopped the run: no partial ranking is shown as a match; the
// run says how far it got (`scanned` whole units of `toScan`).
MatchRun Stopped(MatchScanUnit unit, int scanned, int toScan)
{
    MatchRun run;
    run.status = MatchStatus::Stopped;
    run.unit = unit;
    run.scanned = scanned;
    run.toScan = toScan;
    return run;
}

// The image's bytes when it has the match size; else the message, and the
// run's status says so.
bool Size_Rule(const CDIB& image, int n, std::vector<uint8_t>& bytes, MatchRun& run)
{
    // Other fields of `run` stay at their defaults, so the caller returns it as it is.
    if (Match_Image_Bytes(image, n, bytes))
        return true;
    AfxMessageBox(kMatchSizeMessage);
    run.status = MatchStatus::WrongSize;
    return false;
}

// The current device selected and its FFT plans made for n x n.
bool Start_Gpu(int n, GpuDeviceTable& table, gpuError_t* error)
{
    // Device first, then plans for n x n on it; every spectrum and score later fails without these
    // plans.
    table.SelectCudaDevice();
    return Init_Gpu_Fft_Plans(n, n, table, error);
}

} // namespace

MatchRun Run_Img_Match_1D(const CDIB& image, const std::string& libraryFolder, GpuDeviceTable& table,
                          MatchProgress* progress, const MatchSettings& settings)
{
    MatchRun run;
    const int n = settings.n, nA = settings.angles1D;
    std::vector<uint8_t> bytes;
    // The size is checked before the device is touched, so a wrong-size image costs no GPU work.
    if (!Size_Rule(image, n, bytes, run))
        return run;
    gpuError_t error = gpuSuccess;
    if (!Start_Gpu(n, table, &error))
        return GpuFailed(error);
    std::vector<float> proj, expRe, expIm;
    // The image's projections are made even when the library holds no file.
    if (!Experimental_Projections(bytes, n, nA, table, proj, &error))
        return GpuFailed(error);
    MatchRecord record;
    LibraryNotes notes;
    ScanCount scanned;
    // With no ".bmp" name listed the run still succeeds: scanned 0, no windows and no direction.
    if (!List_Library_Files(libraryFolder).empty()) {
        if (!Row_Spectra(proj, n, nA, table, expRe, expIm, &error))
            return GpuFailed(error);
        const ScanEnd end = Match_1D_Scan(expRe, expIm, n, nA, libraryFolder, record, table, progress, notes, &error,
                                          progress, scanned);
        if (end == ScanEnd::GpuFailure)
            return GpuFailed(error);
        if (end == ScanEnd::Stopped)
            return Stopped(MatchScanUnit::LibraryImages, scanned.done, scanned.total);
    }
    // A run that ends normally reports every file as scanned, usable or not.
    run.unit = MatchScanUnit::LibraryImages;
    run.scanned = run.toScan = scanned.total;
    Report_Unreadable_Files(notes);
    run.direction = Derive_View_Direction(record);
    // A run that matched nothing leaves the 3-D view as it is.
    run.hasDirection = IsNamed(record.name[0]);
    const std::string title = Add_1D_Windows(record, libraryFolder, run.direction, run.windows);
    // The best name in the returned record becomes the window title, agreement and direction
    // included.
    if (!title.empty())
        record.name[0] = title;
    run.record = record;
    return run;
}

MatchRun Run_Img_Match_1D_Folders(const CDIB& image, const std::string& pickedFolder, GpuDeviceTable& table,
                                  MatchProgress* progress, const MatchSettings& settings)
{
    MatchRun run;
    const int n = settings.n, nA = settings.angles1D;
    std::vector<uint8_t> bytes;
    if (!Size_Rule(image, n, bytes, run))
        return run;
    int entries = 0;
    std::vector<std::string> unreadableFolders;
    const std::vector<std::string> libs = List_Library_Folders(pickedFolder, &entries, &unreadableFolders);
    Report_Unreadable(unreadableFolders, "These library folders cannot be read; they were not scored:");
    // An empty picked folder is told to the user; one with entries but no readable library folder
    // ends NoLibrary with only the unreadable-folder list said.
    if (entries == 0) {
        AfxMessageBox(kMatchNoFileMessage);
        run.status = MatchStatus::NoLibrary;
        return run;
    }
    if (libs.empty()) {
        run.status = MatchStatus::NoLibrary;
        return run;
    }
    std::vector<MatchRecord> records(libs.size());
    for (std::size_t k = 0; k < libs.size(); ++k)
        records[k].folder = JoinFolder(pickedFolder, libs[k]) + "/";

    gpuError_t error = gpuSuccess;
    if (!Start_Gpu(n, table, &error))
        return GpuFailed(error);
    // The dialog is opened once for all libraries; each library's scan gets a MatchPart standing
    // for the run's progress.
    if (progress)
        progress->Open(kMatchProgressText);
    std::vector<float> proj, expRe, expIm;
    // A GPU fault here skips the loop and is reported after the dialog closes.
    bool ok = Experimental_Projections(bytes, n, nA, table, proj, &error) &&
              Row_Spectra(proj, n, nA, table, expRe, expIm, &error);
    const int K = static_cast<int>(records.size());
    LibraryNotes notes;
    bool stopped = false;
    int whole = 0;  // libraries scanned whole
    for (int k = 0; ok && !stopped && k < K; ++k) {
        // Each folder an equal part of the bar, which moves with its files.
        MatchPart part(progress, k, K);
        ScanCount scanned;
        const ScanEnd end = Match_1D_Scan(expRe, expIm, n, nA, records[k].folder, records[k], table,
                                          progress ? &part : nullptr, notes, &error, progress, scanned);
        ok = end != ScanEnd::GpuFailure;
        stopped = end == ScanEnd::Stopped;
        // A stop seen after a library's last file leaves that library whole.
        whole += end == ScanEnd::Done || (stopped && scanned.Whole()) ? 1 : 0;
        if (progress)
            progress->SetPosition((k + 1) * 200 / K);
    }
    if (progress)
        progress->Close();
    if (!ok)
        return GpuFailed(error);
    if (stopped)
        return Stopped(MatchScanUnit::Libraries, whole, K);
    run.unit = MatchScanUnit::Libraries;
    run.scanned = run.toScan = K;
    Report_Unreadable_Files(notes);

    // Each record is totalled over its three slots and the libraries ranked by total; only the top
    // library gets windows and a direction.
    for (MatchRecord& r : records)
        Compute_Match_Total(r);
    Sort_Match_Records(records);
    MatchRecord& first = records.front();
    run.direction = Derive_View_Direction(first);
    run.hasDirection = IsNamed(first.name[0]);
    // This sets the top record's total to its agreement after the ranking, and both run.record and
    // run.libraries carry that value; its best name stays the file name.
    Add_1D_Windows(first, first.folder, run.direction, run.windows);
    run.record = first;
    run.libraries = std::move(records);
    return run;
}

MatchRun Run_Img_Match_2D(const CDIB& image, const std::string& libraryFolder, bool rotate, GpuDeviceTable& table,
                          MatchProgress* progress, const MatchSettings& settings)
{
    MatchRun run;
    const int n = settings.n;
    std::vector<uint8_t> bytes;
    if (!Size_Rule(image, n, bytes, run))
        return run;
    gpuError_t error = gpuSuccess;
    if (!Start_Gpu(n, table, &error))
        return GpuFailed(error);
    MatchRecord record;
    bool gpuFailed = false;
    // Unlike the 1-D run, a library without any ".bmp" name ends as NoLibrary.
    if (List_Library_Files(libraryFolder).empty()) {
        run.status = MatchStatus::NoLibrary;
        return run;
    }
    // The library's headers are read once for the whole run, not at every angle.
    LibraryNotes notes;
    const std::vector<LibraryFile> files = Usable_Library_Files(libraryFolder, n, notes);
    bool stopped = false;
    ScanCount scanned;
    // Without turning, the image is scored as it is, not masked to its disc, in one pass at angle
    // 0.
    if (!rotate) {
        Match_2D_Library(bytes.data(), n, libraryFolder, files, record, 0.0f, table, gpuFailed, &error, progress,
                         stopped, scanned);
        if (gpuFailed)
            return GpuFailed(error);
        if (stopped)
            return Stopped(MatchScanUnit::LibraryImages, scanned.done, scanned.total);
        run.unit = MatchScanUnit::LibraryImages;
        run.scanned = run.toScan = scanned.total;
        Report_Unreadable_Files(notes);
        // Windows go best first here, unlike the 1-D and turned runs.
        for (int i = 0; i < 3; ++i)
            if (IsNamed(record.name[i]))
                run.windows.push_back(
                    {record.name[i], libraryFolder + record.name[i], static_cast<double>(record.score[i])});
        run.record = record;
        return run;
    }

    if (progress)
        progress->Open(kMatchProgressText);
    // With turning, the image is masked with its mean once, and each turn is made from the masked
    // bytes with that mean outside.
    double sum = 0.0;
    for (uint8_t b : bytes)
        sum += b;
    const double mean = sum / (static_cast<double>(n) * n);
    Mask_Outside_Disc(bytes.data(), n, mean);
    std::vector<uint8_t> rotated(bytes.size());
    const float step = settings.step2D;
    // The smallest count of steps reaching 360 degrees: a step of 30 gives 12 angles, 0 to 330; 25
    // gives 15, up to 350; a step of 0 or less gives only angle 0.
    int angles = 1;
    while (step > 0.0f && step * static_cast<float>(angles) < 360.0f)
        ++angles;
    for (int k = 0; k < angles; ++k) {
        const float angle = step * static_cast<float>(k);
        Rotate_For_Match(bytes.data(), rotated.data(), angle, n, mean);
        // The record gathers over all angles, so one library file may take several slots at
        // different angles.
        Match_2D_Library(rotated.data(), n, libraryFolder, files, record, angle, table, gpuFailed, &error, progress,
                         stopped, scanned, k, angles);
        if (gpuFailed || stopped) {
            if (progress)
                progress->Close();
            // A stop seen after the library's last file leaves that rotation whole.
            return gpuFailed ? GpuFailed(error)
                             : Stopped(MatchScanUnit::Rotations, k + (scanned.Whole() ? 1 : 0), angles);
        }
        if (progress)
            progress->SetPosition(RunPosition(k + 1, angles));
    }
    // Slots 2, 1, then 0, each title with its angle of turn.
    for (int i = 2; i >= 0; --i)
        if (IsNamed(record.name[i]))
            run.windows.push_back({record.name[i] + StrPrintf(i == 0 ? "  Rot = %.2lf " : "  Rot = %.2lf  ",
                                                              static_cast<double>(record.rotAngle[i])),
                                   libraryFolder + record.name[i], static_cast<double>(record.score[i])});
    if (progress)
        progress->Close();
    Report_Unreadable_Files(notes);
    run.unit = MatchScanUnit::Rotations;
    run.scanned = run.toScan = angles;
    run.record = record;
    return run;
}

std::string MatchStoppedNote(const MatchRun& run)
{
    const char* none = "no library image was scanned";
    const char* many = "library images";
    switch (run.unit) {
    case MatchScanUnit::LibraryImages:
        break;
    case MatchScanUnit::Libraries:
        none = "no library was scanned";
        many = "libraries";
        break;
    case MatchScanUnit::Rotations:
        none = "no rotation was scanned";
        many = "rotations";
        break;
    }
    // Rotations with 3 of 12 gives "Stopped: 3 of 12 rotations scanned; no match was shown."; a
    // count of 0 or less gives "Stopped: no rotation was scanned; no match was shown."
    const std::string how =
        run.scanned <= 0 ? std::string(none) : StrPrintf("%d of %d %s scanned", run.scanned, run.toScan, many);
    return "Stopped: " + how + "; no match was shown.";
}
