/*
 * Holds and sizes the buffers of one diffraction result: the wave and intensity grids, two tables
 * of accumulation grids, per-slice wave copies, slice index arrays, STEM images and per-slice
 * image pairs. Most allocators release earlier storage, and on failure free what they touched,
 * show a memory message and return false. GridSize ties most buffers to nx and ny, which must be
 * set before allocating. Store_Wave_Copy and Restore_Wave_Copy move the current wave into a slice
 * copy and back, the restore reading copy sliceIndex - 1.
 */
#include "havrel/imaging/diffraction_record.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/number_display.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/runtime/block_pool.h"
#include "havrel/imaging/image_display.h"
#include "havrel/multislice/crystal_multislice.h"
#include "havrel/multislice/grid_memory.h"

std::string FormatGeneral(double value, int digits)
{
    // %g drops a trailing point, so a dot is added when the text has no point, exponent or nan/inf
    // letter: 3 becomes "3." while 1e+20 and nan stay as they are.
    std::string s = StrPrintf("%.*g", digits, value);
    if (s.find_first_of(".eEnN") == std::string::npos)
        s += '.';
    return s;
}

std::string CaptionThicknessText(double thickness) { return FormatGeneral(thickness, 3); }

// Both tables start with kAccumulationSlots empty buffers, so AllocAccum can index any slot below
// that count.
DiffractionRecord::DiffractionRecord()
    : accumA(static_cast<std::size_t>(kAccumulationSlots)), accumB(static_cast<std::size_t>(kAccumulationSlots))
{
}

std::size_t DiffractionRecord::GridSize() const { return GridPoints(nx, ny); }

void DiffractionRecord::TakeApplicationDefaults(const CHavrelApp& app)
{
    maxH = app.maxIndexE1;
    maxK = app.maxIndexE2;
    diffMag = app.diffMag;
    minIntensity = app.minIntensity;
    tem = app.tem;
}

bool DiffractionRecord::AllocWaveArrays()
{
    const std::size_t n = GridSize();
    // All three grids must succeed; an empty grid (n = 0) counts as failure.
    if (n > 0 && AllocateGrid(waveRe, n) && AllocateGrid(waveIm, n) && AllocateGrid(intensity, n))
        return true;
    // Swapping with an empty vector releases the capacity, which clear would keep.
    for (std::vector<float>* v : {&waveRe, &waveIm, &intensity})
        std::vector<float>().swap(*v);
    AfxMessageBox(kMemoryMessage);
    return false;
}

bool DiffractionRecord::AllocAccum(std::vector<std::vector<float>>& table, int n,
                                   const std::function<void()>& afterSlot)
{
    const std::size_t size = GridSize();
    // n = 0 allocates nothing and only sets accumCount to 0; a positive n needs a non-empty grid.
    bool ok = n >= 0 && n <= kAccumulationSlots && (n == 0 || size > 0);
    if (ok) {
        // accumCount is one field shared by both tables, so the latest AllocAccumA or AllocAccumB
        // call sets it.
        accumCount = n;
        for (int i = 0; i < n && ok; ++i) {
            // The old buffer goes before the new one is made.
            std::vector<float>().swap(table[static_cast<std::size_t>(i)]);
            ok = AllocateGrid(table[static_cast<std::size_t>(i)], size);
            if (ok && afterSlot)
                afterSlot();
        }
    }
    if (ok)
        return true;
    // Nothing of an earlier grid may stay behind a failure.
    for (auto& slot : table)
        std::vector<float>().swap(slot);
    accumCount = 0;
    AfxMessageBox(kMemoryMessage);
    return false;
}

bool DiffractionRecord::AllocAccumA(int n, const std::function<void()>& afterSlot)
{
    return AllocAccum(accumA, n, afterSlot);
}
bool DiffractionRecord::AllocAccumB(int n, const std::function<void()>& afterSlot)
{
    return AllocAccum(accumB, n, afterSlot);
}

bool DiffractionRecord::WaveCopiesFit(int n, std::size_t otherBytes) const
{
    const std::size_t size = GridSize();
    if (n < 0 || (n > 0 && size == 0))
        return false;
    // 2 n grids of floats, formed without overflow.
    const std::size_t limit = std::numeric_limits<std::size_t>::max() / sizeof(float) / 2;
    // Dividing the limit by n checks that 2 n size floats fit in size_t without forming the
    // product first.
    if (n > 0 && size > limit / static_cast<std::size_t>(n))
        return false;
    const std::size_t copies = 2 * static_cast<std::size_t>(n) * size * sizeof(float);
    // otherBytes is added only when the sum cannot wrap.
    if (otherBytes > std::numeric_limits<std::size_t>::max() - copies)
        return false;
    return GridMemoryAvailable(copies + otherBytes);
}

void DiffractionRecord::DropWaveCopies()
{
    std::vector<std::vector<float>>().swap(sliceWaveRe);
    std::vector<std::vector<float>>().swap(sliceWaveIm);
    // -1 marks "no copies", distinct from a successful allocation of zero copies.
    sliceWaveCount = -1;
}

