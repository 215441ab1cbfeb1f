// The CT back-projection kernels.
// Written once for both backends (gpu_kernel_source.h); this file includes
// nothing. Each kernel is listed in ct_kernels.h and launched by its wrapper.
