#pragma once
// What can go wrong, as a kind and its data: with a ROM and its block, its
// copy, a zip it comes in, the fields, the latency test, and ndsnetset's
// own checks. Each face (the window, ndsnetset, the web page) makes its
// text from these, never the other way round: no face reads a message back.
// The texts are bilingual ("English|日本語") and filled in the language a
// face asks for.
#include "Bilingual.h"
#include <cstdint>
#include <string>

// The kinds, each with the data its text names. Every face names one by its
// FaultCode (ndsnetset --json, the page's data-code), never by its number:
// the web core's calls return the number only as none or not, so a kind may
// go anywhere before the count.
enum TFaultKind : int {
    fkNone,
    fkOther, // Text: a fault no kind names (none is raised; kept for "error")
    // The ROM file.
    fkFileOpen,      // File, System
    fkNotRegular,    // File
    fkInUse,         // File
    fkAmbiguous,     // File: more than one file in its folder shows this name
    fkFileRead,      // File, System
    fkFileShorter,   // File: it became shorter while it was read
    fkFileWrite,     // File, System
    fkWriteRestored, // File, System: the block as read was put back
    fkWriteDamaged,  // File, System, RestoreSystem, Offset
    fkPastTheEnd,    // File, Offset, FileSize
    fkFileClose,     // File, System
    fkNoMemory,      // File
    // The block in it.
    fkEmpty,         // File
    fkTooLarge,      // File, FileSize
    fkMissingMarker, // File
    fkCutShort,      // File, Have (bytes from the marker on), Offset, Need
    fkChangedBehind, // File
    fkNeverRead,     // File
    // A copy of the ROM (ndsnetset set --output).
    fkCopyWrite,       // File (the copy), System
    fkCopyExists,      // File (the copy)
    fkCopyIsRom,       // File (the copy)
    fkCopyUnconfirmed, // File (the copy), System: it replaced the file there, then its flush or close failed
    // The fields.
    fkServerName, // Rule, NameBytes (for frTooLong)
    fkServerPort, // Rule
    fkPortRange,  // Value (the port given)
    // The web page's own read of a file the browser hands it.
    fkBrowserRead, // File, System (the browser's own words)
    // A copy's place (ndsnetset set --output).
    fkOwnCopy,        // File (the copy), Other (the ROM this run copies there)
    fkCopyNotFolder,  // File (the copy), Other (a part of its path: a link or a file)
    fkCopyFolderMake, // File (the copy), Other (the folder), System
    fkCopyName,       // File (the copy), Other (the part of its path its file system refuses)
    // A zip the ROM comes in (ZipArchive.h): File the zip, Other the member.
    fkZipUnreadable, // File: no end of its central directory, or a directory that does not hold together
    fkZipPastEnd,    // File, Other, FileSize (the zip's)
    fkZipOverlap,    // File, Other: its data reaches into another member's, or the directory
    fkZipHeader,     // File, Other: its local header does not agree with the directory
    fkZipEncrypted,  // File, Other
    fkZipMethod,     // File, Other, Method
    fkZipTooLarge,   // File, Other, Declared
    fkZipLonger,     // File, Other, Declared
    fkZipShorter,    // File, Other, Have (as inflated), Declared
    fkZipCrc,        // File, Other
    fkZipInflate,    // File, Other: its compressed data cannot be inflated
    fkZipNoRom,      // File
    fkZipSeveral,    // File, Other (the members' names), Count
    fkZipNoMember,   // File, Other
    // ndsnetset's own, around a file it read or wrote.
    fkReplaced,             // File: the path named another file once the setting was written
    fkChangedDuringMeasure, // File: the block changed while --latency auto measured
    fkZipNotRewritten,      // File: a zipped ROM is changed only into a copy
    fkMismatch,             // File, Detail (check's list of the fields that differ, as the face says it)
    // A checked integer overflowed (Checked.h).
    fkOverflow, // Left, Right: the two addends
    // The language setting (the window's).
    fkLanguageWrite, // File (the INI file)
    // The latency test: how a method's test ended without a time. Echo
    // says why, with its data.
    fkNoReply,        // Echo: no echo reply, nor a TCP answer where one was tried
    fkPingNotAllowed, // Echo: the system withholds the right to ping
    fkPingUnusable,   // Echo: the echo helper did not serve
    fkNoHost,         // Echo: nothing to measure (no host, port 0, a name that names no one host)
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

// Why a latency test's method ended without a time (the kinds above).
enum TEchoReason : int {
    ewNone,
    ewTimeout,        // Ms: the last echo of a batch got no reply in time
    ewNotEchoReply,   // the last reply was not an echo reply
    ewSend,           // Host, System: the request could not be sent
    ewReceive,        // Host, System: the reply could not be received
    ewTcpSocket,      // Host, System: no TCP socket to connect with
    ewTcpWait,        // Host, System: the wait for the connection failed
    ewTcpRefused,     // Host, Port
    ewTcpTimedOut,    // Host, Port, Ms
    ewTcpUnreached,   // Host, Port, System
    ewIcmpSocket,     // System, Other (the echo helper to give the right)
    ewIcmpHelper,     // Host, System: the system's ICMP helper (Windows) did not open
    ewHelper,         // Other (the echo helper), Helper: it does not serve
    ewHelperLost,     // Other, Helper: it went away in a test where it had served
    ewResolve,        // Host, System
    ewResolveGivenUp, // Host
    ewNotOneHost,     // Host, Address: a name or address that is not one host
    ewNoHostOrPort0,  // the window's and ndsnetset's test does not start
};

// What kind of address is not one host (ewNotOneHost).
enum TAddressClass : int { acUnspecified, acMulticast, acBroadcast, acV4AsV6 };

// How the echo helper failed (ewHelper, ewHelperLost), with its numbers and
// words: A and B as each says, Words the system's reason or the helper's
// own line.
enum THelperFault : int {
    hfNone,
    hfCannotStart,    // Words (the call), System
    hfMessageSize,    // A bytes where B belong
    hfVersion,        // A, not B; Words (its line, if any)
    hfEndedEarly,     // Words (its line, if any)
    hfNotReady,       // A ms; Words (its line, if any)
    hfRefusedTimeout, // A ms
    hfRefusedAddress,
    hfRefusedRequest,
    hfEnded,
    hfNoAnswer,      // A ms
    hfUnknownAnswer, // A (the kind)
    hfLateAnswer,    // A ms after a request given B
    hfEarlyNoReply,  // A ms into a request given B
    hfSendRefused,   // System: the system's refusal to send, which outlasted its time
    hfLate,          // A ms in all
    hfKeptFailing,   // A ms; the first failure is the fault's HelperFirst
};
struct THelperWhat {
    THelperFault Kind = hfNone;
    int64_t A = 0;
    int64_t B = 0;
    std::string Words;
    std::string System;
    explicit operator bool() const { return Kind != hfNone; }
};

struct TFault {
    TFaultKind Kind = fkNone;
    std::string File;            // as the face shows it (UTF-8)
    std::string Host;            // the server, as given (the latency test's)
    std::string System;          // the system's (or the browser's) reason, as it gives it
    std::string RestoreSystem;   // fkWriteDamaged: why putting the block back failed
    std::string Other;           // another file or folder the fault names (as the face shows it)
    std::string Detail;          // fkMismatch: made by the face that shows it, in its language
    int64_t Offset = 0;          // the block's, or the marker's
    int64_t FileSize = 0;        // the file's (the zip's) size
    int64_t Have = 0;            // bytes there are: from the marker on, or a member's as inflated
    int64_t Need = 0;            // bytes the block needs
    int64_t Declared = 0;        // a member's size as its zip declares it
    int64_t Count = 0;           // how many ROMs a zip holds
    int64_t NameBytes = 0;       // the server name's length
    int64_t Value = 0;           // the port as given
    int64_t Method = 0;          // a zip member's compression method
    int64_t Left = 0, Right = 0; // the addends that overflowed
    TFieldRule Rule = frNone;
    // The latency test's (fkNoReply .. fkNoHost).
    TEchoReason Echo = ewNone;
    int64_t Port = 0;
    int64_t Ms = 0;
    TAddressClass Address = acUnspecified;
    THelperWhat Helper;
    THelperWhat HelperFirst; // hfKeptFailing: how it failed first
    std::string Text;        // fkOther alone: the text as made (one language)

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

// A latency test's fault: its kind follows from why it ended.
TFault EchoFault(TEchoReason reason, std::string host = std::string(), std::string system = std::string());

// A stable name for the kind, the same in every language ("no-block").
const char *FaultCode(TFaultKind kind);
// The whole text, in a language: what the window's and the page's boxes
// show. The latency test's: why, as a sentence ("No reply within 1000 ms.").
std::string FaultText(const TFault &fault, TLanguage language);
// What follows "FILE: " on a line that names the file already (ndsnetset):
// the same text without the sentence that only names the file. The latency
// test's: why, as its JSON's reason has always said it ("no reply within
// 1000 ms"; a sentence where it names the host).
std::string FaultReason(const TFault &fault, TLanguage language);
// The rule alone ("130 bytes; it must be under 127"), empty for frNone.
std::string FieldRuleText(const TFault &fault, TLanguage language);
// One half of a bilingual text.
std::string TextHalf(const char *bilingual, TLanguage language);
// The language of a half's number (the web page's 0 and 1).
inline TLanguage LanguageOfHalf(int half) { return half == 1 ? TLanguage::Japanese : TLanguage::English; }
