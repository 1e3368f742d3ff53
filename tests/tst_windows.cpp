// The Windows counterparts of the cases that rest on Linux: a file held by
// another process, UTF-16 file names outside the ANSI code page, server
// names the code page cannot hold, and a Japanese system's Shift-JIS names.
// Run under wine twice: as set up, and with LANG=ja_JP.UTF-8 (code page 932).
// And the Winsock handshake that Auto detect times where ICMP gets no reply.
#include "AppError.h"
#include "TcpEcho.h"
#include "LatencyTest.h"
#include "MarkerScan.h"
#include "RomFixture.h"
#include "WindowFixture.h"
#include <QProcess>
#include <QTemporaryDir>
// winsock2.h before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

static const QString NameErrorEN = "Port server name.";

struct Run {
    int Code = -1;
    QString Out, Err;
};

// ndsnetset.exe as a script starts it: the arguments go as UTF-16.
static Run Ndsnetset(const QStringList &args)
{
    QProcess p;
    // English messages whatever the system's language; the code page stays.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_MESSAGES", "C");
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationDirPath() + "/../" NDSNETSET_EXE, args);
    Run r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        return r;
    }
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.Out = QString::fromUtf8(p.readAllStandardOutput()); // redirected: UTF-8
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Holds the file open as another process would: reading (others may read)
// or writing (nobody else).
struct Holder {
    HANDLE H;
    Holder(const QString &path, bool write)
    {
        H = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | (write ? GENERIC_WRITE : 0),
                        write ? 0 : FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~Holder() { CloseHandle(H); }
};

// A TCP port on loopback: listening, or (Closed) bound once and let go.
struct Loopback {
    SOCKET S = INVALID_SOCKET;
    int Port = 0;
    Loopback(bool v6, bool listening)
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        sockaddr_storage a{};
        int length = v6 ? int(sizeof(sockaddr_in6)) : int(sizeof(sockaddr_in));
        a.ss_family = v6 ? AF_INET6 : AF_INET;
        if (v6)
            reinterpret_cast<sockaddr_in6 *>(&a)->sin6_addr = in6addr_loopback;
        else
            reinterpret_cast<sockaddr_in *>(&a)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        S = socket(a.ss_family, SOCK_STREAM, IPPROTO_TCP);
        if (S == INVALID_SOCKET || bind(S, reinterpret_cast<sockaddr *>(&a), length) != 0 ||
            getsockname(S, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            return;
        Port =
            ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port : reinterpret_cast<sockaddr_in *>(&a)->sin_port);
        if (listening)
            listen(S, 64);
        else {
            closesocket(S);
            S = INVALID_SOCKET;
        }
    }
    ~Loopback()
    {
        if (S != INVALID_SOCKET)
            closesocket(S);
    }
};

class TestWindows : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString rom;
    QByteArray original;
    bool japanese = false; // the ANSI code page is 932

    bool Start(Windows &w, const QString &file)
    {
        WriteIniText("[system]\nisJP=0\n");
        w.Answers.Then(DialogAnswerer::ChooseFile(file));
        return w.WaitForStartup() && w.WaitForDialogs() && w.Answers.Seen.size() == 1;
    }

private slots:
    void initTestCase()
    {
        InstallFontSubstitutes();
        QVERIFY(dir.isValid());
        rom = dir.filePath("game.nds");
        original = MakeRom("ds.example.org", 5000, 2, 700, 300);
        japanese = GetACP() == 932;
        qInfo("ANSI code page %u", GetACP());
    }
    void init()
    {
        ResetProgramState();
        QVERIFY(WriteFile(rom, original));
    }
    void cleanupTestCase() { ResetProgramState(); }

