#pragma once
// Small ROM images for the tests: filler bytes with one 176-byte block.
#include "NetworkSetting.h"
#include "Platform.h"
#include "RomFile.h"
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>

inline QByteArray MakeBlock(const QByteArray &name, uint32_t port, uint32_t latency)
{
    QByteArray b(NetworkSettingSize, '\0');
    std::memcpy(b.data(), "NetworkSetting\x01\x02", 16);
    std::memcpy(b.data() + 16, name.constData(), size_t(std::min<qsizetype>(name.size(), 128)));
    for (int i = 0; i < 4; ++i) {
        b[144 + i] = char(port >> (8 * i));
        b[148 + i] = char(latency >> (8 * i));
    }
    for (int i = 0; i < 24; ++i)
        b[152 + i] = char(0xA0 + i);
    return b;
}

// Filler that is not all zeros, so that a write at the wrong place shows.
inline QByteArray MakeFiller(int n, char seed)
{
    QByteArray f(n, '\0');
    for (int i = 0; i < n; ++i)
        f[i] = char(seed + i * 7);
    return f;
}

inline QByteArray MakeRom(const QByteArray &name, uint32_t port, uint32_t latency, int before = 300, int after = 200)
{
    return MakeFiller(before, 'a') + MakeBlock(name, port, latency) + MakeFiller(after, 'z');
}

inline bool WriteFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

inline QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ROM the command line's tests start from, in a folder of their own;
// each test puts it back as made (WriteFile(rom, original)).
struct TFixtureRom {
    QTemporaryDir dir;
    QString rom = dir.filePath("game.nds");
    QByteArray original = MakeRom("ds.example.org", 5000, 2, 700, 300);
};

// The system's words for a file that is not there (ENOENT and Windows's
// ERROR_FILE_NOT_FOUND are both 2).
inline QString NoSuchFile() { return SystemReason(2); }
