#pragma once
// One access to a ROM image: one open file descriptor, locked from the open to
// the close, through which the marker is found, the block read and written.
// Reading takes a shared lock (readers never exclude each other), writing an
// exclusive one (a writer excludes all). The lock is advisory: it keeps out
// other runs of this tool and programs that lock likewise, not a program that
// writes or truncates the file without asking.
#include <QByteArray>
#include <QString>
#include <cstdint>

class TRomFile {
public:
    enum TAccess { ForReading, ForWriting };

    // nativePath is the file's name as the system spells it (its bytes);
    // displayName is how messages name it. Raises EFileError.
    TRomFile(const QByteArray &nativePath, const QString &displayName, TAccess access);
    ~TRomFile();
    TRomFile(const TRomFile &) = delete;
    TRomFile &operator=(const TRomFile &) = delete;

    // The offset of the first marker, or -1; scanned once per access, since
    // the lock keeps cooperating writers out until the close.
    int64_t FindMarker();
    // Up to n bytes at offset; fewer only at the end of the file.
    QByteArray ReadAt(int64_t offset, int n);
    // Writes the block over asRead (the bytes the same place holds now), but
    // never past the end of the file, and flushes it to stable storage. On a
    // failure the bytes asRead are put back (best effort) and the error says
    // whether that worked.
    void WriteBlock(int64_t offset, const QByteArray &block, const QByteArray &asRead);
    // A checked close; the destructor closes unchecked.
    void Close();

    const QString &Name() const { return DisplayName; }

private:
    [[noreturn]] void Fail(const char *bilingualFormat, int err);
    bool WriteAll(const QByteArray &bytes, int64_t offset, int &err);

    int Fd = -1;
    QString DisplayName;
    int64_t Marker = -2; // not scanned yet
};

// The texts of the file errors (bilingual, for GetMLStr). %1 is the file,
// %2 the system's reason as it gives it.
QString FileErrorText(const char *bilingualFormat, const QString &file, const QString &reason = QString());
QString SystemReason(int err);
extern const char FileReadErrorText[];

// The bytes of a path that was shown to the user, as a file dialog returns
// it: where a name held bytes the locale cannot read, the entry of its
// folder that reads the same. Two such entries raise EFileError.
QByteArray NativePath(const QString &path);
