// The windows on a real X server, driven through it by xdotool as a person's
// keyboard and mouse would: focus, popups and the first click are the
// window system's doing here, not the test's.
#include "RomFixture.h"
#include "WindowFixture.h"
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

class TestDesktop : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString rom;
    std::vector<std::unique_ptr<QProcess>> inputs;

    // Input through the X server, sent while the program's own modal loops
    // run: the commands one after the other, each when the last has ended.
    void XDo(const QList<QStringList> &commands)
    {
        if (commands.isEmpty())
            return;
        auto p = std::make_unique<QProcess>();
        QProcess *raw = p.get();
        const QList<QStringList> rest = commands.mid(1);
        connect(raw, &QProcess::finished, this, [this, rest] { XDo(rest); });
        raw->start(QStringLiteral("xdotool"), commands.first());
        inputs.push_back(std::move(p));
    }
    void XKey(const QString &key) { XDo(QList<QStringList>{{"key", key}}); }
    void ClickAt(QWidget *w)
    {
        const QPoint at = w->mapToGlobal(w->rect().center());
        // Not --sync: it waits for a move that never comes when the pointer is there already.
        XDo(QList<QStringList>{
            {"mousemove", QString::number(at.x()), QString::number(at.y())}, {"sleep", "0.2"}, {"click", "1"}});
    }
    bool InputsDone()
    {
        return QTest::qWaitFor(
            [&] {
                QTest::qWait(50); // a chain's next command starts from the last one's end
                for (auto &p : inputs)
                    if (p->state() != QProcess::NotRunning)
                        return false;
                return true;
            },
            20000);
    }
    // Runs then(dialog) once, from a timer, when a modal T is up and has the
    // keyboard: the modal loop it runs in is the program's.
    template <class T> void WhenActive(std::function<void(T *)> then)
    {
        auto *poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [poll, then] {
            auto *d = qobject_cast<T *>(QApplication::activeModalWidget());
            if (!d || !d->isActiveWindow())
                return;
            poll->stop();
            poll->deleteLater();
            then(d);
        });
        poll->start(20);
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != "xcb")
            QSKIP("runs on a real X server (QT_QPA_PLATFORM=xcb)");
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("needs xdotool");
        InstallFontSubstitutes();
        QVERIFY(dir.isValid());
        rom = dir.filePath("game.nds");
    }
    void init()
    {
        ResetProgramState();
        QVERIFY(WriteFile(rom, MakeRom("ds.example.org", 5000, 3, 1000, 600)));
    }
    void cleanup()
    {
        QVERIFY(InputsDone());
        inputs.clear();
        SelML = nullptr;
    }
    void cleanupTestCase() { ResetProgramState(); }

    // A path typed into the real file dialog and Enter: then the keys go
    // straight into the server name, and the first click lands.
    void typedPathThenKeyboardAndFirstClick_data()
    {
        QTest::addColumn<int>("language");
        QTest::newRow("English") << 0;
        QTest::newRow("Japanese") << 1;
    }
    void typedPathThenKeyboardAndFirstClick()
    {
        QFETCH(int, language);
        WriteIniText(language ? "[system]\nisJP=1\n" : "[system]\nisJP=0\n");
        TMain main;
        TSelML selML(&main);
        SelML = &selML;
        QString cancelText;
        WhenActive<QFileDialog>([&](QFileDialog *d) {
            if (auto *buttons = d->findChild<QDialogButtonBox *>())
                cancelText = buttons->button(QDialogButtonBox::Cancel)->text();
            XDo(QList<QStringList>{{"type", "--delay", "15", rom}, {"key", "Return"}});
        });
        main.show();
        QVERIFY(QTest::qWaitFor([&] { return !main.StartupTimer->isActive() && !QApplication::activeModalWidget(); },
                                20000));
        // Qt's own texts follow the language.
        QCOMPARE(cancelText, language ? QString::fromUtf8("キャンセル") : QString("Cancel"));
        auto *name = main.findChild<QLineEdit *>("ServerNameEdt");
        QCOMPARE(name->text(), "ds.example.org");
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(QTest::qWaitFor([&] { return main.isActiveWindow() && name->hasFocus(); }, 5000));

        XDo(QList<QStringList>{{"key", "ctrl+a"}, {"type", "--delay", "15", "typed.example.org"}});
        QVERIFY(InputsDone());
        QTRY_COMPARE(name->text(), "typed.example.org");

        // The first click on Apply runs it: the confirmation comes.
        QString confirmation;
        WhenActive<QMessageBox>([&](QMessageBox *box) {
            confirmation = box->text();
            XKey("Return");
        });
        ClickAt(main.findChild<QPushButton *>("ApplyBtn"));
        QVERIFY(QTest::qWaitFor([&] { return QuitRequested() && !QApplication::activeModalWidget(); }, 10000));
        QVERIFY2(confirmation.endsWith(rom), qPrintable(confirmation));
        QCOMPARE(ReadFile(rom).mid(1000 + 16, 18), QByteArray("typed.example.org\0", 18));
    }

    // The language dialog stands over the main window where the window
    // manager put it.
    void languageDialogOverTheMainWindow()
    {
        TMain main;
        TSelML selML(&main);
        SelML = &selML;
        QPoint mine, over;
        WhenActive<TSelML>([&](TSelML *d) {
            mine = d->frameGeometry().center();
            over = main.frameGeometry().center();
            XKey("Return");
            WhenActive<QFileDialog>([&](QFileDialog *) { XKey("Escape"); });
        });
        main.show();
        QVERIFY(QTest::qWaitFor([&] { return QuitRequested(); }, 20000));
        QVERIFY2((mine - over).manhattanLength() < 40,
                 qPrintable(QString("dialog centre %1,%2, main window centre %3,%4")
                                .arg(mine.x())
                                .arg(mine.y())
                                .arg(over.x())
                                .arg(over.y())));
    }

    // Boxes stand over the main window, and the keyboard goes where it
    // belongs after them: to the server name after a failed read (no popup
    // of the file dialog left), to the refused field, its text selected.
    void boxesOverTheWindowAndTheFocusAfterThem()
    {
        WriteIniText("[system]\nisJP=0\n");
        const QString missing = dir.filePath("missing.nds");
        TMain main;
        TSelML selML(&main);
        SelML = &selML;
        QPoint boxCentre, mainCentre;
        QString boxText;
        auto noteBox = [&](QMessageBox *box) {
            boxText = box->text();
            boxCentre = box->frameGeometry().center();
            mainCentre = main.frameGeometry().center();
            XKey("Return");
        };
        WhenActive<QFileDialog>([&](QFileDialog *) {
            XDo(QList<QStringList>{{"type", "--delay", "15", missing}, {"key", "Return"}});
            WhenActive<QMessageBox>(noteBox);
        });
        main.show();
        QVERIFY(QTest::qWaitFor([&] { return !main.StartupTimer->isActive() && !QApplication::activeModalWidget(); },
                                20000));
        QVERIFY2(boxText.contains(missing), qPrintable(boxText));
        QVERIFY2((boxCentre - mainCentre).manhattanLength() < 40, "the error box is not over the main window");
        auto *name = main.findChild<QLineEdit *>("ServerNameEdt");
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(QTest::qWaitFor([&] { return main.isActiveWindow() && name->hasFocus(); }, 5000));
        QVERIFY(!main.findChild<QPushButton *>("ApplyBtn")->isEnabled());

        // Read the ROM after all and have a name refused.
        main.SettingRead = ReadNetworkSetting(NativePath(rom));
        main.findChild<QPushButton *>("ApplyBtn")->setEnabled(true);
        name->setText(QString(127, 'a'));
        main.findChild<QLineEdit *>("ServerPortEdt")->setFocus();
        boxText.clear();
        WhenActive<QMessageBox>(noteBox);
        ClickAt(main.findChild<QPushButton *>("ApplyBtn"));
        QVERIFY(QTest::qWaitFor([&] { return !boxText.isEmpty() && !QApplication::activeModalWidget(); }, 10000));
        QCOMPARE(boxText, "Port server name. (127 bytes; it must be under 127)");
        QVERIFY2((boxCentre - mainCentre).manhattanLength() < 40, "the message box is not over the main window");
        QVERIFY(QTest::qWaitFor([&] { return main.isActiveWindow() && name->hasFocus(); }, 5000));
        QCOMPARE(name->selectedText(), name->text());
        QVERIFY(!QuitRequested());
    }

    // Auto detect by Enter, through the X server; the box that reports the
    // measurement takes the keyboard.
    void autoDetectByEnterAndItsBoxAnswered()
    {
        struct Echo : IEchoClient {
            void Ping() override { ReplyStatus.ReplyStatusType = rsEcho; }
        } echo;
        WriteIniText("[system]\nisJP=0\n");
        TMain main;
        TSelML selML(&main);
        SelML = &selML;
        main.CommandLineROM = QFile::encodeName(rom);
        main.IdIcmpClient1 = &echo;
        main.show();
        QVERIFY(QTest::qWaitFor([&] { return !main.StartupTimer->isActive(); }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return main.isActiveWindow(); }, 5000));
        QString text;
        bool stuck = false;
        WhenActive<QMessageBox>([&](QMessageBox *box) {
            text = box->text();
            XKey("Return");
            // A box that does not take the key is closed all the same, so
            // that the failure shows at once.
            QTimer::singleShot(5000, box, [box, &stuck] {
                stuck = true;
                box->done(0);
            });
        });
        XKey("Return");
        QVERIFY(QTest::qWaitFor([&] { return !text.isEmpty() && !QApplication::activeModalWidget(); }, 10000));
        QVERIFY2(!stuck, "the box did not take the keyboard");
        QCOMPARE(text, "Network latency is 0msec. set to 1.");
        QCOMPARE(main.findChild<QComboBox *>("LatencyLst")->currentIndex(), 0);
    }

    // During a test the keyboard presses Cancel as a click does, through
    // the X server: its mnemonic, and Space or Enter on it; the program ends
    // in the echo under way.
    void cancelByKeyboardDuringATest_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("start"); // "": by Auto detect's mnemonic; else Enter in this field
        QTest::newRow("Alt+C") << 0 << "alt+c"
                               << "";
        QTest::newRow("Alt+C, Japanese") << 1 << "alt+c"
                                         << "";
        QTest::newRow("Space on Cancel") << 0 << "space"
                                         << "";
        QTest::newRow("Enter on Cancel, Japanese") << 1 << "Return"
                                                   << "";
        // Started by Enter in a field, the test has the keyboard on Cancel
        // all the same; the Tabs it does not take leave it there.
        QTest::newRow("Enter in the name, Tab x5, Space") << 0 << "Tab Tab Tab Tab Tab space"
                                                          << "ServerNameEdt";
        QTest::newRow("Enter in the port, Space, Japanese") << 1 << "space"
                                                            << "ServerPortEdt";
    }
    void cancelByKeyboardDuringATest()
    {
        QFETCH(int, language);
        QFETCH(QString, key);
        QFETCH(QString, start);
        // A host that never answers: each echo waits its second, taking the
        // window's events meanwhile as the real client does.
        struct Echo : IEchoClient {
            int Calls = 0;
            void Ping() override
            {
                ++Calls;
                QElapsedTimer t;
                t.start();
                while (t.elapsed() < ReceiveTimeout) {
                    if (KeepWaiting && !KeepWaiting()) {
                        Cancelled = true;
                        return;
                    }
                    QThread::msleep(10);
                }
                ReplyStatus.ReplyStatusType = rsTimeOut;
            }
        } echo;
        WriteIniText(language ? "[system]\nisJP=1\n" : "[system]\nisJP=0\n");
        TMain main;
        TSelML selML(&main);
        SelML = &selML;
        main.CommandLineROM = QFile::encodeName(rom);
        main.IdIcmpClient1 = &echo;
        main.show();
        QVERIFY(QTest::qWaitFor([&] { return !main.StartupTimer->isActive(); }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return main.isActiveWindow(); }, 5000));
        if (!start.isEmpty())
            main.findChild<QWidget *>(start)->setFocus(Qt::TabFocusReason);
        else if (key != "alt+c")
            main.findChild<QPushButton *>("CancelBtn")->setFocus(Qt::TabFocusReason);
        // Where the key is not taken, the test's box comes after four
        // echoes; it is closed, so that the failure shows at once.
        bool boxShown = false;
        WhenActive<QMessageBox>([&](QMessageBox *box) {
            boxShown = true;
            box->done(0);
        });
        // Auto detect by its mnemonic (or Enter), then the keys once the first echo waits.
        XDo(QList<QStringList>{
            {"key", start.isEmpty() ? "alt+u" : "Return"}, {"sleep", "0.4"}, QStringList{"key"} + key.split(' ')});
        QVERIFY(QTest::qWaitFor([&] { return QuitRequested() || boxShown; }, 10000));
        QVERIFY2(!boxShown, "the key did not press Cancel");
        QVERIFY(QuitRequested());
        QCOMPARE(echo.Calls, 1);
    }

    // --help and --version print and end, no window.
    void helpAndVersion_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("printed");
        QTest::newRow("--help") << "--help"
                                << "Usage: SettingTool [ROM]";
        QTest::newRow("-h") << "-h"
                            << "Usage: SettingTool [ROM]";
        QTest::newRow("--version") << "--version"
                                   << "SettingTool " SETTINGTOOL_VERSION;
        QTest::newRow("-v") << "-v"
                            << "SettingTool " SETTINGTOOL_VERSION;
    }
    void helpAndVersion()
    {
        QFETCH(QString, option);
        QFETCH(QString, printed);
        QProcess program;
        program.start(QStringLiteral(SETTINGTOOL_PATH), {option});
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(QString::fromUtf8(program.readAllStandardOutput()).startsWith(printed), qPrintable(printed));
    }

    // The program itself, as a file manager starts it, with what it cannot take.
    void usageForBadArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("two paths") << QStringList{"a.nds", "b.nds"};
        QTest::newRow("unknown option") << QStringList{"--frob"};
    }
    void usageForBadArguments()
    {
        QFETCH(QStringList, args);
        QProcess program;
        program.start(QStringLiteral(SETTINGTOOL_PATH), args);
        QVERIFY(program.waitForStarted());
        // Its usage box is captioned with the program's name and takes the keyboard.
        XDo(QList<QStringList>{
            {"search", "--sync", "--onlyvisible", "--name", "^SettingTool$"}, {"sleep", "0.3"}, {"key", "Return"}});
        QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        // Started from a terminal, the usage is there too.
        QVERIFY(program.readAllStandardError().contains("Usage: SettingTool [ROM]"));
    }

    // The exit status tells a script what happened: 1 after the fatal
    // error of a file without the block, 0 after Cancel on a block shown.
    void exitStatus_data()
    {
        QTest::addColumn<bool>("block");
        QTest::addColumn<int>("status");
        QTest::newRow("no block, the fatal box answered") << false << 1;
        QTest::newRow("a block shown, then Cancel") << true << 0;
    }
    void exitStatus()
    {
        QFETCH(bool, block);
        QFETCH(int, status);
        // A portable copy with its INI beside it: no language dialog.
        QTemporaryDir here;
        QVERIFY(QFile::copy(SETTINGTOOL_PATH, here.filePath("SettingTool")));
        QFile::setPermissions(here.filePath("SettingTool"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(WriteFile(here.filePath("SettingTool.ini"), "[system]\nisJP=0\n"));
        const QString file = here.filePath("game.nds");
        QVERIFY(WriteFile(file, block ? MakeRom("ds.example.org", 5000, 2) : MakeFiller(4096, 'q')));
        QProcess program;
        program.start(here.filePath("SettingTool"), {file});
        QVERIFY(program.waitForStarted());
        XDo(QList<QStringList>{{"search", "--sync", "--onlyvisible", "--name", "Mirandol"},
                               {"sleep", "0.5"},
                               {"key", block ? "Escape" : "Return"}});
        QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), status);
    }
};

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
