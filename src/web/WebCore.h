#pragma once
// What the web page calls in the core (WebCore.cpp). Offsets and sizes of
// a whole file travel as doubles: exact up to 2^53, and JavaScript's own.
// Built natively too, for its tests. The declarations below are the
// module's export list: CMakeLists.txt reads their names from here.
#include <cstdint>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#define WEB_EXPORT EMSCRIPTEN_KEEPALIVE
#else
#define WEB_EXPORT
#endif

extern "C" {
// The first marker's start within a slice of size bytes, or -1.
int wpFind(const uint8_t *slice, int size);
// The search over a ROM's bytes as the page reads them, chunk after chunk
// (TMarkerStream: the core carries what lies across a chunk's edge).
// wpScanStart with the ROM's size and the largest chunk the page gives (0:
// no memory); each chunk's bytes put at wpScanChunk, then wpScanGive with
// their count: the marker's offset once found, -1 before; the block's
// bytes that came with the chunks at wpScanBlock, wpScanHave of them.
// wpScanStop frees the search.
struct TWebScan;
TWebScan *wpScanStart(double size, int capacity);
uint8_t *wpScanChunk(TWebScan *scan);
double wpScanGive(TWebScan *scan, int n);
const uint8_t *wpScanBlock(TWebScan *scan);
int wpScanHave(TWebScan *scan);
void wpScanStop(TWebScan *scan);
// How many of a file's first bytes the search looks at.
double wpSearchLength(double fileSize);
int wpMarkerSize();
int wpBlockSize();

// The calls below that check something return a fault kind (0: none; the
// kinds of BlockFault.h). The last fault stays for wpFault* to tell.
// The file's name as the page shows it, for the faults' texts.
void wpSetFile(const char16_t *name, int size);
// The file's size, before the search.
int wpCheckSize(double size);
// The block as read: got bytes at offset (offset -1: no marker found).
int wpRead(const uint8_t *block, double offset, int got);
// Before a download: a new search found the marker at offsetNow (-1: none)
// and got bytes there.
int wpStillAsRead(double offsetNow, const uint8_t *now, int got);
// The browser could not read the file: its own words.
int wpReadFailed(const char16_t *reason, int size);

// The block as read: the name as characters into out (128 at most; the
// count returned), the port, the level's item (-1: none of the list).
int wpName(char16_t *out);
double wpPort();
int wpLevelIndex();
int wpLevelCount();
// A level's item, in half 0 (English) or 1 (Japanese): the page's numbers
// for TLanguage (LanguageOfHalf).
const char *wpLevelItem(int level, int half);
// The bands of measured round trips that give each level, as ndsnetset
// says them, joined into one line: "1 (0-79msec), 2 (80-158msec), …".
const char *wpLevelBands(int half);

// The block Apply downloads, into out (wpBlockSize bytes), from the fields
// as typed: the name (nameUntouched: it still shows what wpName gave), the
// port's text, the level's item. A fault kind; wpUnchanged tells whether
// the block is the one read.
int wpEdit(const char16_t *name, int nameSize, int nameUntouched, const char16_t *port, int portSize, int levelIndex,
           uint8_t *out);
int wpUnchanged();

// A zip (ZipArchive.h), read by the core's reader with the page's reads:
// wpZipOpen with the zip's size (its name as wpSetFile set it); then while
// wpZipWants, the page hands wpZipGive the wpZipNeedSize bytes at
// wpZipNeedOffset (a fault kind). wpLooksLikeZip tells a zip by its first n
// bytes (4 or more).
int wpLooksLikeZip(const uint8_t *first, int n);
void wpZipOpen(double zipSize);
int wpZipWants();
double wpZipNeedOffset();
int wpZipNeedSize();
int wpZipGive(const uint8_t *bytes, int n);
// Once listed: its ROMs (.nds members), each one's name as stored (UTF-8).
int wpZipRomCount();
const char *wpZipRomName(int rom);
// One ROM opened: a fault kind; then its local header by the same
// wpZipWants/wpZipGive steps; then where its data is and how it is stored
// (0 stored, 8 deflate-raw), and its size, for wpCheckSize.
int wpZipSelect(int rom);
int wpZipMethod();
double wpZipDataOffset();
double wpZipDataSize();
double wpZipSize();
// Each slice of its bytes as inflated (or stored), in order, before the
// search sees it: a fault kind (more than declared: stop inflating). After
// the last one, wpZipCheckEnd (too few, the CRC-32); where the browser
// could not inflate it, wpZipInflateFailed.
int wpZipCheck(const uint8_t *bytes, int n);
int wpZipCheckEnd();
int wpZipInflateFailed();

// The last fault: its kind, its stable code, its text in a half, and the
// id of the page's field it is about ("" for none).
int wpFaultKind();
const char *wpFaultCode();
const char *wpFaultText(int half);
const char *wpFaultField();
}
