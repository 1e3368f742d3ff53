/*
 * Works on paths as bytes, without asking the file system: it reduces a path to a comparable key,
 * takes its folder, and checks a single name. What depends on the folder, foldCase and the rules,
 * comes from the caller. Both path functions split at the same separators.
 */
#include "CopyPlace.h"
#include "Platform.h"

#include <QList>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>

namespace {
bool IsSeparator(char c) { return c == '/' || (!EscapeBackslash && c == '\\'); }
} // namespace

QByteArray PlaceKey(const QByteArray &path, bool foldCase)
{
    QByteArray key;
    if (!path.isEmpty() && IsSeparator(path[0]))
        key += '/';
    qsizetype from = 0;
    while (from <= path.size()) {
        qsizetype to = from;
        while (to < path.size() && !IsSeparator(path[to]))
            ++to;
        const QByteArray part = path.mid(from, to - from);
        // A ".." part stays, so "a/../g" and "g" have different keys.
        if (!part.isEmpty() && part != ".") {
            if (!key.isEmpty() && !key.endsWith('/'))
                key += '/';
            key += part;
        }
        from = to + 1;
    }
    if (!foldCase)
        return key;
    // Stateless makes a sequence cut off at the end an error too, which leads to the ASCII fold
    // below.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(key);
    if (!utf8.hasError())
        return text.toCaseFolded().toUtf8();
    QByteArray folded = key;
    for (char &c : folded)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return folded;
}

bool NameRefused(const TNameRules &rules, const QByteArray &name)
{
    for (const char c : name) {
        // Where char is signed, 0xE9 would be negative and pass for a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (rules.FatCharacters && (byte < 0x20 || std::strchr("\"*:<>?\\|", c)))
            return true;
        if (rules.AsciiOnly && byte >= 0x7f)
            return true;
    }
    return rules.NoSpaceAtEnd && name.endsWith(' ');
}

QByteArray FolderOfPath(const QByteArray &path)
{
    qsizetype end = path.size();
    while (end > 0 && !IsSeparator(path[end - 1]))
        --end;
    if (end == 0)
        return QByteArray(".");
    // The separators before the last part belong to neither.
    qsizetype folderEnd = end;
    // Stops at one byte to keep the root: "/g" gives "/", "a//g" gives "a".
    while (folderEnd > 1 && IsSeparator(path[folderEnd - 1]))
        --folderEnd;
    return path.left(folderEnd);
}
