// A ROM inside a zip: the core's reader over zips made here (with zlib, and
// by Python's zipfile as ROM sites' tools write them), the crafted ones it
// refuses with their sentences, a bomb under a memory limit, and ndsnetset
// showing a member and patching it into a plain .nds.
#include "AppError.h"
#include "CliRun.h"
#include "RomFixture.h"
#include "ZipRom.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <zlib.h>

namespace {

QByteArray Deflated(const QByteArray &data)
{
    z_stream z = {};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// A member as the zip made here holds it, and the lies it may tell.
struct TMember {
    QByteArray Name;
    QByteArray Data;
    bool Deflate = true;
    qint64 Declared = -1; // the size the zip declares (-1: the data's)
    bool BadCrc = false;
    uint16_t Flags = 0;
    int Method = -1;           // declared instead of the real one
    bool Zip64 = false;        // its sizes and offset in a ZIP64 extra field
    QByteArray LocalName = {}; // the local header's, where it differs
    qint64 LocalDeclared = -1; // the local header's size, where it differs
};

void Put(QByteArray &z, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        z.append(char(v >> (8 * i)));
}

struct TZipShape {
    bool Zip64End = false;        // the ZIP64 end record and its locator
    bool SameHeaderTwice = false; // the second entry points at the first's header
};

QByteArray MakeZip(const QList<TMember> &members, TZipShape shape = {})
{
    QByteArray z, directory;
    QList<uint64_t> offsets;
    for (const TMember &m : members) {
        const QByteArray data = m.Deflate ? Deflated(m.Data) : m.Data;
        const uint32_t crc =
            uint32_t(crc32(0, reinterpret_cast<const Bytef *>(m.Data.constData()), uInt(m.Data.size()))) ^
            (m.BadCrc ? 1 : 0);
        const uint64_t size = m.Declared < 0 ? uint64_t(m.Data.size()) : uint64_t(m.Declared);
        const uint16_t method = uint16_t(m.Method >= 0 ? m.Method : m.Deflate ? 8 : 0);
        const uint64_t offset = shape.SameHeaderTwice && !offsets.isEmpty() ? offsets.first() : uint64_t(z.size());
        offsets << offset;
        QByteArray extra;
        if (m.Zip64) {
            Put(extra, 1, 2);
            Put(extra, 24, 2);
            Put(extra, size, 8);
            Put(extra, uint64_t(data.size()), 8);
            Put(extra, offset, 8);
        }
        const QByteArray local = m.LocalName.isEmpty() ? m.Name : m.LocalName;
        const auto header = [&](QByteArray &into, bool central) {
            Put(into, central ? 0x02014b50 : 0x04034b50, 4);
            if (central)
                Put(into, 45, 2);
            Put(into, 45, 2);
            Put(into, m.Flags, 2);
            Put(into, method, 2);
            Put(into, 0, 4); // time, date
            Put(into, crc, 4);
            Put(into, m.Zip64 ? 0xFFFFFFFF : uint64_t(data.size()), 4);
            Put(into, m.Zip64 ? 0xFFFFFFFF : !central && m.LocalDeclared >= 0 ? uint64_t(m.LocalDeclared) : size, 4);
            Put(into, uint64_t((central ? m.Name : local).size()), 2);
            // The local header's ZIP64 field holds the two sizes alone.
            Put(into, uint64_t(m.Zip64 ? (central ? 28 : 20) : 0), 2);
            if (central) {
                Put(into, 0, 6); // comment, disk, internal attributes
                Put(into, 0, 4);
                Put(into, m.Zip64 ? 0xFFFFFFFF : offset, 4);
            }
            into += central ? m.Name : local;
            if (m.Zip64 && central) {
                Put(into, 1, 2);
                Put(into, 24, 2);
                Put(into, size, 8);
                Put(into, uint64_t(data.size()), 8);
                Put(into, offset, 8);
            } else if (m.Zip64) {
                Put(into, 1, 2);
                Put(into, 16, 2);
                Put(into, m.LocalDeclared >= 0 ? uint64_t(m.LocalDeclared) : size, 8);
                Put(into, uint64_t(data.size()), 8);
            }
        };
        if (offset == uint64_t(z.size())) {
            header(z, false);
            z += data;
        }
        header(directory, true);
    }
    const uint64_t at = uint64_t(z.size());
    z += directory;
    if (shape.Zip64End) {
        const uint64_t record = uint64_t(z.size());
        Put(z, 0x06064b50, 4);
        Put(z, 44, 8);
        Put(z, 45, 2);
        Put(z, 45, 2);
        Put(z, 0, 8); // disks
        Put(z, uint64_t(members.size()), 8);
        Put(z, uint64_t(members.size()), 8);
        Put(z, uint64_t(directory.size()), 8);
        Put(z, at, 8);
        Put(z, 0x07064b50, 4);
        Put(z, 0, 4);
        Put(z, record, 8);
        Put(z, 1, 4);
    }
    Put(z, 0x06054b50, 4);
    Put(z, 0, 4);
    Put(z, shape.Zip64End ? 0xFFFF : uint64_t(members.size()), 2);
    Put(z, shape.Zip64End ? 0xFFFF : uint64_t(members.size()), 2);
    Put(z, shape.Zip64End ? 0xFFFFFFFF : uint64_t(directory.size()), 4);
    Put(z, shape.Zip64End ? 0xFFFFFFFF : at, 4);
    Put(z, 0, 2);
    return z;
}

// A zip as Python's zipfile writes it: members (name, method) of rom.
QByteArray PythonZip(const QString &script)
{
    QProcess p;
    p.start("/usr/bin/python3", {"-c", "import sys, zipfile, io\nrom = sys.stdin.buffer.read()\nb = io.BytesIO()\n" +
                                           script + "\nsys.stdout.buffer.write(b.getvalue())"});
    p.waitForStarted();
    p.write(MakeRom("example.org", 1234, 2));
    p.closeWriteChannel();
    p.waitForFinished();
    return p.readAllStandardOutput();
}

// The core reads the zip at path as ndsnetset does: its one ROM.
TFault ReadFault(const QString &path, TSettingRead *read = nullptr)
{
    try {
        const QByteArray native = QFile::encodeName(path);
        const TRomSource source = SplitRomPath(native);
        TRomFile file(source.Path, DisplayPath(source.Path), TRomFile::ForReading);
        const TSettingRead r = ReadRomFrom(file, source);
        if (read)
            *read = r;
        return {};
    } catch (const EAppError &e) {
        return e.Fault;
    }
}

#ifdef SETTINGTOOL_SANITIZED
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

} // namespace

class TestZip : public QObject {
    Q_OBJECT
    QTemporaryDir Dir;
    QString At(const QString &name) const { return Dir.filePath(name); }
    QString Put(const QString &name, const QByteArray &bytes) const
    {
        const QString path = At(name);
        return WriteFile(path, bytes) ? path : QString();
    }

private slots:
    // Zips that hold a ROM, stored or deflated, from zlib here and from
    // Python's zipfile: the block as the plain ROM has it.
    void opens_data()
    {
        QTest::addColumn<QByteArray>("zip");
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<QByteArray>("rom");
        const QByteArray rom = MakeRom("example.org", 1234, 2);
        QTest::newRow("deflated") << MakeZip({{"game.nds", rom}}) << QByteArray("game.nds") << rom;
        QTest::newRow("stored") << MakeZip({{"game.nds", rom, false}}) << QByteArray("game.nds") << rom;
        QTest::newRow("zip64 extra and end record")
            << MakeZip({{"game.nds", rom, true, -1, false, 0, -1, true}}, {true, false}) << QByteArray("game.nds")
            << rom;
        QTest::newRow("after other members")
            << MakeZip(
                   {{"a", "short"}, {"readme.txt", "hello"}, {"__MACOSX/._game.nds", "fork"}, {"dir/Game.NDS", rom}})
            << QByteArray("dir/Game.NDS") << rom;
        QTest::newRow("python deflated")
            << PythonZip("with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as z: z.writestr('game.nds', rom)")
            << QByteArray("game.nds") << rom;
        QTest::newRow("python stored")
            << PythonZip("with zipfile.ZipFile(b, 'w', zipfile.ZIP_STORED) as z: z.writestr('game.nds', rom)")
            << QByteArray("game.nds") << rom;
        QTest::newRow("python zip64") << PythonZip(
                                             "with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                             "    with z.open('game.nds', 'w', force_zip64=True) as f: f.write(rom)")
                                      << QByteArray("game.nds") << rom;
        // Sizes after the data (a zip written as a stream).
        QTest::newRow("python data descriptor")
            << PythonZip("class S(io.RawIOBase):\n    def writable(self): return True\n    def write(self, x): return "
                         "b.write(x)\n"
                         "with zipfile.ZipFile(S(), 'w', zipfile.ZIP_DEFLATED) as z: z.writestr('game.nds', rom)")
            << QByteArray("game.nds") << rom;
        // The block across the scan's first read and the next, which the
        // rest of it comes from.
        const QByteArray across = MakeRom("example.org", 1234, 2, (1 << 20) - 100, 5000);
        QTest::newRow("block across two reads") << MakeZip({{"big.nds", across}}) << QByteArray("big.nds") << across;
    }
    void opens()
    {
        QFETCH(QByteArray, zip);
        QFETCH(QByteArray, member);
        QFETCH(QByteArray, rom);
        QVERIFY(!zip.isEmpty());
        const QString path = Put("open.zip", zip);
        TSettingRead read;
        const TFault fault = ReadFault(path, &read);
        QCOMPARE(FaultCode(fault.Kind), "");
        QVERIFY(read.Member.has_value());
        QCOMPARE(read.Member->Name, member.toStdString());
        QCOMPARE(read.Offset, rom.indexOf("NetworkSetting"));
        QCOMPARE(read.AsRead, MakeBlock("example.org", 1234, 2));
        QCOMPARE(read.FileSize, rom.size());
        QCOMPARE(read.ROMFileName, path + ":" + member);
    }

    // Zips that lie or cannot be read: each refused with its sentence,
    // naming the zip and the member.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("zip");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        const QByteArray rom = MakeRom("example.org", 1234, 2);
        const QString member = "The member \"game.nds\" of the zip \"%1\" ";
        QTest::newRow("declares fewer bytes")
            << MakeZip({{"game.nds", rom, true, rom.size() - 1}}) << "zip-longer"
            << member + "unpacks to more than the 675 bytes the zip declares; unpacking was stopped there.";
        QTest::newRow("declares more bytes") << MakeZip({{"game.nds", rom, true, rom.size() + 1}}) << "zip-shorter"
                                             << member + "unpacks to 676 bytes, not the 677 bytes the zip declares.";
        QTest::newRow("stored, sizes differ") << MakeZip({{"game.nds", rom, false, rom.size() + 5}}) << "zip-shorter"
                                              << member + "unpacks to 676 bytes, not the 681 bytes the zip declares.";
        QTest::newRow("crc") << MakeZip({{"game.nds", rom, true, -1, true}}) << "zip-crc"
                             << member + "is damaged: its CRC-32 does not match the one the zip declares.";
        QTest::newRow("stored crc") << MakeZip({{"game.nds", rom, false, -1, true}}) << "zip-crc"
                                    << member + "is damaged: its CRC-32 does not match the one the zip declares.";
        QTest::newRow("encrypted") << MakeZip({{"game.nds", rom, true, -1, false, 1}}) << "zip-encrypted"
                                   << member + "is encrypted; unpack it with its password first.";
        QTest::newRow("method")
            << MakeZip({{"game.nds", rom, true, -1, false, 0, 14}}) << "zip-method"
            << member + "is compressed by method 14; only stored (0) and deflated (8) members can be read.";
        QTest::newRow("claims a huge size")
            << MakeZip({{"game.nds", rom, true, qint64(3) << 30, false, 0, -1, true}}) << "zip-too-large"
            << member + "would be 3221225472 bytes long; ROMs of 2 GiB or more cannot be read, so it is not unpacked.";
        QTest::newRow("local name differs")
            << MakeZip({{"game.nds", rom, true, -1, false, 0, -1, false, "gamf.nds"}}) << "zip-local-header"
            << member + "is damaged: its local header does not agree with the zip's directory.";
        QTest::newRow("local size differs")
            << MakeZip({{"game.nds", rom, true, -1, false, 0, -1, false, {}, 1}}) << "zip-local-header"
            << member + "is damaged: its local header does not agree with the zip's directory.";
        QTest::newRow("local zip64 size differs")
            << MakeZip({{"game.nds", rom, true, -1, false, 0, -1, true, {}, 1}}) << "zip-local-header"
            << member + "is damaged: its local header does not agree with the zip's directory.";
        QByteArray damaged = MakeZip({{"game.nds", rom}});
        damaged[30 + 8] = char(0xFF); // the deflate stream's first block: a reserved type
        damaged[30 + 9] = char(0xFF);
        QTest::newRow("damaged deflate") << damaged << "zip-inflate"
                                         << member + "is damaged: its compressed data cannot be unpacked.";
        QTest::newRow("two entries, one header")
            << MakeZip({{"game.nds", rom}, {"game.nds", rom}}, {false, true}) << "zip-overlap"
            << member + "overlaps another member or the zip's directory; such a zip is refused.";
        QTest::newRow("cut short") << MakeZip({{"game.nds", rom}}).left(200) << "zip-unreadable"
                                   << "Cannot read the zip \"%1\": its central directory is missing or damaged.";
        QByteArray entry = MakeZip({{"game.nds", rom}});
        entry[entry.indexOf("PK\x01\x02") + 3] = 3;
        QTest::newRow("directory entry damaged")
            << entry << "zip-unreadable"
            << "Cannot read the zip \"%1\": its central directory is missing or damaged.";
        QByteArray split = MakeZip({{"game.nds", rom}});
        split[split.indexOf("PK\x01\x02") + 34] = 1; // its first byte on the second disk of a split zip
        QTest::newRow("member on another disk")
            << split << "zip-unreadable"
            << "Cannot read the zip \"%1\": its central directory is missing or damaged.";
        QTest::newRow("no rom") << MakeZip({{"readme.txt", "hello"}}) << "zip-no-rom"
                                << "The zip \"%1\" holds no .nds file.";
        QTest::newRow("several") << MakeZip({{"a.nds", rom}, {"b.nds", rom}}) << "zip-several"
                                 << "The zip \"%1\" holds 2 .nds files (a.nds, b.nds); name one as \"%1:NAME\".";
    }
    void refused()
    {
        QFETCH(QByteArray, zip);
        QFETCH(QString, code);
        QFETCH(QString, text);
        const QString path = Put("refused.zip", zip);
        const TFault fault = ReadFault(path);
        QCOMPARE(QString(FaultCode(fault.Kind)), code);
        QCOMPARE(QString::fromStdString(FaultText(fault, TLanguage::English)), text.arg(path));
        QVERIFY(!FaultText(fault, TLanguage::Japanese).empty());
    }

