// The scan's buffer on Windows: VirtualAlloc's pages.
#include "ScanBuffer.h"
#include <windows.h>

// Straight from the system, on a page of its own: the heap would put its
// header in front and the reads off the start of a cache line.
uint8_t *AllocateScanBuffer(size_t size)
{
    return static_cast<uint8_t *>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}
void FreeScanBuffer(uint8_t *buffer)
{
    if (buffer)
        VirtualFree(buffer, 0, MEM_RELEASE);
}
