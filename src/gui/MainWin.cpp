#include "MainWin.h"
#include "ui_MainWin.h"

#include "Accessibility.h"
#include "AppError.h"
#include "IntConv.h"
#include "LatencyLevel.h"
#include "LatencyTest.h"
#include "NetworkSetting.h"
#include "Platform.h"
#include "RomFile.h"
#include "RomOpenDialog.h"
#include "SelMLWin.h"
#include "Shell.h"
#include "ShellGui.h"
#include "WindowFont.h"
#include "_SplitML.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QShortcut>
#include <QStyle>
#include <QTimer>

// What a screen reader names the latency bar.
static const char BarName[] = "Latency measurement|遅延時間の測定";

TMain::TMain(QWidget *parent) : QWidget(parent), ui(new Ui::TMain)
{
    InstallAccessibility();
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    UseWindowFont(this);
    AutoSizeLabels(this);
    ui->ApplyBtn->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    ui->CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

    IdIcmpClient1 = &OwnEchoClient;
    IdIcmpClient1->ReceiveTimeout = EchoTimeoutMs;
    TickCounter = &OwnClock;

    StartupTimer = new QTimer(this);
    StartupTimer->setObjectName(QStringLiteral("StartupTimer"));
    StartupTimer->setInterval(1);

    NDSROMOpenDlg = CreateRomOpenDialog(this);
    AltKeysTypeNothing({ui->ServerNameEdt, ui->ServerPortEdt});
    MnemonicsAtOnce(this);
    ShowFirstMLHalves(this);
    AutoSizeLabels(this);
    // The other controls are named by their captions until Translate; the
    // bar has none.
    ui->PingPrgBar->setAccessibleName(FirstMLHalf(QString::fromUtf8(BarName)));

    connect(StartupTimer, &QTimer::timeout, this, [this] { HandleErrors([this] { StartupTimerTimer(); }); });
    connect(ui->ApplyBtn, &QPushButton::clicked, this, [this] { HandleErrors([this] { ApplyBtnClick(); }); });
    connect(ui->CancelBtn, &QPushButton::clicked, this, [this] { HandleErrors([this] { CancelBtnClick(); }); });
    connect(ui->AutoDetectBtn, &QPushButton::clicked, this, [this] { HandleErrors([this] { AutoDetectBtnClick(); }); });
    // The desktop's key for Open: the file dialog again (after a failed
    // open, the way on); and a .nds dropped onto the window opens it.
    auto *open = new QShortcut(QKeySequence::Open, this);
    connect(open, &QShortcut::activated, this, [this] { HandleErrors([this] { OpenShortcutActivated(); }); });
    // (During a latency test no drag reaches it: the test takes no input.)
    new TRomDropTarget(this, {ui->ServerNameEdt, ui->ServerPortEdt},
                       [this](const QStringList &roms) { HandleErrors([&] { RomsDropped(roms); }); });

    FormCreate();
}

TMain::~TMain() { delete ui; }

void TMain::FormCreate()
{
    SetAppTitle(QStringLiteral("Mirandol Network setting tool|Mirandol ネットワーク設定ツール"));
    setWindowTitle(FirstMLHalf(AppTitle()));
    StartupTimer->start();
}

void TMain::StartupTimerTimer()
{
    StartupTimer->stop();
    SettingRead.reset();
    ui->ServerNameEdt->clear();
    ui->ServerPortEdt->clear();

    WaitUntilOnScreen(this);
    if (!SettleLanguage())
        return;
    Translate();
    QByteArray romPath;
    if (!ChooseROM(romPath, true))
        return;
    OpenROM(romPath);
}

static const char DiscardEdits[] = "The changes to \"%1\" are not applied. Discard them and open \"%2\"?"
                                   "|\"%1\"への変更は適用されていません。変更を破棄して\"%2\"を開きますか？";

