/*
 * Reads a signed 32-bit integer out of text in one pass: leading spaces, an optional sign, an
 * optional hex prefix, then digits to the very end. StrToIntDef puts the caller's default in place
 * of whatever TryStrToInt refuses.
 */
#include "IntConv.h"

bool TryStrToInt(const QString &text, int32_t &value)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < n && (text[i] == QLatin1Char('$') || text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == QLatin1Char('0') && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // Empty text, a lone sign and a bare prefix such as "0x" end here, since no digit follows.
    if (i >= n)
        return false;
    // Accumulate the magnitude in 64 bits and stop as soon as it leaves the
    // range that a signed 32-bit value can take with this sign.
    const uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
    uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        // The magnitude is at most 2147483648 before this step, so times 16 plus 15 cannot wrap 64
        // bits.
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return false;
    }
    // Negated in 64 bits, so that "-2147483648" fits.
    value = negative ? int32_t(-int64_t(magnitude)) : int32_t(magnitude);
    return true;
}

int32_t StrToIntDef(const QString &text, int32_t Default)
{
    int32_t value;
    return TryStrToInt(text, value) ? value : Default;
}
