// The random-number, dose-noise and image-forming kernels.
// Written once for both backends (gpu_kernel_source.h); this file includes
// nothing. Each kernel is listed in noise_kernels.h and launched by its wrapper.
