#pragma once
// Bilingual strings ("English|Japanese") and the language in force.
#include <QString>
#include <cstdint>

// 0 English, 1 Japanese; 2 or more: no language chosen.
extern int32_t MLType;
// True when MLType came from the INI file or the dialog (negative values too).
extern bool MLTypeSet;

// The INI file: the program's path with the extension replaced by ".ini",
// where such a file exists or the program's folder is writable; otherwise
// the same name in the user's configuration folder ($XDG_CONFIG_HOME, else
// ~/.config).
QString MLIniFileName();
QString MLIniFileNameFor(const QString &programPath);
// The program file the INI file's place is taken from; empty: this
// program's own. Tests stand an installed copy's path in here.
extern QString MLProgramPath;

void LoadMLType();
void SaveMLType(); // raises EFileError naming the INI file when the write fails
void SaveMLTypeChecked();
void SetMLType(int32_t code);
// The folder of the ROM chosen last, kept in the INI file (where the user
// keeps one) under a key of its own, so that the file dialog opens there
// next time. Saving is best effort: a folder not remembered costs the user
// nothing but a click.
QString LoadMLLastFolder();
void SaveMLLastFolder(const QString &folder);
bool IsMLTypeSet();
QString GetMLStr(const QString &text);

// The English half of a bilingual text, without asking for the language:
// what a window shows before the language is known.
QString FirstMLHalf(const QString &text);
