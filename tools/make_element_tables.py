#!/usr/bin/env python3
"""Writes havrel/core/element_tables_data.cpp: the element tables the program
carries in its code.

Input: the published parameter tables as tab-separated files,
  doyle_turner_1968.tsv       symbol Z a1..a4 b1..b4   (H to U)
  weickenmeier_kohl_1991.tsv  symbol Z V B1..B6        (He to Cf)
Run by hand from the repository root, output committed:

  python3 tools/make_element_tables.py ../shared/data/scattering havrel/core/element_tables_data.cpp

The numbers are copied as written in the tables. The Weickenmeier-Kohl
table has no hydrogen row; hydrogen gets widths B1..B6 (with V = 0.5, the
weight most rows carry) fitted here by least squares to its Doyle-Turner
factor for 0 <= s <= 2 1/A, the range of the Doyle-Turner fits. The fit is
deterministic (fixed start points) and rounded to four significant figures
like the published rows.
"""

import math
import sys

DT_COLUMNS = ["symbol", "Z", "a1", "a2", "a3", "a4", "b1", "b2", "b3", "b4"]
WK_COLUMNS = ["symbol", "Z", "V", "B1", "B2", "B3", "B4", "B5", "B6"]
HYDROGEN_V = 0.5
WK_UNIT = 0.02395  # sum of the six amplitudes per unit of Z (1/A)


def read_table(path, columns):
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\r\n") for line in f if line.strip()]
    header = lines[0].split("\t")
    if header != columns:
        sys.exit(f"{path}: unexpected header {header}")
    rows = []
    for line in lines[1:]:
        cells = line.split("\t")
        if len(cells) != len(columns):
            sys.exit(f"{path}: bad row {line!r}")
        for cell in cells[2:]:
            float(cell)  # must be a number
        rows.append(cells)
    return rows


def check_order(rows, first_z, last_z, path):
    zs = [int(r[1]) for r in rows]
    if zs != list(range(first_z, last_z + 1)):
        sys.exit(f"{path}: rows are not Z = {first_z}..{last_z} in order")


# ---- The hydrogen fit -------------------------------------------------------

def dt_factor(a, b, s):
    return sum(ai * math.exp(-bi * s * s) for ai, bi in zip(a, b))


def wk_factor(v, widths, z, s):
    a1 = WK_UNIT * z / (3.0 * (1.0 + v))
    amps = [a1] * 3 + [v * a1] * 3
    if s < 1e-5:
        return sum(ai * bi for ai, bi in zip(amps, widths))
    return sum(ai * (1.0 - math.exp(-bi * s * s)) / (s * s) for ai, bi in zip(amps, widths))


def nelder_mead(f, x0, step, iterations=20000, tol=1e-16):
    n = len(x0)
    pts = [list(x0)]
    for i in range(n):
        x = list(x0)
        x[i] += step
        pts.append(x)
    vals = [f(x) for x in pts]
    for _ in range(iterations):
        order = sorted(range(n + 1), key=lambda i: vals[i])
        pts = [pts[i] for i in order]
        vals = [vals[i] for i in order]
        if abs(vals[-1] - vals[0]) < tol:
            break
        c = [sum(p[j] for p in pts[:n]) / n for j in range(n)]
        worst = pts[-1]
        xr = [c[j] + (c[j] - worst[j]) for j in range(n)]
        fr = f(xr)
        if fr < vals[0]:
            xe = [c[j] + 2.0 * (c[j] - worst[j]) for j in range(n)]
            fe = f(xe)
            pts[-1], vals[-1] = (xe, fe) if fe < fr else (xr, fr)
        elif fr < vals[-2]:
            pts[-1], vals[-1] = xr, fr
        else:
            xc = [c[j] + 0.5 * (worst[j] - c[j]) for j in range(n)]
            fc = f(xc)
            if fc < vals[-1]:
                pts[-1], vals[-1] = xc, fc
            else:
                for i in range(1, n + 1):
                    pts[i] = [pts[0][j] + 0.5 * (pts[i][j] - pts[0][j]) for j in range(n)]
                    vals[i] = f(pts[i])
    return pts[0], vals[0]


