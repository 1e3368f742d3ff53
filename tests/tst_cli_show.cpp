// ndsnetset show as a script runs it: the scan that finds the block, what
// it prints of it, and the reads an ordinary user may make.
#include "CliRun.h"
#include "RomFixture.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <unistd.h>

class TestCliShow : public QObject, TFixtureRom {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init() { QVERIFY(WriteFile(rom, original)); }

    void show()
    {
        Result r = Run({"show", rom});
        QCOMPARE(r.Code, 0);
        QCOMPARE(r.Out,
                 QString("file:    %1\noffset:  700\nserver:  ds.example.org\nport:    5000\nlatency: 2 (80-158msec)\n")
                     .arg(rom));
        QVERIFY(r.Err.isEmpty());

        r = Run({"show", rom, "--json"});
        QCOMPARE(r.Code, 0);
        const QJsonObject o = QJsonDocument::fromJson(r.Out.toUtf8()).object();
        QCOMPARE(o["file"].toString(), rom);
        QCOMPARE(o["offset"].toInteger(), 700);
        QCOMPARE(o["server"].toString(), "ds.example.org");
        QCOMPARE(o["port"].toInteger(), 5000);
        QCOMPARE(o["latency"].toInteger(), 2);
        QCOMPARE(o["latencyBoundMs"].toInteger(), 158);

        QVERIFY(WriteFile(rom, MakeRom("h", 1, 4)));
        r = Run({"show", rom, "--json"});
        QVERIFY(QJsonDocument::fromJson(r.Out.toUtf8()).object()["latencyBoundMs"].isNull());
        QVERIFY(r.Code == 0 && Run({"show", rom}).Out.contains("latency: 4 (239msec or more)\n"));

        QVERIFY(WriteFile(rom, MakeRom("h", 4294967295u, 0)));
        r = Run({"show", rom, "--json"});
        QCOMPARE(QJsonDocument::fromJson(r.Out.toUtf8()).object()["port"].toInteger(), 4294967295LL);
        QVERIFY(QJsonDocument::fromJson(r.Out.toUtf8()).object()["latencyBoundMs"].isNull());
        QCOMPARE(ReadFile(rom), MakeRom("h", 4294967295u, 0));
    }

    // The scan reads two chunks at once, each lane at its own pace, and the
    // first chunk in file order decides whichever lane came to its end
    // first: the marker in it, its read's error or the file's end there, as
    // if the chunks had been read one after the other. The faults hold one
    // lane back so that the other runs ahead; the image is 3 MiB.
    void scanDecidesInFileOrder_data()
    {
        QTest::addColumn<QList<int>>("blocks"); // where the blocks lie
        QTest::addColumn<QString>("faults");
        QTest::addColumn<QString>("outcome"); // "offset:  N" shown, or the reason
        const int mib = 1 << 20;
        QTest::newRow("a marker in the first chunk, the second's found first")
            << QList<int>{100, mib + mib / 2} << "scan-slow-0"
            << "offset:  100\n";
        QTest::newRow("the marker before a chunk that fails") << QList<int>{100} << "scan-slow-0,scan-eio-1"
                                                              << "offset:  100\n";
        QTest::newRow("a chunk that fails before the marker") << QList<int>{mib + mib / 2} << "scan-slow-0,scan-eio-0"
                                                              << "Input/output error";
        QTest::newRow("the file cut before the marker's chunk, read ahead")
            << QList<int>{2 * mib + mib / 2} << "scan-shrink-1"
            << "can not found NetworkSettingID";
        QTest::newRow("the file cut after the marker") << QList<int>{mib + mib / 5} << "scan-shrink-1"
                                                       << "offset:  1258291\n";
        QTest::newRow("no thread for the second lane") << QList<int>{2 * mib + mib / 2} << "no-thread"
                                                       << "offset:  2621440\n";
    }
    void scanDecidesInFileOrder()
    {
        QFETCH(QList<int>, blocks);
        QFETCH(QString, faults);
        QFETCH(QString, outcome);
        QByteArray image = MakeFiller(3 << 20, 'q');
        for (int i = 0; i < blocks.size(); ++i)
            image.replace(blocks[i], NetworkSettingSize,
                          MakeBlock("lane" + QByteArray::number(i) + ".example.org", 5000, 2));
        QVERIFY(WriteFile(rom, image));
        const Result r = Run({"show", rom}, faults);
        if (outcome.startsWith("offset:")) {
            QVERIFY2(r.Code == 0 && r.Err.isEmpty(), qPrintable(r.Err));
            QVERIFY2(r.Out.contains(outcome) && r.Out.contains("lane0.example.org"), qPrintable(r.Out));
        } else {
            QCOMPARE(r.Code, 1);
            QVERIFY2(r.Err.startsWith("ndsnetset: " + rom + ": ") && r.Err.contains(outcome), qPrintable(r.Err));
        }
    }

