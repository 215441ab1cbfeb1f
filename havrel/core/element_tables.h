#pragma once
// The element tables the program carries in its code: element symbol to
// atomic number, the Doyle-Turner electron scattering parameters and the
// Weickenmeier-Kohl parameters (rows in element_tables_data.cpp, generated
// by tools/make_element_tables.py). Every calculation that needs scattering
// factors looks up each site record's symbol here and copies the
// coefficients into the record, which then travels unchanged to the GPU.
//
// Parametrisations (the `scatteringFactors` setting): 1 Doyle-Turner,
// f(s) = sum a_k exp(-b_k s^2); any other value Weickenmeier-Kohl,
// f(s) = sum A_i (1 - exp(-B_i s^2)) / s^2; s = sin(theta)/lambda in 1/A.

#include <cstdint>
#include <string_view>

struct Element;

// The symbol table and the Doyle-Turner table: "H" to "U".
inline constexpr int kElementSymbolCount = 92;
// The Weickenmeier-Kohl table reaches "Cf".
inline constexpr int kWeickenmeierKohlLastZ = 98;
// Sum of the six Weickenmeier-Kohl amplitudes per unit of Z (1/A).
inline constexpr double kWeickenmeierKohlUnit = 0.02395;

inline constexpr const char* kUndefinedElementMessage = "Undefined atomic element!!";

struct DoyleTurnerRow {
    double a[4]; // a1..a4 (A)
    double b[4]; // b1..b4 (A^2)
};

struct WeickenmeierKohlRow {
    double v;    // weight V
    double b[6]; // B1..B6 (A^2)
};

// Symbols of Z = 1..98 at index Z - 1 (first letter upper case).
extern const char* const kElementSymbols[kWeickenmeierKohlLastZ];
// Z = 1..92 at index Z - 1.
extern const DoyleTurnerRow kDoyleTurnerRows[kElementSymbolCount];
// Z = 2..98 at index Z - 2.
extern const WeickenmeierKohlRow kWeickenmeierKohlRows[kWeickenmeierKohlLastZ - 1];
// Hydrogen, which the published table lacks: fitted to its Doyle-Turner factor.
extern const WeickenmeierKohlRow kHydrogenWeickenmeierKohlRow;

// The lookups of the application object and the coefficients of the element
// looked up last (they start at zero). The callers copy the coefficients
// into site records. A failed lookup leaves zero in the coefficients it
// writes, never the values of an earlier element.
struct ElementLookup {
    double dtCoefA[4] = {}; // Doyle-Turner a1..a4 (A)
    double dtCoefB[4] = {}; // Doyle-Turner b1..b4 (A^2)
    double wkCoefA[6] = {}; // Weickenmeier-Kohl A1..A6 (1/A)
    double wkCoefB[6] = {}; // Weickenmeier-Kohl B1..B6 (A^2)
    double wkCoefV = 0.0;   // Weickenmeier-Kohl weight V

    // 1..92 for "H".."U" (letter case ignored, whole string), else -1. No
    // message, no side effect.
    static int AtomicNumberFromSymbol(std::string_view symbol);

    // 1..92: fills dtCoefA, dtCoefB. Not in the table: "Undefined atomic
    // element!!", zero coefficients and -1.
    int LookUpDoyleTurnerParams(std::string_view name) { return LookUpDoyleTurner(name, true); }
    // 1..98: fills wkCoefV, wkCoefB and (from Z and V) wkCoefA. "H" takes the
    // hydrogen row fitted to its Doyle-Turner factor and also stores that
    // factor's terms in dtCoefA, dtCoefB. Not in the table: the message,
    // zero coefficients and -1.
    int LookUpWeickenmeierKohlParams(std::string_view name) { return LookUpWeickenmeierKohl(name, true); }
    // A1 = A2 = A3 = 0.02395 Z / (3 (1 + V)), A4 = A5 = A6 = V A1, with the V held.
    void DeriveWeickenmeierKohlA(double z);

    // Copy the current coefficients into a site record, narrowed to float.
    void CopyDoyleTurnerTo(Element& e) const;
    void CopyWeickenmeierKohlTo(Element& e) const;

    // Refreshes a site record from its name: both coefficient sets, and
    // `atomicNumber` from the parametrisation in use (`scatteringFactors`:
    // 1 Doyle-Turner, else Weickenmeier-Kohl). Only the lookup in use
    // reports an unknown name; the other one fills its set quietly (zero
    // when the element is not in its table). Returns `atomicNumber`.
    int RefreshSiteRecord(Element& e, int32_t scatteringFactors);

private:
    int LookUpDoyleTurner(std::string_view name, bool report);
    int LookUpWeickenmeierKohl(std::string_view name, bool report);
};