// Reads the ROM and shows its block. At the first open, a file without
// the block: the fatal text and the quit, and the window shows an
// untouched block (nothing to apply); another failure goes to the general
// error handler, the window empty; Ctrl+O or a drop is the way on. A later
// open that fails says so, naming the file, and leaves the window, the ROM
// open and its fields as they were: the edits are not lost to a wrong file;
// nor to a right one without a Yes.
void TMain::OpenROM(const QByteArray &romPath)
{
    const bool first = !FirstOpenDone;
    FirstOpenDone = true;
    if (!first) {
        TSettingRead read;
        try {
            read = ReadNetworkSetting(romPath);
        } catch (const EMissingMarkerError &e) {
            // Not fatal here: the ROM open stays. The box names the other file.
            ShowErrorBox(QStringLiteral("\"%1\": %2").arg(QString::fromStdString(e.Fault.File), FaultMessage(e.Fault)));
            return;
        }
        // Both files named one way, whole, though one came as given.
        const auto whole = [](const QString &path) {
            return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
        };
        if (FieldsEdited() &&
            !AskYesNo(GetMLStr(QString::fromUtf8(DiscardEdits)).arg(whole(ROMFileName), whole(DisplayPath(romPath)))))
            return;
        SettingRead = read;
        ROMFileName = DisplayPath(romPath);
        ShowTitle();
        ShowSetting(read.CurrentSetting);
        ui->ApplyBtn->setEnabled(true);
        RestoreFocus(ui->ServerNameEdt);
        return;
    }
    SettingRead.reset();
    ui->ApplyBtn->setEnabled(false);
    ROMFileName = DisplayPath(romPath);
    TNetworkSetting setting = {};
    try {
        SettingRead = ReadNetworkSetting(romPath);
        setting = SettingRead->CurrentSetting;
    } catch (const EMissingMarkerError &e) {
        ShowFatal(FaultMessage(e.Fault));
    } catch (const EAppError &) {
        ui->ServerNameEdt->clear();
        ui->ServerPortEdt->clear();
        throw;
    }
    ShowTitle();
    ShowSetting(setting);
    ui->ApplyBtn->setEnabled(SettingRead.has_value());
    RestoreFocus(ui->ServerNameEdt);
}

// The title names the open ROM's file, as a desktop's editors do, in front
// of the program's; without a ROM read, the program's alone.
void TMain::ShowTitle()
{
    setWindowTitle(SettingRead ? QStringLiteral("%1 \u2014 %2").arg(QFileInfo(ROMFileName).fileName(), AppTitle())
                               : AppTitle());
}

// The fields differ from what the read showed: there are edits that Apply
// would write.
bool TMain::FieldsEdited() const
{
    if (!SettingRead)
        return false;
    const TNetworkSetting &shown = SettingRead->CurrentSetting;
    return ui->ServerNameEdt->text() != ShownServerName ||
           ui->ServerPortEdt->text() != QString::number(shown.ServerPort) ||
           ui->LatencyLst->currentIndex() != ListIndexFromLevel(shown.Latency);
}

// Ctrl+O: the file dialog again; cancelling it leaves the window as it was.
void TMain::OpenShortcutActivated()
{
    if (LatencyTestRunning || QuitRequested())
        return;
    QByteArray romPath;
    if (ChooseROM(romPath, false))
        OpenROM(romPath);
}

// A drop opens the first .nds as the file dialog would; one ROM is edited
// per run, so more than one is said to be left.
void TMain::RomsDropped(const QStringList &roms)
{
    if (roms.size() > 1)
        ShowMessage(GetMLStr(QStringLiteral("Only one ROM is edited at a time: \"%1\" is opened, the others are left.|"
                                            "一度に編集するROMは1つです。\"%1\"を開き、ほかは開きません。"))
                        .arg(QDir::toNativeSeparators(roms.first())));
    OpenROM(NativePath(roms.first()));
}

// From the INI file, or else the language dialog; false: it was cancelled,
// and the quit requested.
bool TMain::SettleLanguage()
{
    if (IsMLTypeSet())
        return true;
    if (!RunModal(SelML)) {
        RequestQuit();
        return false;
    }
    RestoreFocus(ui->ServerNameEdt);
    return true;
}

// The title, the captions and what a screen reader names, in the language
// in force; Qt's own texts too.
void TMain::Translate()
{
    // The file dialog takes Qt's texts (its folder list's too) when it is built.
    if (InstallQtTranslation()) {
        delete NDSROMOpenDlg;
        NDSROMOpenDlg = CreateRomOpenDialog(this);
    }

    SetAppTitle(GetMLStr(AppTitle()));
    ShowTitle();

    for (QLabel *l : {ui->ServerNameLbl, ui->ServerPortLbl, ui->LatencyLbl}) {
        SetMLCaption(l);
        KeepMnemonic(l, l->property("MLSource").toString());
    }
    for (QPushButton *b : {ui->AutoDetectBtn, ui->ApplyBtn, ui->CancelBtn}) {
        SetMLCaption(b);
        KeepMnemonic(b, b->property("MLSource").toString());
    }
    AutoSizeLabels(this);
    // What a screen reader names: each label and field without its mnemonic.
    for (QLabel *l : {ui->ServerNameLbl, ui->ServerPortLbl, ui->LatencyLbl})
        l->setAccessibleName(WithoutMnemonic(l->text()));
    ui->ServerNameEdt->setAccessibleName(WithoutMnemonic(ui->ServerNameLbl->text()));
    ui->ServerPortEdt->setAccessibleName(WithoutMnemonic(ui->ServerPortLbl->text()));
    ui->LatencyLst->setAccessibleName(WithoutMnemonic(ui->LatencyLbl->text()));
    for (QPushButton *b : {ui->AutoDetectBtn, ui->ApplyBtn, ui->CancelBtn})
        b->setAccessibleName(WithoutMnemonic(b->text()));
    ui->PingPrgBar->setAccessibleName(GetMLStr(QString::fromUtf8(BarName)));
}

