#pragma once
// The scan's buffer, from the system where that serves the reads better
// than the heap (ScanBuffer_unix.cpp, ScanBuffer_win.cpp): the system may
// back a large one with a huge page. Null when there is no memory for it.
#include <cstddef>
#include <cstdint>

uint8_t *AllocateScanBuffer(size_t size);
void FreeScanBuffer(uint8_t *buffer);
