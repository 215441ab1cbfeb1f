/*
 * Finds element symbols in the built-in tables and loads the matching coefficients into
 * ElementLookup's fields. Those fields carry the values from a lookup to the Copy...To calls that
 * move them into a site record. RefreshSiteRecord runs the Doyle-Turner lookup and its copy, then
 * the Weickenmeier-Kohl lookup and its copy, so each copy takes the values of its own lookup.
 */
#include "havrel/core/element_tables.h"

#include <algorithm>
#include <cstring>

#include "havrel/core/crystal_model.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"

namespace {

// The first symbol of Z = 1..lastZ equal to `name` ignoring case; -1 when none.
int FindSymbol(std::string_view name, int lastZ)
{
    // A linear scan returning the first match; lastZ limits the table, so "Np" to "Cf" are found
    // only for Weickenmeier-Kohl (98), not for Doyle-Turner (92).
    for (int z = 1; z <= lastZ; ++z)
        if (EqualsNoCase(name, kElementSymbols[z - 1]))
            return z;
    return -1;
}

// A site record's name: at most the 8 bytes of the field, up to its terminator.
std::string_view RecordName(const Element& e) { return {e.name, strnlen(e.name, sizeof e.name)}; }

} // namespace

int ElementLookup::AtomicNumberFromSymbol(std::string_view symbol) { return FindSymbol(symbol, kElementSymbolCount); }

int ElementLookup::LookUpDoyleTurner(std::string_view name, bool report)
{
    const int z = FindSymbol(name, kElementSymbolCount);
    if (z < 0) {
        // Zeroing keeps an earlier element's values from reaching a record.
        std::fill(std::begin(dtCoefA), std::end(dtCoefA), 0.0);
        std::fill(std::begin(dtCoefB), std::end(dtCoefB), 0.0);
        if (report)
            AfxMessageBox(kUndefinedElementMessage);
        return -1;
    }
    const DoyleTurnerRow& row = kDoyleTurnerRows[z - 1];
    std::copy(std::begin(row.a), std::end(row.a), dtCoefA);
    std::copy(std::begin(row.b), std::end(row.b), dtCoefB);
    return z;
}

int ElementLookup::LookUpWeickenmeierKohl(std::string_view name, bool report)
{
    const int z = FindSymbol(name, kWeickenmeierKohlLastZ);
    if (z < 0) {
        wkCoefV = 0.0;
        std::fill(std::begin(wkCoefA), std::end(wkCoefA), 0.0);
        std::fill(std::begin(wkCoefB), std::end(wkCoefB), 0.0);
        if (report)
            AfxMessageBox(kUndefinedElementMessage);
        return -1;
    }
    // Hydrogen: its own row (fitted to its Doyle-Turner factor), and that
    // factor's terms in the Doyle-Turner fields as well.
    if (z == 1)
        LookUpDoyleTurner(name, false);
    // The main rows start at Z = 2: helium, Z 2, is index 0.
    const WeickenmeierKohlRow& row = z == 1 ? kHydrogenWeickenmeierKohlRow : kWeickenmeierKohlRows[z - 2];
    wkCoefV = row.v;
    std::copy(std::begin(row.b), std::end(row.b), wkCoefB);
    DeriveWeickenmeierKohlA(z);
    return z;
}

void ElementLookup::DeriveWeickenmeierKohlA(double z)
{
    // Carbon with V = 0.5: A1..A3 = 0.02395 x 6 / 4.5 = 0.03193, and A4..A6 = 0.01597. The six sum
    // to 0.02395 Z = 0.1437.
    const double a1 = kWeickenmeierKohlUnit * z / (3.0 * (1.0 + wkCoefV));
    for (int i = 0; i < 3; ++i) {
        wkCoefA[i] = a1;
        wkCoefA[i + 3] = wkCoefV * a1;
    }
}

void ElementLookup::CopyDoyleTurnerTo(Element& e) const
{
    for (int k = 0; k < 4; ++k) {
        e.dtA[k] = static_cast<float>(dtCoefA[k]);
        e.dtB[k] = static_cast<float>(dtCoefB[k]);
    }
}

void ElementLookup::CopyWeickenmeierKohlTo(Element& e) const
{
    for (int i = 0; i < 6; ++i) {
        e.wkA[i] = static_cast<float>(wkCoefA[i]);
        e.wkB[i] = static_cast<float>(wkCoefB[i]);
    }
}

int ElementLookup::RefreshSiteRecord(Element& e, int32_t scatteringFactors)
{
    // Both sets are filled whichever is chosen; only the chosen lookup's failure is reported and
    // its Z kept.
    const bool doyleTurner = scatteringFactors == 1;
    const std::string_view name = RecordName(e);
    const int zDt = LookUpDoyleTurner(name, doyleTurner);
    CopyDoyleTurnerTo(e);
    const int zWk = LookUpWeickenmeierKohl(name, !doyleTurner);
    CopyWeickenmeierKohlTo(e);
    e.atomicNumber = doyleTurner ? zDt : zWk;
    return e.atomicNumber;
}