    void tcpHandshake_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("listening");
        QTest::newRow("127.0.0.1, listening") << "127.0.0.1" << true;
        QTest::newRow("127.0.0.1, closed") << "127.0.0.1" << false;
        QTest::newRow("::1, listening") << "::1" << true;
        QTest::newRow("::1, closed") << "::1" << false;
    }
    void tcpHandshake()
    {
        QFETCH(QString, host);
        QFETCH(bool, listening);
        const Loopback port(host.contains(':'), listening);
        QVERIFY(port.Port != 0);
        SetMLType(0);
        TEchoClient echo;
        echo.Host = host;
        echo.Port = port.Port;
        echo.Method = emTcp;
        try {
            echo.Ping();
            QVERIFY(listening);
            QCOMPARE(echo.ReplyStatus.ReplyStatusType, rsEcho);
            QVERIFY(echo.ReplyStatus.MsRoundTripTime < 1000);
        } catch (const EEchoError &e) {
            QVERIFY2(!listening, qPrintable(FaultMessage(e.Fault)));
            QCOMPARE(e.Fault.Echo, ewTcpRefused);
            QCOMPARE(FaultReasonText(e.Fault), "refused the connection");
        }
    }

    // "0" is this host, as on Linux.
    void pingZeroIsThisHost()
    {
        const Run loopback = Ndsnetset({"ping", "127.0.0.1"});
        if (loopback.Code != 0)
            QSKIP(qPrintable("no ICMP echo here: " + loopback.Err));
        const Run r = Ndsnetset({"ping", "0"});
        QVERIFY2(r.Code == 0 && r.Out.startsWith("0: average "), qPrintable(r.Out + r.Err));
    }

    // An ICMP path that gets no echo reply: the test goes on by TCP.
    void icmpThenTcp()
    {
        const Loopback port(false, true);
        SetMLType(0);
        struct NoEchoReply : TEchoClient {
            QString Order;
            void Ping() override
            {
                Order += Method == emTcp ? 't' : 'i';
                if (Method == emIcmp)
                    ReplyStatus.ReplyStatusType = rsTimeOut;
                else
                    TEchoClient::Ping();
            }
        } echo;
        echo.Host = "127.0.0.1";
        echo.Port = port.Port;
        TMonotonicClock clock;
        const TLatencyResult r = RunAutoDetect(echo, clock, 4, [](int) { return true; });
        QVERIFY2(r.Ok(), qPrintable(FaultReasonText(r.Fault)));
        QCOMPARE(r.Method, emTcp);
        QCOMPARE(r.TcpPort, port.Port);
        QCOMPARE(echo.Order, QString(4, 'i') + QString(24, 't'));
        QCOMPARE(r.LevelIndex, 0);
    }

    // Another process holds the file: a reader lets readers in and keeps
    // writers out; a writer keeps everybody out. Refused as "in use".
    void fileHeldByAnotherProcess_data()
    {
        QTest::addColumn<bool>("heldForWriting");
        QTest::addColumn<bool>("showRuns");
        QTest::newRow("held for reading") << false << true;
        QTest::newRow("held for writing") << true << false;
    }
    void fileHeldByAnotherProcess()
    {
        QFETCH(bool, heldForWriting);
        QFETCH(bool, showRuns);
        Run show, set;
        {
            Holder other(rom, heldForWriting);
            QVERIFY(other.H != INVALID_HANDLE_VALUE);
            show = Ndsnetset({"show", rom});
            set = Ndsnetset({"set", rom, "--port", "9"});
        }
        QCOMPARE(show.Code, showRuns ? 0 : 1);
        QCOMPARE(set.Code, 1);
        QVERIFY2(set.Err.contains("in use by another process"), qPrintable(set.Err));
        QCOMPARE(ReadFile(rom), original);
        // Once the other process is done, the same job runs.
        QCOMPARE(Ndsnetset({"set", rom, "--port", "9"}).Code, 0);
    }

    // The scan through the system's reads: a near miss across a chunk's
    // edge, the block past the first chunks, the block read back after the
    // scan moved on; and the wide path taken where the processor has it
    // (decided before main, where the processor's features may not be known
    // yet).
    void scanThroughTheSystemReads()
    {
        QCOMPARE(ScanUsesAvx2, bool(__builtin_cpu_supports("avx2")));
        const int mib = 1 << 20;
        QByteArray data = MakeFiller(3 * mib, 'q');
        data.replace(mib - 7, 13, "NetworkSettin");
        const QByteArray block = MakeBlock("far.example.org", 4242, 3);
        data.replace(2 * mib + 5, block.size(), block);
        QVERIFY(WriteFile(rom, data));
        const Run r = Ndsnetset({"show", rom});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QVERIFY2(r.Out.contains(QString("offset:  %1\n").arg(2 * mib + 5)), qPrintable(r.Out));
        QVERIFY2(r.Out.contains("far.example.org") && r.Out.contains("4242"), qPrintable(r.Out));
        QCOMPARE(Ndsnetset({"set", rom, "--port", "77"}).Code, 0);
        data.replace(2 * mib + 5 + 144, 4, QByteArray("\x4d\0\0\0", 4));
        QCOMPARE(ReadFile(rom), data);
    }

    // A path past 260 characters reaches its file, and is shown as given.
    void pathPastTheOldLimit()
    {
        QString folder = dir.path();
        while (folder.size() < 300)
            folder += "/a-folder-with-a-long-name-0123456789";
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + "/game.nds";
        QVERIFY(WriteFile(path, original));
        const Run r = Ndsnetset({"set", path, "--port", "7"});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QVERIFY2(r.Out.contains(QDir::toNativeSeparators(path) + "\n") && !r.Out.contains("\\\\?\\"),
                 qPrintable(r.Out));
        QVERIFY(ReadFile(path) != original);
    }

    // A name outside the ANSI code page reaches its file, from the command
    // line and from the file dialog.
    void namesOutsideTheCodePage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("Japanese") << QString::fromUtf8("日本語のゲーム.nds");
        QTest::newRow("Cyrillic and Latin Extended") << QString::fromUtf8("Пример-Ā.nds");
    }
    void namesOutsideTheCodePage()
    {
        QFETCH(QString, name);
        const QString path = dir.filePath(name);
        QVERIFY(WriteFile(path, original));
        Run r = Ndsnetset({"set", path, "--port", "7"});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QVERIFY2(r.Out.contains(name) && r.Out.contains("port:    5000 -> 7\n"), qPrintable(r.Out));
        QByteArray expected = original;
        expected.replace(700, 176, MakeBlock("ds.example.org", 7, 2));
        QCOMPARE(ReadFile(path), expected);

        Windows w;
        QVERIFY(Start(w, path));
        QCOMPARE(w.Text("ServerPortEdt"), "7");
        QCOMPARE(w.MainWindow->ROMFileName, QDir::toNativeSeparators(path));
    }

    // A server name the code page cannot hold is refused, never written with
    // stand-ins; one it holds is written in it.
    void serverNamesAndTheCodePage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("held"); // by this code page
        QTest::newRow("Latin Extended (in neither 1252 nor 932)") << QString::fromUtf8("Ā.example.org") << false;
        QTest::newRow("Japanese") << QString::fromUtf8("サーバ.example.org") << japanese;
        QTest::newRow("Latin-1 accent") << QString::fromUtf8("café.example.org") << !japanese;
    }
    void serverNamesAndTheCodePage()
    {
        QFETCH(QString, name);
        QFETCH(bool, held);
        Run r = Ndsnetset({"set", rom, "--server", name});
        // One the code page cannot hold is a bad value, refused before the ROM is opened.
        QCOMPARE(r.Code, held ? 0 : 2);
        if (!held) {
            QVERIFY2(r.Err.contains(NameErrorEN), qPrintable(r.Err));
            QCOMPARE(ReadFile(rom), original);
        } else {
            QVERIFY2(r.Out.contains("server:  ds.example.org -> " + name + "\n"), qPrintable(r.Out));
            QVERIFY(WriteFile(rom, original));
        }

        Windows w;
        QVERIFY(Start(w, rom));
        auto *edit = w.Get<QLineEdit>("ServerNameEdt");
        edit->setText(name);
        w.Answers.Then(DialogAnswerer::Ok());
        QTest::mouseClick(w.Get<QPushButton>("ApplyBtn"), Qt::LeftButton);
        QVERIFY(w.WaitForDialogs());
        QCOMPARE(w.Answers.Seen.size(), 2);
        if (!held) {
            QCOMPARE(w.Answers.Seen[1].Text, NameErrorEN + " (a character the system's character set cannot hold)");
            QCOMPARE(ReadFile(rom), original);
            QVERIFY(!QuitRequested());
        } else {
            QVERIFY(QuitRequested());
            QByteArray bytes(reinterpret_cast<const char *>(ReadFile(rom).constData()) + 700 + 16);
            QCOMPARE(QString::fromLocal8Bit(bytes), name);
        }
    }

    // A Shift-JIS name in the block: Japanese on a Japanese system, and
    // whatever the system shows, an untouched name goes back byte for byte.
    void shiftJisNameInTheBlock()
    {
        const QByteArray sjis("\x83\x54\x81\x5b\x83\x6f.example.jp"); // サーバ.example.jp
        const QByteArray rom2 = MakeRom(sjis, 5000, 2, 700, 300);
        QVERIFY(WriteFile(rom, rom2));
        Run r = Ndsnetset({"show", rom, "--json"});
        QCOMPARE(r.Code, 0);
        if (japanese)
            QVERIFY2(r.Out.contains(QString::fromUtf8("\"server\":\"サーバ.example.jp\"")), qPrintable(r.Out));

        Windows w;
        QVERIFY(Start(w, rom));
        if (japanese)
            QCOMPARE(w.Text("ServerNameEdt"), QString::fromUtf8("サーバ.example.jp"));
        w.Get<QLineEdit>("ServerPortEdt")->setText("6000");
        w.Answers.Then(DialogAnswerer::Ok());
        QTest::mouseClick(w.Get<QPushButton>("ApplyBtn"), Qt::LeftButton);
        QVERIFY(w.WaitForDialogs());
        QByteArray expected = rom2;
        expected.replace(700, 176, MakeBlock(sjis, 6000, 2));
        QCOMPARE(ReadFile(rom), expected);
    }

    // The INI file stays beside a portable copy whose folder is writable.
    void iniBesideThePortableCopy()
    {
        QCOMPARE(IniFileName(), QCoreApplication::applicationDirPath() + "/tst_windows.ini");
        QVERIFY(IniFileNameFor("C:/no-such-folder/SettingTool.exe").endsWith("/SettingTool/SettingTool.ini"));
    }
};

QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