bool DiffractionRecord::AllocWaveCopies(int n, const std::function<bool(long long made, long long total)>& afterPart)
{
    sliceWaveRe.clear();
    sliceWaveIm.clear();
    sliceWaveCount = -1;
    const std::size_t size = GridSize();
    // The memory check happens before the outer vectors are resized.
    bool ok = n >= 0 && (n == 0 || size > 0) &&
              GridMemoryAvailable(2 * static_cast<std::size_t>(n) * size * sizeof(float));
    try {
        if (ok) {
            sliceWaveRe.resize(static_cast<std::size_t>(n));
            sliceWaveIm.resize(static_cast<std::size_t>(n));
        }
    } catch (const std::exception&) {
        // Resizing the outer vectors can throw bad_alloc, which is turned into a failure.
        ok = false;
    }
    // The 2n copies are made (and cleared, their first touch) on the block
    // pool's threads: for a run of many slices of a large grid they are
    // hundreds of megabytes, which one thread takes several milliseconds to
    // clear.
    if (ok && n > 0) {
        // Shared by every worker. Once one allocation fails, the atomic flag makes later workers
        // skip allocating.
        struct Copies {
            DiffractionRecord* d;
            int n;
            std::size_t size;
            std::atomic<bool> ok{true};
        } copies{this, n, size};
        const auto make = [](void* context, unsigned b) {
            Copies& c = *static_cast<Copies*>(context);
            const int i = static_cast<int>(b);
            // Blocks below n are Re copies and the rest are Im copies: with n = 3, block 4 is
            // sliceWaveIm[1].
            std::vector<float>& grid = i < c.n ? c.d->sliceWaveRe[static_cast<std::size_t>(i)]
                                               : c.d->sliceWaveIm[static_cast<std::size_t>(i - c.n)];
            if (c.ok.load(std::memory_order_relaxed) && !AllocateGrid(grid, c.size))
                c.ok.store(false, std::memory_order_relaxed);
        };
        // In parts of a few hundred megabytes at 1024^2, each a check point.
        constexpr unsigned kPart = 32;
        const unsigned total = 2u * static_cast<unsigned>(n);
        bool goOn = true;
        // Parts run one after another. The loop stops after a failed part or when afterPart
        // returns false.
        for (unsigned first = 0; first < total && copies.ok.load() && goOn; first += kPart) {
            struct Part {
                Copies* copies;
                unsigned first;
                void (*make)(void*, unsigned);
            } part{&copies, first, make};
            // The last part may be shorter: total = 70 gives parts of 32, 32 and 6.
            const unsigned count = std::min(kPart, total - first);
            gpuhost::BlockPool::Instance().Run(
                count, [](void* context, unsigned b) {
                    Part& p = *static_cast<Part*>(context);
                    p.make(p.copies, p.first + b);
                },
                &part);
            // afterPart gets the blocks made so far and the total, and is called only while
            // allocation has succeeded.
            if (afterPart && copies.ok.load())
                goOn = afterPart(first + count, total);
        }
        ok = copies.ok.load();
        // A stopped run frees its copies without a message and leaves sliceWaveCount at -1.
        if (ok && !goOn) {
            // The run was stopped while its copies were made.
            std::vector<std::vector<float>>().swap(sliceWaveRe);
            std::vector<std::vector<float>>().swap(sliceWaveIm);
            return false;
        }
    }
    if (ok) {
        sliceWaveCount = n;
        return true;
    }
    std::vector<std::vector<float>>().swap(sliceWaveRe);
    std::vector<std::vector<float>>().swap(sliceWaveIm);
    sliceWaveCount = -1;
    AfxMessageBox(kWaveCopyMessage);
    return false;
}

bool DiffractionRecord::AllocIndexArrays(int n, int m)
{
    // Each array gets one entry more than its count; negative counts and the int maximum are
    // refused.
    if (n < 0 || m < 0 || n == std::numeric_limits<int>::max() || m == std::numeric_limits<int>::max())
        return false;
    try {
        sliceIndexA.assign(static_cast<std::size_t>(n) + 1, 0);
        sliceIndexB.assign(static_cast<std::size_t>(n) + 1, 0);
        sliceIndexC.assign(static_cast<std::size_t>(m) + 1, 0);
    } catch (const std::exception&) {
        sliceIndexA.clear();
        sliceIndexB.clear();
        sliceIndexC.clear();
        AfxMessageBox(kMemoryMessage);
        return false;
    }
    return true;
}

namespace {
bool StemImage(DiffractionRecord& d, std::vector<float>& image, int w, int h)
{
    d.stemWidth = w;
    d.stemHeight = h;
    // Width and height are recorded first, and a zero-size image counts as success even when
    // AllocateGrid fails.
    if (AllocateGrid(image, GridPoints(w, h)) || GridPoints(w, h) == 0)
        return true;
    AfxMessageBox(kMemoryMessage);
    return false;
}
} // namespace

