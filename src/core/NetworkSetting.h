#pragma once
// The 176-byte network-setting block inside the ROM image: find, read, write.
// No widget code and no messages: what goes wrong is raised.
#include "BlockCodec.h"
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

class TRomFile;

// What one read of a ROM image found, and all that its write needs.
struct TSettingRead {
    QString ROMFileName;   // the path as given, as messages show it
    QByteArray NativePath; // the same as the system spells it: what each access opens
    int64_t Offset = 0;    // of the block
    QByteArray AsRead;     // its 176 bytes as read: a write goes ahead only while the file holds them
    TNetworkSetting CurrentSetting = {}; // decoded
};

struct TEditRefusal {
    TSettingField Field = sfNone; // sfNone: the edit was made
    QString Text;                 // bilingual, for GetMLStr
};

// Apply's checks and copies, shared by the window and the command line.
// Refusals are bilingual texts for GetMLStr; an empty text means none.
// Refuses a name of 127 bytes or more; else zeroes all 128 bytes and copies it.
QString SetServerName(TNetworkSetting &setting, const QByteArray &name);

// An edit of the server fields, as Apply and ndsnetset set ask for it.
// Name: the bytes in the system's 8-bit set (absent: the 128 bytes stay as
// they are); NameUnholdable: the name given holds what the set or the block
// cannot (a character the set lacks, a control character). Port: absent
// keeps the port.
struct TServerEdit {
    std::optional<QByteArray> Name;
    bool NameUnholdable = false;
    std::optional<int32_t> Port;
};
// The name, then the port, then the checks of both; the first refusal ends
// it. A negative port raises ERangeError (it does not fit the field).
TEditRefusal ApplyServerEdit(TNetworkSetting &setting, const TServerEdit &edit);

// The edit Apply makes from the window's fields: name and port as typed,
// shownName as the name field first showed the read's name. As long as the
// field holds what was shown, the name is untouched and all 128 bytes go
// back as read (those after the name's end too, and a name the locale could
// show only with stand-ins); a name as read that Apply would refuse is
// refused as if typed. A name the system's 8-bit set cannot hold is marked
// unholdable, never written with stand-ins. Without a read, the field is all.
TServerEdit ServerEditFromFields(const TSettingRead *read, const QString &shownName, const QString &name,
                                 const QString &port);

// The name held in CurrentSetting-like records, up to the first zero byte.
QByteArray ServerNameBytes(const TNetworkSetting &setting);

// A missing marker raises EMissingMarkerError, the other file errors
// EFileError. Each is one access: one open file, locked from the open to
// the close.
TSettingRead ReadNetworkSetting(const QByteArray &nativePath);
// Writes next where the marker now stands, only while the file still holds
// the block as read: a block another program changed since is refused.
void WriteNetworkSetting(const TSettingRead &read, const TNetworkSetting &next);
// The same within an access the caller holds, so that a read, a change and
// a write can share one open and one lock. Where read came through the same
// access (bpAsRead), the file was held since, and the block is where it was.
enum TBlockPlace { bpScan, bpAsRead };
TSettingRead ReadNetworkSettingFrom(TRomFile &file);
void WriteNetworkSettingTo(TRomFile &file, const TSettingRead &read, const TNetworkSetting &next, TBlockPlace place);
