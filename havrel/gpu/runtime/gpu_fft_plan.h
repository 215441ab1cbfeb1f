#pragma once
// The per-device record of the program's GPU FFT: the sizes it was built
// for, the twiddle and bit-reversal tables of both axes, the square work
// buffers of the transposing transforms and the transpose tile pairs. Every
// device pointer of a record belongs to the device of the record's index.
// The builders are in havrel/gpu/fft_plans.h; the device table owns the
// records (one per device, plus one unused for the all-GPUs entry).

#include <cstdint>

struct GpuFftPlan {
    int32_t nx = 0;          // X axis (row length) the X tables and work buffers are built for; 0 = none
    int32_t ny = 0;          // Y axis (column length) the Y tables are built for; 0 = none
    int32_t log2Nx = 0;
    int32_t log2Ny = 0;
    int32_t swapCountX = 0;  // bit-reversal swap pairs of nx
    int32_t swapCountY = 0;
    // X table block, one allocation of 4*nx words: cosines, sines, swap
    // targets, swap sources, at word offsets 0, nx, 2nx, 3nx.
    float* cosX = nullptr;
    float* sinX = nullptr;
    int32_t* swapToX = nullptr;
    int32_t* swapFromX = nullptr;
    // Y table block, the same for ny.
    float* cosY = nullptr;
    float* sinY = nullptr;
    int32_t* swapToY = nullptr;
    int32_t* swapFromY = nullptr;
    // One allocation of 2*nx*nx floats: the square work array, real then imaginary.
    float* workRe = nullptr;
    float* workIm = nullptr;
    // One allocation of 2*tileCount words: I*16 offsets, then J*16 offsets.
    int32_t* tileI = nullptr;
    int32_t* tileJ = nullptr;
    int32_t tileCount = 0;
};
