#pragma once
// What can go wrong with a ROM and its block, as a kind and its data. Each
// face (the window, ndsnetset, the web page) makes its text from these,
// never the other way round: no face reads a message back. The texts are
// bilingual ("English|日本語") and filled in the half a face asks for.
#include <cstdint>
#include <string>

// The kinds. Every face names one by its FaultCode (ndsnetset --json, the
// page's data-code), never by its number: the web core's calls return the
// number only as none or not, so a kind may go anywhere before the count.
enum TFaultKind : int {
    fkNone,
    fkOther, // a fault that carries its own text (the echo, the language setting)
    // The ROM file.
    fkFileOpen,      // File, System
    fkNotRegular,    // File
    fkInUse,         // File
    fkAmbiguous,     // File: more than one file in its folder shows this name
    fkFileRead,      // File, System
    fkFileShorter,   // File: it became shorter while it was read
    fkFileWrite,     // File, System
    fkWriteRestored, // File, System: the block as read was put back
    fkWriteDamaged,  // File, System, System2 (of the putting back), Offset
    fkPastTheEnd,    // File, Offset, Size (the file's)
    fkFileClose,     // File, System
    fkNoMemory,      // File
    // The block in it.
    fkEmpty,         // File
    fkTooLarge,      // File, Size
    fkMissingMarker, // File
    fkCutShort,      // File, Size (bytes from the marker on), Offset, Need
    fkChangedBehind, // File
    fkNeverRead,     // File
    // A copy of the ROM (ndsnetset set --output).
    fkCopyWrite,       // File (the copy), System
    fkCopyExists,      // File (the copy)
    fkCopyIsRom,       // File (the copy)
    fkCopyUnconfirmed, // File (the copy), System: it replaced the file there, then its flush or close failed
    // The fields.
    fkServerName, // Rule, Size (the name's bytes, for frTooLong)
    fkServerPort, // Rule
    fkPortRange,  // Value
    // The web page's own read of a file the browser hands it.
    fkBrowserRead, // File, System (the browser's own words)
    // A copy's place (ndsnetset set --output).
    fkOwnCopy,        // File (the copy), Other (the ROM this run copies there)
    fkCopyNotFolder,  // File (the copy), Other (a part of its path: a link or a file)
    fkCopyFolderMake, // File (the copy), Other (the folder), System
    fkCopyName,       // File (the copy), Other (the part of its path its file system refuses)
    // A zip the ROM comes in (ZipArchive.h): File the zip, Other the member.
    fkZipUnreadable, // File: no end of its central directory, or a directory that does not hold together
    fkZipPastEnd,    // File, Other, Size (the zip's)
    fkZipOverlap,    // File, Other: its data reaches into another member's, or the directory
    fkZipHeader,     // File, Other: its local header does not agree with the directory
    fkZipEncrypted,  // File, Other
    fkZipMethod,     // File, Other, Value (the method)
    fkZipTooLarge,   // File, Other, Size (as declared)
    fkZipLonger,     // File, Other, Need (as declared)
    fkZipShorter,    // File, Other, Size (as inflated), Need (as declared)
    fkZipCrc,        // File, Other
    fkZipInflate,    // File, Other: its compressed data cannot be inflated
    fkZipNoRom,      // File
    fkZipSeveral,    // File, Other (the members' names), Size (how many)
    fkZipNoMember,   // File, Other
    fkFaultKindCount
};

// Which of a field's rules was broken, for the text that says so.
enum TFieldRule : int {
    frNone,
    frUnholdable, // a character the 8-bit set cannot hold
    frZeroByte,
    frControl, // C0, DEL or C1
    frEmpty,
    frTooLong,    // Size bytes; the name must stay under ServerNameLimit
    frPortNumber, // not a whole number from 1 to 2147483647
};

struct TFault {
    TFaultKind Kind = fkNone;
    std::string File;   // as the face shows it (UTF-8)
    std::string System; // the system's (or the browser's) reason, as it gives it
    std::string System2;
    std::string Other; // another file or folder the fault names (as the face shows it)
    int64_t Offset = 0;
    int64_t Size = 0;
    int64_t Need = 0;
    int64_t Value = 0;
    TFieldRule Rule = frNone;
    std::string Text; // fkOther alone: the text as made (one half)

    explicit operator bool() const { return Kind != fkNone; }
};

inline TFault FileFault(TFaultKind kind, std::string file, std::string system = std::string())
{
    TFault f;
    f.Kind = kind;
    f.File = std::move(file);
    f.System = std::move(system);
    return f;
}

// A stable name for the kind, the same in every language ("no-block").
const char *FaultCode(TFaultKind kind);
// The whole text, in half 0 (English) or 1 (Japanese): what the window's
// and the page's boxes show.
std::string FaultText(const TFault &fault, int half);
// What follows "FILE: " on a line that names the file already (ndsnetset):
// the same text without the sentence that only names the file.
std::string FaultReason(const TFault &fault, int half);
// The rule alone ("130 bytes; it must be under 127"), empty for frNone.
std::string FieldRuleText(const TFault &fault, int half);
// One half of a bilingual text.
std::string TextHalf(const char *bilingual, int half);