// At start-up (quitOnCancel) the ROM named on the command line, or else the
// one chosen in the file dialog; false: the dialog was cancelled, and at
// start-up the quit requested.
bool TMain::ChooseROM(QByteArray &romPath, bool quitOnCancel)
{
    if (quitOnCancel && !CommandLineROM.isEmpty()) {
        romPath = CommandLineROM;
        return true;
    }
    QString chosenFile;
    if (!ChooseRomFile(NDSROMOpenDlg, this, chosenFile)) {
        if (quitOnCancel)
            RequestQuit();
        return false;
    }
    RestoreFocus(ui->ServerNameEdt);
    romPath = NativePath(chosenFile);
    return true;
}

// The block's fields, and the levels with the stored one selected.
void TMain::ShowSetting(const TNetworkSetting &setting)
{
    ui->ServerNameEdt->setText(FromSystem8Bit(ServerNameBytes(setting)));
    ShownServerName = ui->ServerNameEdt->text();
    ui->ServerPortEdt->setText(QString::number(setting.ServerPort));

    ui->LatencyLst->clear();
    const QString itemFormat = GetMLStr(QString::fromUtf8(LatencyItemFormat));
    for (int k = 1; k <= LatencyLevelCount; ++k)
        ui->LatencyLst->addItem(QString::asprintf(itemFormat.toUtf8().constData(), k, int(LatencyLevelMs(k))));
    ui->LatencyLst->setCurrentIndex(ListIndexFromLevel(setting.Latency));
}

// Apply where the fields hold the block as read: the file is not written
// (its time stays), and the box says so.
static const char NothingToWriteText[] = "Nothing needed writing: the file already holds this setting.\n%s"
                                         "|ファイルはすでにこの設定です。書き込む必要はありませんでした。\n%s";

// The field a refusal is about gets the keyboard, its text selected.
static void FocusField(QLineEdit *field)
{
    RestoreFocus(field);
    field->selectAll();
}

void TMain::ApplyBtnClick()
{
    if (LatencyTestRunning)
        return;
    const TNetworkSetting read = SettingRead ? SettingRead->CurrentSetting : TNetworkSetting{};
    const TFieldsAsGiven fields = FieldsFromWindow(ShownServerName, ui->ServerNameEdt->text(),
                                                   ui->ServerPortEdt->text(), ui->LatencyLst->currentIndex());
    TNetworkSetting next;
    if (const TFault refused = MakeBlockEdit(read, fields.Input(), next)) {
        // A negative port is the range error of the general error handler's
        // box, the others plain refusals; then the keyboard waits in the
        // field, its text selected.
        if (refused.Kind == fkPortRange)
            ShowErrorBox(FaultMessage(refused));
        else
            ShowWarningBox(FaultMessage(refused));
        FocusField(refused.Kind == fkServerName ? ui->ServerNameEdt : ui->ServerPortEdt);
        return;
    }

    // Apply runs only after a read (it is enabled by one); should it run
    // all the same, the block that was never read is not written.
    if (!SettingRead)
        throw EFileError(FileFault(fkNeverRead, ROMFileName));
    if (!WriteNetworkSetting(*SettingRead, next)) {
        ShowMessage(GetMLStr(QString::fromUtf8(NothingToWriteText)).replace(QStringLiteral("%s"), ROMFileName));
        RequestQuit();
        return;
    }
    const QString done = GetMLStr(QStringLiteral("The change was preserved.\n%s|変更を保存しました。\n%s"));
    ShowMessage(QString(done).replace(QStringLiteral("%s"), ROMFileName));
    RequestQuit();
}

void TMain::CancelBtnClick() { RequestQuit(); }

// Where ping could not be used here, why (the helper's failure, or what
// would give the right), as FailureLines says it when TCP fails too.
static QString IcmpWhyLine(const TLatencyResult &result)
{
    const bool unusable = result.IcmpOutcome == loNotAllowed || result.IcmpOutcome == loUnusable;
    return result.Method == emTcp && unusable ? FaultReasonText(result.IcmpFault) : QString();
}

