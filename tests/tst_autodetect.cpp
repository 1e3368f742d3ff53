// Auto detect in the real window, with a test echo client and a test clock:
// no sleeping, no traffic.
#include "AppError.h"
#include "IcmpEcho.h"
#include "LatencyTest.h"
#include "TcpEcho.h"
#include "RomFixture.h"
#include "WindowFixture.h"
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

struct FakeClock : IClock {
    uint64_t Now = 5000;
    uint64_t NowMs() override { return Now; }
};

// Each echo takes the next entry of a script (the last repeats): a delay and
// a reply kind, or an error. TCP tries have a script of their own, whose
// errors are a refusal, or with rsTimeOut a handshake that did not complete.
// The faults the fake raises, as the echo methods raise them, and their texts.
static TFault NoRight()
{
    TFault f = EchoFault(ewIcmpSocket, std::string(), "Operation not permitted");
    f.Other = "/usr/libexec/settingtool-echo";
    return f;
}
static TFault HelperNotStarted()
{
    TFault f = EchoFault(ewHelper);
    f.Other = "/usr/libexec/settingtool-echo";
    f.Helper.Kind = hfCannotStart;
    f.Helper.Words = "posix_spawn";
    f.Helper.System = "Permission denied";
    return f;
}
static const QString NoRightEN =
    "Cannot open an ICMP socket: Operation not permitted. Allow ping sockets for your group "
    "(sysctl net.ipv4.ping_group_range), or install the package (or give its echo helper the right: "
    "setcap cap_net_raw+p /usr/libexec/settingtool-echo).";
static const QString HelperEN =
    "The echo helper /usr/libexec/settingtool-echo cannot be started (posix_spawn: Permission denied).";

struct FakeEcho : IEchoClient {
    struct Step {
        uint32_t DelayMs;
        TReplyStatusType Kind;
        bool Throws;
        bool NoRight = false;      // the error is that no echo socket could be opened
        bool HelperFailed = false; // the echo helper failed as it started
    };
    FakeClock *Clock = nullptr;
    QProgressBar *Bar = nullptr;
    std::function<Step(int call)> Script;
    int Calls = 0;
    QList<int> BarAtCall;
    QStringList Hosts;
    std::function<void(int call)> OnCall;
    int Resolves = 0;
    std::function<Step(int call)> TcpScript = [](int) { return Step{1, rsError, true}; };
    int TcpCalls = 0;
    QList<int> TcpPorts;

    // The round the bar shows: until the first has come back, a busy bar.
    int Round() const { return Bar->maximum() == 0 ? FirstLatencyRound : Bar->value(); }

    void Resolve() override { ++Resolves; }
    void Ping() override
    {
        if (Method == emTcp) {
            const Step s = TcpScript(TcpCalls++);
            TcpPorts << Port;
            Clock->Now += s.DelayMs;
            if (s.Throws)
                RaiseTcpFailure(*this, s.Kind == rsTimeOut ? tfTimedOut : tfRefused);
            ReplyStatus.ReplyStatusType = rsEcho;
            return;
        }
        const Step s = Script(Calls);
        BarAtCall << (Bar ? Round() : 0);
        Hosts << Host;
        if (OnCall)
            OnCall(Calls);
        ++Calls;
        Clock->Now += s.DelayMs;
        if (s.Throws && s.NoRight)
            throw EEchoError(NoRight());
        if (s.Throws && s.HelperFailed)
            throw EEchoError(HelperNotStarted());
        if (s.Throws)
            throw EEchoError(EchoFault(ewResolve, Host.toStdString(), "Name or service not known"));
        ReplyStatus.ReplyStatusType = s.Kind;
    }
};

static FakeEcho::Step Reply(uint32_t ms) { return {ms, rsEcho, false}; }

static const QString PingErrorEN = "Ping error! Please confirm the server setting.";

class TestAutoDetect : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString rom;

    struct Session {
        Windows W;
        FakeClock Clock;
        FakeEcho Echo;
    };

    std::unique_ptr<Session> Start(int language = 0, uint32_t latency = 2)
    {
        auto s = std::make_unique<Session>();
        WriteIniText(language ? "[system]\nisJP=1\n" : "[system]\nisJP=0\n");
        if (!WriteFile(rom, MakeRom("127.0.0.1", 5000, latency)))
            return nullptr;
        s->W.Answers.Then(DialogAnswerer::ChooseFile(rom));
        if (!s->W.WaitForStartup() || !s->W.WaitForDialogs())
            return nullptr;
        s->Echo.Clock = &s->Clock;
        s->Echo.Bar = s->W.Get<QProgressBar>("PingPrgBar");
        s->W.MainWindow->IdIcmpClient1 = &s->Echo;
        s->W.MainWindow->TickCounter = &s->Clock;
        return s;
    }
    // Presses Auto detect and answers the message that follows.
    static QString Detect(Session &s)
    {
        s.W.Answers.Then(DialogAnswerer::Ok());
        const int before = s.W.Answers.Seen.size();
        QTest::mouseClick(s.W.Get<QPushButton>("AutoDetectBtn"), Qt::LeftButton);
        if (!s.W.WaitForDialogs() || s.W.Answers.Seen.size() != before + 1)
            return "<no message>";
        return s.W.Answers.Seen.last().Text;
    }
    static void ExpectBarReset(Session &s)
    {
        auto *bar = s.W.Get<QProgressBar>("PingPrgBar");
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 1);
    }

