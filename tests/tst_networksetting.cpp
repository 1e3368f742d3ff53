#include "AppError.h"
#include "CopyPlace.h"
#include "MarkerScan.h"
#include "NetworkSetting.h"
#include "Platform.h"
#include "RecordingShell.h"
#include "RomCopy.h"
#include "RomFile.h"
#include "RomFixture.h"
#include "ScanBuffer.h"
#include "Shell.h"
#include "_SplitML.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The plain comparison at every start offset from 0 to size - 15.
static int64_t NaiveFind(const QByteArray &data)
{
    const int64_t n = data.size() - 14;
    for (int64_t i = 0; i < n; ++i)
        if (std::memcmp(data.constData() + i, "NetworkSetting", 14) == 0)
            return i;
    return -1;
}

static const char MissingMarkerEN[] = "Fatal error! can not found NetworkSettingID.";

class TestNetworkSetting : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString rom;

    int64_t ScanBytes(const QByteArray &data, size_t chunk)
    {
        if (!WriteFile(rom, data))
            throw EFileError(FileFault(fkFileWrite, rom, "cannot write fixture"));
        TRomFile file(NativePath(rom), rom, TRomFile::ForReading);
        return ScanForMarker(file, chunk);
    }

    // The file the tests read and write, what the last read found, and the
    // setting a write puts there (the read's, unless a test changes it).
    QByteArray romPath;
    TSettingRead read;
    TNetworkSetting setting = {};
    void Read()
    {
        read = ReadNetworkSetting(romPath);
        setting = read.CurrentSetting;
    }
    void Write() { WriteNetworkSetting(read, setting); }

    QString ErrorOf(const std::function<void()> &routine)
    {
        try {
            routine();
        } catch (const EAppError &e) {
            return FaultMessage(e.Fault);
        }
        return QString();
    }