    // A member chosen that the directory does not list is refused.
    void selectOutOfRange()
    {
        const QByteArray zip = MakeZip({{"game.nds", MakeRom("example.org", 1234, 2)}});
        TZipReader reader(zip.size(), "z.zip");
        QCOMPARE(FaultCode(reader.Select(0).Kind), "zip-unreadable"); // not listed yet
        while (reader.Wants())
            QVERIFY(!reader.Give(reinterpret_cast<const uint8_t *>(zip.constData()) + reader.Need().Offset,
                                 size_t(reader.Need().Size)));
        QCOMPARE(FaultCode(reader.Select(1).Kind), "zip-unreadable");
        QCOMPARE(FaultCode(reader.Select(0).Kind), "");
    }

    // A member whose data reaches past the zip's end, its directory whole.
    void pastTheEnd()
    {
        const QByteArray rom = MakeRom("example.org", 1234, 2);
        QByteArray zip = MakeZip({{"game.nds", rom, false}});
        // The directory claims the data is longer than what lies before it.
        const qsizetype entry = zip.indexOf("PK\x01\x02");
        qint64 claimed = zip.size() + 10;
        for (int i = 0; i < 4; ++i)
            zip[entry + 20 + i] = char(claimed >> (8 * i));
        const QString path = Put("past.zip", zip);
        const TFault fault = ReadFault(path);
        QCOMPARE(FaultCode(fault.Kind), "zip-past-end");
        QCOMPARE(QString::fromStdString(FaultText(fault, TLanguage::English)),
                 QString("The member \"game.nds\" of the zip \"%1\" reaches past the end of the zip (%2 bytes); the "
                         "zip is cut short or damaged.")
                     .arg(path)
                     .arg(zip.size()));
    }

