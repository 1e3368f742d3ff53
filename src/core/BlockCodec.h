#pragma once
// The 176-byte block itself, without Qt: its layout, finding its marker in
// a buffer, and the checks of its fields. The desktop programs and the web
// page build these same lines; what reads and writes files lies around them.
#include <cstddef>
#include <cstdint>
#include <string_view>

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

constexpr char NetworkSettingMarker[] = "NetworkSetting";
constexpr int NetworkSettingMarkerSize = 14;

// The search within one buffer: the first start offset i with i + 14 <= n.
// ScanUsesAvx2 starts as the processor allows; tests turn it off to run the
// other path too.
int64_t FindMarkerInBuffer(const uint8_t *p, size_t n);
extern bool ScanUsesAvx2;

// Of a file of size bytes (1 or more), how many first bytes the search
// looks at: a marker that ends on the file's very last byte is not taken.
constexpr int64_t MarkerSearchLength(int64_t size) { return size - 1; }
// Files of this size or more are not searched.
constexpr int64_t ScanSizeLimit = int64_t(1) << 31;

// The texts of the block's faults, bilingual ("English|日本語"). %1 the
// file's name, %2 a size or count, %3 an offset, %4 the block's size.
extern const char ServerNameErrorText[];
extern const char PortErrorText[];
extern const char MissingMarkerText[];
extern const char ScanEmptyText[];    // %1
extern const char ScanTooLargeText[]; // %1 %2
extern const char CutShortText[];     // %1 %2 %3 %4
extern const char ChangedBehindText[]; // %1
extern const char UnsignedRangeText[]; // %1: the value

// A name of this many bytes or more is refused ("Port server name.").
constexpr size_t ServerNameLimit = 127;
// Refuses a name of ServerNameLimit bytes or more (false); else zeroes all
// 128 bytes and copies it.
bool SetServerNameBytes(TNetworkSetting &setting, const uint8_t *name, size_t size);
// The name's bytes up to the first zero byte.
size_t ServerNameLength(const TNetworkSetting &setting);

enum TSettingField { sfNone, sfServerName, sfServerPort };
// An empty name, then a port of 0: the field refused, or sfNone.
TSettingField RefusedServerField(const TNetworkSetting &setting);

// An edit of the server fields, as Apply (the window's, the page's) and
// ndsnetset set ask for it. Name: the bytes in the 8-bit set, or null to
// keep the 128 bytes as they are; NameUnholdable: the name given holds
// what the set or the block cannot. HasPort false keeps the port.
struct TFieldEdit {
    const uint8_t *Name = nullptr;
    size_t NameSize = 0;
    bool NameUnholdable = false;
    bool HasPort = false;
    int32_t Port = 0;
};
// eoPortRange: a negative port, which the unsigned field cannot hold.
enum TEditOutcome { eoMade, eoServerName, eoServerPort, eoPortRange };
// The name, then the port, then the checks of both; the first refusal ends it.
TEditOutcome ApplyFieldEdit(TNetworkSetting &setting, const TFieldEdit &edit);
// Apply's rule for a name field that still shows the name as read: its 128
// bytes go back as read (those after its end too), unless Apply would
// refuse that name as typed.
bool KeepsNameAsRead(const TNetworkSetting &read, bool untouched);

// Reads UTF-16 text as a signed 32-bit integer: leading blanks, an
// optional sign, then decimal digits, or hexadecimal digits after "$",
// "x", "X", "0x" or "0X". Anything else, or a value outside the signed
// 32-bit range: false.
bool TryStrToIntUtf16(std::u16string_view text, int32_t &value);
