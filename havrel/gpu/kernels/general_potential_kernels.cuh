// General kernels: scattering factors and projected potentials, phase
// gratings, propagation and complex products, structure factors F(hkl) and
// image rotation. Part of general_kernels.cuh (included there, inside the
// backend's namespace); includes nothing.
