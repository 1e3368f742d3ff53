// The scan's buffer on Linux: from the C library, a large one aligned to a
// huge page and offered one.
#include "ScanBuffer.h"
#include <cstdlib>
#include <sys/mman.h>

uint8_t *AllocateScanBuffer(size_t size)
{
    // A large buffer asks for one huge page instead of hundreds of small
    // ones: every page touched costs a fault.
    constexpr size_t HugePage = size_t(2) << 20;
    if (size < (size_t(1) << 20))
        return static_cast<uint8_t *>(std::malloc(size));
    const size_t allocated = (size + HugePage - 1) / HugePage * HugePage;
    void *p = std::aligned_alloc(HugePage, allocated);
#ifdef MADV_HUGEPAGE
    if (p)
        ::madvise(p, allocated, MADV_HUGEPAGE);
#endif
    return static_cast<uint8_t *>(p);
}

void FreeScanBuffer(uint8_t *buffer) { std::free(buffer); }
