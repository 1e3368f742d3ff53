#pragma once
// Integer arithmetic whose result must fit its type: a value that does not fit
// raises ERangeError instead of wrapping.
#include "AppError.h"
#include "_SplitML.h"
#include <cstdint>
#include <limits>

inline uint32_t CheckedAdd(uint32_t a, uint32_t b)
{
    uint32_t r;
    if (__builtin_add_overflow(a, b, &r))
        throw ERangeError(GetMLStr(QStringLiteral("Integer overflow: %1 + %2 does not fit an unsigned 32-bit value|整数オーバーフロー: %1 + %2は符号なし32ビット値に収まりません")).arg(a).arg(b));
    return r;
}
