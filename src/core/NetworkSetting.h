#pragma once
// The 176-byte network-setting block inside the ROM image: find, read, write.
// No widget code; messages go through Shell.
#include "MarkerScan.h"
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

struct TNetworkSetting {
    uint8_t ID[16];          // "NetworkSetting" and two bytes kept as read
    uint8_t ServerName[128]; // 8-bit text, ends at the first zero byte
    uint32_t ServerPort;
    uint32_t Latency;        // 1 to 4, 0 when none chosen
    uint8_t Trailer[24];     // kept as read
};
static_assert(sizeof(TNetworkSetting) == 176);
static_assert(offsetof(TNetworkSetting, ID) == 0);
static_assert(offsetof(TNetworkSetting, ServerName) == 16);
static_assert(offsetof(TNetworkSetting, ServerPort) == 144);
static_assert(offsetof(TNetworkSetting, Latency) == 148);
static_assert(offsetof(TNetworkSetting, Trailer) == 152);

constexpr int NetworkSettingSize = 176;

// The file's bytes to the record and back; integers are little-endian in the file.
TNetworkSetting DecodeNetworkSetting(const uint8_t *bytes);
void EncodeNetworkSetting(const TNetworkSetting &setting, uint8_t *bytes);

class TRomFile;

// The ROM image: ROMFilePath is its name as the system spells it, the bytes
// every access opens; ROMFileName is how messages show it.
extern QString ROMFileName;
extern QByteArray ROMFilePath;
void SetROMFile(const QByteArray &nativePath);
void SetROMFile(const QString &path);

extern TNetworkSetting CurrentSetting;

// File offset of the block that ReadNetworkSetting read, or -1, and its 176
// bytes as they were read: a write goes ahead only while the file still
// holds them.
extern int64_t CurrentSettingOffset;
extern QByteArray CurrentSettingAsRead;
// True only after ReadNetworkSetting has filled CurrentSetting from ROMFileName:
// a block that was never read is never written.
inline bool CurrentSettingRead() { return CurrentSettingOffset >= 0; }

// Apply's checks and copies, shared by the window and the command line.
// Refusals are bilingual texts for GetMLStr; an empty text means none.
extern const char ServerNameErrorText[];
extern const char PortErrorText[];
// Refuses a name of 127 bytes or more; else zeroes all 128 bytes and copies it.
QString SetServerName(TNetworkSetting &setting, const QByteArray &name);
// A negative port does not fit the unsigned field: ERangeError.
void SetServerPort(TNetworkSetting &setting, int32_t port);
// An empty name, then a port of 0.
QString CheckServerFields(const TNetworkSetting &setting);

// The name held in CurrentSetting-like records, up to the first zero byte.
QByteArray ServerNameBytes(const TNetworkSetting &setting);

// Offset of the first "NetworkSetting" in the ROM image, or -1.
int64_t FindNetworkSetting();
// Both return false when the marker is missing (after its message and a quit
// request); file errors raise EFileError. Each is one access: one open file,
// locked from the open to the close. A write refuses a block that another
// program changed since the read.
bool ReadNetworkSetting();
bool WriteNetworkSetting();
// The same within an access the caller holds, so that a read, a change and
// a write can share one open and one lock.
bool ReadNetworkSettingFrom(TRomFile &file);
bool WriteNetworkSettingTo(TRomFile &file);