private slots:
    // A copy's place: one spelling of a path, so that two paths to one file
    // meet; in one case where the file system folds it (text as Unicode
    // folds it, bytes that are no text as ASCII letters); and the folder a
    // path's last part is in.
    void placeKeys_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("fold");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("folder");
        QTest::newRow("a bare name") << QByteArray("g.nds") << false << QByteArray("g.nds") << QByteArray(".");
        QTest::newRow("repeated separators")
            << QByteArray("out//a///g.nds") << false << QByteArray("out/a/g.nds") << QByteArray("out//a");
        QTest::newRow("'.' parts") << QByteArray("./out/./g.nds") << false << QByteArray("out/g.nds")
                                   << QByteArray("./out/.");
        QTest::newRow("absolute") << QByteArray("//sd/g.nds") << false << QByteArray("/sd/g.nds") << QByteArray("//sd");
        QTest::newRow("in the root") << QByteArray("/g.nds") << false << QByteArray("/g.nds") << QByteArray("/");
        QTest::newRow("case kept") << QByteArray("EU/X.nds") << false << QByteArray("EU/X.nds") << QByteArray("EU");
        QTest::newRow("case folded") << QByteArray("EU/X.nds") << true << QByteArray("eu/x.nds") << QByteArray("EU");
        QTest::newRow("Unicode folded") << QByteArray("\xc3\x84.nds") << true << QByteArray("\xc3\xa4.nds")
                                        << QByteArray(".");
        QTest::newRow("bytes that are no text")
            << QByteArray("S\xfe/G.nds") << true << QByteArray("s\xfe/g.nds") << QByteArray("S\xfe");
    }
    void placeKeys()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, fold);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, folder);
        QCOMPARE(PlaceKey(path, fold), key);
        QCOMPARE(FolderOfPath(path), folder);
    }

    // The names FAT refuses, character by character, by the kernel's
    // drivers and by FUSE's (what each was seen to refuse); a name that
    // none refuses passes them all.
    void namesFatRefuses_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("refusedBy"); // of "k" (the kernel's FAT), "f" (fusefat)
        for (const char c : QByteArray("\"*:<>?\\|"))
            QTest::addRow("%c", c) << QByteArray("a") + c + "b.nds"
                                   << "kf";
        QTest::newRow("a control character") << QByteArray("a\x01b") << "kf";
        QTest::newRow("the last control character") << QByteArray("a\x1f") << "kf";
        QTest::newRow("a tab") << QByteArray("a\tb") << "kf";
        QTest::newRow("DEL") << QByteArray("a\x7f") << "f";
        QTest::newRow("UTF-8") << QByteArray("\xe3\x82\xb2.nds") << "f";
        QTest::newRow("a byte that is no text") << QByteArray("a\xfe") << "f";
        QTest::newRow("a space at the end") << QByteArray("g.nds ") << "k";
        QTest::newRow("spaces within, and at the start") << QByteArray(" g h.nds") << "";
        QTest::newRow("a dot at the end") << QByteArray("g.nds.") << "";
        QTest::newRow("what FAT takes") << QByteArray("a+,;=[]~!#$%&'()@^`{}-_.nds") << "";
    }
    void namesFatRefuses()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, refusedBy);
        TNameRules kernel, fuse;
        kernel.FatCharacters = kernel.NoSpaceAtEnd = true;
        fuse.FatCharacters = fuse.AsciiOnly = true;
        QCOMPARE(NameRefused(kernel, name), refusedBy.contains('k'));
        QCOMPARE(NameRefused(fuse, name), refusedBy.contains('f'));
        QVERIFY(!NameRefused(TNameRules(), name));
    }

    // The ending signals wait for a report only while a report is to come:
    // a copy put in place outside one leaves the signal mask as it was; one
    // inside is held until the report ends, and then the mask is as before.
    void signalsWaitOnlyForAReport()
    {
        const auto termBlocked = [] {
            sigset_t now;
            pthread_sigmask(SIG_SETMASK, nullptr, &now);
            return sigismember(&now, SIGTERM) == 1;
        };
        const auto copy = [&](const QString &name) {
            TNewFile f(NativePath(dir.filePath(name)), name, 0644);
            const uint8_t byte = 1;
            f.Write(0, &byte, 1);
            f.Commit(false);
        };
        QVERIFY(!termBlocked());
        copy("unguarded.nds");
        QVERIFY(!termBlocked());
        {
            const TReportBeforeSignals report(false);
            QVERIFY(!termBlocked());
            copy("guarded.nds");
            QVERIFY(termBlocked());
            copy("guarded-again.nds");
        }
        QVERIFY(!termBlocked());
    }

    void initTestCase()
    {
        QVERIFY(dir.isValid());
        rom = dir.filePath("game.nds");
        SetMLType(0);
    }
    void init()
    {
        ShownMessages.clear();
        ResetQuitRequest();
        romPath = NativePath(rom);
        read = TSettingRead{};
        setting = {};
    }

    void layoutIsLittleEndian()
    {
        const QByteArray block = MakeBlock("host", 0x01020304, 0xA0B0C0D0);
        const TNetworkSetting s = DecodeNetworkSetting(reinterpret_cast<const uint8_t *>(block.constData()));
        QCOMPARE(s.ServerPort, 0x01020304u);
        QCOMPARE(s.Latency, 0xA0B0C0D0u);
        QCOMPARE(ServerNameBytes(s), QByteArray("host"));
        QByteArray back(NetworkSettingSize, '\0');
        EncodeNetworkSetting(s, reinterpret_cast<uint8_t *>(back.data()));
        QCOMPARE(back, block);
    }

    void scanMatchesNaiveReference()
    {
        // Buffers rich in near-misses (the marker's own letters, cut or
        // changed markers), with real markers scattered, at chunk boundaries
        // and at the very end, scanned with several chunk sizes.
        QRandomGenerator rng(20261215);
        const QByteArray marker("NetworkSetting");
        const size_t chunks[] = {1, 13, 14, 15, 16, 31, 64, 1000, size_t(1) << 20};
        for (int round = 0; round < 300; ++round) {
            const int size = round < 290 ? int(rng.bounded(1, 4000)) : int(rng.bounded(2 << 20, 3 << 20));
            QByteArray data(size, '\0');
            for (int i = 0; i < size; ++i)
                data[i] = rng.bounded(3) == 0 ? char(rng.bounded(256)) : marker[int(rng.bounded(14))];
            const int pieces = int(rng.bounded(0, 4));
            for (int p = 0; p < pieces; ++p) {
                QByteArray piece = marker;
                switch (rng.bounded(4)) {
                case 0: piece[int(rng.bounded(14))] ^= 0x20; break; // one letter's case
                case 1: piece.chop(int(rng.bounded(1, 13))); break;
                default: break; // the real thing
                }
                int at = int(rng.bounded(size));
                if (rng.bounded(3) == 0) {
                    // Straddle a boundary of one of the small chunk sizes.
                    const int c = int(chunks[rng.bounded(6)]);
                    at = std::max(0, (at / c) * c - int(rng.bounded(1, 14)));
                }
                if (rng.bounded(8) == 0)
                    at = size - int(rng.bounded(13, 16)); // near the end
                for (int i = 0; i < piece.size(); ++i)
                    if (at + i >= 0 && at + i < size)
                        data[at + i] = piece[i];
            }
            const int64_t expected = NaiveFind(data);
            // Both vector paths (where the processor has the wider one).
            const bool wide = ScanUsesAvx2;
            for (bool avx2 : {wide, false}) {
                ScanUsesAvx2 = avx2;
                for (size_t chunk : chunks)
                    if (size < 10000 || chunk >= 1000)
                        QCOMPARE(ScanBytes(data, chunk), expected);
                ScanUsesAvx2 = wide;
            }
        }
    }

    void scanEdgeCases_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<qint64>("offset");
        const QByteArray m("NetworkSetting");
        QTest::newRow("1 byte") << QByteArray("N") << qint64(-1);
        QTest::newRow("marker alone, 14 bytes") << m << qint64(-1);
        QTest::newRow("marker ending on the last byte") << QByteArray("xx") + m << qint64(-1);
        QTest::newRow("15 bytes, marker first") << m + "x" << qint64(0);
        QTest::newRow("lower case only") << QByteArray("xxnetworksettingxx") << qint64(-1);
        QTest::newRow("twice: first wins") << QByteArray("ab") + m + "cd" + m + "ef" << qint64(2);
        QTest::newRow("overlapping start") << QByteArray("NNetworkSettingx") << qint64(1);
        QTest::newRow("all N") << QByteArray(5000, 'N') << qint64(-1);
        QTest::newRow("all N then marker") << QByteArray(5000, 'N') + m + "x" << qint64(5000);
    }
    void scanEdgeCases()
    {
        QFETCH(QByteArray, data);
        QFETCH(qint64, offset);
        const bool wide = ScanUsesAvx2;
        for (bool avx2 : {wide, false}) {
            ScanUsesAvx2 = avx2;
            QCOMPARE(ScanBytes(data, size_t(1) << 20), offset);
            QCOMPARE(ScanBytes(data, 7), offset);
            // Straight from memory, at every length, so the vector loops'
            // last full block and the tail meet at every place.
            for (qsizetype n = 0; n <= data.size() && n < 200; ++n)
                QCOMPARE(FindMarkerInBuffer(reinterpret_cast<const uint8_t *>(data.constData()), size_t(n)),
                         NaiveFind(data.left(n) + "x"));
        }
        ScanUsesAvx2 = wide;
        QCOMPARE(NaiveFind(data), offset);
    }

    // The block comes with the scan's reads where they brought it, and the
    // rest is read: a block before a chunk's edge, across it (its marker
    // too), just after it, and ending on the file's last byte.
    void blockReadWithTheScan_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        const int edge = int(ScanChunkSize);
        QTest::newRow("before the edge") << edge - 176 << 500;
        QTest::newRow("across the edge") << edge - 100 << 500;
        QTest::newRow("its marker across the edge") << edge - 7 << 500;
        QTest::newRow("after the edge") << edge << 500;
        QTest::newRow("at the file's end") << 1000 << 0;
        QTest::newRow("at the end, across the edge") << edge - 100 << 0;
    }
    void blockReadWithTheScan()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        const QByteArray block = MakeBlock("edge.example.org", 4242, 3);
        QVERIFY(WriteFile(rom, MakeFiller(before, 'a') + block + MakeFiller(after, 'z')));
        const TSettingRead r = ReadNetworkSetting(NativePath(rom));
        QCOMPARE(r.Offset, int64_t(before));
        QCOMPARE(r.AsRead, block);
        QCOMPARE(r.FileSize, int64_t(before + 176 + after));
        QCOMPARE(r.CurrentSetting.ServerPort, 4242u);
    }

    // How many copies may wait, for a limit on open files: a share of the
    // limit is kept back, never all that it leaves, so that a low limit
    // still gives batches of many; never more than 4,096, never none.
    void copiesThatMayWaitKeepAShareOfTheLimit()
    {
        const std::pair<uint64_t, size_t> limits[] = {{0, 1},    {8, 1},      {20, 4},      {65, 49},
                                                      {100, 75}, {1024, 960}, {4160, 4096}, {1 << 20, 4096}};
        for (const auto &[limit, copies] : limits)
            QVERIFY2(CopiesThatMayWait(limit) == copies, qPrintable(QString::number(limit)));
    }

    // The scan's buffer holds every byte asked for (a byte short is a fault
    // under AddressSanitizer, CI's second run), and one of a megabyte or
    // more starts on a huge page's boundary, where the system can back it
    // with one page instead of hundreds.
    void scanBufferHoldsWhatIsAsked_data()
    {
        QTest::addColumn<qulonglong>("size");
        QTest::newRow("a small file's") << qulonglong(4096 + 64);
        QTest::newRow("just under 1 MiB") << qulonglong((1 << 20) - 1);
        QTest::newRow("1 MiB") << qulonglong(1 << 20);
        QTest::newRow("a byte past two huge pages") << qulonglong((4 << 20) + 1);
    }
    void scanBufferHoldsWhatIsAsked()
    {
        QFETCH(qulonglong, size);
        const std::unique_ptr<uint8_t, void (*)(uint8_t *)> buffer(AllocateScanBuffer(size), FreeScanBuffer);
        QVERIFY(buffer);
        std::memset(buffer.get(), 0x5a, size);
        QCOMPARE(buffer.get()[size - 1], uint8_t(0x5a));
        if (size >= (1 << 20))
            QCOMPARE(reinterpret_cast<uintptr_t>(buffer.get()) % (uintptr_t(2) << 20), uintptr_t(0));
    }

    void scanRefusesEmptyAndHugeFiles()
    {
        QVERIFY(WriteFile(rom, QByteArray()));
        QVERIFY(ErrorOf([&] { Read(); }).contains(rom));
        QVERIFY(ErrorOf([&] { Read(); }).contains("empty"));
        // 2 GiB, sparse: refused before a byte is read.
        QVERIFY(::truncate(rom.toLocal8Bit().constData(), off_t(1) << 31) == 0);
        QVERIFY(ErrorOf([&] { Read(); }).contains("2 GiB"));
        QVERIFY(::truncate(rom.toLocal8Bit().constData(), (off_t(1) << 31) - 1) == 0);
        TRomFile file(romPath, rom, TRomFile::ForReading);
        QCOMPARE(ScanForMarker(file), int64_t(-1));
        QVERIFY(WriteFile(rom, QByteArray()));
    }

    void readFillsTheSetting()
    {
        QByteArray name(128, 'h'); // no zero byte: all 128 are the name
        const QByteArray image = MakeRom(name, 4294967295u, 3) + MakeBlock("second", 1, 1);
        QVERIFY(WriteFile(rom, image));
        Read();
        QCOMPARE(read.Offset, int64_t(300));
        QCOMPARE(read.AsRead, image.mid(300, 176));
        QCOMPARE(read.ROMFileName, rom);
        QCOMPARE(ServerNameBytes(read.CurrentSetting), name);
        QCOMPARE(read.CurrentSetting.ServerPort, 4294967295u);
        QCOMPARE(read.CurrentSetting.Latency, 3u);
        QVERIFY(ShownMessages.isEmpty());
    }

    // An error of its own kind, with the fatal text alone: the window shows
    // it and quits, the command line names the file. Nothing shown here.
    void missingMarkerIsRaised()
    {
        QVERIFY(WriteFile(rom, MakeFiller(1000, 'a') + "networksetting" + MakeFiller(200, 'b')));
        try {
            Read();
            QFAIL("read without a marker");
        } catch (const EMissingMarkerError &e) {
            QCOMPARE(FaultMessage(e.Fault), MissingMarkerEN);
        }
        QVERIFY(ShownMessages.isEmpty());
        QVERIFY(!QuitRequested());
    }

    void fileErrorsNameTheFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing.nds"
                                 << "No such file or directory";
        QTest::newRow("directory") << "adir"
                                   << "not a regular file";
        QTest::newRow("fifo") << "afifo"
                              << "not a regular file";
        QTest::newRow("device") << "/dev/null"
                                << "not a regular file";
    }
    void fileErrorsNameTheFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QDir().mkpath(dir.filePath("adir"));
        if (!QFile::exists(dir.filePath("afifo")))
            QVERIFY(::mkfifo(dir.filePath("afifo").toLocal8Bit().constData(), 0600) == 0);
        romPath = NativePath(path.startsWith(QLatin1Char('/')) ? path : dir.filePath(path));
        const QString name = DisplayPath(romPath);
        // A FIFO with no writer would block an ordinary open: this must not.
        const QString error = ErrorOf([&] { Read(); });
        QVERIFY2(error.contains(name) && error.contains(reason), qPrintable(error));
        read.NativePath = romPath; // as if read, to reach the open for writing
        read.ROMFileName = name;
        const QString writeError = ErrorOf([&] { Write(); });
        QVERIFY2(writeError.contains(name) && writeError.contains(reason), qPrintable(writeError));
    }

    void blockCutShortByTheEnd()
    {
        const QByteArray image = MakeFiller(100, 'a') + MakeBlock("host", 5000, 2).left(175);
        QVERIFY(WriteFile(rom, image));
        const QString error = ErrorOf([&] { Read(); });
        QVERIFY2(error.contains(rom) && error.contains("175"), qPrintable(error));
    }

    // Nothing changed: nothing is written (the file's time stays, and a
    // file the user may not write is fine); only the check that the file
    // still holds the block as read is made.
    void readThenWriteLeavesTheFileAsItWas()
    {
        const QByteArray image = MakeRom("example.org", 8080, 2);
        QVERIFY(WriteFile(rom, image));
        const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-3600);
        {
            QFile f(rom);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(past, QFileDevice::FileModificationTime));
        }
        Read();
        QVERIFY(!WriteNetworkSetting(read, setting));
        QCOMPARE(ReadFile(rom), image);
        QCOMPARE(QFileInfo(rom).lastModified().toUTC().toSecsSinceEpoch(), past.toSecsSinceEpoch());
        setting.Latency = 3;
        QVERIFY(WriteNetworkSetting(read, setting));
        QCOMPARE(ReadFile(rom).at(300 + 148), '\3');
        // Unchanged but changed behind: the check still refuses.
        Read();
        QVERIFY(WriteFile(rom, MakeRom("other.org", 8080, 3)));
        QVERIFY(
            ErrorOf([&] { WriteNetworkSetting(read, read.CurrentSetting); }).contains("changed by another program"));
    }

    void writeChangesOnlyTheFirstBlocksFields()
    {
        const QByteArray second = MakeBlock("second", 1, 1);
        const QByteArray image = MakeRom("old.example.org", 8080, 2) + second;
        QVERIFY(WriteFile(rom, image));
        Read();
        std::memset(setting.ServerName, 0, 128);
        std::memcpy(setting.ServerName, "new", 3);
        setting.ServerPort = 65536;
        setting.Latency = 4;
        Write();
        QByteArray expected = image;
        expected.replace(300, 176, MakeBlock("new", 65536, 4));
        QCOMPARE(ReadFile(rom), expected);
        // ID's two bytes after the marker and the trailer were kept.
        QCOMPARE(ReadFile(rom).mid(300 + 14, 2), QByteArray("\x01\x02"));
    }

    void writeNeverExtendsTheFile()
    {
        // Read a whole block, then the file is cut so the block would reach past its end.
        const QByteArray image = MakeFiller(50, 'a') + MakeBlock("host", 1, 1);
        QVERIFY(WriteFile(rom, image));
        Read();
        QVERIFY(WriteFile(rom, image.left(200)));
        const QString error = ErrorOf([&] { Write(); });
        QVERIFY2(error.contains(rom) && error.contains("past the end"), qPrintable(error));
        QCOMPARE(ReadFile(rom), image.left(200));
    }

    // A control character in a name given: C0 and DEL in any set; C1 where
    // the set writes it as a character of its own, not where each character
    // is its byte (the page's ISO 8859-1), which the ROM's set reads.
    void nameControls_data()
    {
        QTest::addColumn<QString>("chars");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("refused");
        const auto latin1 = [](const QByteArray &b) { return QString::fromLatin1(b); };
        const QByteArray c0 = QByteArray("a") + char(0x1F) + 'b', del = QByteArray("a") + char(0x7F) + 'b';
        const QByteArray c1 = QByteArray("a") + char(0x85) + 'b';
        QTest::newRow("a space") << "a b" << QByteArray("a b") << false;
        QTest::newRow("C0") << latin1(c0) << c0 << true;
        QTest::newRow("DEL") << latin1(del) << del << true;
        QTest::newRow("C1, each character its byte") << latin1(c1) << c1 << false;
        QTest::newRow("C1 in UTF-8") << latin1(c1) << latin1(c1).toUtf8() << true;
        QTest::newRow("C1 in a one-byte set, beside another byte")
            << QString(QChar(0x20AC)) + QChar(0x85) << QByteArray("\xA4\x85") << true;
        QTest::newRow("past C1 in UTF-8") << QString(QChar(0xA0)) << QByteArray("\xC2\xA0") << false;
    }
    void nameControls()
    {
        QFETCH(QString, chars);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, refused);
        const std::u16string text = chars.toStdU16String();
        TNameInput name;
        name.Way = TNameInput::nTyped;
        name.Chars = text;
        name.Bytes = std::string_view(bytes.constData(), size_t(bytes.size()));
        QCOMPARE(NameRule(name) == frControl, refused);
    }

    // Apply's edit from the fields: an untouched name keeps all 128 bytes
    // as read; a changed one goes in the system's set, or is unholdable.
    void fieldsFromWindow_data()
    {
        QTest::addColumn<QByteArray>("readName"); // the 128 bytes' start
        QTest::addColumn<QString>("typed");       // empty: the field as shown
        QTest::addColumn<QString>("expected");    // "kept", a rule broken, or the bytes
        const QString asShown;
        QTest::newRow("untouched, bytes after its end") << QByteArray("abc\0xyz", 7) << asShown << "kept";
        QTest::newRow("untouched, shown with stand-ins") << QByteArray("caf\xe9\xff.org") << asShown << "kept";
        QTest::newRow("untouched, a TAB") << QByteArray("a\tb") << asShown << "kept";
        QTest::newRow("untouched but 127 bytes") << QByteArray(127, 'a') << asShown << "too long";
        QTest::newRow("changed") << QByteArray("abc\0xyz", 7) << "abd"
                                 << "abd";
        QTest::newRow("typed TAB") << QByteArray("abc") << "a\tb"
                                   << "control";
        QTest::newRow("half a surrogate pair") << QByteArray("abc") << (QString("ab") + QChar(0xD800)) << "unholdable";
    }
    void fieldsFromWindow()
    {
        QFETCH(QByteArray, readName);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        TNetworkSetting read{};
        std::memcpy(read.ServerName, readName.constData(), size_t(readName.size()));
        read.ServerPort = 1;
        const QString shown = FromSystem8Bit(ServerNameBytes(read));
        const QString field = typed.isEmpty() ? shown : typed;

        TNetworkSetting next;
        QCOMPARE(MakeBlockEdit(read, FieldsFromWindow(shown, field, "5000x", 0).Input(), next).Kind,
                 expected == "kept" || expected == "abd" ? fkServerPort : fkServerName);
        const TFault f = MakeBlockEdit(read, FieldsFromWindow(shown, field, "6000", 2).Input(), next);
        if (expected == "kept") {
            QCOMPARE(f.Kind, fkNone);
            QCOMPARE(QByteArray((const char *)next.ServerName, 128), QByteArray((const char *)read.ServerName, 128));
            QCOMPARE(next.ServerPort, 6000u);
            QCOMPARE(next.Latency, 3u);
        } else if (expected == "too long") {
            QCOMPARE(f.Rule, frTooLong);
        } else if (expected == "control") {
            QCOMPARE(f.Rule, frControl);
        } else if (expected == "unholdable") {
            QCOMPARE(f.Rule, frUnholdable);
        } else {
            QCOMPARE(f.Kind, fkNone);
            QCOMPARE(ServerNameBytes(next), expected.toLatin1());
            QCOMPARE(next.ServerName[4], '\0'); // the old name leaves no trace
        }
    }

    void writeWithMarkerGone()
    {
        const QByteArray image = MakeRom("host", 1, 1);
        QVERIFY(WriteFile(rom, image));
        Read();
        const QByteArray gone = MakeFiller(1000, 'q');
        QVERIFY(WriteFile(rom, gone));
        QCOMPARE(ErrorOf([&] { Write(); }), MissingMarkerEN);
        QVERIFY(ShownMessages.isEmpty());
        QCOMPARE(ReadFile(rom), gone);
    }

    void readOnlyFileGivesThePlatformError()
    {
        // Root may write any file, so as root the write is tried by a child
        // that has given up root first.
        const QByteArray image = MakeRom("host", 1, 1);
        QVERIFY(WriteFile(rom, image));
        Read();
        setting.ServerPort = 2;
        QVERIFY(::chmod(rom.toLocal8Bit().constData(), 0444) == 0);
        QVERIFY(::chmod(dir.path().toLocal8Bit().constData(), 0755) == 0);
        QString error;
        if (::geteuid() != 0) {
            error = ErrorOf([&] { Write(); });
        } else {
            int fds[2];
            QVERIFY(::pipe(fds) == 0);
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(fds[0]);
                QByteArray out = "no error";
                if (::setgid(65534) == 0 && ::setuid(65534) == 0)
                    out = ErrorOf([&] { Write(); }).toUtf8();
                else
                    out = "setuid failed";
                (void)!::write(fds[1], out.constData(), size_t(out.size()));
                ::_exit(0);
            }
            ::close(fds[1]);
            QByteArray got;
            char buf[512];
            ssize_t r;
            while ((r = ::read(fds[0], buf, sizeof buf)) > 0)
                got.append(buf, r);
            ::close(fds[0]);
            ::waitpid(child, nullptr, 0);
            error = QString::fromUtf8(got);
        }
        ::chmod(rom.toLocal8Bit().constData(), 0644);
        QVERIFY2(error.contains(rom) && error.contains("Permission denied"), qPrintable(error));
        QCOMPARE(ReadFile(rom), image);
    }

    // Readers share the file; a writer excludes all and is excluded by all.
    void locks_data()
    {
        QTest::addColumn<int>("held");
        QTest::addColumn<bool>("readOk");
        QTest::addColumn<bool>("writeOk");
        QTest::newRow("shared lock held") << int(LOCK_SH) << true << false;
        QTest::newRow("exclusive lock held") << int(LOCK_EX) << false << false;
    }
    void locks()
    {
        QFETCH(int, held);
        QFETCH(bool, readOk);
        QFETCH(bool, writeOk);
        const QByteArray image = MakeRom("host", 1, 1);
        QVERIFY(WriteFile(rom, image));
        Read();
        setting.ServerPort = 2;
        const int fd = ::open(rom.toLocal8Bit().constData(), O_RDONLY);
        QVERIFY(::flock(fd, held) == 0);
        const QString writeError = ErrorOf([&] { Write(); });
        const QString readError = ErrorOf([&] { Read(); });
        ::close(fd);
        QCOMPARE(readError.isEmpty(), readOk);
        QCOMPARE(writeError.isEmpty(), writeOk);
        for (const QString &e : {readError, writeError})
            QVERIFY2(e.isEmpty() || (e.contains(rom) && e.contains("in use")), qPrintable(e));
        Read();
        Write();
    }

    // What happens to the file between the read and the write. The block is
    // written only while the file still holds it as it was read; the rest of
    // the file is not the tool's business.
    void changesBetweenReadAndWrite_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("written");
        QTest::newRow("replaced by rename") << "rename" << false;
        QTest::newRow("block changed in place") << "block" << false;
        QTest::newRow("two bytes after the marker changed") << "id" << false;
        QTest::newRow("change outside the block") << "outside" << true;
        QTest::newRow("block moved with the same bytes") << "moved" << true;
        QTest::newRow("block ending on the last byte") << "at-end" << true;
    }
    void changesBetweenReadAndWrite()
    {
        QFETCH(QString, change);
        QFETCH(bool, written);
        const QByteArray block = MakeBlock("old.example.org", 5000, 2);
        QByteArray image = MakeFiller(300, 'a') + block + MakeFiller(200, 'z');
        if (change == "at-end")
            image = MakeFiller(300, 'a') + block;
        QVERIFY(WriteFile(rom, image));
        Read();

        QByteArray now = image;
        int at = 300; // where the block stands when the write comes
        const QString other = dir.filePath("other.nds");
        if (change == "rename") {
            now = MakeFiller(500, 'q') + MakeBlock("else.example.org", 77, 1) + MakeFiller(100, 'r');
            QVERIFY(WriteFile(other, now));
            QVERIFY(::rename(other.toLocal8Bit().constData(), rom.toLocal8Bit().constData()) == 0);
        } else if (change == "block") {
            now.replace(300 + 144, 4, QByteArray("\x09\x00\x00\x00", 4));
        } else if (change == "id") {
            now[300 + 14] = '\x7f';
        } else if (change == "outside") {
            now[10] = '!';
            now.append("more bytes at the end");
        } else if (change == "moved") {
            now = MakeFiller(40, 'b') + block + MakeFiller(600, 'c');
            at = 40;
        }
        if (change != "rename")
            QVERIFY(WriteFile(rom, now));

        std::memset(setting.ServerName, 0, 128);
        std::memcpy(setting.ServerName, "new", 3);
        setting.ServerPort = 6000;
        const QString error = ErrorOf([&] { Write(); });
        QByteArray expected = now;
        if (written) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            expected.replace(at, 176, MakeBlock("new", 6000, 2));
        } else {
            QVERIFY2(error.contains(rom) && error.contains("changed by another program since it was read"),
                     qPrintable(error));
        }
        QCOMPARE(ReadFile(rom), expected);
    }

    // What the Windows file access hands to CreateFileW, so that a path past
    // 260 characters reaches its file whatever the system's setting.
    void extendedLengthPaths_data()
    {
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("extended");
        QTest::newRow("drive") << R"(C:\roms\game.nds)"
                               << R"(\\?\C:\roms\game.nds)";
        QTest::newRow("share") << R"(\\server\share\game.nds)"
                               << R"(\\?\UNC\server\share\game.nds)";
        QTest::newRow("already extended") << R"(\\?\C:\game.nds)"
                                          << R"(\\?\C:\game.nds)";
        QTest::newRow("device") << R"(\\.\NUL)"
                                << R"(\\.\NUL)";
        QTest::newRow("not full") << R"(roms\game.nds)"
                                  << R"(roms\game.nds)";
        QTest::newRow("drive-relative") << "C:game.nds"
                                        << "C:game.nds";
    }
    void extendedLengthPaths()
    {
        QFETCH(QString, full);
        QFETCH(QString, extended);
        QCOMPARE(ExtendedLengthPath(full), extended);
    }

    // A path as a file dialog returns it, with a stand-in for each byte the
    // locale could not read, reaches the file whose name reads so, and only
    // when there is one such file.
    void shownPathReachesItsFile()
    {
        const QByteArray latin1 = QFile::encodeName(dir.path()) + "/caf\xe9.nds";
        const QByteArray lookalike = QFile::encodeName(dir.path()) + "/caf\xef\xbf\xbd.nds";
        const QString shown = dir.path() + QString::fromUtf8("/caf\xef\xbf\xbd.nds");
        const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        QCOMPARE(NativePath(shown), latin1);
        QCOMPARE(NativePath(rom), QFile::encodeName(rom));
        const int other = ::open(lookalike.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(other >= 0);
        ::close(other);
        try {
            NativePath(shown);
            QFAIL("two files read alike");
        } catch (const EFileError &e) {
            QVERIFY2(FaultMessage(e.Fault).contains(shown) && FaultMessage(e.Fault).contains("More than one file"),
                     qPrintable(FaultMessage(e.Fault)));
        }
        ::unlink(latin1.constData());
        ::unlink(lookalike.constData());
    }

    // A file that was read from before still has its marker counted from 0.
    void scanIgnoresEarlierReads()
    {
        QVERIFY(WriteFile(rom, MakeRom("host", 1, 1)));
        TRomFile file(NativePath(rom), rom, TRomFile::ForReading);
        QCOMPARE(file.ReadAt(123, 10).size(), 10);
        QCOMPARE(ScanForMarker(file), int64_t(300));
    }
};

QTEST_GUILESS_MAIN(TestNetworkSetting)
#include "tst_networksetting.moc"
