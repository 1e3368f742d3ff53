/*
 * Each helper tests for a misfit before it returns, so a caller gets either the exact value or an
 * exception, never a wrapped one.
 */
#pragma once
// Integer arithmetic whose result must fit its type: a value that does not fit
// raises ERangeError instead of wrapping.
#include "AppError.h"
#include "BlockCodec.h"
#include "_SplitML.h"
#include <cstdint>
#include <limits>

inline uint32_t CheckedSub(uint32_t a, uint32_t b)
{
    uint32_t r;
    // The builtin reports a true difference outside r's range: 5 - 5 gives 0, 3 - 5 throws.
    if (__builtin_sub_overflow(a, b, &r))
        throw ERangeError(GetMLStr(QStringLiteral("Integer overflow: %1 - %2 does not fit an unsigned 32-bit value|整数オーバーフロー: %1 - %2は符号なし32ビット値に収まりません")).arg(a).arg(b));
    return r;
}

inline uint32_t CheckedAdd(uint32_t a, uint32_t b)
{
    uint32_t r;
    if (__builtin_add_overflow(a, b, &r))
        throw ERangeError(GetMLStr(QStringLiteral("Integer overflow: %1 + %2 does not fit an unsigned 32-bit value|整数オーバーフロー: %1 + %2は符号なし32ビット値に収まりません")).arg(a).arg(b));
    return r;
}

inline int32_t CheckedToInt32(uint32_t v)
{
    // Compared as unsigned, so 2147483647 passes and 2147483648 throws.
    if (v > uint32_t(std::numeric_limits<int32_t>::max()))
        throw ERangeError(GetMLStr(QStringLiteral("Range check error: %1 does not fit a signed 32-bit value|範囲チェックエラー: %1は符号付き32ビット値に収まりません")).arg(v));
    return int32_t(v);
}

inline uint32_t CheckedToUInt32(int32_t v)
{
    // Must precede the cast, which would turn -1 into 4294967295.
    if (v < 0)
        throw ERangeError(GetMLStr(QString::fromUtf8(UnsignedRangeText)).arg(v));
    return uint32_t(v);
}
