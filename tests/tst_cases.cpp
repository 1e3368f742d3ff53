// The case table (cases/block-cases.json) through ndsnetset set and the
// window's Apply: the block as read, the edit, and the bytes written, the
// fault refused, or nothing written. The page's module and the page run
// the same table (web_cases.mjs, web_page.py).
#include "AppError.h"
#include "RomFixture.h"
#include "WindowFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

static QByteArray CaseBlock(const QJsonObject &b)
{
    QByteArray out(176, '\0');
    std::memcpy(out.data(), "NetworkSetting\xA5\x5A", 16);
    const QByteArray name = QByteArray::fromHex(b["nameHex"].toString().toLatin1()).left(128);
    std::memcpy(out.data() + 16, name.constData(), size_t(name.size()));
    const auto put = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = char(v >> (8 * i));
    };
    put(144, quint32(b["port"].toDouble()));
    put(148, quint32(b["latency"].toDouble()));
    for (int i = 152; i < 176; ++i)
        out[i] = char(i);
    return out;
}

static QByteArray CaseRom(const QByteArray &block, int move = 0)
{
    return QByteArray(100 + move, ' ') + block + QByteArray(50, 'w');
}

// The block as read, with the fields expect names changed.
static QByteArray Expected(const QJsonObject &block, const QJsonObject &expect)
{
    QJsonObject b = block;
    for (const char *key : {"nameHex", "port", "latency"})
        if (expect.contains(key))
            b[key] = expect[key];
    return CaseBlock(b);
}

static TFaultKind KindOf(const QString &code)
{
    for (int k = fkNone + 1; k < fkFaultKindCount; ++k)
        if (code == QLatin1String(FaultCode(TFaultKind(k))))
            return TFaultKind(k);
    return fkNone;
}

class TestCases : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QJsonArray rows;

    // The row as face sees it: its expect and edit, or false to skip.
    bool ForFace(const QJsonObject &row, const char *face, QJsonObject &expect, QJsonObject &edit)
    {
        const QJsonObject own = row["faces"].toObject()[face].toObject();
        if (own.contains("skip")) {
            qInfo("%s: skip %s: %s", face, qPrintable(row["name"].toString()), qPrintable(own["skip"].toString()));
            return false;
        }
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
        InstallFontSubstitutes();
    }
    void init() { ResetProgramState(); }

    void cli()
    {
        int ran = 0;
        for (const QJsonValue v : rows) {
            const QJsonObject row = v.toObject();
            QJsonObject expect, edit;
            if (!ForFace(row, "cli", expect, edit))
                continue;
            const QString name = row["name"].toString();
            const QString rom = dir.filePath("cli.nds");
            const QByteArray image = CaseRom(CaseBlock(row["block"].toObject()));
            QVERIFY(WriteFile(rom, image));
            QStringList args{"set", rom, "--json"};
            if (edit.contains("server"))
                args << "--server" << edit["server"].toString();
            if (edit.contains("serverHex"))
                args << "--server-hex" << edit["serverHex"].toString();
            if (edit.contains("port"))
                args << "--port" << edit["port"].toString();
            if (edit.contains("level"))
                args << "--latency" << QString::number(edit["level"].toInt());
            QProcess p;
            p.start(NDSNETSET_PATH, args);
            QVERIFY(p.waitForFinished(20000));
            const QByteArray out = p.readAllStandardOutput();
            const QJsonObject line = QJsonDocument::fromJson(out).object();
            if (expect.contains("fault")) {
                QVERIFY2(p.exitCode() == 1 || p.exitCode() == 2, qPrintable(name));
                if (p.exitCode() == 1)
                    QCOMPARE(line["error"].toString(), expect["fault"].toString());
                QCOMPARE(ReadFile(rom), image);
            } else {
                QVERIFY2(p.exitCode() == 0, qPrintable(name + ": " + p.readAllStandardError()));
                QCOMPARE(line["written"].toBool(), !expect["unchanged"].toBool());
                QCOMPARE(ReadFile(rom).toHex(), CaseRom(Expected(row["block"].toObject(), expect)).toHex());
            }
            ++ran;
        }
        QVERIFY(ran >= 8);
    }

    void window()
    {
        int ran = 0;
        for (const QJsonValue v : rows) {
            const QJsonObject row = v.toObject();
            QJsonObject expect, edit;
            if (!ForFace(row, "window", expect, edit))
                continue;
            const QString name = row["name"].toString();
            ResetProgramState();
            const QString rom = dir.filePath("window.nds");
            const QByteArray block = CaseBlock(row["block"].toObject());
            const QByteArray image = CaseRom(block);
            QVERIFY(WriteFile(rom, image));
            const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-3600);
            {
                QFile f(rom);
                QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(past, QFileDevice::FileModificationTime));
            }
            WriteIniText("[system]\nisJP=0\n");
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
                TFault f;
                f.Kind = KindOf(expect["fault"].toString());
                QVERIFY2(f.Kind != fkNone, qPrintable(name));
                const QString text = QString::fromStdString(FaultText(f, 0)).section(' ', 0, 1);
                QVERIFY2(said.startsWith(text), qPrintable(name + ": " + said));
                QCOMPARE(ReadFile(rom), before);
                QVERIFY(!QuitRequested());
            } else if (expect["unchanged"].toBool()) {
                QVERIFY2(said.startsWith("Nothing needed writing"), qPrintable(name + ": " + said));
                QCOMPARE(ReadFile(rom), before);
                QCOMPARE(QFileInfo(rom).lastModified().toUTC().toSecsSinceEpoch(), past.toSecsSinceEpoch());
                QVERIFY(QuitRequested());
            } else {
                QVERIFY2(said.startsWith("The change was preserved."), qPrintable(name + ": " + said));
                QCOMPARE(ReadFile(rom).toHex(), CaseRom(Expected(row["block"].toObject(), expect), move).toHex());
            }
            ++ran;
        }
        QVERIFY(ran >= 10);
    }
};

QTEST_MAIN(TestCases)
#include "tst_cases.moc"
