#pragma once
// The rules every face applies around the block, written once: reading it
// (empty, too large, no marker, cut short), "still as read" before a write
// or a download, the step from the fields to the block, and "nothing
// changed". The window, ndsnetset and the web page call these; what each
// adds is its own way of reading files and showing text.
#include "BlockCodec.h"
#include "BlockFault.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Before the search: a file of size bytes can be searched (fkNone), or is
// empty, or too large.
TFault ScanSizeFault(int64_t size);
// After it: the marker at offset (-1: none), and got bytes of the block read
// from there.
TFault BlockReadFault(int64_t offset, size_t got);
// Before the block is written (or downloaded): a new search found the
// marker at offsetNow (-1: none) and got bytes there, now. Only the block as
// read may be overwritten; where it moved whole, it is written where it now
// stands. A block cut short now would reach past the end of the file.
TFault StillAsReadFault(int64_t offsetNow, const uint8_t *now, size_t got, const uint8_t *asRead);

// The name as a face hands it over.
struct TNameInput {
    enum TWay {
        nKeep,      // not given: the 128 bytes stay as they are (ndsnetset)
        nUntouched, // the field still shows the name as read (the window, the page)
        nTyped,     // Chars as typed, Bytes their encoding in the face's 8-bit set
        nBytes,     // Bytes as given (--server-hex); Chars them as the set reads them
    } Way = nKeep;
    std::u16string_view Chars;
    std::string_view Bytes;
    bool Holdable = true; // false: the set (or the block) cannot hold Chars
};

// The port: as typed (or given), or kept. The text is read as the original
// program's field read it (PortFromText); ndsnetset has already held its
// --port to decimal digits (DecimalArgument).
struct TPortInput {
    bool Keep = true;
    std::u16string_view Text;
};

// The level: an item of the list (the window's and the page's: its index,
// -1 for none, which stores 0), a level stored as given (ndsnetset holds
// --latency to 1 to LatencyLevelCount before it comes here; auto keeps it,
// and writes the measured level after the edit), or kept.
struct TLevelInput {
    enum TWay { lKeep, lListIndex, lLevel } Way = lKeep;
    int Value = 0;
};

struct TFieldInput {
    TNameInput Name;
    TPortInput Port;
    TLevelInput Level;
};

// The block Apply (the window's, the page's) and ndsnetset set make from
// read and the fields: next, or the fault of the first field refused (the
// name, then the port). A stored name left untouched goes back byte for
// byte, those after its end too, whatever it holds, unless Apply would
// refuse its length.
TFault MakeBlockEdit(const TNetworkSetting &read, const TFieldInput &in, TNetworkSetting &next);
// The rule a name as typed breaks (frNone: none).
TFieldRule NameRule(const TNameInput &name);
// A port's value refused before any other rule: a negative one (fkPortRange
// with the value); fkNone for the rest. Apply's, set's and ping's.
TFault PortRangeFault(int64_t value);
// The port's text as the block takes it: the value, or the fault.
TFault PortFromText(std::u16string_view text, uint32_t &port);
// The level a block stores for the list's item index (-1: none chosen, 0),
// and the item the list shows for a stored level.
uint32_t LevelFromListIndex(int index);
int ListIndexFromLevel(uint32_t level);

// True where next holds every byte as read: nothing needs writing.
bool NothingChanged(const TNetworkSetting &read, const TNetworkSetting &next);
