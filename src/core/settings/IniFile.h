#pragma once
// The INI file: where it lies, and what the program keeps in it (the
// language's code, the folder of the ROM chosen last). Each read and write
// opens it afresh and releases it at once: nothing is cached.
#include <QString>
#include <cstdint>

// The program's path with the extension replaced by ".ini", where such a
// file exists or the program's folder is writable; otherwise the same name
// in the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
QString IniFileName();
QString IniFileNameFor(const QString &programPath);
// The program file the INI file's place is taken from; empty: this
// program's own. Tests stand an installed copy's path in here.
extern QString IniProgramPath;

// The language's code as the file holds it (the text, unread; empty where
// none is stored).
QString LoadIniLanguage();
// Stores the code; false when the file or its folder cannot be written.
// path: the file it went to.
bool SaveIniLanguage(int32_t code, QString &path);

// The folder of the ROM chosen last, kept in the INI file (where the user
// keeps one) under a key of its own, so that the file dialog opens there
// next time. Saving is best effort: a folder not remembered costs the user
// nothing but a click.
QString LoadLastFolder();
void SaveLastFolder(const QString &folder);
