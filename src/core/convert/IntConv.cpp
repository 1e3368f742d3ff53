/*
 * Parses a QString as a 32-bit integer, handing its UTF-16 units to TryStrToIntUtf16 without
 * converting them.
 */
#include "IntConv.h"
#include "BlockCodec.h"

bool TryStrToInt(const QString &text, int32_t &value)
{
    return TryStrToIntUtf16(std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size())),
                            value);
}

int32_t StrToIntDef(const QString &text, int32_t Default)
{
    int32_t value;
    // Read only on success, as value starts unset.
    return TryStrToInt(text, value) ? value : Default;
}