void TMain::AutoDetectBtnClick()
{
    // One test at a time: a press while one runs is not taken.
    if (LatencyTestRunning)
        return;
    const QString errorText = GetMLStr(QString::fromUtf8(PingErrorText));
    IdIcmpClient1->Host = ui->ServerNameEdt->text();
    IdIcmpClient1->Port = StrToIntDef(ui->ServerPortEdt->text(), 0);
    if (!LatencyTestHasTarget(IdIcmpClient1->Host, IdIcmpClient1->Port)) {
        ShowWarningBox(errorText);
        return;
    }

    // The look-up and the echoes let the window's events through while they
    // wait, so that Cancel and the close box end the program at once.
    IdIcmpClient1->KeepWaiting = [] {
        QApplication::processEvents();
        return !QuitRequested();
    };
    QProgressBar *bar = ui->PingPrgBar;
    TLatencyResult result;
    {
        // For the measurement only: the box that reports it takes its input.
        // From its first moment the test shows that it runs: the buttons it
        // does not take look disabled, the pointer is busy, and until a
        // round has come back (no echo may come for seconds) the bar is busy;
        // a screen reader hears it busy for the whole test.
        LatencyTestRunning = true;
        SetBusyForScreenReaders(bar, true);
        const QPointer<QWidget> focus = QApplication::focusWidget();
        ui->AutoDetectBtn->setEnabled(false);
        ui->ApplyBtn->setEnabled(false);
        // The keyboard waits on the one control the test takes, however the
        // test was started (Enter in a field too): Space and Enter press it.
        ui->CancelBtn->setFocus(Qt::OtherFocusReason);
        QApplication::setOverrideCursor(Qt::BusyCursor);
        const auto done = qScopeGuard([this, focus, bar] {
            LatencyTestRunning = false;
            SetBusyForScreenReaders(bar, false);
            QApplication::restoreOverrideCursor();
            ui->AutoDetectBtn->setEnabled(true);
            ui->ApplyBtn->setEnabled(SettingRead.has_value());
            if (focus && !QuitRequested())
                focus->setFocus(Qt::OtherFocusReason);
        });
        const TLatencyTestInput onlyWayOut(ui->CancelBtn);
        auto showRound = [bar](int round) {
            if (round == FirstLatencyRound) {
                bar->setRange(0, 0);
            } else {
                bar->setRange(FirstLatencyRound, MeasuredLatencyRounds);
                bar->setValue(round);
            }
            bar->repaint();
        };
        showRound(FirstLatencyRound);
        // The levels are the list's four whether or not it shows them: after
        // a failed read it is empty, and a level of 0 ("set to 0.") would be none.
        // The window repaints between rounds and takes what ends the program; a
        // quit asked for meanwhile ends the test: nothing it could show would be seen.
        result = RunAutoDetect(*IdIcmpClient1, *TickCounter, LatencyLevelCount, [showRound](int round) {
            showRound(round);
            QApplication::processEvents();
            return !QuitRequested();
        });
    }
    if (QuitRequested())
        return;
    bar->setValue(0);
    bar->setMinimum(0);
    bar->setMaximum(1);
    if (!result.Ok()) {
        // Where TCP was tried too, a line names both outcomes; where ping
        // cannot be used here, a line says why and what would give it.
        ShowWarningBox((QStringList{errorText} + FailureLines(result)).join(QLatin1Char('\n')));
        return;
    }
    ui->LatencyLst->setCurrentIndex(result.LevelIndex);
    const QString format = GetMLStr(
        QStringLiteral("Network latency is %dmsec. set to %d.|ネットワーク遅延時間は%dミリ秒です。%dに設定しました。"));
    const QString measured =
        QString::asprintf(format.toUtf8().constData(), int(result.AverageMs), result.LevelIndex + 1);
    // A time by TCP says so, before the usual text; where ping could not be
    // used, why, as the box says when TCP fails too.
    QStringList lines{MeasuredByLine(result), IcmpWhyLine(result), measured};
    lines.removeAll(QString());
    ShowMessage(lines.join(QLatin1Char('\n')));
}

// Closing the window ends the program, also in the middle of a latency test.
void TMain::closeEvent(QCloseEvent *event)
{
    RequestQuit();
    QWidget::closeEvent(event);
}

// Enter presses the default button (Auto detect) unless a button has the
// focus and takes it itself; Esc presses Cancel.
void TMain::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: ui->AutoDetectBtn->click(); return;
    case Qt::Key_Escape: ui->CancelBtn->click(); return;
    default: QWidget::keyPressEvent(event);
    }
}
