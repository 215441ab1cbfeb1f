// General kernels: STEM intensity and detector sums, and the illumination
// probe. Part of general_kernels.cuh (included there, inside the backend's
// namespace); includes nothing.