    // A bomb: far more zeros than the zip declares, and a member larger
    // than the memory the run may have. Each stops in bounded memory.
    void bomb_data()
    {
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<QString>("code");
        QTest::newRow("claims a small size") << qint64(1000) << "zip-longer";
        // Declared honestly and larger than the run's memory: streamed
        // through the search (a block of zeros holds no marker).
        QTest::newRow("larger than the memory") << qint64(-1) << "no-block";
    }
    void bomb()
    {
        QFETCH(qint64, declared);
        QFETCH(QString, code);
        static const QByteArray zeros = MakeZip({{"bomb.nds", QByteArray(qsizetype(600) << 20, '\0'), true, -1}});
        QByteArray zip = zeros;
        if (declared >= 0) {
            const qsizetype local = 0, entry = zip.indexOf("PK\x01\x02");
            for (const qsizetype at : {local + 22, entry + 24})
                for (int i = 0; i < 4; ++i)
                    zip[at + i] = char(declared >> (8 * i));
        }
        const QString path = Put("bomb.zip", zip);
        // The address space held to 256 MiB (AddressSanitizer's shadow
        // needs terabytes of it: there, the peak resident memory alone).
        const QByteArray peak = QFile::encodeName(At("bomb.peak"));
        RunOptions o;
        if (!Sanitized)
            o.Prefix = {"/usr/bin/prlimit", "--as=" + QByteArray::number(qint64(256) << 20), "--"};
        o.Prefix += {"/usr/bin/time", "-f", "%M", "-o", peak};
        const Result r = Run({"show", "--json", path}, o);
        QCOMPARE(r.Code, 1);
        QCOMPARE(QJsonDocument::fromJson(r.OutBytes).object()["error"].toString(), code);
        // Far less than the member's 600 MiB: it never was in memory whole.
        // (time says first that the run failed, as it did.)
        const qint64 peakKiB = ReadFile(QFile::decodeName(peak)).trimmed().split('\n').last().toLongLong();
        QVERIFY2(peakKiB > 0 && peakKiB < (qint64(200) << 10), qPrintable(QString::number(peakKiB) + " KiB"));
    }

