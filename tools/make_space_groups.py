#!/usr/bin/python3
"""Writes the space-group library data/Spg/<system>/<name> from gemmi's
space-group table (Debian: python3-gemmi). Run by hand; the output is
committed and read by the program at run time.

    tools/make_space_groups.py [output folder, default data/Spg]

One file per group and setting:
  - every group in its standard setting, in the folder of its crystal system
    (cubic, hex, mono, ort, tet, tric, trig);
  - groups with two origin choices: origin choice 1 under the plain name,
    origin choice 2 under the name with "_2";
  - rhombohedral groups twice: on rhombohedral axes in rho, on hexagonal
    axes (obverse, centring marked "(h") in trig.

Names: lower case, screw axes as plain digits, '/' written '_', a bar
written '-', except in the cubic folder where bars are dropped ("fd3m").

File layout (tokens separated by blanks, double quotes and line ends):
    <number> "<symbol>" <N>
    "<x'>" "<y'>" "<z'>"        one line per coset operator, N / m lines
The first character of the symbol gives the centring (F, I, C, A, B; "(h"
for rhombohedral centring on hexagonal axes; anything else primitive), m is
its multiplicity, N the number of general positions. Only the operator
strings the program knows are written; any other stops the tool.
"""

import math
import os
import sys

import gemmi

DEN = gemmi.Op.DEN  # gemmi's translations are in 1/DEN units

# The operator strings the program understands and their meaning: the
# translation (in 1/DEN) and the coefficients of x, y, z.
def _vocabulary():
    vocab = {}
    var = {"x": (1, 0, 0), "y": (0, 1, 0), "z": (0, 0, 1)}
    for v, co in var.items():
        vocab[v] = (0, co)
        vocab["-" + v] = (0, tuple(-c for c in co))
        for num, den in ((1, 2), (1, 4), (3, 4)):
            t = DEN * num // den
            vocab["%d/%d+%s" % (num, den, v)] = (t, co)
            vocab["%d/%d-%s" % (num, den, v)] = (t, tuple(-c for c in co))
    vocab["x-y"] = (0, (1, -1, 0))
    vocab["y-x"] = (0, (-1, 1, 0))
    for num, den in ((1, 3), (2, 3), (1, 6), (5, 6)):
        t = DEN * num // den
        vocab["%d/%d+z" % (num, den)] = (t, (0, 0, 1))
        vocab["%d/%d-z" % (num, den)] = (t, (0, 0, -1))
    assert len(vocab) == 34
    return vocab


VOCABULARY = _vocabulary()
TOKEN_OF = {value: token for token, value in VOCABULARY.items()}

# Centring translations (in 1/DEN) as the program adds them, by the symbol's
# first character.
CENTRING = {
    "F": [(0, 12, 12), (12, 0, 12), (12, 12, 0)],
    "I": [(12, 12, 12)],
    "C": [(12, 12, 0)],
    "A": [(0, 12, 12)],
    "B": [(12, 0, 12)],
    "(h": [(8, 16, 16), (16, 8, 8)],
    "P": [],
}

RHOMBOHEDRAL_NUMBERS = {146, 148, 155, 160, 161, 166, 167}


class LibraryError(Exception):
    pass


def system_folder(number):
    if number <= 2:
        return "tric"
    if number <= 15:
        return "mono"
    if number <= 74:
        return "ort"
    if number <= 142:
        return "tet"
    if number <= 167:
        return "trig"
    if number <= 194:
        return "hex"
    return "cubic"


def file_name(short_symbol, folder, origin_two):
    name = short_symbol.lower().replace("/", "_")
    if folder == "cubic":
        name = name.replace("-", "")
    if origin_two:
        name += "_2"
    for ch in name:
        if not (ch.isalnum() or ch in "-_"):
            raise LibraryError("unexpected character in name %r" % name)
    return name


