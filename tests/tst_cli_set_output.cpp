// ndsnetset set --output as a script runs it: the patched copy whole or not
// at all, copies committed together, their folders and names, the signals.
#include "CliRun.h"
#include "RomFixture.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <QProcess>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

// A file's bytes by a path that need not be text.
static QByteArray ReadBytesAt(const QByteArray &path)
{
    QByteArray data;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        data.append(chunk, n);
    ::close(fd);
    return data;
}

// A folder's entries by a path that need not be text, "." and ".." left out.
static QList<QByteArray> EntriesAt(const QByteArray &path)
{
    QList<QByteArray> names;
    if (DIR *d = ::opendir(path.constData())) {
        while (const dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, ".."))
                names << QByteArray(e->d_name);
        ::closedir(d);
    }
    return names;
}

class TestCliSetOutput : public QObject, TFixtureRom {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init() { QVERIFY(WriteFile(rom, original)); }

    // A run never replaces a copy it made, --force or not (as cp will not
    // overwrite a file it just created): the second ROM fails, naming both.
    void copiesOfOneRunAreNeverReplaced()
    {
        QTemporaryDir t;
        QVERIFY(QDir(t.path()).mkpath("x") && QDir(t.path()).mkpath("y") && QDir(t.path()).mkpath("same"));
        const QString x = t.filePath("x/game.nds"), y = t.filePath("y/game.nds");
        QVERIFY(WriteFile(x, MakeRom("x.example", 1, 1)) && WriteFile(y, MakeRom("y.example", 2, 2)));
        const Result r = Run({"set", x, y, "--port", "5555", "--output", t.filePath("same") + "/", "--force"});
        QCOMPARE(r.Code, 1);
        QCOMPARE(r.Err.count('\n'), 1);
        QVERIFY2(r.Err.startsWith("ndsnetset: " + y + ": ") && r.Err.contains(x), qPrintable(r.Err));
        QByteArray expected = MakeRom("x.example", 5555, 1);
        QCOMPARE(ReadFile(t.filePath("same/game.nds")), expected);
        QCOMPARE(QDir(t.filePath("same")).entryList(QDir::Files | QDir::Hidden), QStringList{"game.nds"});
    }

