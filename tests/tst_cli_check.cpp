// ndsnetset check as a script runs it: what was released, compared.
#include "CliRun.h"
#include "RomFixture.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestCliCheck : public QObject, TFixtureRom {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init() { QVERIFY(WriteFile(rom, original)); }

    // check: exit 0 when every ROM carries the values, 1 with a line for
    // each that does not (expected and found), 2 on bad usage; it writes
    // nothing.
    void checkWhatWasReleased()
    {
        const QString other = dir.filePath("other.nds");
        QByteArray nine = original;
        nine.replace(700 + 144, 4, QByteArray("\x09\0\0\0", 4));
        QVERIFY(WriteFile(other, nine));
        Result r = Run({"check", rom, other, "--server", "ds.example.org", "--port", "5000", "--latency", "2"});
        QCOMPARE(r.Code, 1);
        QCOMPARE(r.Err, QString("ndsnetset: %1: port expected 5000, found 9\n").arg(other));
        QCOMPARE(r.Out, QString("%1: as expected\n").arg(rom));
        QCOMPARE(Run({"check", rom, "--port", "5000", "--latency", "2"}).Code, 0);
        r = Run({"check", rom, "--latency", "3"});
        QCOMPARE(r.Code, 1);
        QCOMPARE(r.Err, QString("ndsnetset: %1: latency expected 3 (159-238msec), found 2 (80-158msec)\n").arg(rom));
        r = Run({"check", rom, other, "--server-hex", "61", "--json"});
        QCOMPARE(r.Code, 1);
        const QList<QByteArray> lines = r.OutBytes.split('\n');
        const QJsonObject second = QJsonDocument::fromJson(lines[1]).object();
        QCOMPARE(second["file"].toString(), other);
        QCOMPARE(second["ok"].toBool(true), false);
        QCOMPARE(second["error"].toString(), QString("mismatch"));
        QVERIFY(!QJsonDocument::fromJson(Run({"check", rom, "--port", "5000", "--json"}).OutBytes)
                     .object()
                     .contains("error"));
        const QJsonObject m = second["mismatches"].toArray()[0].toObject();
        QCOMPARE(m["field"].toString(), "server");
        QCOMPARE(m["expected"].toString(), "61");
        QCOMPARE(m["found"].toString(), QString::fromLatin1(QByteArray("ds.example.org").toHex()));
        // As cmp and diff: 1 for a difference alone, 2 where a ROM could not
        // be read or the report not printed, whatever else differs.
        const QString missing = dir.filePath("missing.nds");
        QCOMPARE(Run({"check", rom, missing, "--port", "5000"}).Code, 2);
        QCOMPARE(Run({"check", other, missing, "--port", "5000"}).Code, 2);
        RunOptions full;
        full.Stdout = "/dev/full";
        QCOMPARE(Run({"check", rom, "--port", "5000"}, full).Code, 2);
        // --quiet: only what needs a look, in text and JSON alike.
        r = Run({"check", rom, other, missing, "--port", "5000", "--quiet"});
        QCOMPARE(r.Code, 2);
        QVERIFY(r.Out.isEmpty());
        QCOMPARE(r.Err.count('\n'), 2);
        r = Run({"check", rom, other, "--port", "5000", "--quiet", "--json"});
        QCOMPARE(r.Code, 1);
        QCOMPARE(r.OutBytes.count('\n'), 1);
        QCOMPARE(QJsonDocument::fromJson(r.OutBytes).object()["file"].toString(), other);
        QCOMPARE(Run({"show", rom, "--quiet"}).Code, 2);
        for (const QStringList &bad :
             {QStringList{"check", rom}, QStringList{"check", rom, "--latency", "auto"},
              QStringList{"check", rom, "--port", "0"}, QStringList{"check", rom, "--port", "1", "--output", "x"}})
            QCOMPARE(Run(bad).Code, 2);
        QCOMPARE(ReadFile(rom), original);
        QCOMPARE(ReadFile(other), nine);
    }
};

QTEST_GUILESS_MAIN(TestCliCheck)
#include "tst_cli_check.moc"
