// The TCC imaging kernels and their constant memory.
// Written once for both backends (gpu_kernel_source.h); this file includes
// nothing. Each kernel is listed in tcc_kernels.h and launched by its wrapper.