def operator_token(row, translation):
    """The program's string for one row of an operator (rotation row in
    1/DEN units, as gemmi keeps it), or None."""
    if any(v % DEN for v in row):
        return None
    return TOKEN_OF.get((translation % DEN, tuple(v // DEN for v in row)))


def coset_triple(op, centring_vectors):
    """The operator, or the operator plus a centring vector, written as three
    known strings."""
    for shift in [(0, 0, 0)] + list(centring_vectors):
        tokens = [operator_token(op.rot[i], op.tran[i] + shift[i]) for i in range(3)]
        if all(t is not None for t in tokens):
            return tokens
    raise LibraryError("operator %s has no form in the program's vocabulary" % op.triplet())


def centring_key(sg, hexagonal_rhombohedral):
    if hexagonal_rhombohedral:
        return "(h"
    letter = sg.hm[0]
    if letter in "FICAB":
        return letter
    return "P"


def check_centring(sg, key):
    want = sorted(tuple(v % DEN for v in c) for c in [(0, 0, 0)] + CENTRING[key])
    have = sorted(tuple(v % DEN for v in c) for c in sg.operations().cen_ops)
    if want != have:
        raise LibraryError("%s: centring %s differs from the file's %r" % (sg.xhm(), have, key))


def wrap(v):
    v -= math.floor(v)
    return 0.0 if v > 0.99999 else v


def expand(triples, key, point):
    """The images of `point` as the program makes them: the triples, then
    the centring translations; duplicates within 0.001 (modulo 1) dropped."""
    def is_new(p, kept):
        for q in kept:
            if all(abs(d - round(d)) < 0.001 for d in (p[0] - q[0], p[1] - q[1], p[2] - q[2])):
                return False
        return True

    kept = []
    for triple in triples:
        p = []
        for token in triple:
            t, co = VOCABULARY[token]
            p.append(wrap(t / DEN + co[0] * point[0] + co[1] * point[1] + co[2] * point[2]))
        if is_new(p, kept):
            kept.append(p)
    base = list(kept)
    for shift in CENTRING[key]:
        for p in base:
            q = [wrap(p[i] + shift[i] / DEN) for i in range(3)]
            if is_new(q, kept):
                kept.append(q)
    return kept


def group_file(sg, symbol, key):
    ops = sg.operations()
    order = len(ops.sym_ops) * len(ops.cen_ops)
    multiplicity = len(CENTRING[key]) + 1
    if order % multiplicity or order // multiplicity != len(ops.sym_ops):
        raise LibraryError("%s: order %d does not fit centring %r" % (sg.xhm(), order, key))
    centring_vectors = [tuple(c) for c in ops.cen_ops if any(c)]
    triples = [coset_triple(op, centring_vectors) for op in ops.sym_ops]
    if triples[0] != ["x", "y", "z"]:
        raise LibraryError("%s: the first operator is not the identity" % sg.xhm())
    # Check: a general position gives all `order` images.
    images = expand(triples, key, (0.1123, 0.2347, 0.3571))
    if len(images) != order:
        raise LibraryError("%s: %d images of a general position, not %d" % (sg.xhm(), len(images), order))
    lines = ['%d "%s" %d' % (sg.number, symbol, order)]
    lines += ['"%s" "%s" "%s"' % tuple(t) for t in triples]
    return "".join(line + "\r\n" for line in lines)


def library_entries():
    """(folder, name, space group, symbol, centring key) for every file."""
    first_hm = {}
    entries = []
    for sg in gemmi.spacegroup_table():
        first_hm.setdefault(sg.number, sg.hm)
        if sg.hm != first_hm[sg.number]:
            continue  # another setting of the group (other axes, cell choice)
        short = sg.short_name()
        if sg.number in RHOMBOHEDRAL_NUMBERS:
            short = "R" + short[1:]  # gemmi writes hexagonal axes as "H..."
            if sg.ext == "H":
                entries.append(("trig", file_name(short, "trig", False), sg, "(h)" + short, "(h"))
            elif sg.ext == "R":
                entries.append(("rho", file_name(short, "rho", False), sg, short, "P"))
            else:
                raise LibraryError("unexpected rhombohedral setting %s" % sg.xhm())
            continue
        folder = system_folder(sg.number)
        if sg.ext in ("\0", ""):
            entries.append((folder, file_name(short, folder, False), sg, short, centring_key(sg, False)))
        elif sg.ext in ("1", "2"):
            origin_two = sg.ext == "2"
            symbol = short + (":2" if origin_two else "")
            entries.append((folder, file_name(short, folder, origin_two), sg, symbol, centring_key(sg, False)))
        else:
            raise LibraryError("unexpected setting %s" % sg.xhm())
    return entries


def main(argv):
    out = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "Spg")
    entries = library_entries()
    seen = set()
    numbers = set()
    for folder, name, sg, symbol, key in entries:
        if (folder, name) in seen:
            raise LibraryError("two groups named %s/%s" % (folder, name))
        seen.add((folder, name))
        numbers.add(sg.number)
        check_centring(sg, key)
    if numbers != set(range(1, 231)):
        raise LibraryError("groups missing: %s" % sorted(set(range(1, 231)) - numbers))
    for folder, name, sg, symbol, key in entries:
        text = group_file(sg, symbol, key)
        os.makedirs(os.path.join(out, folder), exist_ok=True)
        with open(os.path.join(out, folder, name), "w", newline="") as f:
            f.write(text)
    print("%d space-group files written to %s" % (len(entries), os.path.normpath(out)))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except LibraryError as e:
        sys.stderr.write("make_space_groups: %s\n" % e)
        sys.exit(1)