    // ndsnetset: show names the member as set takes it, each of several
    // in a report of its own; set --output makes the patched ROM a plain
    // .nds and never touches the zip; set without --output is refused.
    void cliShowAndSet()
    {
        const QByteArray rom = MakeRom("example.org", 1234, 2);
        const QByteArray zip = MakeZip({{"readme.txt", "hi"}, {"game.nds", rom}});
        const QString path = Put("game.zip", zip);
        Result r = Run({"show", path});
        QCOMPARE(r.Err, QString());
        QCOMPARE(r.Out, "file:    " + path +
                            ":game.nds\noffset:  300\nserver:  example.org\nport:    1234\nlatency: 2 (80-158msec)\n");
        QCOMPARE(r.Code, 0);
        QCOMPARE(Run({"show", path + ":game.nds"}).Out, r.Out);

        const QString out = At("patched.nds");
        r = Run({"set", path, "--port", "9", "--output", out, "--json"});
        QCOMPARE(r.Code, 0);
        const QJsonObject o = QJsonDocument::fromJson(r.OutBytes).object();
        QCOMPARE(o["source"].toString(), path + ":game.nds");
        QCOMPARE(o["file"].toString(), out);
        QCOMPARE(ReadFile(out), MakeRom("example.org", 9, 2));
        QCOMPARE(ReadFile(path), zip);

        r = Run({"set", path + ":game.nds", "--port", "9"});
        QCOMPARE(r.Code, 1);
        QCOMPARE(r.Err,
                 "ndsnetset: " + path +
                     ":game.nds: a zip is never rewritten; give --output COPY.nds for a patched copy of its ROM\n");
        r = Run({"set", path, "--port", "9"});
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.contains("a zip is never rewritten"), qPrintable(r.Err));
        QCOMPARE(ReadFile(path), zip);