// Both images share stemWidth and stemHeight, so the later call's size is what the record holds.
bool DiffractionRecord::SetStemImage1Size(int w, int h) { return StemImage(*this, stemImage1, w, h); }
bool DiffractionRecord::SetStemImage2Size(int w, int h) { return StemImage(*this, stemImage2, w, h); }

bool DiffractionRecord::AllocSliceImages(int w, int h, int n)
{
    std::vector<std::vector<float>>().swap(sliceImages1);
    std::vector<std::vector<float>>().swap(sliceImages2);
    // Old images are released and the count zeroed before the size check, so a failure leaves no
    // images.
    sliceImageCount = 0;
    const std::size_t size = GridPoints(w, h);
    bool ok = n >= 0 && GridMemoryAvailable(2 * static_cast<std::size_t>(n) * size * sizeof(float));
    if (ok) {
        sliceImages1.resize(static_cast<std::size_t>(n));
        sliceImages2.resize(static_cast<std::size_t>(n));
    }
    // Each slice needs both images, and the loop stops at the first failure.
    for (int i = 0; i < n && ok; ++i)
        ok = AllocateGrid(sliceImages1[static_cast<std::size_t>(i)], size) &&
             AllocateGrid(sliceImages2[static_cast<std::size_t>(i)], size);
    if (ok) {
        sliceImageCount = n;
        return true;
    }
    std::vector<std::vector<float>>().swap(sliceImages1);
    std::vector<std::vector<float>>().swap(sliceImages2);
    AfxMessageBox(kMemoryMessage);
    return false;
}

void DiffractionRecord::CalcIntensity()
{
    // Only the common length of the three arrays is processed.
    const std::size_t n = std::min({waveRe.size(), waveIm.size(), intensity.size()});
    double top = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        intensity[i] = waveRe[i] * waveRe[i] + waveIm[i] * waveIm[i];
        top = std::max(top, static_cast<double>(intensity[i]));
    }
    // Only patternMax is updated here; patternMean and patternMin keep their old values.
    patternMax = top;
}

double DiffractionRecord::EffectiveThickness() const
{
    // When the propagation count is known, thickness comes from it and the slice thickness;
    // otherwise the stored thickness is used.
    return propagations >= 0 ? ::EffectiveThickness(propagations, sliceThickness) : thickness;
}

void DiffractionRecord::MakeCaption()
{
    // The thickness and the effective thickness in one format.
    std::string t = CaptionThicknessText(thickness);
    if (propagations >= 0)
        t += " (eff. " + CaptionThicknessText(EffectiveThickness()) + ")";
    // Volts shown as kV with six significant digits: 200000 gives "200.".
    const std::string kv = FormatGeneral(tem.accVoltage / 1000.0, 6);
    if (isCluster)
        caption = "Cluster: " + name + " T=" + t + " Slice Thickness = " + ValueText(sliceThickness) + " kv=" + kv;
    else
        caption = name + name2 + " T=" + t + " kv=" + kv;
}

float* DiffractionRecord::SliceCopyRe(int i)
{
    // The index must be below sliceWaveCount, so while the count is -1 every index gives null.
    return (i >= 0 && i < sliceWaveCount && static_cast<std::size_t>(i) < sliceWaveRe.size())
               ? sliceWaveRe[static_cast<std::size_t>(i)].data()
               : nullptr;
}

float* DiffractionRecord::SliceCopyIm(int i)
{
    return (i >= 0 && i < sliceWaveCount && static_cast<std::size_t>(i) < sliceWaveIm.size())
               ? sliceWaveIm[static_cast<std::size_t>(i)].data()
               : nullptr;
}

bool DiffractionRecord::Store_Wave_Copy(int i)
{
    const std::size_t n = GridSize();
    float* re = SliceCopyRe(i);
    float* im = SliceCopyIm(i);
    // Each size must equal the grid size, so each copy writes exactly n floats.
    if (!re || !im || waveRe.size() != n || waveIm.size() != n ||
        sliceWaveRe[static_cast<std::size_t>(i)].size() != n || sliceWaveIm[static_cast<std::size_t>(i)].size() != n)
        return false;
    std::copy(waveRe.begin(), waveRe.end(), re);
    std::copy(waveIm.begin(), waveIm.end(), im);
    return true;
}

bool DiffractionRecord::Restore_Wave_Copy()
{
    // sliceIndex 1 reads copy 0; sliceIndex 0 gives index -1, which makes the method return false.
    const int i = sliceIndex - 1;
    const std::size_t n = GridSize();
    const float* re = SliceCopyRe(i);
    const float* im = SliceCopyIm(i);
    if (!re || !im || sliceWaveRe[static_cast<std::size_t>(i)].size() != n ||
        sliceWaveIm[static_cast<std::size_t>(i)].size() != n)
        return false;
    // assign resizes waveRe and waveIm to n, so their earlier sizes do not need checking.
    waveRe.assign(re, re + n);
    waveIm.assign(im, im + n);
    return true;
}
