// The case table (cases/block-cases.json) through ndsnetset set and the
// window's Apply: the block as read, the edit, and the bytes written, the
// fault refused, or nothing written. The page's module and the page run
// the same table (web_cases.mjs, web_page.py).
#include "AppError.h"
#include "CliRun.h"
#include "RomFixture.h"
#include "WindowFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

// A block as the table gives it: its bytes in hexadecimal, field by field.
static QByteArray CaseBlock(const QJsonValue &fields)
{
    QByteArray out;
    for (const QJsonValue v : fields.toArray())
        out += QByteArray::fromHex(v.toString().toLatin1());
    return out;
}

// The block starts at 100 + move; the two fillers differ, so bytes taken from the wrong side show.
static QByteArray CaseRom(const QByteArray &block, int move = 0)
{
    return QByteArray(100 + move, ' ') + block + QByteArray(50, 'w');
}

// Tries each kind's code in turn; fkNone means that no kind has this code, which window() treats
// as a failure.
static TFaultKind KindOf(const QString &code)
{
    for (int k = fkNone + 1; k < fkFaultKindCount; ++k)
        if (code == QLatin1String(FaultCode(TFaultKind(k))))
            return TFaultKind(k);
    return fkNone;
}

// The fault the row expects, whole: its kind and the data its text shows
// (rule, size, value), so that a face's text is compared in full.
static TFault ExpectedFault(const QJsonObject &expect)
{
    static const char *const rules[] = {"", "unholdable", "zero-byte", "control", "empty", "too-long", "port-number"};
    TFault f;
    f.Kind = KindOf(expect["fault"].toString());
    for (int r = 0; r < int(std::size(rules)); ++r)
        if (expect["rule"].toString() == QLatin1String(rules[r]))
            f.Rule = TFieldRule(r);
    f.NameBytes = int64_t(expect["size"].toDouble());
    f.Value = int64_t(expect["value"].toDouble());
    return f;
}

// How many rows a face runs: every row but those it skips.
static int RowsFor(const QJsonArray &rows, const char *face)
{
    int n = 0;
    for (const QJsonValue v : rows)
        n += !v.toObject()["faces"].toObject()[face].toObject().contains("skip");
    return n;
}