    // A marker found ends the scan's reads in both lanes: the other lane,
    // held back in the second chunk if it came to it at all, takes no
    // third of the 16.
    void scanEndsAtTheMarker()
    {
        QVERIFY(WriteFile(rom, MakeRom("first.example.org", 5000, 2, 100, (16 << 20) - 276)));
        const Result r = Run({"show", rom}, "scan-slow-1,note-scan-reads");
        QVERIFY2(r.Code == 0 && r.Out.contains("offset:  100\n"), qPrintable(r.Err));
        QVERIFY2(r.Err.count("scan read\n") <= 2 && QString(r.Err).remove("scan read\n").isEmpty(), qPrintable(r.Err));
    }

    void controlCharactersAreShownEscaped()
    {
        // C0, DEL and C1 (CSI, NEL here in UTF-8) and the backslash.
        const QByteArray name = "evil\nport:    9999\x01\x1f\x7f\xc2\x9b\xc2\x85\\";
        QVERIFY(WriteFile(rom, MakeRom(name, 5000, 2, 700, 300)));
        Result r = Run({"show", rom});
        QCOMPARE(r.Code, 0);
        QVERIFY2(r.Out.contains("server:  evil\\nport:    9999\\x01\\x1f\\x7f\\u009b\\u0085\\\\\nport:    5000\n"),
                 qPrintable(r.Out));
        QCOMPARE(r.Out.count('\n'), 5);
        r = Run({"show", rom, "--json"});
        QCOMPARE(QJsonDocument::fromJson(r.Out.toUtf8()).object()["server"].toString(), QString::fromUtf8(name));
    }

    // An ordinary user reads a ROM that only its owner may write.
    void readOnlyRomReadByAnOrdinaryUser()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to run a child as another user");
        QTemporaryDir open(QDir::tempPath() + "/ndsnetset-ro-XXXXXX");
        QVERIFY(QFile::setPermissions(open.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadOther | QFile::ExeOther));
        const QString ro = open.filePath("ro.nds");
        QVERIFY(WriteFile(ro, original));
        QVERIFY(QFile::setPermissions(ro, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        RunOptions o;
        o.AsNobody = true;
        Result r = Run({"show", ro, "--json"}, o);
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(QJsonDocument::fromJson(r.Out.toUtf8()).object()["port"].toInteger(), 5000);
        r = Run({"set", ro, "--port", "9"}, o);
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.contains("Permission denied"), qPrintable(r.Err));
        QCOMPARE(ReadFile(ro), original);
    }

    // The JSON path is the path as given (a script matches it to its own),
    // and its bytes come whole where they are no UTF-8.
    void jsonPathAsGiven()
    {
        const QString relative = QDir::current().relativeFilePath(rom);
        const QByteArray latin1 = QFile::encodeName(dir.path()) + "/caf\xe9.nds";
        const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0 && ::write(fd, original.constData(), size_t(original.size())) == original.size());
        ::close(fd);
        const Result r = RunRaw({"show", relative.toUtf8(), latin1, "--json"});
        QCOMPARE(r.Code, 0);
        const QList<QByteArray> lines = r.OutBytes.split('\n');
        QCOMPARE(QJsonDocument::fromJson(lines[0]).object()["file"].toString(), relative);
        QCOMPARE(QJsonDocument::fromJson(lines[1]).object()["fileHex"].toString(), QString::fromLatin1(latin1.toHex()));
        ::unlink(latin1.constData());
    }
};

QTEST_GUILESS_MAIN(TestCliShow)
#include "tst_cli_show.moc"
