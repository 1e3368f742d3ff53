#pragma once
// The 176-byte network-setting block inside the ROM image: find, read, write.
// No widget code and no messages: what goes wrong is raised.
#include "BlockCodec.h"
#include "BlockRules.h"
#include "ZipArchive.h"
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class TRomFile;

// What one read of a ROM image found, and all that its write needs.
struct TSettingRead {
    QString ROMFileName;                 // the path as given, as messages show it
    QByteArray NativePath;               // the same as the system spells it: what each access opens
    int64_t Offset = 0;                  // of the block
    int64_t FileSize = 0;                // the file's, as the read found it
    QByteArray AsRead;                   // its 176 bytes as read: a write goes ahead only while the file holds them
    TNetworkSetting CurrentSetting = {}; // decoded
    // A ROM read from a zip (ZipRom.h): the member, its local header read.
    // The names above are then "game.zip:inner.nds", which no access opens:
    // the zip is never written, only a copy of the member.
    std::optional<TZipMember> Member;
};

// The fields as a Qt face hands them to the block's rules (BlockRules.h),
// with the storage the rules' views look at.
struct TFieldsAsGiven {
    TNameInput::TWay NameWay = TNameInput::nKeep;
    std::u16string NameChars;
    std::string NameBytes;
    bool NameHoldable = true;
    std::optional<std::u16string> Port; // absent: kept
    TLevelInput Level;
    TFieldInput Input() const;
};
// A name as typed: its characters, and its bytes in the system's 8-bit set
// (unholdable where the set lacks one).
void SetTypedName(TFieldsAsGiven &fields, const QString &name);

// The window's fields: name and port as typed, shownName as the name field
// first showed the read's name (while the field holds it, the name is
// untouched and its 128 bytes go back as read), the level's item.
TFieldsAsGiven FieldsFromWindow(const QString &shownName, const QString &name, const QString &port, int levelIndex);

// The name held in CurrentSetting-like records, up to the first zero byte.
QByteArray ServerNameBytes(const TNetworkSetting &setting);

// A missing marker raises EMissingMarkerError, the other file errors
// EFileError. Each is one access: one open file, locked from the open to
// the close.
TSettingRead ReadNetworkSetting(const QByteArray &nativePath);
// Writes next where the marker now stands, only while the file still holds
// the block as read: a block another program changed since is refused.
// Where next is the block as read, nothing is written (the file is only
// read, for the check): false.
bool WriteNetworkSetting(const TSettingRead &read, const TNetworkSetting &next);
// The same within an access the caller holds, so that a read, a change and
// a write can share one open and one lock. Where read came through the same
// access (bpAsRead), the file was held since, and the block is where it was.
enum TBlockPlace { bpScan, bpAsRead };
TSettingRead ReadNetworkSettingFrom(TRomFile &file);
// Returns the offset written: the block's as read, or (bpScan) where it
// now stands.
int64_t WriteNetworkSettingTo(TRomFile &file, const TSettingRead &read, const TNetworkSetting &next, TBlockPlace place);
