#pragma once
// The 176-byte block itself, without Qt: its layout, finding its marker in
// a buffer, the integer conversion of a field's text. The desktop programs
// and the web page build these same lines; the rules around the block are
// BlockRules.h's, what reads and writes files lies around them.
#include <cstddef>
#include <cstdint>
#include <string_view>

struct TNetworkSetting {
    uint8_t ID[16];          // "NetworkSetting" and two bytes kept as read
    uint8_t ServerName[128]; // 8-bit text, ends at the first zero byte
    uint32_t ServerPort;
    uint32_t Latency;    // 1 to 4, 0 when none chosen
    uint8_t Trailer[24]; // kept as read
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
// The search over a ROM whose bytes come in order, chunk after chunk (a
// stream: a zip's member as it inflates, the page's reads of a file): the
// marker's size less one byte is carried from each chunk into the next, so
// that a marker across the edge is found whole, and the block's bytes are
// gathered as they pass. The one carry every face's streamed search makes.
constexpr size_t MarkerCarry = NetworkSettingMarkerSize - 1;
class TMarkerStream {
public:
    // size: the ROM's, for the end of the search (MarkerSearchLength).
    explicit TMarkerStream(int64_t size);
    // The n bytes that follow those given before, at chunk; the MarkerCarry
    // bytes before chunk are room the search writes the carried bytes into.
    // The marker's offset from the ROM's first byte once found (in this
    // chunk or before), or -1.
    int64_t Give(uint8_t *chunk, size_t n);
    int64_t Found() const { return Offset; }
    // The block's bytes from the marker on that have passed, up to a block.
    const uint8_t *Block() const { return Gathered; }
    size_t Have() const { return Got; }

private:
    int64_t SearchEnd;
    int64_t Next = 0; // the ROM's offset of the next chunk's first byte
    size_t Kept = 0;
    uint8_t Carried[MarkerCarry] = {};
    int64_t Offset = -1;
    uint8_t Gathered[NetworkSettingSize] = {};
    size_t Got = 0;
};

// Files of this size or more are not searched.
constexpr int64_t ScanSizeLimit = int64_t(1) << 31;

// A name of this many bytes or more is refused ("Port server name.").
constexpr size_t ServerNameLimit = 127;
// Zeroes all 128 bytes and copies the name (under ServerNameLimit bytes).
void SetServerNameBytes(TNetworkSetting &setting, const uint8_t *name, size_t size);
// The name's bytes up to the first zero byte.
size_t ServerNameLength(const TNetworkSetting &setting);

// Reads UTF-16 text as a signed 32-bit integer: leading blanks, an
// optional sign, then decimal digits, or hexadecimal digits after "$",
// "x", "X", "0x" or "0X". Anything else, or a value outside the signed
// 32-bit range: false.
bool TryStrToIntUtf16(std::u16string_view text, int32_t &value);
