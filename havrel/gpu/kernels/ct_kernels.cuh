// The CT back-projection kernels.
// Written once for both backends (gpu_kernel_source.h); this file includes
// nothing. Each kernel is listed in ct_kernels.h and launched by its wrapper
// (ct_wrappers.h).
//
// One thread per voxel (i, j) of an S x S slice (i = blockIdx.x * S +
// threadIdx.x, j = blockIdx.y): the voxel at x = (i - S/2) dx, y = (j - S/2) dy
// projects along the ray from the source (distance R from the axis) onto the
// detector at column column_offset + (int)(m t) + centre column and row
// (int)(m z) + row offset, with t = x cos - y sin, s = x sin + y cos and
// m = (R / dx) / (s + R). The seven-tap high-pass filter there,
//   P(c) - c1 (P(c-1) + P(c+1)) - c2 (P(c-3) + P(c+3)) - c3 (P(c-5) + P(c+5)),
// is added to the voxel. Only the projection (rows x row_stride bytes) is
// read: a voxel whose centre tap falls outside it gains nothing, and side
// taps beyond the row's ends read the row's end pixel.

GPU_DEVICE float Ct_Tap(const unsigned char* line, long long column, int width)
{
    const long long c = column < 0 ? 0 : (column >= width ? width - 1 : column);
    return static_cast<float>(line[c]);
}

// The voxel of the calling thread (index `thread` in its block) of an S x S
// slice.
GPU_DEVICE void Ct_Voxel(unsigned thread, int S, int row_offset, int centre_column, float* slice,
                         const unsigned char* proj, float c1, float c2, float c3, float R, float dx, float dy,
                         float cos_t, float sin_t, float z, int column_offset, int row_stride, int rows)
{
    const int i = static_cast<int>(blockIdx.x) * S + static_cast<int>(thread);
    const int j = static_cast<int>(blockIdx.y);
    if (i >= S || j >= S)
        return;
    const float x = static_cast<float>(i - S / 2) * dx;
    const float y = static_cast<float>(j - S / 2) * dy;
    const float t = x * cos_t - y * sin_t;
    const float s = x * sin_t + y * cos_t;
    const float m = (R / dx) / (s + R);
    const float mt = m * t, mz = m * z;
    if (!(fabsf(mt) < 1e9f) || !(fabsf(mz) < 1e9f))
        return;  // the ray misses the detector plane (or the geometry is not finite)
    const long long v = static_cast<long long>(static_cast<int>(mz)) + row_offset;
    const long long c = static_cast<long long>(column_offset) + static_cast<int>(mt) + centre_column;
    if (v < 0 || v >= rows || c < 0 || c >= row_stride)
        return;
    const unsigned char* line = proj + v * row_stride;
    float value = Ct_Tap(line, c, row_stride);
    value -= c1 * Ct_Tap(line, c - 1, row_stride);
    value -= c2 * Ct_Tap(line, c - 3, row_stride);
    value -= c3 * Ct_Tap(line, c - 5, row_stride);
    value -= c1 * Ct_Tap(line, c + 1, row_stride);
    value -= c2 * Ct_Tap(line, c + 3, row_stride);
    value -= c3 * Ct_Tap(line, c + 5, row_stride);
    slice[j * S + i] += value;
}

// 480 x 480 voxels; detector row offset 320, centre column 240.
GPU_GLOBAL void Cuda_CT_Recnst_CY(float* slice, const unsigned char* proj, float c1, float c2, float c3, float R,
                                  float dx, float dy, float cos_t, float sin_t, float z, int column_offset,
                                  int row_stride, int rows)
{
    GPU_FOR_EACH_THREAD
    {
        Ct_Voxel(threadIdx.x, 480, 320, 240, slice, proj, c1, c2, c3, R, dx, dy, cos_t, sin_t, z, column_offset,
                 row_stride, rows);
    }
}

// 512 x 512 voxels; detector row offset 256, centre column 256.
GPU_GLOBAL void Cuda_CT_Recnst_2_CY(float* slice, const unsigned char* proj, float c1, float c2, float c3, float R,
                                    float dx, float dy, float cos_t, float sin_t, float z, int column_offset,
                                    int row_stride, int rows)
{
    GPU_FOR_EACH_THREAD
    {
        Ct_Voxel(threadIdx.x, 512, 256, 256, slice, proj, c1, c2, c3, R, dx, dy, cos_t, sin_t, z, column_offset,
                 row_stride, rows);
    }
}
