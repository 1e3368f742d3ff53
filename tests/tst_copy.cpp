// ndsnetset set --output, fault by fault: what is on the disk after each
// step of a copy fails, with and without a copy there before; names as long
// as the file system takes; the signals that end a run mid-copy.
#include "CliRun.h"
#include "RomFixture.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtTest>
#include <sys/stat.h>

class TestCopy : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString rom;
    QByteArray original, patched;

    static QStringList Entries(const QString &folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        rom = dir.filePath("g.nds");
        original = MakeRom("ds.example.org", 5000, 2, 700, 300);
        patched = original;
        patched.replace(700 + 144, 4, QByteArray("\x09\0\0\0", 4));
    }
    void init() { QVERIFY(WriteFile(rom, original)); }

    // Each step of a copy failed in turn (a failing card's I/O error), with
    // --force, with no copy there and with an older one there, through an
    // unnamed file and through a named temporary one (FAT, NFS): before the
    // copy is at its name, nothing of the older copy changes and nothing of
    // the new one remains; once it has replaced the older one it stays, and
    // the failure says so with its own code; where it replaced nothing it
    // is taken back. A step the way does not take succeeds.
    void everyFaultPoint_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("named");
        QTest::addColumn<bool>("older");
        QTest::addColumn<QString>("after"); // on the disk: "old", "new" or "none"
        QTest::addColumn<QString>("error"); // the JSON line's code; empty: done
        // fault, then per way (unnamed, named) and older copy (none, one):
        // what is at the copy's name after.
        const struct {
            const char *Fault, *Step;
            const char *After[2][2];
        } points[] = {
            {"open-new", "open", {{"none", "old"}, {"none", "old"}}},
            {"pwrite-eio", "write", {{"none", "old"}, {"none", "old"}}},
            {"fsync", "flush of the file", {{"none", "old"}, {"none", "old"}}},
            // The unnamed file is named by linkat, the named one by a rename.
            {"link", "naming", {{"none", "old"}, {"new", "new"}}},
            {"rename", "rename", {{"new", "old"}, {"none", "old"}}},
            {"fsync-folder", "flush of the folder", {{"none", "new!"}, {"none", "new!"}}},
            {"close", "close", {{"none", "new!"}, {"none", "new!"}}},
        };
        for (const auto &p : points)
            for (const bool named : {false, true})
                for (const bool older : {false, true}) {
                    QString after = p.After[named][older];
                    const bool unconfirmed = after.endsWith('!');
                    after.remove('!');
                    const bool done = after == "new" && !unconfirmed;
                    QTest::addRow("%s, %s, %s", p.Step, named ? "named" : "unnamed", older ? "older copy" : "no copy")
                        << QString(p.Fault) << named << older << after
                        << QString(done          ? ""
                                   : unconfirmed ? "copy-unconfirmed"
                                                 : "copy-write");
                }
    }
    void everyFaultPoint()
    {
        QFETCH(QString, fault);
        QFETCH(bool, named);
        QFETCH(bool, older);
        QFETCH(QString, after);
        QFETCH(QString, error);
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-fault-XXXXXX");
        const QString copy = out.filePath("g.nds");
        const QByteArray old = MakeRom("old.example.org", 7000, 1, 100, 40);
        if (older)
            QVERIFY(WriteFile(copy, old));
        const Result r = Run({"set", rom, "--port", "9", "--output", out.path() + "/", "--force", "--json"},
                             named ? "no-tmpfile," + fault : fault);
        QCOMPARE(r.Code, error.isEmpty() ? 0 : 1);
        const QJsonObject line = QJsonDocument::fromJson(r.OutBytes).object();
        QCOMPARE(line["error"].toString(), error);
        if (error == "copy-write")
            QVERIFY2(r.Err.startsWith("ndsnetset: " + rom + ": " + copy +
                                      ": Input/output error. No copy was made, and nothing of it was left behind."),
                     qPrintable(r.Err));
        if (error == "copy-unconfirmed")
            QVERIFY2(r.Err.startsWith("ndsnetset: " + rom + ": " + copy +
                                      ": Input/output error. The copy was written and the file that was there "
                                      "was replaced; the disk did not confirm it: check the card."),
                     qPrintable(r.Err));
        QCOMPARE(Entries(out.path()), after == "none" ? QStringList() : QStringList{"g.nds"});
        if (after != "none")
            QCOMPARE(ReadFile(copy), after == "new" ? patched : old);
        QCOMPARE(ReadFile(rom), original);
    }

    // Copies committed together, each named as soon as its flush is done
    // (on the thread that flushed it; on one thread alone, after every
    // flush): a, then b over an older copy (--force), then c, the last one
    // written, whose close alone fails under "close". What is on the disk
    // after, and each line's code.
    void aBatchNamesEachCopyOnceFlushed_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("after");  // a, b, c: "new", "old" or "none"
        QTest::addColumn<QStringList>("errors"); // each line's code, empty: done
        QTest::newRow("no fault") << "" << QStringList{"new", "new", "new"} << QStringList{"", "", ""};
        QTest::newRow("no fault, one thread")
            << "no-thread" << QStringList{"new", "new", "new"} << QStringList{"", "", ""};
        QTest::newRow("naming fails") << "link" << QStringList{"none", "old", "none"}
                                      << QStringList{"copy-write", "copy-write", "copy-write"};
        QTest::newRow("naming fails, one thread") << "no-thread,link" << QStringList{"none", "old", "none"}
                                                  << QStringList{"copy-write", "copy-write", "copy-write"};
        QTest::newRow("the last close fails")
            << "close" << QStringList{"new", "new", "none"} << QStringList{"", "", "copy-write"};
        QTest::newRow("the last close fails, one thread")
            << "no-thread,close" << QStringList{"new", "new", "none"} << QStringList{"", "", "copy-write"};
    }
    void aBatchNamesEachCopyOnceFlushed()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, after);
        QFETCH(QStringList, errors);
        QTemporaryDir in(QDir::tempPath() + "/ndsnetset-batch-in-XXXXXX"),
            out(QDir::tempPath() + "/ndsnetset-batch-XXXXXX");
        const QStringList names{"a.nds", "b.nds", "c.nds"};
        QStringList args{"set"};
        for (const QString &name : names) {
            QVERIFY(WriteFile(in.filePath(name), original));
            args << in.filePath(name);
        }
        const QByteArray old = MakeRom("old.example.org", 7000, 1, 100, 40);
        QVERIFY(WriteFile(out.filePath("b.nds"), old));
        args << "--port"
             << "9"
             << "--output" << out.path() << "--force"
             << "--json";
        const Result r = fault.isEmpty() ? Run(args) : Run(args, fault);
        QCOMPARE(r.Code, errors.join("").isEmpty() ? 0 : 1);
        const QList<QByteArray> lines = r.OutBytes.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        QStringList held;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(QJsonDocument::fromJson(lines[i]).object()["error"].toString(), errors[i]);
            if (after[i] != "none") {
                held << names[i];
                QCOMPARE(ReadFile(out.filePath(names[i])), after[i] == "new" ? patched : old);
            }
        }
        QCOMPARE(Entries(out.path()), held);
    }

    // A copy left in place unconfirmed is this run's own: a later ROM of
    // the run whose copy's name is it, or another name for it (a link, with
    // the copies put in place one by one), does not replace it.
    void anUnconfirmedCopyIsTheRunsOwn_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("throughALink");
        QTest::newRow("the same name, named temporary files") << "no-tmpfile,fsync-folder" << false;
        QTest::newRow("a link to it, unnamed files") << "fsync-folder" << true;
        QTest::newRow("a link to it, named temporary files") << "no-tmpfile,fsync-folder" << true;
    }
    void anUnconfirmedCopyIsTheRunsOwn()
    {
        QFETCH(QString, fault);
        QFETCH(bool, throughALink);
        QTemporaryDir in(QDir::tempPath() + "/ndsnetset-own-in-XXXXXX"),
            out(QDir::tempPath() + "/ndsnetset-own-XXXXXX");
        QVERIFY(QDir().mkpath(in.filePath("a")) && QDir().mkpath(in.filePath("b")));
        const QByteArray other = MakeRom("b.example.org", 6000, 3, 500, 100);
        const QString second = in.filePath(throughALink ? "b/link.nds" : "b/g.nds");
        QVERIFY(WriteFile(in.filePath("a/g.nds"), original) && WriteFile(second, other));
        QVERIFY(WriteFile(out.filePath("g.nds"), "old"));
        if (throughALink)
            QVERIFY(QFile::link("g.nds", out.filePath("link.nds")));
        RunOptions o;
        o.Fail = fault;
        o.Prefix = {"/usr/bin/prlimit", "--nofile=17:17"}; // batches of one
        const Result r =
            Run({"set", in.filePath("a/g.nds"), second, "--port", "9", "--output", out.path(), "--force", "--json"}, o);
        QCOMPARE(r.Code, 1);
        const QList<QByteArray> lines = r.OutBytes.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(QJsonDocument::fromJson(lines[0]).object()["error"].toString(), QString("copy-unconfirmed"));
        QCOMPARE(QJsonDocument::fromJson(lines[1]).object()["error"].toString(), QString("own-copy"));
        QCOMPARE(ReadFile(out.filePath("g.nds")), patched);
        const QStringList held = throughALink ? QStringList{"g.nds", "link.nds"} : QStringList{"g.nds"};
        QCOMPARE(Entries(out.path()), held);
    }

    // The read-and-write way (no kernel copy of a range): a range of one
    // byte is copied, not taken for the ROM's end; a ROM cut short by
    // another program mid-copy fails as shorter, and leaves no copy.
    void copyByReadsAndWrites_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("afterBlock");
        QTest::newRow("one byte after the block") << 700 << 1;
        QTest::newRow("one byte before it, past a buffer's") << (1 << 20) + 1 << 300;
        QTest::newRow("one byte on each side") << 1 << 1;
    }
    void copyByReadsAndWrites()
    {
        QFETCH(int, before);
        QFETCH(int, afterBlock);
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-rw-XXXXXX");
        const QByteArray image = MakeRom("ds.example.org", 5000, 2, before, afterBlock);
        QVERIFY(WriteFile(rom, image));
        const Result r = Run({"set", rom, "--port", "9", "--output", out.filePath("c.nds")}, "no-copy-file-range");
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QByteArray expected = image;
        expected.replace(before + 144, 4, QByteArray("\x09\0\0\0", 4));
        QCOMPARE(ReadFile(out.filePath("c.nds")), expected);
    }
    void aRomCutShortMidCopy()
    {
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-cut-XXXXXX");
        QVERIFY(WriteFile(rom, MakeRom("ds.example.org", 5000, 2, 3 << 20, 1000)));
        RunOptions o;
        o.Fail = "truncate-rom-at-write";
        o.Env << "NDS_TRUNCATE=" + QFile::encodeName(rom);
        const Result r = Run({"set", rom, "--port", "9", "--output", out.filePath("c.nds"), "--json"}, o);
        QCOMPARE(r.Code, 1); // not -1: the run ended, it did not loop
        QCOMPARE(QJsonDocument::fromJson(r.OutBytes).object()["error"].toString(), QString("file-shorter"));
        QCOMPARE(Entries(out.path()), QStringList());
    }

    // Any name the file system takes for the copy, the copy gets: 255
    // bytes, ASCII or Japanese (85 characters of 3 bytes), through an
    // unnamed file and a named temporary one, new or over an older copy.
    void longestNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("named");
        QTest::addColumn<bool>("older");
        const std::pair<const char *, QString> names[] = {{"ASCII", QString(251, 'n') + ".nds"},
                                                          {"Japanese", QString(85, QChar(0x30B2))}};
        for (const auto &[label, name] : names)
            for (const bool named : {false, true})
                for (const bool older : {false, true})
                    QTest::addRow("%s, %s, %s", label, named ? "named" : "unnamed",
                                  older ? "--force over a copy" : "new")
                        << name << named << older;
    }
    void longestNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, named);
        QFETCH(bool, older);
        QCOMPARE(name.toUtf8().size(), 255);
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-long-XXXXXX");
        const QString copy = out.filePath(name);
        if (older)
            QVERIFY(WriteFile(copy, "old"));
        QStringList args{"set", rom, "--port", "9", "--output", copy};
        if (older)
            args << "--force";
        const Result r = named ? Run(args, "no-tmpfile") : Run(args);
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(ReadFile(copy), patched);
        QCOMPARE(Entries(out.path()), QStringList{name});
    }

    // Every signal whose default ends the run removes a named temporary
    // file under way, and the run still ends by it (or, for a crash's
    // signal under a sanitizer, as the sanitizer ends it: its report, then
    // an exit or SIGABRT).
    void everyEndingSignalRemovesTheTemporaryFile_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("crash");
        for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
                            SIGPWR, SIGXCPU, SIGXFSZ, SIGSTKFLT})
            QTest::addRow("%s", sigabbrev_np(s)) << s << false;
        QTest::addRow("RTMIN") << int(SIGRTMIN) << false;
        QTest::addRow("RTMAX") << int(SIGRTMAX) << false;
        for (const int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
            QTest::addRow("%s", sigabbrev_np(s)) << s << true;
    }
    void everyEndingSignalRemovesTheTemporaryFile()
    {
        QFETCH(int, signal);
        QFETCH(bool, crash);
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-signal-XXXXXX");
        QVERIFY(
            WriteFile(rom, MakeFiller(3 << 20, 'a') + MakeBlock("ds.example.org", 5000, 2) + MakeFiller(3 << 20, 'z')));
        RunOptions o;
        o.Fail = "no-tmpfile,pwrite-stall";
        o.Prefix = {"/usr/bin/prlimit", "--core=0"};
        const Spawned s = Spawn(
            {"set", QFile::encodeName(rom), "--port", "9", "--output", QFile::encodeName(out.filePath("copy.nds"))}, o);
        QStringList during;
        for (int i = 0; i < 250 && during.isEmpty(); ++i) {
            QThread::msleep(20);
            during = Entries(out.path());
        }
        ::kill(s.Pid, signal);
        const Result r = Finish(s);
        QCOMPARE(during.size(), 1);
        QVERIFY2(r.Signal == signal || (crash && (r.Code > 0 || r.Signal != 0)),
                 qPrintable(QString("%1 %2 %3").arg(r.Code).arg(r.Signal).arg(r.Err)));
        QCOMPARE(Entries(out.path()), QStringList());
    }

    // A crash while the copy is renamed over an older one (signals sent to
    // end the run wait from here for its report; a crash's cannot): the
    // temporary name is removed, the older copy is as it was.
    void aCrashAtTheRenameLeavesTheOlderCopy_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SEGV") << int(SIGSEGV);
        QTest::newRow("ABRT") << int(SIGABRT);
    }
    void aCrashAtTheRenameLeavesTheOlderCopy()
    {
        QFETCH(int, signal);
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-crash-XXXXXX");
        QVERIFY(WriteFile(out.filePath("g.nds"), "old"));
        RunOptions o;
        o.Fail = "rename-stall";
        o.Prefix = {"/usr/bin/prlimit", "--core=0"};
        const Spawned s = Spawn(
            {"set", QFile::encodeName(rom), "--port", "9", "--output", QFile::encodeName(out.path()), "--force"}, o);
        QStringList during;
        for (int i = 0; i < 250 && during.size() < 2; ++i) {
            QThread::msleep(20);
            during = Entries(out.path());
        }
        ::kill(s.Pid, signal);
        const Result r = Finish(s);
        QCOMPARE(during.size(), 2); // the older copy and the temporary name
        QVERIFY2(r.Signal != 0 || r.Code > 0, qPrintable(r.Err));
        QCOMPARE(Entries(out.path()), QStringList{"g.nds"});
        QCOMPARE(ReadFile(out.filePath("g.nds")), QByteArray("old"));
    }

    // A copy in place is reported before a signal ends the run, whichever
    // signal is sent to end it, not only the polite ones.
    void aCopyInPlaceIsReportedBeforeAnySignal_data()
    {
        QTest::addColumn<int>("signal");
        for (const int s : {SIGQUIT, SIGUSR1, SIGALRM})
            QTest::addRow("%s", sigabbrev_np(s)) << s;
        QTest::addRow("RTMIN") << int(SIGRTMIN);
    }
    void aCopyInPlaceIsReportedBeforeAnySignal()
    {
        QFETCH(int, signal);
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-held-XXXXXX");
        RunOptions o;
        o.Fail = "term-at-folder-flush";
        o.Env << "NDS_SIGNAL=" + QByteArray::number(signal);
        o.Prefix = {"/usr/bin/prlimit", "--core=0"};
        const Result r = RunRaw({"set", QFile::encodeName(rom), "--port", "9", "--output",
                                 QFile::encodeName(out.filePath("copy.nds")), "--json"},
                                o);
        QCOMPARE(r.Signal, signal);
        const QJsonObject line = QJsonDocument::fromJson(r.OutBytes).object();
        QCOMPARE(line["ok"].toBool(), true);
        QCOMPARE(ReadFile(out.filePath("copy.nds")), patched);
    }
};

QTEST_GUILESS_MAIN(TestCopy)
#include "tst_copy.moc"