class TestCases : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QJsonArray rows;

    // The row as face sees it: its expect and edit, or false to skip.
    bool ForFace(const QJsonObject &row, const char *face, QJsonObject &expect, QJsonObject &edit)
    {
        // A row without an entry for this face yields an empty object here, so the row's common
        // values apply.
        const QJsonObject own = row["faces"].toObject()[face].toObject();
        if (own.contains("skip")) {
            qInfo("%s: skip %s: %s", face, qPrintable(row["name"].toString()), qPrintable(own["skip"].toString()));
            return false;
        }
        // A face's own expect or edit replaces the common one whole; fields are not merged.
        expect = own.contains("expect") ? own["expect"].toObject() : row["expect"].toObject();
        edit = own.contains("edit") ? own["edit"].toObject() : row["edit"].toObject();
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QFile f(QStringLiteral(BLOCK_CASES));
        QVERIFY(f.open(QIODevice::ReadOnly));
        rows = QJsonDocument::fromJson(f.readAll()).object()["rows"].toArray();
        QVERIFY(rows.size() >= 10);
        // Every block the table gives is one whole block.
        for (const QJsonValue v : rows) {
            const QJsonObject row = v.toObject();
            QCOMPARE(CaseBlock(row["block"]).size(), 176);
            QList<QJsonObject> expects{row["expect"].toObject()};
            for (const QJsonValue face : row["faces"].toObject())
                expects << face.toObject()["expect"].toObject();
            for (const QJsonObject &e : expects)
                if (e.contains("written"))
                    QCOMPARE(CaseBlock(e["written"]).size(), 176);
        }
        InstallFontSubstitutes();
    }
    void init() { ResetProgramState(); }

    void cli()
    {
        int ran = 0, unmeasured = 0;
        for (const QJsonValue v : rows) {
            const QJsonObject row = v.toObject();
            QJsonObject expect, edit;
            if (!ForFace(row, "cli", expect, edit))
                continue;
            const QString name = row["name"].toString();
            // A block that moves under ndsnetset moves during the
            // measurement (a file moved over the ROM as the host is looked
            // up), where the file is not held; it is written where it now
            // stands, in place and into a copy alike.
            const int move = row["move"].toInt();
            if (move && !PingAllowed()) {
                qInfo("cli: skip %s: needs ping rights (root, CAP_NET_RAW or net.ipv4.ping_group_range)",
                      qPrintable(name));
                ++unmeasured;
                continue;
            }
            const QByteArray block = CaseBlock(row["block"]);
            for (const bool copying : move ? QList<bool>{false, true} : QList<bool>{false}) {
                const QString rom = dir.filePath("cli.nds"), copy = dir.filePath("cli-copy.nds"),
                              moved = dir.filePath("moved.nds");
                const QByteArray image = CaseRom(block);
                QVERIFY(WriteFile(rom, image));
                QFile::remove(copy);
                QStringList args{"set", rom, "--json"};
                if (copying)
                    args << "--output" << copy;
                if (edit.contains("server"))
                    args << "--server" << edit["server"].toString();
                if (edit.contains("serverHex"))
                    args << "--server-hex" << edit["serverHex"].toString();
                if (edit.contains("port"))
                    args << "--port" << edit["port"].toString();
                // A level as text goes as it is: the command line's own rule.
                if (edit.contains("level"))
                    args << "--latency"
                         << (edit["level"].isString() ? edit["level"].toString()
                                                      : QString::number(edit["level"].toInt()));
                QProcess p;
                if (move) {
                    QVERIFY(WriteFile(moved, CaseRom(block, move)));
                    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                    env.insert("LD_PRELOAD", FAILING_IO_PATH);
                    // The sanitized build's runtime need not come first.
                    env.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0");
                    env.insert("NDS_FAIL", "rename-during-measure");
                    env.insert("NDS_RENAME_FROM", moved);
                    env.insert("NDS_RENAME_TO", rom);
                    p.setProcessEnvironment(env);
                }
                p.start(NDSNETSET_PATH, args);
                QVERIFY(p.waitForFinished(20000));
                const QByteArray out = p.readAllStandardOutput();
                const QJsonObject line = QJsonDocument::fromJson(out).object();
                const QString err = QString::fromUtf8(p.readAllStandardError());
                const QString said = name + (copying ? " (into a copy): " : ": ") + err;
                if (expect.contains("fault") || expect.contains("usage")) {
                    // A field is checked before any file opens: a usage error,
                    // whose line holds the fault's whole message, or the usage
                    // text the row gives.
                    const TFault f = ExpectedFault(expect);
                    QVERIFY2(expect.contains("usage") || f.Kind != fkNone, qPrintable(name));
                    const QString want = expect.contains("usage")
                                             ? expect["usage"].toString()
                                             : QString::fromStdString(FaultText(f, TLanguage::English));
                    QVERIFY2(p.exitCode() == 2, qPrintable(said));
                    QVERIFY2(err.startsWith("ndsnetset: ") && err.contains(want), qPrintable(said + " lacks " + want));
                    QCOMPARE(ReadFile(rom), image);
                } else {
                    QVERIFY2(p.exitCode() == 0, qPrintable(said));
                    QCOMPARE(line["written"].toBool(), !expect["unchanged"].toBool());
                    // The line names the block where it stands as written.
                    QCOMPARE(line["offset"].toInteger(), 100 + move);
                    const QByteArray now = CaseRom(block, move);
                    const QByteArray after =
                        expect["unchanged"].toBool() ? now : CaseRom(CaseBlock(expect["written"]), move);
                    QCOMPARE(ReadFile(copying ? copy : rom).toHex(), after.toHex());
                    if (copying)
                        QCOMPARE(ReadFile(rom).toHex(), now.toHex());
                }
            }
            ++ran;
        }
        QCOMPARE(ran, RowsFor(rows, "cli") - unmeasured);
    }

    void window_data()
    {
        QTest::addColumn<int>("half");
        QTest::newRow("English") << 0;
        QTest::newRow("Japanese") << 1;
    }
    void window()
    {
        QFETCH(int, half);
        int ran = 0;
        for (const QJsonValue v : rows) {
            const QJsonObject row = v.toObject();
            QJsonObject expect, edit;
            if (!ForFace(row, "window", expect, edit))
                continue;
            const QString name = row["name"].toString();
            ResetProgramState();
            const QString rom = dir.filePath("window.nds");
            const QByteArray block = CaseBlock(row["block"]);
            const QByteArray image = CaseRom(block);
            QVERIFY(WriteFile(rom, image));
            const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-3600);
            {
                QFile f(rom);
                QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(past, QFileDevice::FileModificationTime));
            }
            WriteIniText(half ? "[system]\nisJP=1\n" : "[system]\nisJP=0\n");
            Windows w;
            w.Answers.Then(DialogAnswerer::ChooseFile(rom));
            QVERIFY(w.WaitForStartup() && w.WaitForDialogs());
            if (edit.contains("server"))
                w.Get<QLineEdit>("ServerNameEdt")->setText(edit["server"].toString());
            if (edit.contains("port"))
                w.Get<QLineEdit>("ServerPortEdt")->setText(edit["port"].toString());
            if (edit.contains("level"))
                w.Get<QComboBox>("LatencyLst")->setCurrentIndex(edit["level"].toInt() - 1);
            const int move = row["move"].toInt();
            const QByteArray before = CaseRom(block, move);
            if (move)
                QVERIFY(WriteFile(rom, before));
            w.Answers.Then(DialogAnswerer::Ok());
            QTest::mouseClick(w.Get<QPushButton>("ApplyBtn"), Qt::LeftButton);
            QVERIFY(w.WaitForDialogs());
            QVERIFY2(w.Answers.Seen.size() == 2, qPrintable(name));
            const QString said = w.Answers.Seen[1].Text;
            if (expect.contains("fault")) {
                const TFault f = ExpectedFault(expect);
                QVERIFY2(f.Kind != fkNone, qPrintable(name));
                QCOMPARE(said, QString::fromStdString(FaultText(f, LanguageOfHalf(half))));
                QCOMPARE(ReadFile(rom), before);
                QVERIFY(!QuitRequested());
            } else if (expect["unchanged"].toBool()) {
                QVERIFY2(said.startsWith(half ? "ファイルはすでにこの設定です" : "Nothing needed writing"),
                         qPrintable(name + ": " + said));
                QCOMPARE(ReadFile(rom), before);
                QCOMPARE(QFileInfo(rom).lastModified().toUTC().toSecsSinceEpoch(), past.toSecsSinceEpoch());
                QVERIFY(QuitRequested());
            } else {
                QVERIFY2(said.startsWith(half ? "変更を保存しました" : "The change was preserved."),
                         qPrintable(name + ": " + said));
                QCOMPARE(ReadFile(rom).toHex(), CaseRom(CaseBlock(expect["written"]), move).toHex());
            }
            ++ran;
        }
        QCOMPARE(ran, RowsFor(rows, "window"));
    }
};

QTEST_MAIN(TestCases)
#include "tst_cases.moc"
