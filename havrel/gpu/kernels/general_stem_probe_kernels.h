#pragma once
// Kernel list of general_stem_probe_kernels.cuh: name, then the parameter
// types in the kernel's order.
#define ORVANE_GENERAL_STEM_PROBE_KERNELS(K)
