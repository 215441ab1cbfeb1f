#pragma once
// Kernel list of general_potential_kernels.cuh: name, then the parameter
// types in the kernel's order. Empty entries are allowed.
#define ORVANE_GENERAL_POTENTIAL_KERNELS(K)
