#pragma once
// What the web page calls in the core (WebCore.cpp). Offsets and sizes of
// a whole file travel as doubles: exact up to 2^53, and JavaScript's own.
// Built natively too, for its tests.
#include <cstdint>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#define WEB_EXPORT EMSCRIPTEN_KEEPALIVE
#else
#define WEB_EXPORT
#endif

// wpText's texts, bilingual ("English|日本語").
enum TWebText { wtMissingMarker, wtEmpty, wtTooLarge, wtCutShort, wtChangedBehind, wtServerName, wtPort, wtLevelItem };
// wpEdit's outcome: the block made, or the field refused (wpMessage says why).
enum TWebField { wfNone, wfServerName, wfPort, wfRange };

extern "C" {
// The first marker's start within a slice of size bytes, or -1.
int wpFind(const uint8_t *slice, int size);
// How many of a file's first bytes the search looks at.
double wpSearchLength(double fileSize);
// Files of this size or more are not searched.
double wpSizeLimit();
int wpMarkerSize();
int wpBlockSize();
const char *wpText(int which);

// The block as read (wpBlockSize bytes), and its fields: the name as
// characters into out (128 at most; the count returned), the port, the
// level's item (-1: none of the list).
void wpRead(const uint8_t *block);
int wpName(char16_t *out);
double wpPort();
int wpLevelIndex();
int wpLevelCount();
int wpLevelMs(int level);

// The block Apply writes into out (wpBlockSize bytes), from the fields as
// typed: the name (nameUntouched: it still shows what wpName gave), the
// port's text, the level's item. A TWebField; for a refusal wpMessage.
int wpEdit(const char16_t *name, int nameSize, int nameUntouched, const char16_t *port, int portSize, int levelIndex,
           uint8_t *out);
const char *wpMessage();
}
