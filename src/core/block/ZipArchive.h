#pragma once
// A zip's structure as ROM sites ship it (one or more .nds files inside),
// read once for every face: the end of its central directory (ZIP64's
// too), the directory's entries, a member's local header, and the check of
// a member's bytes as they come (their count and CRC-32). No Qt and no
// inflate: the reader asks for the bytes it needs and the face brings them
// (a file's reads on the desktop, the browser's slices on the page); the
// face inflates (zlib, or the browser's DecompressionStream).
#include "BlockFault.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A member as the central directory lists it, and once its local header is
// read, where its data begins.
struct TZipMember {
    std::string Name; // the bytes as stored
    uint16_t Flags = 0;
    uint16_t Method = 0; // 0 stored, 8 deflated
    uint32_t Crc = 0;
    int64_t CompressedSize = 0;
    int64_t Size = 0; // as declared; the check holds the bytes to it
    int64_t HeaderOffset = 0;
    int64_t Limit = 0;       // where the next member (or the directory) begins: its data ends before
    int64_t DataOffset = -1; // known once the local header is checked
};

// Methods the faces inflate.
constexpr uint16_t ZipStored = 0;
constexpr uint16_t ZipDeflated = 8;

// The bytes the reader wants next: Size of them at Offset (Size 0: none).
struct TZipNeed {
    int64_t Offset = 0;
    int64_t Size = 0;
};

// The reader, a step at a time: while it Wants, Need says which bytes
// and Give hands them over (all of them; fewer is a zip cut short); then,
// unless a Give was refused, Members lists the directory. Select then has it read one member's
// local header the same way, after which Selected is that member with its
// DataOffset. Every refusal is a fault naming the zip (File) and, where it
// is one member's, the member (Other).
class TZipReader {
public:
    TZipReader(int64_t zipSize, std::string zipName);
    bool Wants() const;
    TZipNeed Need() const;
    TFault Give(const uint8_t *bytes, size_t n);
    // Once the directory is read.
    bool Listed() const { return State == sListed || State == sReady; }
    const std::vector<TZipMember> &Members() const { return Entries; }
    // The members a face opens as ROMs, in the directory's order: ".nds"
    // files (any case), not the resource forks a Mac adds (__MACOSX/).
    std::vector<size_t> Roms() const;
    // The member named (bytes as stored), or fkZipNoMember.
    TFault Find(const std::string &name, size_t &index) const;
    // The one ROM of the zip, or the fault that it has none or several.
    TFault OnlyRom(size_t &index) const;
    // Starts reading the member's local header (Need, Give): refused at
    // once where no face can read it (encrypted, a method other than stored
    // or deflated, a size no ROM has).
    TFault Select(size_t index);
    bool Ready() const { return State == sReady; }
    const TZipMember &Selected() const { return Entries[Chosen]; }
    const std::string &ZipName() const { return Zip; }

private:
    TFault Refuse(TFaultKind kind, const TZipMember *member = nullptr) const;
    TFault ReadEnd(const uint8_t *tail, size_t n);
    TFault ReadEnd64(const uint8_t *record, size_t n);
    TFault ReadDirectory(const uint8_t *bytes, size_t n);
    TFault ReadLocal(const uint8_t *bytes, size_t n);

    enum TState { sEnd, sEnd64, sDirectory, sListed, sLocalFixed, sLocal, sReady, sFailed } State = sEnd;
    int64_t ZipSize;
    std::string Zip;
    TZipNeed Wanted;
    // From the end of the directory.
    uint64_t Count = 0;
    int64_t DirectoryOffset = 0, DirectorySize = 0;
    int64_t DirectoryEnd = 0; // where the records after it begin
    std::vector<TZipMember> Entries;
    size_t Chosen = 0;
};

// The check of a member's bytes as they come, inflated or stored: never
// more than its declared size (a bomb stops at the first byte past it),
// no fewer, and the CRC-32 it declares.
class TZipCheck {
public:
    TZipCheck(const TZipMember &member, std::string zipName);
    TFault Add(const uint8_t *bytes, size_t n);
    // After the last byte (the inflate's end).
    TFault End() const;
    // The compressed data could not be inflated.
    TFault Damaged() const;
    int64_t Count() const { return Got; }

private:
    TFault Refuse(TFaultKind kind) const;
    TZipMember Member;
    std::string Zip;
    uint32_t Crc = 0;
    int64_t Got = 0;
};

// The CRC-32 of zip (and PNG, and gzip): crc of the bytes before, updated.
uint32_t ZipCrc32(uint32_t crc, const uint8_t *bytes, size_t n);

// The first bytes of a file say it is a zip (a local header, or the end of
// an empty one): n of them, 4 or more.
bool LooksLikeZip(const uint8_t *first, size_t n);
// How a face names a member of a zip: "game.zip:inner.nds".
constexpr char ZipMemberSeparator = ':';