private slots:
    void initTestCase()
    {
        InstallFontSubstitutes();
        QVERIFY(dir.isValid());
        rom = dir.filePath("game.nds");
    }
    void init() { ResetProgramState(); }
    void cleanupTestCase() { ResetProgramState(); }

    void averageSelectsTheLevel_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("level");
        QTest::newRow("20") << 20 << 1;
        QTest::newRow("79") << 79 << 1;
        QTest::newRow("80") << 80 << 2;
        QTest::newRow("158") << 158 << 2;
        QTest::newRow("159") << 159 << 3;
        QTest::newRow("238") << 238 << 3;
        QTest::newRow("239") << 239 << 4;
        QTest::newRow("300") << 300 << 4;
        QTest::newRow("318: past the last level") << 318 << 4;
        QTest::newRow("396") << 396 << 4;
        QTest::newRow("0") << 0 << 1;
    }
    void averageSelectsTheLevel()
    {
        QFETCH(int, ms);
        QFETCH(int, level);
        auto s = Start();
        QVERIFY(s);
        s->Echo.Script = [ms](int) { return Reply(uint32_t(ms)); };
        QCOMPARE(Detect(*s), QString("Network latency is %1msec. set to %2.").arg(ms).arg(level));
        QCOMPARE(s->W.Selected(), level - 1);
        QCOMPARE(s->Echo.Calls, 24);
        QCOMPARE(s->Echo.Resolves, 1); // one look-up for all the echoes
        QCOMPARE(s->Echo.Hosts.first(), "127.0.0.1");
        ExpectBarReset(*s);
        QCOMPARE(ReadFile(rom), MakeRom("127.0.0.1", 5000, 2)); // nothing written
    }

    void japaneseMessage()
    {
        auto s = Start(1);
        QVERIFY(s);
        s->Echo.Script = [](int) { return Reply(20); };
        QCOMPARE(Detect(*s), QString::fromUtf8("ネットワーク遅延時間は20ミリ秒です。1に設定しました。"));
    }

    // Japanese boxes keep the windows' gothic (backslash drawn ¥); English
    // ones the system's face, whose backslash is a backslash.
    void boxFaces_data()
    {
        QTest::addColumn<int>("language");
        QTest::newRow("English") << 0;
        QTest::newRow("Japanese") << 1;
    }
    void boxFaces()
    {
        QFETCH(int, language);
        auto s = Start(language);
        QVERIFY(s);
        s->Echo.Script = [](int) { return Reply(20); };
        Detect(*s);
        const QString face = s->W.Answers.Seen.last().Font;
        if (language)
            QCOMPARE(face, QString::fromUtf8(WindowFontFamily()));
        else
            QVERIFY2(face == "Segoe UI", qPrintable(face)); // the first of the sans faces asked for
    }

    // After a failed read Auto detect still measures, and Apply stays
    // disabled (there is no block to write); after any test the keyboard is
    // back on Auto detect.
    void afterAFailedReadApplyStaysDisabled()
    {
        WriteIniText("[system]\nisJP=0\n");
        Session s;
        s.W.Answers.Then(DialogAnswerer::ChooseFile(dir.filePath("missing.nds")));
        s.W.Answers.Then(DialogAnswerer::Ok());
        QVERIFY(s.W.WaitForStartup() && s.W.WaitForDialogs());
        s.Echo.Clock = &s.Clock;
        s.Echo.Bar = s.W.Get<QProgressBar>("PingPrgBar");
        s.W.MainWindow->IdIcmpClient1 = &s.Echo;
        s.W.MainWindow->TickCounter = &s.Clock;
        auto *apply = s.W.Get<QPushButton>("ApplyBtn");
        QVERIFY(!apply->isEnabled());
        s.W.Get<QLineEdit>("ServerNameEdt")->setText("127.0.0.1");
        s.W.Get<QLineEdit>("ServerPortEdt")->setText("5000");
        s.Echo.Script = [](int) { return Reply(20); };
        // The keyboard on Auto detect, as after Alt+U.
        s.W.MainWindow->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(s.W.MainWindow.get()));
        s.W.Get<QPushButton>("AutoDetectBtn")->setFocus(Qt::ShortcutFocusReason);
        QCOMPARE(Detect(s), "Network latency is 20msec. set to 1.");
        QVERIFY(!apply->isEnabled());
        QTRY_COMPARE(s.W.MainWindow->focusWidget(), static_cast<QWidget *>(s.W.Get<QPushButton>("AutoDetectBtn")));
    }

    void onlyMeasuredRoundsCountAndDivisionTruncates()
    {
        auto s = Start();
        QVERIFY(s);
        // Warm-up echoes (the first 8) take a second each; the measured ones
        // 20, 20, 20, 23 ms: sum 332, 332 div 4 = 83, 83 div 4 = 20.
        s->Echo.Script = [](int call) { return call < 8 ? Reply(1000) : Reply(call % 4 == 3 ? 23 : 20); };
        QCOMPARE(Detect(*s), "Network latency is 20msec. set to 1.");
        // Apply writes what was read, and the level measured.
        s->W.Answers.Then(DialogAnswerer::Ok());
        QTest::mouseClick(s->W.Get<QPushButton>("ApplyBtn"), Qt::LeftButton);
        QVERIFY(s->W.WaitForDialogs());
        QCOMPARE(ReadFile(rom), MakeRom("127.0.0.1", 5000, 1));
    }

    // From the first moment of a test the window shows that it runs, in
    // either language: a busy bar until the first round has come back, then
    // the round; Auto detect and Apply disabled, the pointer busy. After it,
    // all as before.
    void progressBarPerRound_data()
    {
        QTest::addColumn<int>("language");
        QTest::newRow("English") << 0;
        QTest::newRow("Japanese") << 1;
    }
    void progressBarPerRound()
    {
        QFETCH(int, language);
        auto s = Start(language);
        QVERIFY(s);
        s->Echo.Script = [](int) { return Reply(1); };
        QStringList states;
        s->Echo.OnCall = [&](int call) {
            if (call % 4)
                return;
            const QProgressBar *bar = s->Echo.Bar;
            const QCursor *cursor = QApplication::overrideCursor();
            states << QString("%1, buttons %2%3, %4")
                          .arg(bar->maximum() == 0 ? QString("busy bar")
                                                   : QString("round %1 of %2..%3")
                                                         .arg(bar->value())
                                                         .arg(bar->minimum())
                                                         .arg(bar->maximum()))
                          .arg(s->W.Get<QPushButton>("AutoDetectBtn")->isEnabled())
                          .arg(s->W.Get<QPushButton>("ApplyBtn")->isEnabled())
                          .arg(cursor && cursor->shape() == Qt::BusyCursor ? "busy" : "pointer");
        };
        Detect(*s);
        QCOMPARE(states, QStringList({"busy bar, buttons 00, busy", "round -1 of -2..4, buttons 00, busy",
                                      "round 0 of -2..4, buttons 00, busy", "round 1 of -2..4, buttons 00, busy",
                                      "round 2 of -2..4, buttons 00, busy", "round 3 of -2..4, buttons 00, busy"}));
        ExpectBarReset(*s);
        QVERIFY(s->W.Get<QPushButton>("AutoDetectBtn")->isEnabled());
        QVERIFY(s->W.Get<QPushButton>("ApplyBtn")->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
    }

    void failures_data()
    {
        QTest::addColumn<int>("kind"); // the script, by number
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("message");
        // Where no echo reply came, TCP was tried too (here: refused).
        const QString tcpRefused = PingErrorEN + "\nNo echo reply came, and port 5000 refused the connection.";
        // A name that does not resolve: every batch fails at its first echo, 16 batches.
        QTest::newRow("unresolvable") << 0 << 16 << PingErrorEN;
        // A host that never answers: the first batch completes with a time-out.
        QTest::newRow("never answers") << 1 << 4 << tcpRefused;
        // Unreachable on the fourth echo of the third round.
        QTest::newRow("unreachable") << 2 << 12 << tcpRefused;
        // The budget is shared: four failures in each round use it up in the
        // fourth round (3 rounds of 4 failures and 4 echoes, then 4 failures).
        QTest::newRow("16 failures spread over rounds") << 3 << 3 * 8 + 4 << PingErrorEN;
    }
    void failures()
    {
        QFETCH(int, kind);
        QFETCH(int, calls);
        QFETCH(QString, message);
        auto s = Start(0, 3);
        QVERIFY(s);
        int failedIn[6] = {};
        s->Echo.Script = [&, kind](int call) -> FakeEcho::Step {
            switch (kind) {
            case 0: return {0, rsError, true};
            case 1: return {1000, rsTimeOut, false};
            case 2: return call == 11 ? FakeEcho::Step{5, rsErrorUnreachable, false} : Reply(5);
            default: {
                // Each round's batch fails four times before it runs.
                const int round = s->Echo.Round();
                if (failedIn[round + 2]++ < 4)
                    return {0, rsError, true};
            }
                return Reply(5);
            }
        };
        QCOMPARE(Detect(*s), message);
        QCOMPARE(s->Echo.Calls, calls);
        QCOMPARE(s->W.Selected(), 2); // unchanged
        ExpectBarReset(*s);
    }

    // Where ICMP gets no echo reply, or may not be used, the same test runs
    // by TCP handshakes to the port, on the same look-up; a name that does
    // not resolve and a port that is no TCP port are not tried.
    void fallsBackToTcp_data()
    {
        QTest::addColumn<int>(
            "icmp"); // 0 never answers, 1 unreachable last, 2 no right, 3 unresolvable, 4 the helper failed
        QTest::addColumn<int>("tcp"); // 0 120 ms, 1 refused, 2 no handshake, 3 15 refusals then 100 ms
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("icmpCalls");
        QTest::addColumn<int>("tcpCalls");
        QTest::addColumn<QString>("message");
        const QString noAnswer = "The server did not answer ping; the time is that of a TCP connection to port 5000.\n";
        QTest::newRow("no echo reply, TCP answers")
            << 0 << 0 << "5000" << 4 << 24 << noAnswer + "Network latency is 120msec. set to 2.";
        QTest::newRow("unreachable, TCP answers")
            << 1 << 0 << "5000" << 4 << 24 << noAnswer + "Network latency is 120msec. set to 2.";
        // Where ping could not be used, why, as the box for a failure says it.
        QTest::newRow("no right, TCP answers")
            << 2 << 0 << "5000" << 16 << 24
            << "Ping is not allowed here; the time is that of a TCP connection to port 5000.\n"
               "" + NoRightEN +
                   "\nNetwork latency is 120msec. set to 2.";
        QTest::newRow("the helper failed, TCP answers")
            << 4 << 0 << "5000" << 1 << 24
            << "Ping could not be used here; the time is that of a TCP connection to port 5000.\n"
               "" + HelperEN +
                   "\nNetwork latency is 120msec. set to 2.";
        QTest::newRow("the helper failed, refused")
            << 4 << 1 << "5000" << 1 << 16
            << PingErrorEN +
                   "\nPing could not be used here, and port 5000 refused the connection.\n"
                   "" +
                   HelperEN + "";
        // The budget of 16 is the TCP test's own; the failed tries are not timed.
        QTest::newRow("15 refusals, then answers")
            << 0 << 3 << "5000" << 4 << 15 + 24 << noAnswer + "Network latency is 100msec. set to 2.";
        QTest::newRow("no echo reply, refused")
            << 0 << 1 << "5000" << 4 << 16
            << PingErrorEN + "\nNo echo reply came, and port 5000 refused the connection.";
        QTest::newRow("no right, no handshake")
            << 2 << 2 << "5000" << 16 << 16
            << PingErrorEN +
                   "\nPing is not allowed here, and port 5000 gave no answer within 1000 ms.\n"
                   "" +
                   NoRightEN + "";
        QTest::newRow("unresolvable: no TCP") << 3 << 0 << "5000" << 16 << 0 << PingErrorEN;
        // The ends of the port range are TCP ports.
        QTest::newRow("port 1") << 0 << 0 << "1" << 4 << 24
                                << "The server did not answer ping; the time is that of a TCP connection to port 1.\n"
                                   "Network latency is 120msec. set to 2.";
        QTest::newRow("port 65535")
            << 0 << 0 << "65535" << 4 << 24
            << "The server did not answer ping; the time is that of a TCP connection to port 65535.\n"
               "Network latency is 120msec. set to 2.";
        QTest::newRow("port past 65535: no TCP") << 0 << 0 << "70000" << 4 << 0 << PingErrorEN;
        QTest::newRow("negative port: no TCP") << 0 << 0 << "-5" << 4 << 0 << PingErrorEN;
    }
    void fallsBackToTcp()
    {
        QFETCH(int, icmp);
        QFETCH(int, tcp);
        QFETCH(QString, port);
        QFETCH(int, icmpCalls);
        QFETCH(int, tcpCalls);
        QFETCH(QString, message);
        auto s = Start(0, 3);
        QVERIFY(s);
        s->W.Get<QLineEdit>("ServerPortEdt")->setText(port);
        s->Echo.Script = [icmp](int call) -> FakeEcho::Step {
            switch (icmp) {
            case 0: return {1000, rsTimeOut, false};
            case 1: return call == 3 ? FakeEcho::Step{5, rsErrorUnreachable, false} : Reply(5);
            case 2: return {0, rsError, true, true};
            case 4: return {0, rsError, true, false, true};
            default: return {0, rsError, true};
            }
        };
        s->Echo.TcpScript = [tcp](int call) -> FakeEcho::Step {
            switch (tcp) {
            case 0: return Reply(120);
            case 1: return {1, rsError, true};
            case 2: return {1000, rsTimeOut, true};
            default: return call < 15 ? FakeEcho::Step{700, rsError, true} : Reply(100);
            }
        };
        QCOMPARE(Detect(*s), message);
        QCOMPARE(s->Echo.Calls, icmpCalls);
        QCOMPARE(s->Echo.TcpCalls, tcpCalls);
        QCOMPARE(s->Echo.Resolves, 1);
        if (tcpCalls)
            QCOMPARE(s->Echo.TcpPorts.first(), port.toInt());
        QCOMPARE(s->Echo.Method, emIcmp); // the next test starts with ICMP again
        QCOMPARE(s->W.Selected(), message.endsWith("set to 2.") ? 1 : 2);
        ExpectBarReset(*s);
    }

    void japaneseTcpTexts()
    {
        auto s = Start(1);
        QVERIFY(s);
        s->Echo.Script = [](int) { return FakeEcho::Step{1000, rsTimeOut, false}; };
        s->Echo.TcpScript = [](int) { return Reply(20); };
        QCOMPARE(Detect(*s),
                 QString::fromUtf8("サーバはpingに応答しませんでした。時間はポート5000へのTCP接続の時間です。\n"
                                   "ネットワーク遅延時間は20ミリ秒です。1に設定しました。"));
        // A measurement is told plainly; a test that could not run warns.
        QCOMPARE(s->W.Answers.Seen.last().Kind, QString("message"));
        s->Echo.TcpScript = [](int) { return FakeEcho::Step{1, rsError, true}; };
        QCOMPARE(Detect(*s),
                 QString::fromUtf8(
                     "Ping error! サーバ設定を確認してください。\nエコー応答がなく、ポート5000は接続を拒否しました。"));
        QCOMPARE(s->W.Answers.Seen.last().Kind, QString("warning"));
        s->W.Get<QLineEdit>("ServerPortEdt")->setText("0");
        QCOMPARE(Detect(*s), QString::fromUtf8("Ping error! サーバ設定を確認してください。"));
        QCOMPARE(s->W.Answers.Seen.last().Kind, QString("warning"));
    }

    // The TCP tries take Cancel and the close box as the echoes do.
    void quitDuringTcpTries_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("language");
        QTest::newRow("Cancel clicked") << "click" << 0;
        QTest::newRow("close box") << "close" << 0;
        // By keyboard, as a click: its mnemonic, and Space or Enter on it.
        QTest::newRow("Alt+C") << "alt" << 0;
        QTest::newRow("Alt+C, Japanese") << "alt" << 1;
        QTest::newRow("Space on Cancel") << "space" << 0;
        QTest::newRow("Enter on Cancel, Japanese") << "enter" << 1;
    }
    void quitDuringTcpTries()
    {
        QFETCH(QString, how);
        QFETCH(int, language);
        auto s = Start(language);
        QVERIFY(s);
        s->Echo.Script = [](int) { return FakeEcho::Step{1000, rsTimeOut, false}; };
        auto *cancel = s->W.Get<QPushButton>("CancelBtn");
        if (how == "space" || how == "enter")
            cancel->setFocus(Qt::TabFocusReason);
        s->Echo.TcpScript = [&](int call) {
            if (call == 6)
                QTimer::singleShot(0, s->W.MainWindow.get(), [&] {
                    if (how == "close")
                        s->W.MainWindow->close();
                    else if (how == "click")
                        QTest::mouseClick(cancel, Qt::LeftButton);
                    else if (how == "alt")
                        QTest::keyClick(s->W.MainWindow.get(), Qt::Key_C, Qt::AltModifier);
                    else
                        QTest::keyClick(cancel, how == "space" ? Qt::Key_Space : Qt::Key_Return);
                });
            return Reply(30);
        };
        // No other key, button or mnemonic is taken meanwhile.
        if (how == "alt")
            QTimer::singleShot(0, s->W.MainWindow.get(), [&] {
                QTest::keyClick(s->W.MainWindow.get(), Qt::Key_A, Qt::AltModifier);
                QTest::keyClick(s->W.Get<QPushButton>("AutoDetectBtn"), Qt::Key_Space);
            });
        QTest::mouseClick(s->W.Get<QPushButton>("AutoDetectBtn"), Qt::LeftButton);
        QVERIFY(QuitRequested());
        QCOMPARE(s->Echo.TcpCalls, 8); // the round under way ends; no other starts
        QCOMPARE(s->W.Answers.Seen.size(), 1);
    }

    // The real echo client against a real server, for the network test
    // (tcp_fallback.sh), which runs it in a namespace: AUTODETECT_SERVER and
    // _PORT, and AUTODETECT_LEVEL the level expected (0: the ping error)
    // by AUTODETECT_METHOD (tcp, icmp); or AUTODETECT_QUIT (cancel, close)
    // pressed during the TCP tries.
    void realServer()
    {
        const QByteArray server = qgetenv("AUTODETECT_SERVER");
        if (server.isEmpty())
            QSKIP("run by tcp_fallback.sh");
        const uint32_t port = qEnvironmentVariableIntValue("AUTODETECT_PORT");
        const int level = qEnvironmentVariableIntValue("AUTODETECT_LEVEL");
        const QString method = qEnvironmentVariable("AUTODETECT_METHOD");
        const QString quit = qEnvironmentVariable("AUTODETECT_QUIT");
        TIcmpEcho::DefaultHelperPath = ECHO_HELPER_PATH;
        struct CountingEcho : TEchoClient {
            int TcpTries = 0;
            std::function<void()> OnTcp;
            void Ping() override
            {
                if (Method == emTcp && ++TcpTries && OnTcp)
                    OnTcp();
                TEchoClient::Ping();
            }
        } echo;
        const uint32_t before = level == 1 ? 4 : 1;
        WriteIniText("[system]\nisJP=0\n");
        QVERIFY(WriteFile(rom, MakeRom(server, port, before)));
        Windows w;
        w.Answers.Then(DialogAnswerer::ChooseFile(rom));
        QVERIFY(w.WaitForStartup() && w.WaitForDialogs());
        w.MainWindow->IdIcmpClient1 = &echo;
        echo.ReceiveTimeout = 1000;

        if (!quit.isEmpty()) {
            QElapsedTimer sincePress;
            echo.OnTcp = [&] {
                if (echo.TcpTries == 3)
                    QTimer::singleShot(0, w.MainWindow.get(), [&] {
                        sincePress.start();
                        if (quit == "close")
                            w.MainWindow->close();
                        else
                            QTest::mouseClick(w.Get<QPushButton>("CancelBtn"), Qt::LeftButton);
                    });
            };
            QTest::mouseClick(w.Get<QPushButton>("AutoDetectBtn"), Qt::LeftButton);
            qInfo("the test ended %lld ms after the press", qint64(sincePress.elapsed()));
            QVERIFY(QuitRequested());
            QCOMPARE(echo.TcpTries, 3); // the try under way is abandoned; no other starts
            QCOMPARE(w.Answers.Seen.size(), 1);
            QCOMPARE(ReadFile(rom), MakeRom(server, port, before));
            return;
        }
        w.Answers.Then(DialogAnswerer::Ok());
        QTest::mouseClick(w.Get<QPushButton>("AutoDetectBtn"), Qt::LeftButton);
        QVERIFY(w.WaitForDialogs());
        const QString text = w.Answers.Seen.last().Text;
        qInfo("%s", qPrintable(text));
        if (level == 0) {
            QVERIFY(text.startsWith(PingErrorEN + "\nNo echo reply came, and port "));
            QCOMPARE(w.Selected(), int(before) - 1);
            return;
        }
        QVERIFY(text.endsWith(QString("set to %1.").arg(level)));
        if (method == "tcp")
            QVERIFY(text.contains(QString("the time is that of a TCP connection to port %1.\n").arg(port)));
        else
            QVERIFY(!text.contains("TCP"));
        w.Answers.Then(DialogAnswerer::Ok());
        QTest::mouseClick(w.Get<QPushButton>("ApplyBtn"), Qt::LeftButton);
        QVERIFY(w.WaitForDialogs());
        QCOMPARE(ReadFile(rom), MakeRom(server, port, uint32_t(level)));
    }

    // Fifteen failed batches, then all echoes answer in 100 ms. The time a
    // failed batch took is not measured: each retry starts the clock anew,
    // in the warm-up rounds as in the measured ones.
    void failedBatchesAreNotMeasured_data()
    {
        QTest::addColumn<int>("round");
        QTest::newRow("15 in the first warm-up round") << -2;
        QTest::newRow("15 in a measured round") << 1;
    }
    void failedBatchesAreNotMeasured()
    {
        QFETCH(int, round);
        auto s = Start();
        QVERIFY(s);
        int failures = 0, calls = 0;
        s->Echo.Script = [&](int) -> FakeEcho::Step {
            // Every third echo of the round fails after a long wait.
            if (s->Echo.Round() == round && failures < 15 && ++calls % 3 == 0) {
                ++failures;
                return {5000, rsError, true};
            }
            return Reply(100);
        };
        QCOMPARE(Detect(*s), "Network latency is 100msec. set to 2.");
        QCOMPARE(failures, 15);
    }

    void onlyTheFourthEchoIsLookedAt()
    {
        auto s = Start();
        QVERIFY(s);
        // The first three echoes of every batch time out after 1000 ms; their
        // waiting counts: (3000 + 10) * 4 div 4 div 4 = 752.
        s->Echo.Script = [](int call) { return call % 4 == 3 ? Reply(10) : FakeEcho::Step{1000, rsTimeOut, false}; };
        QCOMPARE(Detect(*s), "Network latency is 752msec. set to 4.");
    }

    void nothingSentWithoutHostOrPort_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::newRow("port 0") << "127.0.0.1"
                                << "0";
        QTest::newRow("port letters") << "127.0.0.1"
                                      << "abc";
        QTest::newRow("port empty") << "127.0.0.1"
                                    << "";
        QTest::newRow("host empty") << ""
                                    << "5000";
    }
    void nothingSentWithoutHostOrPort()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        auto s = Start();
        QVERIFY(s);
        s->W.Get<QLineEdit>("ServerNameEdt")->setText(host);
        s->W.Get<QLineEdit>("ServerPortEdt")->setText(port);
        s->Echo.Script = [](int) { return Reply(1); };
        QCOMPARE(Detect(*s), PingErrorEN);
        QCOMPARE(s->Echo.Calls, 0);
    }

    void enterStartsTheTest()
    {
        auto s = Start();
        QVERIFY(s);
        s->Echo.Script = [](int) { return Reply(90); };
        s->W.Answers.Then(DialogAnswerer::Ok());
        QTest::keyClick(s->W.Get<QLineEdit>("ServerPortEdt"), Qt::Key_Return);
        QVERIFY(s->W.WaitForDialogs());
        QCOMPARE(s->W.Answers.Seen.last().Text, "Network latency is 90msec. set to 2.");
    }

    // During a test the keyboard waits on Cancel however the test was
    // started, so that Space presses it; Tab, which the test does not take,
    // leaves it there. Afterwards it is back where it was.
    void focusOnCancelDuringATest_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("before");
        QTest::newRow("Enter in the name") << "enter"
                                           << "ServerNameEdt";
        QTest::newRow("Enter in the port") << "enter"
                                           << "ServerPortEdt";
        QTest::newRow("Alt+U") << "alt"
                               << "AutoDetectBtn";
        QTest::newRow("a click") << "click"
                                 << "AutoDetectBtn";
    }
    void focusOnCancelDuringATest()
    {
        QFETCH(QString, how);
        QFETCH(QString, before);
        auto s = Start();
        QVERIFY(s);
        s->W.MainWindow->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(s->W.MainWindow.get()));
        s->Echo.Script = [](int) { return Reply(30); };
        QStringList during;
        s->Echo.OnCall = [&](int call) {
            if (call != 5)
                return;
            QWidget *focus = QApplication::focusWidget();
            during << (focus ? focus->objectName() : "none");
            for (int i = 0; i < 5; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            focus = QApplication::focusWidget();
            during << (focus ? focus->objectName() : "none");
        };
        s->W.Answers.Then(DialogAnswerer::Ok());
        if (how == "click") {
            QTest::mouseClick(s->W.Get<QPushButton>("AutoDetectBtn"), Qt::LeftButton);
        } else if (how == "alt") {
            QTest::keyClick(s->W.MainWindow.get(), Qt::Key_U, Qt::AltModifier);
        } else {
            auto *field = s->W.Get<QLineEdit>(qPrintable(before));
            field->setFocus();
            QTest::keyClick(field, Qt::Key_Return);
        }
        QVERIFY(s->W.WaitForDialogs());
        QCOMPARE(s->W.Answers.Seen.last().Text, "Network latency is 30msec. set to 1.");
        QCOMPARE(during, QStringList({"CancelBtn", "CancelBtn"}));
        QTRY_COMPARE(QApplication::focusWidget(), s->W.Get<QWidget>(qPrintable(before)));
    }

    // While a test runs, a second press of Auto detect (or Enter), Apply or
    // a context menu starts nothing: the first test measures its echoes
    // alone and says what it measured. Whether the press comes while an
    // echo is awaited or between rounds.
    void pressesDuringATestAreNotTaken_data()
    {
        QTest::addColumn<bool>("inEchoWait");
        QTest::addColumn<QString>("what");
        QTest::newRow("Auto detect, in an echo's wait") << true << "auto";
        QTest::newRow("Enter, in an echo's wait") << true << "enter";
        QTest::newRow("Apply, in an echo's wait") << true << "apply";
        QTest::newRow("context menu, in an echo's wait") << true << "menu";
        QTest::newRow("typing into the name, in an echo's wait") << true << "type";
        QTest::newRow("a .nds dropped, in an echo's wait") << true << "drop";
        QTest::newRow("Auto detect, between rounds") << false << "auto";
        QTest::newRow("Apply, between rounds") << false << "apply";
    }
    void pressesDuringATestAreNotTaken()
    {
        QFETCH(bool, inEchoWait);
        QFETCH(QString, what);
        auto s = Start();
        QVERIFY(s);
        const QString other = dir.filePath("other.nds");
        QVERIFY(WriteFile(other, MakeRom("other.example.org", 6000, 3)));
        bool dragTaken = false;
        s->Echo.Script = [](int) { return Reply(100); };
        auto press = [&] {
            if (what == "auto")
                QTest::mouseClick(s->W.Get<QPushButton>("AutoDetectBtn"), Qt::LeftButton);
            else if (what == "enter")
                QTest::keyClick(s->W.Get<QLineEdit>("ServerNameEdt"), Qt::Key_Return);
            else if (what == "apply")
                QTest::mouseClick(s->W.Get<QPushButton>("ApplyBtn"), Qt::LeftButton);
            else if (what == "type")
                QTest::keyClicks(s->W.Get<QLineEdit>("ServerNameEdt"), "X");
            else if (what == "drop")
                dragTaken = DropUrls(s->W.MainWindow.get(), {QUrl::fromLocalFile(other)});
            else {
                auto *edit = s->W.Get<QLineEdit>("ServerNameEdt");
                QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(5, 5), edit->mapToGlobal(QPoint(5, 5)));
                QCoreApplication::sendEvent(edit, &menu);
            }
        };
        s->Echo.OnCall = [&](int call) {
            if (call != 9)
                return;
            QTimer::singleShot(0, s->W.MainWindow.get(), press);
            if (inEchoWait)
                QVERIFY(s->Echo.KeepWaiting());
        };
        s->W.Answers.Then(DialogAnswerer::Ok());
        QTest::mouseClick(s->W.Get<QPushButton>("AutoDetectBtn"), Qt::LeftButton);
        QVERIFY(s->W.WaitForDialogs());
        QCOMPARE(s->Echo.Calls, 24);
        QCOMPARE(s->W.Answers.Seen.size(), 2); // the file dialog and the one result
        QCOMPARE(s->W.Answers.Seen.last().Text, "Network latency is 100msec. set to 2.");
        QVERIFY(!QApplication::activePopupWidget());
        QCOMPARE(ReadFile(rom), MakeRom("127.0.0.1", 5000, 2));
        QVERIFY(!QuitRequested());
        // The fields and the ROM are the test's own: nothing typed, nothing
        // opened, and the drag was refused, not taken and dropped.
        QTest::qWait(20);
        QVERIFY(!dragTaken);
        QCOMPARE(s->W.Text("ServerNameEdt"), QString("127.0.0.1"));
        QCOMPARE(s->W.MainWindow->ROMFileName, QDir::toNativeSeparators(rom));

        // Afterwards the window takes its input again.
        s->Echo.OnCall = nullptr;
        s->Echo.Script = [](int) { return Reply(20); };
        QCOMPARE(Detect(*s), "Network latency is 20msec. set to 1.");
    }

    void cancelBetweenRounds()
    {
        auto s = Start();
        QVERIFY(s);
        s->Echo.Script = [](int) { return Reply(30); };
        // The quit ends the test; no message follows.
        s->Echo.OnCall = [&](int call) {
            if (call == 5)
                QTimer::singleShot(0, s->W.MainWindow.get(),
                                   [&] { QTest::mouseClick(s->W.Get<QPushButton>("CancelBtn"), Qt::LeftButton); });
        };
        QTest::mouseClick(s->W.Get<QPushButton>("AutoDetectBtn"), Qt::LeftButton);
        QVERIFY(QuitRequested());
        QCOMPARE(s->Echo.Calls, 8);
        QCOMPARE(s->W.Answers.Seen.size(), 1);
    }

    void closingTheWindowEndsTheTest()
    {
        auto s = Start();
        QVERIFY(s);
        s->Echo.Script = [](int) { return Reply(30); };
        s->Echo.OnCall = [&](int call) {
            if (call == 13)
                QTimer::singleShot(0, s->W.MainWindow.get(), [&] { s->W.MainWindow->close(); });
        };
        QTest::mouseClick(s->W.Get<QPushButton>("AutoDetectBtn"), Qt::LeftButton);
        QVERIFY(QuitRequested());
        QCOMPARE(s->Echo.Calls, 16);
        QCOMPARE(s->W.Answers.Seen.size(), 1); // the file dialog only
    }

    // A look-up that never ends, as with a resolver that does not answer:
    // Cancel, Esc and the close box still end the test and the program at once.
    void quitDuringAHangingLookUp_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("close box") << "close";
        QTest::newRow("Esc") << "esc";
        QTest::newRow("Cancel") << "cancel";
    }
    void quitDuringAHangingLookUp()
    {
        QFETCH(QString, how);
        struct HangingEcho : IEchoClient {
            bool Hung = false, GaveUpAlone = false;
            int Pings = 0;
            void Resolve() override
            {
                QElapsedTimer t;
                t.start();
                while (KeepWaiting()) {
                    Hung = true;
                    QThread::msleep(2);
                    if (t.elapsed() > 20000) { // the test failed; end it
                        GaveUpAlone = true;
                        return;
                    }
                }
                Cancelled = true;
            }
            void Ping() override { ++Pings; }
        } echo;
        auto s = Start();
        QVERIFY(s);
        s->W.MainWindow->IdIcmpClient1 = &echo;
        QTimer::singleShot(100, s->W.MainWindow.get(), [&] {
            if (how == "close")
                s->W.MainWindow->close();
            else if (how == "esc")
                QTest::keyClick(s->W.Get<QLineEdit>("ServerNameEdt"), Qt::Key_Escape);
            else
                QTest::mouseClick(s->W.Get<QPushButton>("CancelBtn"), Qt::LeftButton);
        });
        QTest::keyClick(s->W.Get<QLineEdit>("ServerPortEdt"), Qt::Key_Return);
        QVERIFY(echo.Hung);
        QVERIFY(!echo.GaveUpAlone);
        QVERIFY(QuitRequested());
        QCOMPARE(echo.Pings, 0);
        QCOMPARE(s->W.Answers.Seen.size(), 1); // the file dialog only: no ping error after the quit
    }
};

QTEST_MAIN(TestAutoDetect)
#include "tst_autodetect.moc"