        // Several: each shown; set names one, or is refused with their list.
        const QString two = Put("two.zip", MakeZip({{"a.nds", rom}, {"sub/b.nds", MakeRom("other.host", 77, 1)}}));
        r = Run({"show", "--json", two});
        const QList<QByteArray> lines = r.OutBytes.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(QJsonDocument::fromJson(lines[1]).object()["file"].toString(), two + ":sub/b.nds");
        QCOMPARE(QJsonDocument::fromJson(lines[1]).object()["port"].toInt(), 77);
        // As text, two reports a blank line apart, as two ROMs given are.
        QCOMPARE(Run({"show", two}).Out.count("\n\nfile:    " + two + ":sub/b.nds\n"), 1);
        r = Run({"set", two, "--port", "9", "--output", At("none.nds")});
        QCOMPARE(r.Code, 1);
        QCOMPARE(r.Err, "ndsnetset: " + two + ": It holds 2 .nds files (a.nds, sub/b.nds); name one as \"" + two +
                            ":NAME\".\n");
        QVERIFY(!QFile::exists(At("none.nds")));
        // Into a folder, the copy takes the member's own name.
        QDir(Dir.path()).mkdir("out");
        r = Run({"set", two + ":sub/b.nds", "--port", "9", "--output", At("out")});
        QCOMPARE(r.Code, 0);
        QCOMPARE(ReadFile(At("out/b.nds")), MakeRom("other.host", 9, 1));
        // A member's name that would name no file of its own gives the copy
        // a name of its own.
        const QString dots = Put("dots.zip", MakeZip({{"x/..", rom}}));
        r = Run({"set", dots + ":x/..", "--port", "9", "--output", At("out")});
        QCOMPARE(r.Err, QString());
        QCOMPARE(ReadFile(At("out/rom.nds")), MakeRom("example.org", 9, 2));
        // With --parents, below the zip's own folder, never the member's.
        QDir(Dir.path()).mkpath("in");
        QFile::copy(two, At("in/two.zip"));
        RunOptions here;
        here.Prefix = {"/usr/bin/env", "-C", QFile::encodeName(Dir.path())};
        r = Run({"set", "in/two.zip:sub/b.nds", "--port", "8", "--parents", "--output", "out"}, here);
        QCOMPARE(r.Err, QString());
        QCOMPARE(ReadFile(At("out/in/b.nds")), MakeRom("other.host", 8, 1));
    }

