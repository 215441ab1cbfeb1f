#pragma once
// Kernel list of general_stem_probe_kernels.cuh: name, then the parameter
// types in the kernel's order.
#define ORVANE_GENERAL_STEM_PROBE_KERNELS(K)                                                              \
    K(Calc_STEM_Intens, float*, const float*, const float*, float, const int*, int)                       \
    K(Calc_STEM_Intens_Sum, float*, const float*, int, int)                                               \
    K(Calc_STEM_Intens_TDS_3, float*, const float*, const float*, const float*, float, int, int, int)     \
    K(Add_STEM_Intens_TDS, float*, const float*)                                                          \
    K(Cuda_Set_IL_abr, float*, float*, const Abr_IL*, float, float, float, float, int, int, int)
