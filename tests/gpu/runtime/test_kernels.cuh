// Kernels that exercise the runtime (host backend only; written in the same
// phase style as the program's kernels).

// Sum of one 512-value block: 9 halving stages, a barrier before each.
GPU_GLOBAL void BlockSum512(const float* in, float* out)
{
    GPU_SHARED float s[512];
    GPU_FOR_EACH_THREAD { s[threadIdx.x] = in[blockIdx.x * 512 + threadIdx.x]; }
    for (int stride = 256; stride > 0; stride >>= 1) {
        GPU_SYNCTHREADS();
        GPU_FOR_EACH_THREAD
        {
            const int t = threadIdx.x;
            if (t < stride)
                s[t] += s[t + stride];
            if (stride == 1 && t == 0)
                out[blockIdx.x] = s[0];
        }
    }
}

// Every thread adds 1 to one cell.
GPU_GLOBAL void AddOne(float* cell)
{
    GPU_FOR_EACH_THREAD { atomicAdd(cell, 1.0f); }
}

// cells[0] = the largest global thread index, cells[1] = the smallest above 9.
GPU_GLOBAL void ExtremeIndices(unsigned* cells)
{
    GPU_FOR_EACH_THREAD
    {
        const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
        atomicMax(&cells[0], i);
        if (i > 9)
            atomicMin(&cells[1], i);
    }
}

// Counts the threads that visit each element of an n x m array (2-D
// launch: 128-thread blocks along x, one block row per row).
GPU_GLOBAL void CountVisits(unsigned* visits, int n, int m)
{
    GPU_FOR_EACH_THREAD
    {
        const int x = blockIdx.x * blockDim.x + threadIdx.x;
        const int y = blockIdx.y;
        if (x >= n || y >= m)
            continue;
        atomicAdd(&visits[y * n + x], 1u);
    }
}

GPU_CONSTANT(float, c_values, 4);

// out[t] = the constant memory of the device the kernel runs on.
GPU_GLOBAL void ReadConstants(float* out)
{
    GPU_FOR_EACH_THREAD { out[threadIdx.x] = c_values[threadIdx.x]; }
}

// A hidden dependency between threads of one phase: thread t reads the
// value that thread t + 1 writes in the same phase. Threads in index order
// read the old values; any other order shows the fault.
GPU_GLOBAL void RacyShift(float* data, int n)
{
    GPU_FOR_EACH_THREAD
    {
        const int t = threadIdx.x;
        if (t + 1 < n)
            data[t] = data[t + 1];
        else
            data[t] = 0.0f;
    }
}

// A 2-D block: out[y * 16 + x] = 100 y + x, plus the dynamic shared memory check.
GPU_GLOBAL void Block2D(float* out)
{
    GPU_DYNAMIC_SHARED(float, tile);
    GPU_FOR_EACH_THREAD { tile[threadIdx.y * 16 + threadIdx.x] = 100.0f * threadIdx.y + threadIdx.x; }
    GPU_SYNCTHREADS();
    GPU_FOR_EACH_THREAD { out[threadIdx.y * 16 + threadIdx.x] = tile[threadIdx.y * 16 + threadIdx.x]; }
}
