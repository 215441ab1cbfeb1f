#pragma once
// The drawing tables of the application object: the 256-level grey palette
// that every 8-bit display selects, and the 20-entry colour table of the
// atom and overlay drawings. Plain data; the window layer turns them into
// its own colour types.

#include <array>
#include <cstdint>

// One palette entry (red, green, blue, flags), as in a logical palette.
struct PaletteEntry {
    uint8_t peRed = 0;
    uint8_t peGreen = 0;
    uint8_t peBlue = 0;
    uint8_t peFlags = 0;
    friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

// The version a logical palette carries.
inline constexpr uint16_t kPaletteVersion = 0x300;
inline constexpr int kGreyPaletteSize = 256;
inline constexpr int kColourTableSize = 20;

using GreyPaletteTable = std::array<PaletteEntry, kGreyPaletteSize>;

struct RgbColour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    friend bool operator==(const RgbColour&, const RgbColour&) = default;
};

using ColourTable = std::array<RgbColour, kColourTableSize>;

// Entry i is (i, i, i, 0).
const GreyPaletteTable& GreyPalette();

// Green, Yellow, Red, Blue, Magenta, Cyan, White, Medium Green, Cream,
// Light Gray, Dark Gray, Dark Yellow, Dark Blue, Dark Magenta, Dark Cyan,
// Sky Blue, Dark Red, Dark Green, Money Green, Black.
const ColourTable& DrawingColours();