    // Nor through another name for it: a link to a copy already in place
    // (a limit on open files this low puts each copy in place before the
    // next ROM).
    void copiesOfOneRunAreNeverReplacedThroughALink()
    {
        QTemporaryDir t;
        QVERIFY(QDir(t.path()).mkpath("out"));
        const QString x = t.filePath("game.nds"), y = t.filePath("other.nds");
        QVERIFY(WriteFile(x, MakeRom("x.example", 1, 1)) && WriteFile(y, MakeRom("y.example", 2, 2)));
        QVERIFY(QFile::link("game.nds", t.filePath("out/other.nds")));
        RunOptions o;
        o.Prefix = {"/usr/bin/prlimit", "--nofile=17:17"}; // batches of one
        const Result r = Run({"set", x, y, "--port", "5555", "--output", t.filePath("out"), "--force"}, o);
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.startsWith("ndsnetset: " + y + ": " + t.filePath("out/other.nds") +
                                  ": This run puts its copy of " + x + " there"),
                 qPrintable(r.Err));
        QCOMPARE(ReadFile(t.filePath("out/game.nds")), MakeRom("x.example", 5555, 1));
        QVERIFY(QFileInfo(t.filePath("out/other.nds")).isSymLink());
    }

    // --output: the patched image appears whole at COPY or not at all; the
    // ROM is only read. A full disk, a failing write, flush or close, and a
    // kill mid-copy leave no COPY and no temporary file.
    void patchedCopy_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("no fault") << "";
        QTest::newRow("full disk mid-copy") << "pwrite-short";
        QTest::newRow("write error") << "pwrite-eio";
        QTest::newRow("flush fails") << "fsync";
        QTest::newRow("close fails") << "close";
        QTest::newRow("killed mid-copy") << "pwrite-stall";
        QTest::newRow("full disk in the kernel's copy") << "cfr-enospc";
        // Where the kernel has no copy for these files, reads and writes.
        QTest::newRow("no kernel copy") << "no-copy-file-range";
        // Where the copy cannot be named by its descriptor, through /proc.
        QTest::newRow("no naming by descriptor") << "no-empty-path-link";
    }
    void patchedCopy()
    {
        QFETCH(QString, fault);
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-copy-XXXXXX");
        const QByteArray big =
            MakeFiller(3 << 20, 'a') + MakeBlock("ds.example.org", 5000, 2) + MakeFiller(3 << 20, 'z');
        QVERIFY(WriteFile(rom, big));
        QVERIFY(QFile::setPermissions(rom, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        const QString copy = out.filePath("copy.nds");
        const QStringList args{"set", rom, "--port", "9", "--output", copy};
        if (fault == "pwrite-stall") {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("LD_PRELOAD", FAILING_IO_PATH);
            env.insert("NDS_FAIL", fault);
            env.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0");
            p.setProcessEnvironment(env);
            p.start(NDSNETSET_PATH, args);
            QVERIFY(p.waitForStarted());
            QThread::msleep(700);
            p.kill();
            QVERIFY(p.waitForFinished());
        } else {
            const bool works = fault.isEmpty() || fault == "no-copy-file-range" || fault == "no-empty-path-link";
            const Result r = fault.isEmpty() ? Run(args) : Run(args, fault);
            if (works) {
                QVERIFY2(r.Code == 0, qPrintable(r.Err));
                QByteArray patched = big;
                patched.replace((3 << 20) + 144, 4, QByteArray("\x09\0\0\0", 4));
                QCOMPARE(ReadFile(copy), patched);
                // The ROM's permission bits, less what the umask forbids (022 here).
                QCOMPARE(QFileInfo(copy).permissions() & 0x7777, QFileInfo(rom).permissions() & 0x7777);
                QVERIFY(r.Out.startsWith("file:    " + copy + "\n"));
            } else {
                QCOMPARE(r.Code, 1);
                QVERIFY2(r.Err.contains("No copy was made, and nothing of it was left behind."), qPrintable(r.Err));
            }
        }
        QCOMPARE(ReadFile(rom), big);
        if (!fault.isEmpty() && fault != "no-copy-file-range" && fault != "no-empty-path-link")
            QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // Copies into a folder are committed together, yet each is reported on
    // its own, in the ROMs' order, once it is on the disk: a ROM that fails
    // between them keeps its place, a copy whose flush fails is the only
    // one missing, and a folder whose flush fails takes back every copy in
    // it, each reported.
    void copiesCommittedTogether_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("outcomes"); // per ROM: + a copy, - a failure
        QTest::newRow("no fault") << ""
                                  << "++-++";
        // The fault fails the first flush of the file written last: r1's,
        // whose batch r2's failure commits.
        QTest::newRow("a copy's flush fails") << "fsync"
                                              << "+--++";
        QTest::newRow("the folder's flush fails") << "fsync-folder"
                                                  << "-----";
    }
    void copiesCommittedTogether()
    {
        QFETCH(QString, fault);
        QFETCH(QString, outcomes);
        QTemporaryDir in(QDir::tempPath() + "/ndsnetset-batch-in-XXXXXX"),
            out(QDir::tempPath() + "/ndsnetset-batch-XXXXXX");
        QStringList args{"set", "--port", "9", "--output", out.path(), "--json"};
        for (int i = 0; i < outcomes.size(); ++i) {
            const QString path = in.filePath(QString("r%1.nds").arg(i));
            QVERIFY(WriteFile(path, i == 2 ? QByteArray(500, 'x') : MakeRom("ds.example.org", 5000, 2, 100 + i, 50)));
            args << path;
        }
        const Result r = fault.isEmpty() ? Run(args) : Run(args, fault);
        QCOMPARE(r.Code, outcomes.contains('-') ? 1 : 0);
        const QStringList lines = r.Out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), outcomes.size());
        for (int i = 0; i < outcomes.size(); ++i) {
            const QJsonObject o = QJsonDocument::fromJson(lines[i].toUtf8()).object();
            const QString copy = out.filePath(QString("r%1.nds").arg(i));
            QCOMPARE(o["source"].toString(), in.filePath(QString("r%1.nds").arg(i)));
            QCOMPARE(o["ok"].toBool(true) && o["file"].toString() == copy, outcomes[i] == '+');
            QCOMPARE(QFile::exists(copy), outcomes[i] == '+');
        }
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                 int(outcomes.count('+')));
    }

    // A batch's lines go out together, but a failure's line on standard
    // error still comes after the lines of the ROMs before it.
    void aFailureAfterTheLinesBeforeIt()
    {
        QTemporaryDir in(QDir::tempPath() + "/ndsnetset-order-in-XXXXXX"),
            out(QDir::tempPath() + "/ndsnetset-order-XXXXXX");
        const QString r0 = in.filePath("r0.nds"), r1 = in.filePath("r1.nds");
        QVERIFY(WriteFile(r0, original) && WriteFile(r1, original));
        RunOptions o;
        o.Fail = "fsync"; // the flush of the copy written last: r1's
        o.Prefix = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
        const Result r = Run({"set", r0, r1, "--port", "9", "--output", out.path()}, o);
        QCOMPARE(r.Code, 1);
        const qsizetype line0 = r.Out.indexOf("file:    " + out.filePath("r0.nds")),
                        failure = r.Out.indexOf("ndsnetset: " + r1);
        QVERIFY2(line0 >= 0 && failure > line0, qPrintable(r.Out));
    }

    // Each copy that waits holds an open file: a run over more ROMs than it
    // may open files at once still makes every copy, and one batch (one
    // flush of the folder) serves as many copies as it may open (its soft
    // limit raised as far as the hard one lets), but a quarter kept for the
    // rest (16 to 64); the whole file system is never flushed.
    void moreCopiesThanOpenFiles_data()
    {
        QTest::addColumn<QByteArray>("limit");
        QTest::addColumn<int>("flushes");
        QTest::newRow("soft limit raised") << QByteArray("--nofile=100:5000") << 1;
        QTest::newRow("hard limit") << QByteArray("--nofile=100:100") << 2; // 75 at a time
        QTest::newRow("a low limit") << QByteArray("--nofile=65:65") << 4;  // 49 at a time
    }
    void moreCopiesThanOpenFiles()
    {
        QFETCH(QByteArray, limit);
        QFETCH(int, flushes);
        QTemporaryDir in(QDir::tempPath() + "/ndsnetset-many-in-XXXXXX"),
            out(QDir::tempPath() + "/ndsnetset-many-XXXXXX");
        QStringList args{"set", "--port", "9", "--output", out.path()};
        for (int i = 0; i < 150; ++i) {
            const QString path = in.filePath(QString("r%1.nds").arg(i));
            QVERIFY(WriteFile(path, original));
            args << path;
        }
        RunOptions o;
        o.Prefix = {"/usr/bin/prlimit", limit};
        o.Fail = "note-folder-flush,note-syncfs";
        const Result r = Run(args, o);
        QCOMPARE(r.Code, 0);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), 150);
        QCOMPARE(r.Err, QString("folder-flush\n").repeated(flushes));
    }

    // What the copy keeps: a file that appears at COPY while the copy is
    // written is not replaced without --force (the link refuses it); a
    // folder whose flush fails takes the copy back; a set-id ROM gives a
    // copy without the set-id bits.
    void copyKeepsItsPromises()
    {
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-promise-XXXXXX");
        const QString copy = out.filePath("copy.nds"), other = out.filePath("other");
        const QByteArray otherBytes = MakeRom("other.example.org", 7000, 4, 300, 100);
        QVERIFY(WriteFile(other, otherBytes));
        RunOptions o;
        o.Fail = "rename-during-write";
        o.Env << "NDS_RENAME_FROM=" + QFile::encodeName(other) << "NDS_RENAME_TO=" + QFile::encodeName(copy);
        Result r = Run({"set", rom, "--port", "9", "--output", copy}, o);
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.contains("already exists"), qPrintable(r.Err));
        QCOMPARE(ReadFile(copy), otherBytes);
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"copy.nds"});
        QVERIFY(QFile::remove(copy));

        r = Run({"set", rom, "--port", "9", "--output", copy}, "fsync-folder");
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.contains("No copy was made"), qPrintable(r.Err));
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

        QVERIFY(::chmod(QFile::encodeName(rom).constData(), 06755) == 0);
        r = Run({"set", rom, "--port", "9", "--output", copy});
        ::chmod(QFile::encodeName(rom).constData(), 0644);
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(copy).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07000, 0u);
        QCOMPARE(st.st_mode & 0111, 0111u);
        // A copy is made though the ROM holds the values already: it was asked for.
        QVERIFY(QFile::remove(copy));
        QVERIFY(WriteFile(rom, original));
        r = Run({"set", rom, "--port", "5000", "--output", copy});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(ReadFile(copy), original);
        // A ROM of mode 000 gives a copy of mode 000, as documented.
        QVERIFY(QFile::remove(copy));
        QVERIFY(::chmod(QFile::encodeName(rom).constData(), 0) == 0);
        r = Run({"set", rom, "--port", "9", "--output", copy});
        ::chmod(QFile::encodeName(rom).constData(), 0644);
        if (::geteuid() == 0) {
            QVERIFY2(r.Code == 0, qPrintable(r.Err));
            QVERIFY(::stat(QFile::encodeName(copy).constData(), &st) == 0);
            QCOMPARE(st.st_mode & 07777, 0u);
        }
        // A copy's failure names the ROM, then the copy, then why.
        r = Run({"set", rom, "--port", "9", "--output", dir.filePath("nowhere/copy.nds")});
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.startsWith("ndsnetset: " + rom + ": " + dir.filePath("nowhere/copy.nds") +
                                  ": No such file or directory."),
                 qPrintable(r.Err));
    }

    // Where the file system has no unnamed files (FAT, exFAT, NFSv3, CIFS)
    // the copy is written under a temporary name beside it: put in place
    // whole, and removed when the run is ended by SIGTERM, SIGINT or SIGHUP
    // mid-copy (the run still ends by that signal).
    void namedTemporaryCopy_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("no signal") << 0;
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void namedTemporaryCopy()
    {
        QFETCH(int, signal);
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-named-XXXXXX");
        const QByteArray big =
            MakeFiller(3 << 20, 'a') + MakeBlock("ds.example.org", 5000, 2) + MakeFiller(3 << 20, 'z');
        QVERIFY(WriteFile(rom, big));
        const QString copy = out.filePath("copy.nds");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", FAILING_IO_PATH);
        env.insert("NDS_FAIL", signal ? "no-tmpfile,pwrite-stall" : "no-tmpfile");
        env.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        p.setProcessEnvironment(env);
        p.start(NDSNETSET_PATH, {"set", rom, "--port", "9", "--output", copy});
        QVERIFY(p.waitForStarted());
        QStringList during;
        if (signal) {
            // The temporary file is there, named, while the copy stalls.
            for (int i = 0; i < 100 && during.isEmpty(); ++i) {
                QThread::msleep(20);
                during = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
            }
            ::kill(pid_t(p.processId()), signal);
        }
        QVERIFY(p.waitForFinished(20000));
        if (!signal) {
            QCOMPARE(p.exitCode(), 0);
            QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"copy.nds"});
            QCOMPARE(ReadFile(copy).size(), big.size());
            return;
        }
        QCOMPARE(during.size(), 1);
        QVERIFY2(QRegularExpression("^\\.ndsnetset-[0-9a-z]{8}\\.part$").match(during[0]).hasMatch(),
                 qPrintable(during[0]));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit); // ended by the signal
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(ReadFile(rom), big);
    }

    // A dry run checks all that the run would short of writing, and says
    // what the run would say: the same lines, the same JSON, the same status.
    void dryRunPredictsTheRun_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("code");
        QTest::newRow("the copy exists") << "exists" << 1;
        QTest::newRow("the copy exists, --force") << "exists,force" << 0;
        QTest::newRow("no such folder") << "no-folder" << 1;
        QTest::newRow("the copy is the ROM") << "is-rom" << 1;
        QTest::newRow("two ROMs, one copy") << "same-copy" << 1;
        QTest::newRow("the ROM in use, in place") << "locked" << 1;
        QTest::newRow("a ROM in use, copied") << "locked,copy" << 0;
    }
    void dryRunPredictsTheRun()
    {
        QFETCH(QString, situation);
        QFETCH(int, code);
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-dry-XXXXXX");
        const QString copy = out.filePath("game.nds"), second = dir.filePath("again/game.nds");
        QVERIFY(WriteFile(rom, original));
        QStringList args{"set", rom, "--port", "9"};
        if (situation.startsWith("exists")) {
            QVERIFY(WriteFile(copy, "old"));
            args << "--output" << copy;
        } else if (situation == "no-folder") {
            args << "--output" << out.filePath("missing/game.nds");
        } else if (situation == "is-rom") {
            args << "--output" << rom << "--force";
        } else if (situation == "same-copy") {
            QVERIFY(QDir().mkpath(dir.filePath("again")));
            QVERIFY(WriteFile(second, original));
            args << second << "--output" << out.path() << "--force";
        } else if (situation == "locked,copy") {
            args << "--output" << copy;
        }
        if (situation.endsWith("force") && !args.contains("--force"))
            args << "--force";
        int lock = -1;
        if (situation.startsWith("locked")) {
            lock = ::open(QFile::encodeName(rom).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(lock >= 0 && ::flock(lock, LOCK_SH) == 0);
        }
        const Result dry = Run(args + QStringList{"--dry-run"});
        const Result dryJson = Run(args + QStringList{"--dry-run", "--json"});
        QCOMPARE(dry.Code, code);
        QCOMPARE(dryJson.Code, code);
        QCOMPARE(ReadFile(rom), original);
        const Result json = Run(args + QStringList{"--json"});
        if (lock >= 0)
            ::close(lock);
        QCOMPARE(json.Code, code);
        QCOMPARE(dryJson.Err, json.Err);
        // Line by line, the same but for the dry run's own mark.
        const QList<QByteArray> a = dryJson.OutBytes.split('\n'), b = json.OutBytes.split('\n');
        QCOMPARE(a.size(), b.size());
        for (qsizetype i = 0; i < a.size(); ++i) {
            QJsonObject x = QJsonDocument::fromJson(a[i]).object(), y = QJsonDocument::fromJson(b[i]).object();
            QCOMPARE(x.take("dryRun").toBool(), x.value("ok").toBool());
            x.remove("written"), y.remove("written");
            QCOMPARE(x, y);
        }
        if (code != 0)
            QCOMPARE(dry.Err, json.Err);
    }

    // --parents: each copy at the ROM's path as given, below the folder,
    // folders made as needed; never outside it.
    void copiesKeepTheirFolders()
    {
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-parents-XXXXXX");
        QTemporaryDir elsewhere(QDir::tempPath() + "/ndsnetset-elsewhere-XXXXXX");
        const QString here = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        QVERIFY(QDir().mkpath("eu") && QDir().mkpath("us"));
        QVERIFY(WriteFile("eu/game.nds", original) && WriteFile("us/game.nds", original));
        Result r = Run({"set", "eu/game.nds", "us/game.nds", "--port", "9", "--output", out.path(), "--parents"});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(ReadFile(out.filePath("eu/game.nds")).mid(700 + 144, 4), QByteArray("\x09\0\0\0", 4));
        QCOMPARE(ReadFile(out.filePath("us/game.nds")).size(), original.size());
        // Without --parents the two would meet in one name.
        QTemporaryDir flat(QDir::tempPath() + "/ndsnetset-flat-XXXXXX");
        QCOMPARE(Run({"set", "eu/game.nds", "us/game.nds", "--port", "9", "--output", flat.path()}).Code, 1);
        for (const QString &away : {QString("../x.nds"), QString("eu/../../x.nds"), rom})
            QCOMPARE(Run({"set", away, "--port", "9", "--output", out.path(), "--parents"}).Code, 2);
        QCOMPARE(Run({"set", "eu/game.nds", "--port", "9", "--output", out.filePath("eu/game.nds"), "--parents"}).Code,
                 2);
        // A link inside the folder leads nowhere: no copy outside it.
        QVERIFY(QDir().mkpath("deep"));
        QVERIFY(WriteFile("deep/game.nds", original));
        QVERIFY(QFile::link(elsewhere.path(), out.filePath("deep")));
        r = Run({"set", "deep/game.nds", "--port", "9", "--output", out.path(), "--parents", "--json"});
        QCOMPARE(r.Code, 1);
        QCOMPARE(QJsonDocument::fromJson(r.OutBytes).object()["error"].toString(), QString("copy-folder"));
        QVERIFY(!QFileInfo::exists(elsewhere.filePath("game.nds")));
        QVERIFY(QDir::setCurrent(here));
    }

    // Folder names are bytes: one that is no text in the locale's set
    // (0xFE; EUC-JP under a UTF-8 locale) takes copies as any other does,
    // of one ROM and of several, and --parents makes the ROM's folder by
    // its own bytes (never a look-alike in U+FFFD).
    void foldersNamedInBytes_data()
    {
        QTest::addColumn<QByteArray>("folder"); // --output's
        QTest::addColumn<QByteArray>("from");   // the ROMs'
        QTest::addColumn<QByteArray>("locale"); // empty: the test's own
        QTest::newRow("0xFE and 0xFD") << QByteArray("out\xfe") << QByteArray("src\xfd") << QByteArray();
        // "出力" and "元" in EUC-JP.
        QTest::newRow("EUC-JP under UTF-8")
            << QByteArray("\xbd\xd0\xce\xcf") << QByteArray("\xb8\xb5") << QByteArray("C.UTF-8");
        QTest::newRow("EUC-JP under EUC-JP")
            << QByteArray("\xbd\xd0\xce\xcf") << QByteArray("\xb8\xb5") << QByteArray("ja_JP.EUC-JP");
    }
    void foldersNamedInBytes()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, locale);
        RunOptions o;
        if (!locale.isEmpty()) {
            const QByteArray where = locale == "C.UTF-8" ? QByteArray("/usr/lib/locale") : MadeLocale(locale);
            if (where.isEmpty())
                QSKIP("localedef cannot make the locale (Debian's locales package brings its sources)");
            o.Env << "LOCPATH=" + where << "LC_ALL=" + locale;
        }
        QTemporaryDir t;
        const QString here = QDir::currentPath();
        QVERIFY(QDir::setCurrent(t.path()));
        // QTemporaryDir cannot remove what is no text: rm can.
        const auto back = qScopeGuard([&] {
            QDir::setCurrent(here);
            QProcess::execute("rm", {"-rf", "--", t.path()});
        });
        const QByteArray a = from + "/a.nds", b = from + "/b.nds";
        QVERIFY(::mkdir(folder.constData(), 0755) == 0 && ::mkdir(from.constData(), 0755) == 0);
        QVERIFY(::mkdir((folder + "2").constData(), 0755) == 0);
        for (const QByteArray &rom : {a, b}) {
            const int fd = ::open(rom.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0 && ::write(fd, original.constData(), size_t(original.size())) == original.size());
            ::close(fd);
        }
        const QByteArray patched = original.left(700 + 144) + QByteArray("\x09\0\0\0", 4) + original.mid(700 + 148);
        Result r = RunRaw({"set", a, "--port", "9", "--output", folder + "/"}, o);
        QVERIFY2(r.Code == 0, r.ErrBytes.constData());
        QCOMPARE(ReadBytesAt(folder + "/a.nds"), patched);
        // The locale reads the name: it is printed as the bytes it is.
        if (locale == "ja_JP.EUC-JP")
            QVERIFY2(r.OutBytes.startsWith("file:    " + folder + "/a.nds\n"), r.OutBytes.constData());
        r = RunRaw({"set", a, b, "--port", "9", "--output", folder, "--force"}, o);
        QVERIFY2(r.Code == 0, r.ErrBytes.constData());
        QCOMPARE(ReadBytesAt(folder + "/b.nds"), patched);
        r = RunRaw({"set", a, b, "--port", "9", "--output", folder + "2/", "--parents"}, o);
        QVERIFY2(r.Code == 0, r.ErrBytes.constData());
        QCOMPARE(ReadBytesAt(folder + "2/" + a), patched);
        QCOMPARE(ReadBytesAt(folder + "2/" + b), patched);
        QCOMPARE(EntriesAt(folder + "2"), QList<QByteArray>{from});
    }

    // A file written is reported before a signal ends the run: SIGTERM
    // that comes once the copy or the block is in place waits for its line.
    void aWrittenFileIsReportedBeforeASignal_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("copying");
        QTest::newRow("a copy, at its folder's flush") << "term-at-folder-flush" << true;
        QTest::newRow("a copy by a named file") << "term-at-folder-flush,no-tmpfile" << true;
        QTest::newRow("in place, at its flush") << "term-at-flush" << false;
    }
    void aWrittenFileIsReportedBeforeASignal()
    {
        QFETCH(QString, fault);
        QFETCH(bool, copying);
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-term-XXXXXX");
        QVERIFY(WriteFile(rom, original));
        const QString copy = out.filePath("copy.nds");
        QStringList args{"set", rom, "--port", "9", "--json"};
        if (copying)
            args << "--output" << copy;
        const Result r = Run(args, fault);
        QCOMPARE(r.Code, -2); // ended by the signal, after the line
        const QJsonObject line = QJsonDocument::fromJson(r.OutBytes).object();
        QCOMPARE(line["ok"].toBool(), true);
        QCOMPARE(line["written"].toBool(), true);
        QCOMPARE(ReadFile(copying ? copy : rom).mid(700 + 144, 4), QByteArray("\x09\0\0\0", 4));
        if (copying)
            QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList{"copy.nds"});
    }

    // A run told to ignore SIGHUP (nohup) keeps ignoring it while a named
    // temporary copy is under way; SIGTERM still ends it and removes that.
    void hangUpIgnoredStaysIgnored()
    {
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-nohup-XXXXXX");
        const QByteArray big =
            MakeFiller(3 << 20, 'a') + MakeBlock("ds.example.org", 5000, 2) + MakeFiller(3 << 20, 'z');
        QVERIFY(WriteFile(rom, big));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", FAILING_IO_PATH);
        env.insert("NDS_FAIL", "no-tmpfile,pwrite-stall");
        env.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        p.setProcessEnvironment(env);
        p.start("/usr/bin/env", {"--ignore-signal=HUP", NDSNETSET_PATH, "set", rom, "--port", "9", "--output",
                                 out.filePath("copy.nds")});
        QVERIFY(p.waitForStarted());
        QStringList during;
        for (int i = 0; i < 100 && during.isEmpty(); ++i) {
            QThread::msleep(20);
            during = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
        }
        QCOMPARE(during.size(), 1);
        ::kill(pid_t(p.processId()), SIGHUP);
        QVERIFY(!p.waitForFinished(500));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), during);
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // An existing COPY is refused unless --force; COPY that is the ROM (by
    // its path or another link to it) is refused whatever is given.
    void copyThatExistsOrIsTheRom()
    {
        const QString copy = dir.filePath("copy.nds"), link = dir.filePath("link.nds");
        QVERIFY(WriteFile(copy, "old"));
        Result r = Run({"set", rom, "--port", "9", "--output", copy});
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.contains("already exists") && r.Err.contains("--force"), qPrintable(r.Err));
        QCOMPARE(ReadFile(copy), QByteArray("old"));
        r = Run({"set", rom, "--port", "9", "--output", copy, "--force"});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(ReadFile(copy).size(), original.size());
        QFile::remove(link);
        QVERIFY(::link(QFile::encodeName(rom).constData(), QFile::encodeName(link).constData()) == 0);
        for (const QString &same : {rom, link}) {
            r = Run({"set", rom, "--port", "9", "--output", same, "--force"});
            QCOMPARE(r.Code, 1);
            // "ROM: COPY: reason", the copy named even where it is the ROM's own name.
            QCOMPARE(r.Err, "ndsnetset: " + rom + ": " + same +
                                ": It is the ROM image itself: a copy must be another file.\n");
            QCOMPARE(ReadFile(rom), original);
        }
        QFile::remove(link);
        // With several ROMs, a folder: each copy under its ROM's name.
        const QString other = dir.filePath("other.nds");
        QVERIFY(WriteFile(other, original));
        QTemporaryDir folder;
        r = Run({"set", rom, other, "--latency", "4", "--output", folder.path()});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(ReadFile(folder.filePath("game.nds")).mid(700 + 148, 4), QByteArray("\x04\0\0\0", 4));
        QCOMPARE(ReadFile(folder.filePath("other.nds")).mid(700 + 148, 4), QByteArray("\x04\0\0\0", 4));
        QCOMPARE(ReadFile(rom), original);
        QCOMPARE(Run({"set", rom, other, "--port", "9", "--output", copy}).Code, 2);
        QCOMPARE(Run({"set", rom, "--port", "9", "--force"}).Code, 2);
    }
};

QTEST_GUILESS_MAIN(TestCliSetOutput)
#include "tst_cli_set_output.moc"
