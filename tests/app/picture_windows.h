#pragma once
// The table of picture_windows_test.cpp: a command that opens a window
// showing a picture, run on values of a size, and what it opened. The cases
// of each part of the program are gathered in files of their own, since the
// Image Control panel and the beam panel name their fields alike.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/app/dialog_fields.h"

class CDIB;
class FtView;

namespace picture_windows {

using dialog_fields::Program;

// The size of the values a case starts from.
enum class Size { Tiny, Ordinary, Huge };

// About 1e-12, 1 and 1e12.
inline double Factor(Size s) { return s == Size::Tiny ? 1e-12 : s == Size::Huge ? 1e12 : 1.0; }
inline const char* Name(Size s) { return s == Size::Tiny ? "Tiny" : s == Size::Huge ? "Huge" : "Ordinary"; }

// What a case opened: the window, its picture as shown, the values each
// pixel shows where the window holds them, and one step of its contrast
// control (empty when it has none).
struct Opened {
    QWidget* window = nullptr;
    std::function<std::vector<uint8_t>()> picture;
    std::function<std::vector<double>()> values;
    std::function<void()> contrastStep;
};

struct PictureCase {
    const char* name;
    std::function<Opened(Program&, Size)> open;
};

// The 8-bit picture, row by row without padding.
std::vector<uint8_t> Bytes(const CDIB& d);
// `id` chosen from the menu bar with `w` the active window.
bool Choose(Program& p, QWidget* w, int id);
// A window and the picture `dib` gives (null: none).
Opened Shown(QWidget* w, std::function<const CDIB*()> dib);
// A Fourier-transform window's picture, the values it shows and the up
// arrow in the contrast field of its "P.S.C/B" dialog (when the window
// offers it).
Opened Shown(Program& p, FtView* w);
// FT/IFT of `w`: the new window.
FtView* FtOf(Program& p, QWidget* w);
void Scale(std::vector<float>& values, double factor);

void AddImageProcPictureCases(std::vector<PictureCase>& cases);
void AddImagingPictureCases(std::vector<PictureCase>& cases);
void AddProbePictureCases(std::vector<PictureCase>& cases);

} // namespace picture_windows
