#pragma once
// Finding the first "NetworkSetting" marker in a file or a buffer.
#include <QString>
#include <cstddef>
#include <cstdint>

constexpr char NetworkSettingMarker[] = "NetworkSetting";
constexpr int NetworkSettingMarkerSize = 14;

// The search within one buffer: the first start offset i with i + 14 <= n.
// ScanUsesAvx2 starts as the processor allows; tests turn it off to run the
// other path too.
int64_t FindMarkerInBuffer(const uint8_t *p, size_t n);
extern bool ScanUsesAvx2;

class TRomFile;
// The offset of the first marker in the open file, counted from its first
// byte, or -1. Empty files and files of 2 GiB or more raise EFileError
// naming the file.
int64_t ScanForMarker(TRomFile &file, size_t chunkSize = size_t(1) << 20);