    // A damaged member's copy is never put in place.
    void cliDamagedCopy()
    {
        const QString path = Put("crc.zip", MakeZip({{"game.nds", MakeRom("example.org", 1234, 2), true, -1, true}}));
        const QString out = At("crc.nds");
        const Result r = Run({"set", path, "--port", "9", "--output", out});
        QCOMPARE(r.Code, 1);
        QCOMPARE(r.Err,
                 "ndsnetset: " + path +
                     ": Its member \"game.nds\" is damaged: its CRC-32 does not match the one the zip declares.\n");
        QVERIFY(!QFile::exists(out));
    }

    // A file whose name holds ':' is that file, even beside a zip of the
    // name before it.
    void colonInName()
    {
        const QByteArray rom = MakeRom("plain.file", 5, 1);
        Put("x.zip", MakeZip({{"y.nds", MakeRom("in.zip", 6, 1)}}));
        const QString plain = Put("x.zip:y.nds", rom);
        QCOMPARE(Run({"show", "--json", plain}).Out.contains("\"server\":\"plain.file\""), true);
        QFile::remove(plain);
        QCOMPARE(Run({"show", "--json", plain}).Out.contains("\"server\":\"in.zip\""), true);
        // A member's name may hold ':' too.
        const QString colon = Put("c.zip", MakeZip({{"a:b.nds", rom}}));
        QCOMPARE(Run({"show", "--json", colon + ":a:b.nds"}).Out.contains("\"server\":\"plain.file\""), true);
        const Result r = Run({"show", colon + ":missing.nds"});
        QCOMPARE(r.Err, "ndsnetset: " + colon + ": It holds no member \"missing.nds\".\n");
    }
};

QTEST_GUILESS_MAIN(TestZip)
#include "tst_zip.moc"
