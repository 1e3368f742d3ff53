#pragma once
#include <QString>
#include <cstdint>

// Reads text as a signed 32-bit integer: leading blanks, an optional sign, then
// decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X".
// Anything else, or a value outside the signed 32-bit range, gives Default.
int32_t StrToIntDef(const QString &text, int32_t Default);

// The same, reporting whether the text was a valid integer.
bool TryStrToInt(const QString &text, int32_t &value);
