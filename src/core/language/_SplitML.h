#pragma once
// Bilingual strings ("English|Japanese") and the language in force.
#include "BlockFault.h"
#include <QString>
#include <cstdint>

// 0 English, 1 Japanese; 2 or more: no language chosen.
extern int32_t MLType;
// True when MLType came from the INI file or the dialog (negative values too).
extern bool MLTypeSet;

// The language stored in the INI file (IniFile.h), read once.
void LoadMLType();
void SaveMLType(); // raises EFileError naming the INI file when the write fails
void SaveMLTypeChecked();
void SetMLType(int32_t code);
bool IsMLTypeSet();
QString GetMLStr(const QString &text);
// The language in force, by GetMLStr's rules (the fatal ones too), and a
// fault's texts in it: what the window's boxes and ndsnetset's lines show.
TLanguage MLLanguage();
QString FaultMessage(const TFault &fault);
QString FaultReasonText(const TFault &fault);

// The English half of a bilingual text, without asking for the language:
// what a window shows before the language is known.
QString FirstMLHalf(const QString &text);
