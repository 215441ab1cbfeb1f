#pragma once
// Which program-wide commands each kind of result window passes to the main
// view. Every window repeats the main menu: a command it does not handle
// itself goes to the main view's handler of the same command (or, for a few,
// of another one), with the main view as the target.

#include <string>

enum class WindowKind {
    ElectronBeamSimulator,
    Diffraction,
    StructureFactor,
    FourierTransform,
    Image,
    ImportedImage,
    Cluster,
    Ronchigram,
};
constexpr int kWindowKindCount = 8;

// The main view's command that a window of `kind` runs for menu command `id`;
// 0 when that kind does not pass `id` on.
int ForwardedCommand(WindowKind kind, int id);

// The print source of a printable window kind, in the order the printing
// tests them: 1 image, 2 imported image, 3 Fourier transform, 4 cluster,
// 5 diffraction, 6 structure factor; 0 for a kind that is not printed.
int PrintSourceKind(WindowKind kind);
constexpr int kPrintSourceCount = 6;

std::string WindowKindName(WindowKind kind);
