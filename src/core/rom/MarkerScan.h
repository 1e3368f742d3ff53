#pragma once
// Finding the first "NetworkSetting" marker in a file (in a buffer:
// BlockCodec.h).
#include "BlockCodec.h"
#include <cstddef>
#include <cstdint>

class TRomFile;
// The offset of the first marker in the open file, counted from its first
// byte, or -1. Empty files and files of 2 GiB or more raise EFileError
// naming the file.
int64_t ScanForMarker(TRomFile &file, size_t chunkSize = size_t(1) << 20);
