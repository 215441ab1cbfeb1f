#pragma once
// Launch wrappers of the CT back-projection kernels (kernels/ct_kernels.cuh).
// Each adds one filtered back-projection of an 8-bit projection (rows rows
// of row_stride bytes, device) taken at the angle with cosine cos_t and
// sine sin_t into a slice at height z (S x S floats, device, cleared by the
// caller before the first angle): S = 480 for Launch_Cuda_CT_Recnst_CY,
// 512 for Launch_Cuda_CT_Recnst_2_CY. c1, c2, c3 weigh the filter taps at
// +-1, +-3, +-5; R is the source-to-axis distance, dx the voxel size along
// x and the detector pixel size, dy the voxel size along y; column_offset
// is added to every projected column. Taps outside the projection are not
// read (ct_kernels.cuh). On the host backend the launches take the host
// fast path (host_fast.h), which gives the same slice. Return true when the
// launch was accepted.

bool Launch_Cuda_CT_Recnst_CY(float* slice, const unsigned char* proj, float c1, float c2, float c3, float R,
                              float dx, float dy, float cos_t, float sin_t, float z, int column_offset,
                              int row_stride, int rows);
bool Launch_Cuda_CT_Recnst_2_CY(float* slice, const unsigned char* proj, float c1, float c2, float c3, float R,
                                float dx, float dy, float cos_t, float sin_t, float z, int column_offset,
                                int row_stride, int rows);

// The filter weights of the reconstruction dialog (c1/c2 = 9, c1/c3 = 25).
inline constexpr float kCtFilterC1 = 0.40569597f;
inline constexpr float kCtFilterC2 = 0.045077331f;
inline constexpr float kCtFilterC3 = 0.016227839f;
