#include "Platform.h"

bool ToSystem8Bit(const QString &text, QByteArray &bytes)
{
    // Qt's UTF-8 encoder holds back a high surrogate at the end and reports
    // no error: the name would lose it without a word.
    bytes.clear();
    if (!text.isValidUtf16())
        return false;
    return EncodeSystem8Bit(text, bytes);
}
