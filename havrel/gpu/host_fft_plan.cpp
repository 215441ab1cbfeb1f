#include "havrel/gpu/host_fft_plan.h"

#include <cmath>
#include <complex>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "havrel/core/unit_root.h"

namespace hostfft {

namespace {

// A plan with the tables its pointers refer to.
struct OwnedPlan {
    LinePlan plan;
    std::vector<std::vector<float>> tables;
    const float* Keep(std::vector<float> t)
    {
        tables.push_back(std::move(t));
        return tables.back().data();
    }
};

// The radices of n in stage order, or an empty list when n has a prime
// factor above kMaxGenericRadix (Bluestein). Powers of two go in radix-8
// stages with at most two radix-4 stages (or one radix-2 stage for 2).
std::vector<int> Radices(int n)
{
    std::vector<int> out;
    int twos = 0;
    while (n % 2 == 0) {
        n /= 2;
        ++twos;
    }
    if (twos == 1) {
        out.push_back(2);
    } else if (twos > 1) {
        const int eights = twos % 3 == 1 ? twos / 3 - 1 : twos / 3;
        for (int i = 0; i < eights; ++i)
            out.push_back(8);
        for (int rest = twos - 3 * eights; rest > 0; rest -= 2)
            out.push_back(4);
    }
    for (int p : {5, 3}) {
        while (n % p == 0) {
            n /= p;
            out.push_back(p);
        }
    }
    for (int p = 7; n > 1 && p <= kMaxGenericRadix; p += 2) {
        while (n % p == 0) {
            n /= p;
            out.push_back(p);
        }
    }
    if (n > 1)
        out.clear();
    return out;
}

// In-place DFT of a power-of-two length with exp(+2 pi i k x / m), double
// precision (used once per plan for the Bluestein filters).
void DoubleFft(std::vector<std::complex<double>>& a)
{
    const std::size_t m = a.size();
    for (std::size_t i = 1, j = 0; i < m; ++i) {
        std::size_t bit = m >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= m; len <<= 1) {
        for (std::size_t i = 0; i < m; i += len) {
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w = UnitRoot(static_cast<long long>(k), static_cast<long long>(len));
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

std::vector<float> Pairs(const std::vector<std::complex<double>>& v, double scale = 1.0)
{
    std::vector<float> out(2 * v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        out[2 * i] = static_cast<float>(v[i].real() * scale);
        out[2 * i + 1] = static_cast<float>(v[i].imag() * scale);
    }
    return out;
}

std::unique_ptr<OwnedPlan> Build(int n);

void BuildStages(OwnedPlan& o, const std::vector<int>& radices)
{
    LinePlan& p = o.plan;
    int span = 1;
    for (int radix : radices) {
        Stage& s = p.stages[p.stageCount++];
        s.radix = radix;
        s.span = span;
        std::vector<std::complex<double>> tw;
        tw.reserve(static_cast<std::size_t>(span) * static_cast<std::size_t>(radix - 1));
        for (int k = 0; k < span; ++k)
            for (int r = 1; r < radix; ++r)
                tw.push_back(UnitRoot(static_cast<long long>(r) * k, static_cast<long long>(span) * radix));
        s.twiddles = o.Keep(Pairs(tw));
        if (radix != 2 && radix != 3 && radix != 4 && radix != 5 && radix != 8) {
            std::vector<std::complex<double>> roots;
            for (int j = 0; j < radix; ++j)
                roots.push_back(UnitRoot(j, radix));
            s.roots = o.Keep(Pairs(roots));
        }
        span *= radix;
    }
}

void BuildBluestein(OwnedPlan& o, int n, std::unique_ptr<OwnedPlan>& sub)
{
    int m = 1;
    while (m < 2 * n - 1)
        m *= 2;
    sub = Build(m);
    LinePlan& p = o.plan;
    p.m = m;
    p.sub = &sub->plan;
    // c(t) = exp(+pi i t^2 / n) = exp(+2 pi i (t^2 mod 2n) / 2n).
    std::vector<std::complex<double>> chirp(static_cast<std::size_t>(n));
    for (int t = 0; t < n; ++t)
        chirp[static_cast<std::size_t>(t)] = UnitRoot(static_cast<long long>(t) * t % (2LL * n), 2LL * n);
    p.chirp = o.Keep(Pairs(chirp));
    // The filter of a direction is the spectrum of conj(c) of that direction,
    // wrapped to both ends of the m points.
    for (bool forward : {true, false}) {
        std::vector<std::complex<double>> b(static_cast<std::size_t>(m));
        for (int j = 0; j < n; ++j) {
            const std::complex<double> c = forward ? std::conj(chirp[static_cast<std::size_t>(j)])
                                                   : chirp[static_cast<std::size_t>(j)];
            b[static_cast<std::size_t>(j)] = c;
            if (j > 0)
                b[static_cast<std::size_t>(m - j)] = c;
        }
        DoubleFft(b);
        (forward ? p.filterForward : p.filterInverse) = o.Keep(Pairs(b, 1.0 / m));
    }
}

struct Cache {
    std::mutex mutex;
    std::map<int, std::unique_ptr<OwnedPlan>> plans;
    std::vector<std::unique_ptr<OwnedPlan>> subPlans;
};

Cache& TheCache()
{
    static Cache* cache = new Cache;  // never destroyed: pool threads may still use plans at exit
    return *cache;
}

std::unique_ptr<OwnedPlan> Build(int n)
{
    auto o = std::make_unique<OwnedPlan>();
    o->plan.n = n;
    const std::vector<int> radices = Radices(n);
    if (n == 1 || !radices.empty()) {
        BuildStages(*o, radices);
    } else {
        std::unique_ptr<OwnedPlan> sub;
        BuildBluestein(*o, n, sub);
        TheCache().subPlans.push_back(std::move(sub));
    }
    return o;
}

} // namespace

const LinePlan& LinePlanFor(int n)
{
    Cache& c = TheCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::unique_ptr<OwnedPlan>& slot = c.plans[n];
    if (!slot)
        slot = Build(n);
    return slot->plan;
}

} // namespace hostfft
