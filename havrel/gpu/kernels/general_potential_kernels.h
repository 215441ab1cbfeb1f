#pragma once
// Kernel list of general_potential_kernels.cuh: name, then the parameter
// types in the kernel's order. Empty entries are allowed.
#define ORVANE_GENERAL_POTENTIAL_KERNELS(K)                                                                        \
    K(Cuda_Calc_SctringFctr_DandT, float*, const Element_cu*, AbPt_CalcFctr, int, int)                             \
    K(Cuda_Calc_SctringFctr_WandK, float*, const Element_cu*, AbPt_CalcFctr, int, int)                             \
    K(Cuda_calc_sctrng_fctr_TEM_4, float*, float*, const float*, int, int, const float*, int)                      \
    K(Cuda_calc_sctrng_fctr_TEM_3, float*, float*, const float*, int, int, float, float)                           \
    K(Cuda_calc_sctrng_fctr_TEM_L, float*, float*, const float*, int, int, const float*)                           \
    K(Cuda_calc_sctrng_fctr_STEM_L, float*, float*, const float*, const float*, float*, float*, int, const float*) \
    K(Cuda_calc_sctrng_fctr_STEM_L_TDS, float*, float*, const float*, int, const float*)                            \
    K(Cuda_calc_sctrng_fctr_STEM_TDS, float*, float*, const float*, int, const float*)                             \
    K(SumPrpt, const float*, float*, int)                                                                          \
    K(Cuda_Prepare_Ab_Potential_DandT, float*, float*, float*, float*, const Element_cu*, AbPt_CalcFctr, int, int) \
    K(Cuda_Prepare_Ab_Potential_WandK, float*, float*, float*, float*, const Element_cu*, AbPt_CalcFctr, int, int) \
    K(Cuda_Calc_AR_BR, float*, float*, const float*, const float*, const float*, const float*, float, int)         \
    K(Cuda_Calc_ImgPt, float*, const float*, const float*, AbPt_CalcFctr, float, float, int, int)                  \
    K(Calc_PhaseGrating, const float*, float*, float*, float, int)                                                 \
    K(Calc_PhaseGrating_STEM, float*, float*, float*, float*, float, int)                                          \
    K(Calc_PhaseGrating_Prepare_STEM, float*, float*, const float*, float, int)                                    \
    K(Multiple_Ph_or_Pr, const float*, const float*, float*, float*, int)                                          \
    K(Calc_Cos_Sin_x, float*, float*, float, int)                                                                  \
    K(Calc_Cos_Sin_y, float*, float*, float, int)                                                                  \
    K(Calc_Cos_Sin_x_and_y_2, float*, float*, float*, float*, float, float, int)                                   \
    K(Cuda_exp_dump, float*, float*, float, int)                                                                   \
    K(Cuda_Sum_Cc_Beam, float*, const float*, const float*, float, int)                                            \
    K(Cuda_Calc_Fhkl_DandT, float*, const Element*, const Atmcoordi*, const Pt_CalcFctr*, int, int)                \
    K(Cuda_Calc_Fhkl_WandK, float*, const Element*, const Atmcoordi*, const Pt_CalcFctr*, int, int)                \
    K(Cuda_Rot_Img, const unsigned char*, unsigned char*, float, float, int, int, float)
