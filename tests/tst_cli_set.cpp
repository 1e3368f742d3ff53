// ndsnetset set in place as a script runs it: the fields written, a failed
// write never reported as done, the file held, swapped or replaced meanwhile.
#include "CliRun.h"
#include "RomFixture.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <fcntl.h>
#include <sys/file.h>
#include <atomic>
#include <cstdio>
#include <thread>
#include <tuple>
#include <unistd.h>

class TestCliSet : public QObject, TFixtureRom {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init() { QVERIFY(WriteFile(rom, original)); }

    void set_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("block");
        QTest::newRow("server") << QStringList{"--server", "x.org"} << MakeBlock("x.org", 5000, 2);
        QTest::newRow("port, no check against 65535")
            << QStringList{"--port", "65536"} << MakeBlock("ds.example.org", 65536, 2);
        QTest::newRow("latency") << QStringList{"--latency", "4"} << MakeBlock("ds.example.org", 5000, 4);
        QTest::newRow("all three") << QStringList{"--server", "a", "--port", "1", "--latency", "1"}
                                   << MakeBlock("a", 1, 1);
        QTest::newRow("126-byte name") << QStringList{"--server", QString(126, 'n')}
                                       << MakeBlock(QByteArray(126, 'n'), 5000, 2);
    }
    void set()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, block);
        const Result r = Run(QStringList{"set", rom} + options);
        QCOMPARE(r.Code, 0);
        QVERIFY2(r.Err.isEmpty(), qPrintable(r.Err));
        QVERIFY(r.Out.contains("offset:  700\n"));
        QByteArray expected = original;
        expected.replace(700, 176, block);
        QCOMPARE(ReadFile(rom), expected);
    }

    // A failed write puts the block as read back where it can, and says
    // whether it could; it never reports success.
    void failedWriteIsNeverReportedAsDone_data()
    {
        QTest::addColumn<QString>("fail");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("untouched");
        QTest::newRow("short write, disk stays full") << "pwrite-short"
                                                      << "No space left on device"
                                                      << "may be damaged" << false;
        QTest::newRow("short write, room again") << "pwrite-short-once"
                                                 << "No space left on device"
                                                 << "was put back" << true;
        QTest::newRow("write error") << "pwrite-eio"
                                     << "Input/output error"
                                     << "may be damaged" << true;
        QTest::newRow("flush to disk") << "fsync"
                                       << "Input/output error"
                                       << "was put back" << true;
        QTest::newRow("close") << "close"
                               << "Input/output error"
                               << "had been written and flushed" << false;
    }
    void failedWriteIsNeverReportedAsDone()
    {
        QFETCH(QString, fail);
        QFETCH(QString, reason);
        QFETCH(QString, outcome);
        QFETCH(bool, untouched);
        // The new name lies in the block's first half, which a short write lands.
        const Result r = Run({"set", rom, "--server", "x.org"}, fail);
        QCOMPARE(r.Code, 1);
        QVERIFY(r.Out.isEmpty());
        QVERIFY2(r.Err.contains(rom) && r.Err.contains(reason) && r.Err.contains(outcome), qPrintable(r.Err));
        if (untouched)
            QCOMPARE(ReadFile(rom), original);
        else
            QVERIFY(ReadFile(rom) != original);
        // Without the fault the same job is done.
        QCOMPARE(Run({"set", rom, "--port", "7"}).Code, 0);
    }

    // A reader does not keep another reader out; a writer is kept out by both.
    void locksOfOtherRuns()
    {
        const int fd = ::open(rom.toLocal8Bit().constData(), O_RDONLY);
        QVERIFY(::flock(fd, LOCK_SH) == 0);
        const Result show = Run({"show", rom});
        const Result set = Run({"set", rom, "--port", "9"});
        ::close(fd);
        QCOMPARE(show.Code, 0);
        QCOMPARE(set.Code, 1);
        QVERIFY2(set.Err.contains(rom) && set.Err.contains("in use by another process"), qPrintable(set.Err));
        QCOMPARE(ReadFile(rom), original);
    }

    // A failed ROM outranks a failed report: 1, never 3, though another ROM
    // was written; the lines say both.
    void aFailedRomOutranksAFailedReport()
    {
        RunOptions o;
        o.Stdout = "/dev/full";
        const Result r = Run({"set", rom, dir.filePath("missing.nds"), "--port", "9"}, o);
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.contains("missing.nds: ") &&
                     r.Err.contains("the setting was written; printing the result failed"),
                 qPrintable(r.Err));
        QCOMPARE(ReadFile(rom).mid(700, 176), MakeBlock("ds.example.org", 9, 2));
    }

    // Each argument is taken by its place: an option value that reads like
    // the ROM's name is no collision, and its bytes go into the block as given.
    void argumentsByTheirPlace_data()
    {
        QTest::addColumn<QByteArray>("file"); // in the temporary folder
        QTest::addColumn<QList<QByteArray>>("options");
        QTest::addColumn<QByteArray>("name"); // what the block holds then
        QTest::newRow("values that decode alike")
            << QByteArray("a\xff.nds") << QList<QByteArray>{"--server", "a\xfe.nds"} << QByteArray("a\xfe.nds");
        QTest::newRow("--server=, bytes kept")
            << QByteArray("g.nds") << QList<QByteArray>{"--server=caf\xe9"} << QByteArray("caf\xe9");
        QTest::newRow("--server the ROM's own name")
            << QByteArray("h.nds") << QList<QByteArray>{"--server", "PATH"} << QByteArray("PATH");
    }
    void argumentsByTheirPlace()
    {
        QFETCH(QByteArray, file);
        QFETCH(QList<QByteArray>, options);
        QFETCH(QByteArray, name);
        const QByteArray path = QFile::encodeName(dir.path()) + '/' + file;
        for (QByteArray &o : options)
            o.replace("PATH", path);
        name.replace("PATH", path);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, original.constData(), size_t(original.size())), ssize_t(original.size()));
        ::close(fd);
        const Result r = RunRaw(QList<QByteArray>{"set", path} + options);
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QByteArray expected = original;
        expected.replace(700, 176, MakeBlock(name, 5000, 2));
        QByteArray now(original.size() + 1, '\0');
        const int in = ::open(path.constData(), O_RDONLY);
        QVERIFY(in >= 0);
        now.truncate(::read(in, now.data(), size_t(now.size())));
        ::close(in);
        QCOMPARE(now, expected);
        ::unlink(path.constData());
    }

    // Runs of set against a path that another program keeps swapping between
    // two images: each run reads and writes one of them whole, so neither
    // changes outside its own block, and both keep marker, ID and trailer.
    void setAgainstAPathSwappedByRename()
    {
        const QString a = dir.filePath("a.nds"), b = dir.filePath("b.nds");
        const QByteArray imageA =
            MakeFiller(3 << 20, 'a') + MakeBlock("a.example.org", 1000, 1) + MakeFiller(1 << 20, 'b');
        const QByteArray imageB =
            MakeFiller(1 << 20, 'c') + MakeBlock("b.example.org", 2000, 2) + MakeFiller(3 << 20, 'd');
        QVERIFY(WriteFile(a, imageA));
        QVERIFY(WriteFile(b, imageB));
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            const QByteArray pa = QFile::encodeName(a), pb = QFile::encodeName(b);
            while (!stop) {
                if (::renameat2(AT_FDCWD, pa.constData(), AT_FDCWD, pb.constData(), RENAME_EXCHANGE) == 0)
                    ++swaps;
                ::usleep(2000);
            }
        });
        int done = 0;
        for (int i = 1; i <= 40; ++i)
            done += Run({"set", a, "--port", QString::number(i)}).Code == 0;
        stop = true;
        swapper.join();
        QVERIFY(swaps > 0);
        QVERIFY(done > 0);
        // Which image stands at which name now is the swapper's doing.
        QByteArray first = ReadFile(a), second = ReadFile(b);
        if (first.size() > 0 && first.mid(1 << 20, 14) == "NetworkSetting")
            std::swap(first, second);
        for (const auto &[now, was, at] : {std::tuple{first, imageA, 3 << 20}, std::tuple{second, imageB, 1 << 20}}) {
            QCOMPARE(now.size(), was.size());
            QCOMPARE(now.left(at), was.left(at));
            QCOMPARE(now.mid(at + 176), was.mid(at + 176));
            QCOMPARE(now.mid(at, 144), was.mid(at, 144));           // marker, ID and name
            QCOMPARE(now.mid(at + 148, 28), was.mid(at + 148, 28)); // latency and trailer
        }
    }

    // The JSON's bytes of a name that the locale cannot read go back whole
    // through set --server-hex; what is not hexadecimal is refused.
    void serverHexRoundTrip()
    {
        const QByteArray name("\x82\xa0"
                              "caf\xe9",
                              6); // Shift-JIS and Latin-1: not UTF-8
        QVERIFY(WriteFile(rom, MakeRom(name, 5000, 2, 700, 300)));
        const QByteArray before = ReadFile(rom);
        Result r = Run({"show", rom, "--json"});
        QCOMPARE(r.Code, 0);
        const QString hex = QJsonDocument::fromJson(r.OutBytes).object()["serverHex"].toString();
        QCOMPARE(hex, QString::fromLatin1(name.toHex()));
        r = Run({"set", rom, "--server", QJsonDocument::fromJson(r.OutBytes).object()["server"].toString()});
        QCOMPARE(r.Code, 0);
        QVERIFY(ReadFile(rom) != before); // the text has stand-ins: the bytes change
        r = Run({"set", rom, "--server-hex", hex});
        QCOMPARE(r.Code, 0);
        QCOMPARE(ReadFile(rom), before);
        for (const QString &bad : {QString("abc"), QString("zz"), QString("6100")}) {
            r = Run({"set", rom, "--server-hex", bad});
            QCOMPARE(r.Code, 2);
            QCOMPARE(ReadFile(rom), before);
        }
        QCOMPARE(Run({"set", rom, "--server", "a", "--server-hex", "61"}).Code, 2);
    }

    // A file moved over the ROM meanwhile (mv other.nds ROM): the success
    // that is reported is true of the path. During the measurement the file
    // is not held, and the write finds another block there; during the write
    // the path is found to name another file afterwards. Either way exit 1
    // and the file at the path as it was moved there.
    void fileReplacedDuringSet_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("measure");
        QTest::newRow("during the measurement") << "rename-during-measure"
                                                << "was changed by another program since it was read" << true;
        QTest::newRow("during the write") << "rename-during-write"
                                          << "the file was replaced while the setting was written" << false;
        QTest::newRow("during the write after a measurement")
            << "rename-during-write"
            << "the file was replaced while the setting was written" << true;
    }
    void fileReplacedDuringSet()
    {
        QFETCH(QString, fault);
        QFETCH(QString, said);
        QFETCH(bool, measure);
        if (!PingAllowed())
            QSKIP("needs ping rights: root, CAP_NET_RAW, or net.ipv4.ping_group_range covering this group");
        const QString other = rom + ".other";
        const QByteArray otherBytes = MakeRom("other.example.org", 7000, 4, 300, 100);
        QVERIFY(WriteFile(rom, MakeRom("127.0.0.1", 5000, 3, 700, 300)));
        QVERIFY(WriteFile(other, otherBytes));
        RunOptions o;
        o.Fail = fault;
        o.Env << "NDS_RENAME_FROM=" + QFile::encodeName(other) << "NDS_RENAME_TO=" + QFile::encodeName(rom);
        const QStringList args =
            measure ? QStringList{"set", rom, "--latency", "auto"} : QStringList{"set", rom, "--port", "9"};
        const Result r = Run(args, o);
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.contains(said), qPrintable(r.Err));
        QVERIFY2(r.Out.isEmpty(), qPrintable(r.Out));
        QCOMPARE(ReadFile(rom), otherBytes);
    }

    // set says old -> new for each field that changes. A ROM that already
    // carries the values is not written (no new time); a dry run prints
    // the same and writes nothing.
    void unchangedAndDryRunWriteNothing()
    {
        const QDateTime old = QDateTime::currentDateTime().addDays(-3);
        auto age = [&] {
            QFile f(rom);
            return f.open(QIODevice::ReadWrite) && f.setFileTime(old, QFileDevice::FileModificationTime);
        };
        QVERIFY(age());
        Result r = Run({"set", rom, "--port", "6000", "--latency", "3", "--dry-run"});
        QCOMPARE(r.Code, 0);
        QVERIFY2(r.Out.contains(
                     "port:    5000 -> 6000\nlatency: 2 (80-158msec) -> 3 (159-238msec)\ndry run: nothing written\n"),
                 qPrintable(r.Out));
        QCOMPARE(ReadFile(rom), original);
        QCOMPARE(QFileInfo(rom).lastModified(), old);
        r = Run({"set", rom, "--port", "6000", "--dry-run", "--json"});
        QJsonObject o = QJsonDocument::fromJson(r.OutBytes).object();
        QCOMPARE(o["changed"].toArray(), QJsonArray{"port"});
        QCOMPARE(o["before"].toObject()["port"].toInteger(), 5000);
        QCOMPARE(o["port"].toInteger(), 6000);
        QCOMPARE(o["written"].toBool(true), false);
        QCOMPARE(QFileInfo(rom).lastModified(), old);

        r = Run({"set", rom, "--server", "ds.example.org", "--port", "5000", "--latency", "2"});
        QCOMPARE(r.Code, 0);
        QVERIFY2(r.Out.endsWith("port:    5000\nlatency: 2 (80-158msec)\nunchanged: the ROM already carries these "
                                "values; not written\n"),
                 qPrintable(r.Out));
        QCOMPARE(QFileInfo(rom).lastModified(), old);
        r = Run({"set", rom, "--port", "6000", "--json"});
        o = QJsonDocument::fromJson(r.OutBytes).object();
        QCOMPARE(o["written"].toBool(), true);
        QVERIFY(QFileInfo(rom).lastModified() > old);
    }
};

QTEST_GUILESS_MAIN(TestCliSet)
#include "tst_cli_set.moc"
