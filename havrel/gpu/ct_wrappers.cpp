/*
 * Sends each CT back-projection either to the host fast path, when HostFastSelected reports it, or
 * to the matching device kernel through LaunchKernel. The two wrappers differ only in the slice
 * size they hand on (480 or 512) and the kernel they name, and each returns what the chosen path
 * returns.
 */
#include "havrel/gpu/ct_wrappers.h"

#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/kernels/ct_kernels.h"

bool Launch_Cuda_CT_Recnst_CY(float* slice, const unsigned char* proj, float c1, float c2, float c3, float R,
                              float dx, float dy, float cos_t, float sin_t, float z, int column_offset,
                              int row_stride, int rows)
{
    if (HostFastSelected())
        return HostFastCtBackProject(__func__, 480, 320, 240, slice, proj, c1, c2, c3, R, dx, dy, cos_t, sin_t, z,
                                     column_offset, row_stride, rows);
    // The grid is 1 × 480 blocks of 480 threads each, 480 · 480 threads in all, as many as the
    // slice has values.
    return LaunchKernel("Launch_Cuda_CT_Recnst_CY", gpuk::Cuda_CT_Recnst_CY, gpuDim3(1, 480), gpuDim3(480), 0, slice,
                        proj, c1, c2, c3, R, dx, dy, cos_t, sin_t, z, column_offset, row_stride, rows);
}

bool Launch_Cuda_CT_Recnst_2_CY(float* slice, const unsigned char* proj, float c1, float c2, float c3, float R,
                                float dx, float dy, float cos_t, float sin_t, float z, int column_offset,
                                int row_stride, int rows)
{
    if (HostFastSelected())
        return HostFastCtBackProject(__func__, 512, 256, 256, slice, proj, c1, c2, c3, R, dx, dy, cos_t, sin_t, z,
                                     column_offset, row_stride, rows);
    return LaunchKernel("Launch_Cuda_CT_Recnst_2_CY", gpuk::Cuda_CT_Recnst_2_CY, gpuDim3(1, 512), gpuDim3(512), 0,
                        slice, proj, c1, c2, c3, R, dx, dy, cos_t, sin_t, z, column_offset, row_stride, rows);
}
