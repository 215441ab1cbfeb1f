// The allocator of the test program gives every block of 256 KiB or more
// back to the system when it is freed (a fixed mmap threshold: glibc would
// otherwise raise it, up to 32 MiB, after the first large block is freed,
// and keep later blocks of that size in its heap once freed). A command's
// peak resident growth is then what it holds at once, not what the heap
// keeps of what it held before.
#include <malloc.h>

namespace {

struct FixedHeapThreshold {
    FixedHeapThreshold()
    {
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        mallopt(M_TRIM_THRESHOLD, 512 * 1024);
    }
} g_fixedHeapThreshold;

} // namespace
