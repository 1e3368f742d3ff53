#pragma once
// Integer arithmetic whose result must fit its type: a value that does not fit
// raises ERangeError instead of wrapping.
#include "AppError.h"
#include <cstdint>
#include <limits>

inline uint32_t CheckedAdd(uint32_t a, uint32_t b)
{
    uint32_t r;
    if (__builtin_add_overflow(a, b, &r)) {
        TFault f;
        f.Kind = fkOverflow;
        f.Left = a;
        f.Right = b;
        throw ERangeError(f);
    }
    return r;
}