def four_figures(x):
    return float(f"{x:.4g}")


def fit_hydrogen(dt_row):
    a = [float(x) for x in dt_row[2:6]]
    b = [float(x) for x in dt_row[6:10]]
    grid = [i * 0.02 for i in range(101)]
    target = [dt_factor(a, b, s) for s in grid]

    def cost(logs):
        widths = [math.exp(x) for x in logs]
        return sum((wk_factor(HYDROGEN_V, widths, 1, s) - t) ** 2 for s, t in zip(grid, target))

    starts = [[1.0, 3.0, 10.0, 20.0, 35.0, 50.0], [0.5, 2.0, 8.0, 15.0, 30.0, 60.0],
              [14.0, 14.0, 37.0, 14.0, 52.0, 3.0], [5.0, 10.0, 15.0, 25.0, 40.0, 80.0]]
    best = None
    for start in starts:
        x = [math.log(v) for v in start]
        for _ in range(6):
            x, value = nelder_mead(cost, x, 0.3)
        if best is None or value < best[1]:
            best = (x, value)
    # B1..B3 share one amplitude and B4..B6 another: order within each group.
    rounded = [four_figures(math.exp(v)) for v in best[0]]
    widths = sorted(rounded[:3]) + sorted(rounded[3:])
    worst = max(abs(wk_factor(HYDROGEN_V, widths, 1, s) - t) for s, t in zip(grid, target))
    return widths, worst


# ---- Output ------------------------------------------------------------------

def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    folder, out = sys.argv[1], sys.argv[2]
    dt = read_table(f"{folder}/doyle_turner_1968.tsv", DT_COLUMNS)
    wk = read_table(f"{folder}/weickenmeier_kohl_1991.tsv", WK_COLUMNS)
    check_order(dt, 1, 92, "doyle_turner_1968.tsv")
    check_order(wk, 2, 98, "weickenmeier_kohl_1991.tsv")
    if [r[0] for r in wk[:91]] != [r[0] for r in dt[1:]]:
        sys.exit("the two tables name the elements He..U differently")
    h_widths, h_error = fit_hydrogen(dt[0])

    symbols = [r[0] for r in dt] + [r[0] for r in wk[91:]]
    o = []
    o.append("// Generated by tools/make_element_tables.py from the published Doyle-Turner")
    o.append("// (1968) and Weickenmeier-Kohl (1991) tables. Do not edit by hand.")
    o.append("")
    o.append('#include "havrel/core/element_tables.h"')
    o.append("")
    o.append("const char* const kElementSymbols[kWeickenmeierKohlLastZ] = {")
    for i in range(0, len(symbols), 12):
        o.append("    " + " ".join(f'"{s}",' for s in symbols[i:i + 12]))
    o.append("};")
    o.append("")
    o.append("// a1..a4 (A), b1..b4 (A^2); the three-term rows have a4 = b4 = 0.")
    o.append("const DoyleTurnerRow kDoyleTurnerRows[kElementSymbolCount] = {")
    for r in dt:
        a = ", ".join(r[2:6])
        b = ", ".join(r[6:10])
        o.append(f"    {{{{{a}}}, {{{b}}}}}, // {r[1]} {r[0]}")
    o.append("};")
    o.append("")
    o.append("// V, B1..B6 (A^2) of Z = 2..98.")
    o.append("const WeickenmeierKohlRow kWeickenmeierKohlRows[kWeickenmeierKohlLastZ - 1] = {")
    for r in wk:
        widths = ", ".join(r[3:9])
        o.append(f"    {{{r[2]}, {{{widths}}}}}, // {r[1]} {r[0]}")
    o.append("};")
    o.append("")
    o.append("// Hydrogen has no published row: V = 0.5 and widths fitted to its")
    o.append(f"// Doyle-Turner factor for 0 <= s <= 2 1/A (largest difference {h_error:.4f} A).")
    widths = ", ".join(f"{w:g}" for w in h_widths)
    o.append(f"const WeickenmeierKohlRow kHydrogenWeickenmeierKohlRow = {{{HYDROGEN_V:g}, {{{widths}}}}};")
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(o) + "\n")


if __name__ == "__main__":
    main()
