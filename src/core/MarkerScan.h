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

// The offset of the first marker in the open file fd, counted from its first
// byte whatever the descriptor's position, or -1. Empty files and files of
// 2 GiB or more raise EFileError naming fileName.
int64_t ScanForMarker(int fd, const QString &fileName, size_t chunkSize = size_t(1) << 20);
