#pragma once
// What differs between the systems besides files and ICMP: the system's
// reasons, the 8-bit character set, the arguments, the user's language, the
// INI file's folders and the standard streams. Platform_unix.cpp and
// Platform_win.cpp, with what both share in Platform.cpp.
#include <QByteArray>
#include <QList>
#include <QString>

// The system's reason for an error code (errno; a Windows or Winsock error
// code), in the user's language where the system has it.
QString SystemReason(int err);

// The system's 8-bit character set, which the block's server name is held
// in: the locale's on Linux (the environment's LC_CTYPE, through iconv;
// the C locale counts as UTF-8), the ANSI code page on Windows (Shift-JIS on
// a Japanese system). Bytes the set cannot read are shown as U+FFFD.
QString FromSystem8Bit(const QByteArray &bytes);
// False when the text holds a character the set cannot hold, or half of a
// surrogate pair (no character at all); no stand-ins. Platform.cpp.
bool ToSystem8Bit(const QString &text, QByteArray &bytes);
// The system's half of it, for text of whole characters.
bool EncodeSystem8Bit(const QString &text, QByteArray &bytes);

// Whether text on the standard streams goes out as UTF-8 (on Windows it
// does, or as UTF-16 to a console); where it does not, JSON keeps to ASCII.
bool OutputIsUtf8();

// A command-line argument (from NativeArguments) in the system's 8-bit
// set; false when it holds a character the set cannot hold.
bool ArgumentToSystem8Bit(const QByteArray &argument, QByteArray &bytes);

// The program's arguments after its own name, as the system spells them:
// argv's bytes on Linux, the UTF-16 command line in UTF-8 on Windows (never
// the 8-bit argv, which loses what the code page cannot hold). Qt's own
// options are gone. Call once the application object is made.
QList<QByteArray> NativeArguments(int argc, char *argv[]);

// The language of the user's desktop when no locale variable says one:
// Japanese on a Windows whose interface language is Japanese.
bool DesktopLanguageIsJapanese();
// The locale the messages follow, as the C library took it from LC_ALL,
// LC_MESSAGES and LANG when the application object was made: "C" where
// none is set or the one named is not installed. On Windows, which has no
// such locale, the first of the variables that is set; empty where none is.
QByteArray MessagesLocale();
// From now on, the system's reasons (SystemReason, and the C library's own
// texts) in English or Japanese, whichever the program's texts are in,
// where the system has them in that language: on Linux through gettext's
// LANGUAGE (the locale must not be C for it to count), on Windows as
// FormatMessage's language.
void SetSystemReasonLanguage(bool japanese);

// Marks the program as running for as long as it runs, so that the
// Windows installer and uninstaller, which cannot replace a running
// program's files, can tell (a named mutex); nothing on Linux, where the
// package manager replaces files under a running program.
void MarkProgramRunning();

// Whether a new file can be made in the folder.
bool FolderIsWritable(const QString &folder);
// The folder of the user's own settings, where the INI file goes when it
// cannot stay beside the program.
QString UserSettingsFolder();
// A folder that an installation owns (the package manager's, or the prefix
// the program was built for): an INI file is never kept there.
bool IsInstalledProgramFolder(const QString &folder);

// Whether a backslash in a name shown on a terminal is escaped: on Windows
// it separates the path.
extern const bool EscapeBackslash;

// Writes the text to standard output (1) or standard error (2): to a
// console as text it shows, otherwise in UTF-8 (Windows) or the locale's
// set. False with the system's reason when the write failed or fell short.
bool WriteStandard(int stream, const QString &text, QString &reason);
// A standard stream that was closed at the start is held open on nothing,
// so that no file the program opens can take its place; a broken pipe is a
// failed write, not the end of the program. True when stream 1 was closed.
bool PrepareStandardStreams();
