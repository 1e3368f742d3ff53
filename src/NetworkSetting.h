#pragma once
// The 176-byte network-setting block inside the ROM image: find, read, write.
// No widget code; messages go through Shell.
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
constexpr char NetworkSettingMarker[] = "NetworkSetting";
constexpr int NetworkSettingMarkerSize = 14;

// The file's bytes to the record and back; integers are little-endian in the file.
TNetworkSetting DecodeNetworkSetting(const uint8_t *bytes);
void EncodeNetworkSetting(const TNetworkSetting &setting, uint8_t *bytes);

extern QString ROMFileName;
extern TNetworkSetting CurrentSetting;

// File offset of the block that ReadNetworkSetting read, or -1.
extern int64_t CurrentSettingOffset;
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

// Offset of the first "NetworkSetting" in ROMFileName, or -1.
int64_t FindNetworkSetting();
// Both return false when the marker is missing (after its message and a quit
// request); file errors raise EFileError.
bool ReadNetworkSetting();
bool WriteNetworkSetting();

// The search within one buffer: the first start offset i with i + 14 <= n.
// ScanUsesAvx2 starts as the processor allows; tests turn it off to run the
// other path too.
int64_t FindMarkerInBuffer(const uint8_t *p, size_t n);
extern bool ScanUsesAvx2;

// The scan itself, for any open file descriptor; exposed for the tests.
int64_t ScanForMarker(int fd, const QString &fileName, size_t chunkSize = size_t(1) << 20);
