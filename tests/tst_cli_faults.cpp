// ndsnetset's faults as a script sees them: every code that ndsnetset(1)
// lists is one the code has, and the other way round; each is produced
// through the command line where Linux can produce it, its JSON line's
// reason the same words as its line on standard error, never cut from it.
#include "BlockFault.h"
#include "CliRun.h"
#include "RomFixture.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>
#include <sys/file.h>

namespace {

// The kinds that ndsnetset never gives: the window's and the page's own.
const QSet<QString> OtherFacesOnly = {
    "never-read",     // the window's Apply before any read
    "browser-read",   // the page's: the browser could not read the file
    "language-write", // the window's language dialog saves the INI file
};

// The codes ndsnetset(1) lists under --json.
QSet<QString> ManualCodes()
{
    // SOURCE_DIR is set by the build, so the manual is read from the source tree whatever folder
    // the test runs in. An unreadable page ends the whole program through qFatal instead of
    // passing on an empty set.
    QFile man(QStringLiteral(SOURCE_DIR "/docs/man/ndsnetset.1"));
    if (!man.open(QIODevice::ReadOnly))
        qFatal("cannot read ndsnetset.1");
    const QString text = QString::fromUtf8(man.readAll());
    // The list is found by the prose on both sides of it, so rewording either phrase in the manual
    // must be matched here. The second search starts at the first hit, so an earlier "for any
    // other." cannot end the range too soon.
    const qsizetype from = text.indexOf("is in the locale's):"), to = text.indexOf("for any other.", from);
    if (from < 0 || to < 0)
        qFatal("ndsnetset.1 no longer lists the codes where this test reads them");
    QSet<QString> codes;
    // Matches roff source, where a code is set in bold and its hyphens are escaped:
    // \fBfile\-open\fR is captured as file\-open and becomes file-open below. Bold words with
    // capitals, digits or spaces do not match, but any other lower-case bold word between the two
    // phrases would count as a code.
    static const QRegularExpression bold(QStringLiteral(R"(\\fB([a-z][a-z\\-]*)\\fR)"));
    for (const QRegularExpressionMatch &m : bold.globalMatch(text.mid(from, to - from)))
        codes << m.captured(1).replace(QStringLiteral("\\-"), QStringLiteral("-"));
    return codes;
}

// Walks the whole enum from fkOther up to the count, so a new kind is picked up without touching
// this test; it then has to be in the manual or in OtherFacesOnly. Kinds that share a code
// collapse into one entry of the set.
QSet<QString> CodeCodes()
{
    QSet<QString> codes;
    for (int k = fkOther; k < fkFaultKindCount; ++k)
        codes << QString::fromLatin1(FaultCode(TFaultKind(k)));
    return codes - OtherFacesOnly;
}

// The codes the table below cannot produce through the command line on
// Linux, and why.
const QHash<QString, QString> NotProduced = {
    {"error", "no fault is raised without a kind of its own: the code stays for scripts that name it"},
    {"range", "a checked sum of the test's times overflows only after 49 days of echoes"},
    {"port-range",
     "ndsnetset refuses a negative port before any file opens (bad usage, exit 2, no JSON line); the window's and "
     "the page's faces give it (tests/cases)"},
    {"ambiguous-name",
     "ndsnetset takes a name as its bytes; only a name decoded to text (the window's dialog) can read like "
     "two files (tst_networksetting)"},
    {"file-write", "raised where the file's size cannot be asked before the write, which failing_io does not fake"},
    {"copy-name",
     "only a FAT card refuses a name: tests/dry_run.py mounts one (fusefat) and gives it, in the dry run and "
     "the run alike"},
    {"no-memory",
     "the scan's buffer failing to be allocated: no limit aims at it without failing the program's own start"},
    {"changed-behind", "another program's change between a read and a write of the same file: the window's Apply "
                       "(tst_apply) and StillAsReadFault (tst_codec)"},
};

// A stored zip of members, with what a row needs broken in it.
struct TMember {
    // The rows fill this with designated initializers, which C++ requires in declaration order:
    // moving a field breaks the rows that name it together with another.
    QByteArray Name;
    QByteArray Data;
    // Only written into the headers: Data goes in as it stands whatever the method says. 0 is
    // stored, 8 is deflate, and 99 serves as a method to be refused.
    uint16_t Method = 0;
    uint16_t Flags = 0;
    bool BadCrc = false;
    int64_t Size = -1;         // the size declared, when not the data's
    int64_t Compressed = -1;   // the compressed size declared, when not the data's
    QByteArray LocalName = {}; // the local header's name, when not Name
    // Such a member adds no local header and no data of its own, only a central entry. It needs a
    // member before it; as the first one it would point at offset 0.
    bool SameLocal = false;    // its central entry points at the member before it
};

// The CRC-32 that zip uses, bit by bit in its reflected form: it starts from all ones and is
// complemented at the end. No data gives 0, and the usual check string "123456789" gives
// 0xCBF43926.
uint32_t Crc32(const QByteArray &data)
{
    uint32_t c = 0xFFFFFFFFu;
    for (const char b : data) {
        // Without the cast a byte such as 0xFF could be sign-extended where char is signed, and
        // would then flip the upper 24 bits as well.
        c ^= uint8_t(b);
        for (int i = 0; i < 8; ++i)
            c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

// Appends the low bytes of value, least significant first, as zip stores its numbers: 0x04034b50
// in 4 bytes becomes 50 4b 03 04, which is "PK" and then 3 and 4. At most 4 bytes may be asked
// for, since a shift by 32 or more is undefined for a uint32_t.
void Put(QByteArray &out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += char(value >> (8 * i));
}

// Builds the archive in one pass: local headers and data go to out while the matching directory
// entries gather in central, which is appended after the last member and followed by the end
// record. A broken value is written to both headers alike, except for LocalName and SameLocal, so
// a reader meets the one fault that the row is about.
QByteArray Zip(const QList<TMember> &members)
{
    QByteArray out, central;
    uint32_t lastOffset = 0;
    for (const TMember &m : members) {
        // Flipping one bit is enough to make the checksum differ from the data's, whatever the
        // data is.
        const uint32_t crc = Crc32(m.Data) ^ (m.BadCrc ? 1u : 0u);
        const uint32_t size = uint32_t(m.Size < 0 ? m.Data.size() : m.Size);
        const uint32_t compressed = uint32_t(m.Compressed < 0 ? m.Data.size() : m.Compressed);
        // Taken before the local header is appended, so it is where that header starts. With
        // SameLocal the previous member's offset is used again, and two directory entries claim
        // the same bytes.
        const uint32_t offset = m.SameLocal ? lastOffset : uint32_t(out.size());
        if (!m.SameLocal) {
            const QByteArray local = m.LocalName.isEmpty() ? m.Name : m.LocalName;
            // In order: signature, version needed (20 stands for 2.0), flags, method, then time
            // and date together as one zero of 4 bytes.
            Put(out, 0x04034b50, 4), Put(out, 20, 2), Put(out, m.Flags, 2), Put(out, m.Method, 2), Put(out, 0, 4);
            // The lengths here belong to the local name, which may differ from the central one;
            // the zero after it is the length of the extra field.
            Put(out, crc, 4), Put(out, compressed, 4), Put(out, size, 4), Put(out, uint32_t(local.size()), 2),
                Put(out, 0, 2);
            out += local + m.Data;
        }
        // The central entry has two version fields, made by and needed, where the local header has
        // one.
        Put(central, 0x02014b50, 4), Put(central, 20, 2), Put(central, 20, 2), Put(central, m.Flags, 2),
            Put(central, m.Method, 2);
        Put(central, 0, 4), Put(central, crc, 4), Put(central, compressed, 4), Put(central, size, 4);
        // After the name's length come the lengths of the extra field and the comment, the disk
        // number and the internal attributes, all zero.
        Put(central, uint32_t(m.Name.size()), 2), Put(central, 0, 2), Put(central, 0, 2), Put(central, 0, 2),
            Put(central, 0, 2);
        // External attributes, then the offset of the local header, the last fixed field before
        // the name.
        Put(central, 0, 4), Put(central, offset, 4);
        central += m.Name;
        lastOffset = offset;
    }
    // Must be read before central is appended: the end record gives the offset where the directory
    // starts, not where it ends.
    const uint32_t at = uint32_t(out.size());
    out += central;
    // The end record, 22 bytes without a comment: signature, two disk numbers, the entry count for
    // this disk and in total, the directory's size and offset, and a comment length of 0.
    Put(out, 0x06054b50, 4), Put(out, 0, 2), Put(out, 0, 2), Put(out, uint32_t(members.size()), 2);
    Put(out, uint32_t(members.size()), 2), Put(out, uint32_t(central.size()), 4), Put(out, at, 4), Put(out, 0, 2);
    return out;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and this class depends on it: the table's
// rows fill Produced, and everyCodeProduced then compares it with the manual. everyCodeProduced
// run alone as root finds Produced empty and fails.
class TestCliFaults : public QObject {
    Q_OBJECT
    QTemporaryDir Dir{QDir::tempPath() + "/ndsnetset-faults-XXXXXX"};
    // The error codes seen in JSON lines so far, added to once a row has matched its expected
    // code. It lives across rows because Qt Test uses one object for them all.
    QSet<QString> Produced;

    QString At(const QString &name) const { return Dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(Dir.isValid());
        // An ordinary user reaches the folder (the rows run as nobody).
        QVERIFY(QFile::setPermissions(Dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther));
    }

    // A code in the manual that the code lacks, or one the code can give
    // that the manual does not list, fails here.
    void manualListsEveryCode()
    {
        const QSet<QString> manual = ManualCodes(), code = CodeCodes();
        // The difference is taken both ways, so a failure tells which side is out of date. The
        // lists are sorted because a QSet has no fixed order and the message would otherwise
        // change between runs.
        QStringList onlyManual = (manual - code).values(), onlyCode = (code - manual).values();
        onlyManual.sort();
        onlyCode.sort();
        QVERIFY2(onlyManual.isEmpty(), qPrintable("in ndsnetset(1), no kind has: " + onlyManual.join(' ')));
        QVERIFY2(onlyCode.isEmpty(), qPrintable("a kind's code ndsnetset(1) lacks: " + onlyCode.join(' ')));
        for (const QString &face : OtherFacesOnly)
            QVERIFY2(!manual.contains(face), qPrintable(face));
    }

    // Each code through the command line: the JSON line's error, and its
    // reason the same words that the line on standard error gives after
    // what it names (line: what precedes the reason; empty: a ping's, whose
    // JSON gives the measurement's own reason).
    void eachCodeThroughTheCommandLine_data()
    {
        QTest::addColumn<QString>("code");
        // The words in capitals are placeholders that the test body replaces, since the paths
        // exist only once a row's own folder does. NOBODY, HELPER and NETNS stand for no argument:
        // they change how the program is run.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("rom"); // null: none written
        QTest::addColumn<QString>("fail");   // failing_io's fault
        QTest::addColumn<QString>("line");
        const QByteArray good = MakeRom("h", 5000, 1);
        const QByteArray stored = Zip({{.Name = "game.nds", .Data = good}});
        // The code is also the row's name, so a second row for the same code adds a comma and a
        // remark, which the test cuts off before comparing. The lambda takes line before fail, but
        // the values must be streamed in the order of the columns, fail first.
        auto row = [](const char *code, const QStringList &args, const QByteArray &rom, const QString &line,
                      const QString &fail = {}) {
            QTest::newRow(code) << QString(code) << args << rom << fail << line;
        };
        row("file-open", {"show", "MISSING"}, {}, "MISSING: ");
        row("not-regular", {"show", "DIR"}, {}, "DIR: ");
        row("in-use", {"show", "LOCKED"}, good, "LOCKED: ");
        row("file-read", {"show", "ROM"}, good, "ROM: ", "scan-eio-0");
        row("file-shorter", {"set", "BIG", "--port", "9", "--output", "COPY"}, {}, "BIG: ", "truncate-rom-at-write");
        row("file-write-restored", {"set", "ROM", "--port", "9"}, good, "ROM: ", "pwrite-short-once");
        row("file-write-damaged", {"set", "ROM", "--port", "9"}, good, "ROM: ", "pwrite-eio");
        row("past-end", {"set", "ROM", "--port", "9"}, MakeRom("h", 5000, 1, 1000), "ROM: ", "truncate-after-read");
        row("file-close", {"set", "ROM", "--port", "9"}, good, "ROM: ", "close");
        row("empty", {"show", "ROM"}, "", "ROM: ");
        row("too-large", {"show", "HUGE"}, {}, "HUGE: ");
        row("no-block", {"show", "ROM"}, MakeFiller(4000, 'q'), "ROM: ");
        // Only the first 100 bytes of a block follow the filler, so the file ends inside it.
        row("cut-short", {"show", "ROM"}, MakeFiller(10, 'q') + MakeBlock("h", 1, 1).left(100), "ROM: ");
        row("copy-write", {"set", "ROM", "--port", "9", "--output", "COPY"}, good, "ROM: COPY: ", "cfr-enospc");
        row("copy-exists", {"set", "ROM", "--port", "9", "--output", "OLD"}, good, "ROM: OLD: ");
        row("copy-is-rom", {"set", "ROM", "--port", "9", "--output", "ROM"}, good, "ROM: ROM: ");
        row("copy-unconfirmed", {"set", "ROM", "--port", "9", "--output", "OLD", "--force"}, good,
            "ROM: OLD: ", "fsync-folder");
        // Both ROMs are called rom.nds, so both copies would be OUT/rom.nds. The first is written
        // and the second meets it, which is why the fault names SUBROM.
        row("own-copy", {"set", "ROM", "SUBROM", "--port", "9", "--output", "OUT"}, good, "SUBROM: OUT/rom.nds: ");
        // With --parents the copy's path repeats the ROM's folders, here OUT/in/x/rom.nds, and the
        // test has put a plain file at out/in.
        row("copy-folder", {"set", "IN/x/rom.nds", "--port", "9", "--output", "OUT", "--parents"}, good,
            "IN/x/rom.nds: OUT/IN/x/rom.nds: ");
        row("copy-mkdir", {"set", "IN/x/rom.nds", "--port", "9", "--output", "LOCKEDOUT", "--parents", "NOBODY"}, good,
            "IN/x/rom.nds: LOCKEDOUT/IN/x/rom.nds: ");
        row("server-name", {"set", "ROM", "--port", "9"}, MakeRom("", 5000, 1), "ROM: ");
        row("port", {"set", "ROM", "--server", "a"}, MakeRom("h", 0, 1), "ROM: ");
        row("replaced", {"set", "ROM", "--port", "9"}, good, "ROM: ", "rename-during-write");
        row("changed-during-measurement", {"set", "ROM", "--latency", "auto", "--output", "COPY"},
            MakeRom("127.0.0.1", 7, 1), "ROM: ", "rename-during-measure");
        // No line to compare: for a mismatch standard error spells out the expected and found
        // values, and the JSON line need not carry a reason.
        row("mismatch", {"check", "ROM", "--port", "1"}, good, "");
        row("no-reply", {"ping", "127.0.0.1", "NETNS"}, {}, "");
        row("no-reply, by TCP too", {"ping", "127.0.0.1", "--port", "9", "NETNS"}, {}, "");
        // An ordinary user, who may not ping, has the echo helper beside the
        // program do it: none there, or the build's without its right.
        row("ping-unusable", {"ping", "127.0.0.1", "NOBODY"}, {}, "");
        row("ping-not-allowed", {"ping", "127.0.0.1", "NOBODY", "HELPER"}, {}, "");
        row("no-host", {"ping", "127.0.0.1", "--port", "0"}, {}, "");
        // A failed measurement in set: the line after the ROM names the host.
        row("no-host, set", {"set", "ROM", "--latency", "auto"}, MakeRom("224.0.0.1", 5000, 1), "ROM: ");
        row("zip-not-rewritten", {"set", "ZIP", "--port", "9"}, stored, "ZIP: ");
        row("zip-unreadable", {"show", "ZIP"}, "PK\x03\x04 no directory", "ZIP: ");
        // Both sizes say 1048576, so they agree with each other as a stored member's should, and
        // only the length of the archive contradicts them.
        row("zip-past-end", {"show", "ZIP"},
            Zip({{.Name = "game.nds", .Data = good, .Size = 1 << 20, .Compressed = 1 << 20}}), "ZIP: ");
        // The member has to be named: b.nds is the entry that borrows the local header of a.nds.
        row("zip-overlap", {"show", "ZIP:b.nds"},
            Zip({{.Name = "a.nds", .Data = good}, {.Name = "b.nds", .Data = good, .SameLocal = true}}), "ZIP: ");
        row("zip-local-header", {"show", "ZIP"}, Zip({{.Name = "game.nds", .Data = good, .LocalName = "other.nds"}}),
            "ZIP: ");
        row("zip-encrypted", {"show", "ZIP"}, Zip({{.Name = "game.nds", .Data = good, .Flags = 1}}), "ZIP: ");
        row("zip-method", {"show", "ZIP"}, Zip({{.Name = "game.nds", .Data = good, .Method = 99}}), "ZIP: ");
        // 3 << 30 is 3221225472: too much for an int, hence the cast before the shift, yet below 4
        // GiB, so the 32-bit size field holds it uncut.
        row("zip-too-large", {"show", "ZIP"},
            Zip({{.Name = "game.nds", .Data = good, .Method = 8, .Size = int64_t(3) << 30}}), "ZIP: ");
        // Only the unpacked size is declared wrong here and in the next row; the compressed size
        // stays the data's real length.
        row("zip-longer", {"show", "ZIP"}, Zip({{.Name = "game.nds", .Data = good, .Size = 100}}), "ZIP: ");
        row("zip-shorter", {"show", "ZIP"}, Zip({{.Name = "game.nds", .Data = good, .Size = good.size() + 100}}),
            "ZIP: ");
        row("zip-crc", {"show", "ZIP"}, Zip({{.Name = "game.nds", .Data = good, .BadCrc = true}}), "ZIP: ");
        // In deflate the first three bits of 0xFF announce a last block of type 3, which is
        // reserved, so inflating fails at the very start.
        row("zip-inflate", {"show", "ZIP"},
            Zip({{.Name = "game.nds", .Data = QByteArray(64, '\xff'), .Method = 8, .Size = 500}}), "ZIP: ");
        row("zip-no-rom", {"show", "ZIP"}, Zip({{.Name = "readme.txt", .Data = "hi"}}), "ZIP: ");
        row("zip-several", {"set", "ZIP", "--port", "9", "--output", "COPY"},
            Zip({{.Name = "a.nds", .Data = good}, {.Name = "b.nds", .Data = good}}), "ZIP: ");
        row("zip-no-member", {"show", "ZIP:c.nds"}, stored, "ZIP: ");
    }
    // Runs one row: makes a folder for it, turns the placeholders into paths and run options,
    // arranges the state that the code needs, then runs the program once with --json and holds its
    // last JSON line against standard error.
    void eachCodeThroughTheCommandLine()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, rom);
        QFETCH(QString, fail);
        QFETCH(QString, line);
        QTemporaryDir row(Dir.filePath("row-XXXXXX"));
        QVERIFY(QFile::setPermissions(row.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther));
        const QString romPath = row.filePath(
            args.contains("ZIP") || args.contains("ZIP:b.nds") || args.contains("ZIP:c.nds") ? "game.zip" : "rom.nds");
        // Null and empty differ here: a null array leaves the path absent, while an empty one that
        // is not null still creates a file of no bytes.
        if (!rom.isNull())
            QVERIFY(WriteFile(romPath, rom));
        RunOptions o;
        o.Fail = fail;
        int locked = -1;
        QString helper;
        // Set up before the lock or the helper exists, and captured by reference, so it also
        // cleans up when a QVERIFY or QSKIP returns early. A helper left behind would be found by
        // later rows that expect none, and QFile::copy refuses to overwrite it.
        const auto unlock = qScopeGuard([&] {
            if (locked >= 0)
                ::close(locked);
            if (!helper.isEmpty())
                QFile::remove(helper);
        });
        // LOCKED and ZIP are the same path as ROM under another word. IN stays relative, so the
        // program sees a path it can repeat below the output folder.
        QHash<QString, QString> names{{"ROM", romPath},
                                      {"MISSING", row.filePath("missing.nds")},
                                      {"DIR", row.path()},
                                      {"COPY", row.filePath("copy.nds")},
                                      {"OLD", row.filePath("old.nds")},
                                      {"OUT", row.filePath("out")},
                                      {"LOCKED", romPath},
                                      {"BIG", row.filePath("big.nds")},
                                      {"HUGE", row.filePath("huge.nds")},
                                      {"SUBROM", row.filePath("sub/rom.nds")},
                                      {"ZIP", romPath},
                                      {"LOCKEDOUT", row.filePath("lockedout")},
                                      {"IN", "in"}};
        QStringList given;
        for (const QString &a : args) {
            if (a == "NOBODY") {
                if (::geteuid() != 0)
                    QSKIP("needs root to run a child as another user");
                o.AsNobody = true;
            } else if (a == "HELPER") {
                helper = QFileInfo(QFile::decodeName(ReachableCopy())).dir().filePath("settingtool-echo");
                QVERIFY(QFile::copy(ECHO_HELPER_PATH, helper));
                // Readable and executable for others, but with no set-user-ID bit: the helper
                // starts for an ordinary user without gaining any right.
                QFile::setPermissions(helper, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
            } else if (a == "NETNS") {
                if (::geteuid() != 0 || !QFile::exists("/usr/bin/unshare"))
                    QSKIP("needs root and unshare(1) for a network namespace of its own");
                // Its own namespace, whose loopback is down: nothing is reachable.
                o.Prefix = {"/usr/bin/unshare", "-n"};
            } else if (a.startsWith("ZIP:")) {
                // mid(3) keeps the colon: ZIP:b.nds becomes the archive's path followed by :b.nds.
                given << romPath + a.mid(3);
            } else {
                QString arg = a;
                // A placeholder counts only as the whole argument or up to a slash, so LOCKEDOUT
                // is not taken for LOCKED, and IN/x/rom.nds becomes in/x/rom.nds. The hash's order
                // does not matter, as no replaced value starts with another placeholder.
                for (auto n = names.cbegin(); n != names.cend(); ++n)
                    if (arg == n.key() || arg.startsWith(n.key() + "/"))
                        arg = n.value() + arg.mid(n.key().size());
                given << arg;
            }
        }
        if (code == "in-use") {
            // An flock belongs to the open file, not to the path, so this descriptor has to stay
            // open until the program has run; the guard above closes it.
            locked = ::open(QFile::encodeName(romPath).constData(), O_RDONLY);
            QVERIFY(locked >= 0 && ::flock(locked, LOCK_EX) == 0);
        } else if (code == "file-shorter") {
            QVERIFY(WriteFile(names["BIG"], MakeRom("h", 5000, 1, 1 << 20, 1 << 20)));
            o.Env << "NDS_TRUNCATE=" + QFile::encodeName(names["BIG"]);
        } else if (code == "too-large") {
            QFile huge(names["HUGE"]);
            // 1 << 31 is 2147483648 bytes, computed in 64 bits because it overflows an int. resize
            // only sets the length, so on most Linux file systems the file takes hardly any disk
            // space.
            QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(int64_t(1) << 31));
        } else if (code.startsWith("copy-exists") || code == "copy-unconfirmed") {
            QVERIFY(WriteFile(names["OLD"], "old"));
        } else if (code == "own-copy") {
            QVERIFY(QDir(row.path()).mkpath("out") && QDir(row.path()).mkpath("sub"));
            QVERIFY(WriteFile(names["SUBROM"], rom));
        } else if (code == "copy-folder" || code == "copy-mkdir") {
            // The ROM by a path relative to the row's folder; on the way to
            // its copy, a file where a folder would go, or a folder that
            // an ordinary user cannot write.
            QVERIFY(QDir(row.path()).mkpath("in/x") && QDir(row.path()).mkpath("out"));
            QVERIFY(WriteFile(row.filePath("in/x/rom.nds"), rom));
            QFile::setPermissions(row.filePath("in/x/rom.nds"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
            for (const char *folder : {"in", "in/x"})
                QFile::setPermissions(row.filePath(folder), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                                QFile::ReadOther | QFile::ExeOther);
            // This file is what stops copy-folder; copy-mkdir goes to lockedout instead and is
            // stopped by its permissions, which give others no write.
            QVERIFY(WriteFile(row.filePath("out/in"), "a file"));
            QVERIFY(QDir(row.path()).mkpath("lockedout"));
            QFile::setPermissions(names["LOCKEDOUT"], QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                          QFile::ReadOther | QFile::ExeOther);
            QVERIFY(QDir::setCurrent(row.path()));
        } else if (code == "replaced" || code == "changed-during-measurement") {
            if (code == "changed-during-measurement" && ::geteuid() != 0)
                QSKIP("needs ping rights to measure 127.0.0.1");
            // The replacement is a valid ROM too, with other settings and its block moved by 50
            // bytes, so the program meets a different file under the same name, not a broken one.
            QVERIFY(WriteFile(row.filePath("other.nds"), MakeFiller(50, 'o') + MakeRom("x", 8, 2)));
            o.Env << "NDS_RENAME_FROM=" + QFile::encodeName(row.filePath("other.nds"))
                  << "NDS_RENAME_TO=" + QFile::encodeName(romPath);
        }
        // Declared after row, so it runs before row is destroyed: the process has left the folder
        // by the time it is removed. Later rows also start from a known place.
        const auto back = qScopeGuard([] { QDir::setCurrent(QDir::tempPath()); });
        const Result r = Run(given + QStringList{"--json"}, o);
        QCOMPARE(r.Code, 1);
        // There is one JSON line for each ROM, and the fault is expected in the last: in own-copy
        // the first line reports a success.
        const QStringList json = r.Out.split('\n', Qt::SkipEmptyParts);
        QVERIFY2(!json.isEmpty(), qPrintable(r.Err));
        const QJsonObject last = QJsonDocument::fromJson(json.last().toUtf8()).object();
        // The default of true makes a line without "ok" fail instead of passing as a fault.
        QCOMPARE(last["ok"].toBool(true), false);
        // Takes what stands before the first comma: "no-reply, by TCP too" expects no-reply.
        QCOMPARE(last["error"].toString(), code.section(',', 0, 0));
        Produced << last["error"].toString();
        QCOMPARE(r.Err.count('\n'), 1);
        if (code != "mismatch")
            QVERIFY2(!last["reason"].toString().isEmpty(), qPrintable(json.last()));
        // A measurement names the address it tried, and by TCP why ICMP did not measure.
        if (last.contains("host") && code.startsWith("no-reply"))
            QCOMPARE(last["address"].toString(), "127.0.0.1");
        if (last["method"] == "tcp")
            QVERIFY2(last["icmpReason"].toString().startsWith("Cannot send an echo request to \"127.0.0.1\""),
                     qPrintable(json.last()));
        // Checked both ways: a row with TCP in its name must report that method, and no other row
        // may.
        QCOMPARE(last["method"] == "tcp", code.contains("TCP"));
        if (line.isEmpty())
            return;
        QString subject = line;
        // The word boundaries keep OUT from matching inside LOCKEDOUT, while OUT/IN/x/rom.nds
        // still has both of its placeholders replaced.
        for (auto n = names.cbegin(); n != names.cend(); ++n)
            subject.replace(QRegularExpression("\\b" + n.key() + "\\b"), n.value());
        // The whole of standard error is compared, so a reason that was shortened, or words added
        // around it, fails here.
        QCOMPARE(r.Err, "ndsnetset: " + subject + last["reason"].toString() + "\n");
    }

    // Every code the manual lists is produced above, or has its reason.
    void everyCodeProduced()
    {
        if (::geteuid() != 0)
            QSKIP("rows that need root were skipped");
        // An entry in NotProduced is tested as well: once a row gives that code, the entry is out
        // of date and fails.
        for (const QString &code : ManualCodes()) {
            if (NotProduced.contains(code))
                QVERIFY2(!Produced.contains(code), qPrintable(code + " is produced now: drop its reason"));
            else
                QVERIFY2(Produced.contains(code), qPrintable(code + " is produced by no row and has no reason"));
        }
    }

    // A file whose name holds ": " is named whole, and JSON's reason is the
    // fault's reason: nothing is cut from a line. In both languages.
    void aNameWithAColon_data()
    {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("reason");
        QTest::newRow("English") << QByteArray("C.UTF-8") << "The file is empty.";
        QTest::newRow("Japanese") << QByteArray("ja_JP.UTF-8") << QString::fromUtf8("ファイルが空です。");
    }
    void aNameWithAColon()
    {
        QFETCH(QByteArray, lang);
        QFETCH(QString, reason);
        QTemporaryDir row(Dir.filePath("colon-XXXXXX"));
        // The file is named relative to the current folder, so that the name with the colon is all
        // that either output shows.
        QVERIFY(QDir::setCurrent(row.path()));
        const auto back = qScopeGuard([] { QDir::setCurrent(QDir::tempPath()); });
        QVERIFY(WriteFile("x: y.nds", ""));
        RunOptions o;
        // LANGUAGE is cleared because a value inherited from the caller could take precedence over
        // LC_ALL when the language of messages is chosen.
        o.Env << "LC_ALL=" + lang << "LANGUAGE=";
        const Result r = Run({"show", "x: y.nds", "--json"}, o);
        QCOMPARE(r.Code, 1);
        const QJsonObject j = QJsonDocument::fromJson(r.Out.toUtf8()).object();
        QCOMPARE(j["file"].toString(), "x: y.nds");
        QCOMPARE(j["error"].toString(), "empty");
        QCOMPARE(j["reason"].toString(), reason);
        QCOMPARE(r.Err, "ndsnetset: x: y.nds: " + reason + "\n");
    }
};

QTEST_GUILESS_MAIN(TestCliFaults)
#include "tst_cli_faults.moc"
