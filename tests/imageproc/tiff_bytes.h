#pragma once
// The bytes of a small baseline TIFF, written field by field, for the
// import tests.

#include <cstdint>
#include <vector>

namespace orvane_test {

inline void Put16(std::vector<uint8_t>& b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, unsigned v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A little-endian baseline TIFF, one strip, top row first; `samples`
// channels of `bits` bits each.
// `format` is the sample format (1 unsigned, 2 signed, 3 float); `w` and
// `h` may claim more pixels than `values` holds.
inline std::vector<uint8_t> Tiff(int w, int h, int bits, int samples, const std::vector<unsigned>& values, int format = 1)
{
    std::vector<uint8_t> pixels;
    for (unsigned v : values) {
        if (bits == 8)
            pixels.push_back(static_cast<uint8_t>(v));
        else if (bits == 16)
            Put16(pixels, v);
        else
            Put32(pixels, v);
    }
    std::vector<uint8_t> b = {'I', 'I', 42, 0};
    const unsigned pixelOffset = 8;
    Put32(b, pixelOffset + static_cast<unsigned>(pixels.size()) + 6);  // IFD after the pixels and bits table
    b.insert(b.end(), pixels.begin(), pixels.end());
    const unsigned bitsTable = static_cast<unsigned>(b.size());
    for (int i = 0; i < 3; ++i)
        Put16(b, static_cast<unsigned>(bits));
    struct Entry {
        unsigned tag, type, count, value;
    };
    const Entry entries[] = {
        {256, 3, 1, static_cast<unsigned>(w)},
        {257, 3, 1, static_cast<unsigned>(h)},
        {258, 3, static_cast<unsigned>(samples), samples == 1 ? static_cast<unsigned>(bits) : bitsTable},
        {259, 3, 1, 1},
        {262, 3, 1, samples == 1 ? 1u : 2u},
        {273, 4, 1, pixelOffset},
        {277, 3, 1, static_cast<unsigned>(samples)},
        {278, 3, 1, static_cast<unsigned>(h)},
        {279, 4, 1, static_cast<unsigned>(pixels.size())},
        {339, 3, 1, static_cast<unsigned>(format)},
    };
    Put16(b, 10);
    for (const Entry& e : entries) {
        Put16(b, e.tag);
        Put16(b, e.type);
        Put32(b, e.count);
        if (e.type == 3 && e.count == 1) {
            Put16(b, e.value);
            Put16(b, 0);
        } else {
            Put32(b, e.value);
        }
    }
    Put32(b, 0);
    return b;
}

} // namespace orvane_test
