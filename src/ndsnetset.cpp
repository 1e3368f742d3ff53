// ndsnetset: the network setting of a Mirandol ROM image, for scripts.
//   ndsnetset show ROM [--json]
//   ndsnetset set ROM [--server NAME] [--port N] [--latency 1-4|auto]
//   ndsnetset ping HOST [--port N]
// Exit status: 0 done, 1 the job failed (one line on standard error), 2 bad usage.
#include "AppError.h"
#include "IcmpEcho.h"
#include "IntConv.h"
#include "LatencyLevel.h"
#include "LatencyTest.h"
#include "NetworkSetting.h"
#include "Shell.h"
#include "_SplitML.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <cstdio>

// Runs one command per call, on a ROM image or on a host, and turns its outcome into an exit
// status. main checks the whole command line before any file is opened, then hands over to Show,
// Set or Ping. Show and Set share the globals ROMFileName, CurrentSetting and
// CurrentSettingOffset, so Read must succeed before PrintSetting or WriteNetworkSetting uses them.
// A failure at any depth is thrown as EJobFailed and becomes one line on standard error in main;
// LastShownMessage supplies its reason when a read or write returns false.
extern QString LastShownMessage;

namespace {

constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// Has no base class, so a handler for EAppError or std::exception does not catch it: main needs
// its own clause. Line is complete except for the program's name, which main puts before it.
struct EJobFailed {
    QString Line;
};

// Never returns, so callers may go on below it as if the condition had been ruled out.
[[noreturn]] void Fail(const QString &subject, const QString &reason)
{
    throw EJobFailed{subject + QStringLiteral(": ") + reason};
}

void Print(const QString &text)
{
    // The temporary stream is flushed when it is destroyed at the end of this statement, so the
    // text is out before the caller goes on.
    QTextStream(stdout) << text;
}

QString LatencyText(uint32_t latency)
{
    // LatencyLevelMs is asked only for 1 to 4; a block holding 7, say, is still shown, as "7 (not
    // a level)".
    if (latency >= 1 && latency <= 4)
        return QStringLiteral("%1 (under %2msec)").arg(latency).arg(LatencyLevelMs(latency));
    if (latency == 0)
        return QStringLiteral("0 (none chosen)");
    return QStringLiteral("%1 (not a level)").arg(latency);
}

void PrintSetting(bool json)
{
    // The block holds the name in the local 8-bit encoding; Set encodes with toLocal8Bit, so both
    // directions must stay matched.
    const QString name = QString::fromLocal8Bit(ServerNameBytes(CurrentSetting));
    if (json) {
        QJsonObject o;
        o[QStringLiteral("file")] = QFileInfo(ROMFileName).absoluteFilePath();
        o[QStringLiteral("offset")] = qint64(CurrentSettingOffset);
        o[QStringLiteral("server")] = name;
        o[QStringLiteral("port")] = qint64(CurrentSetting.ServerPort);
        o[QStringLiteral("latency")] = qint64(CurrentSetting.Latency);
        const uint32_t l = CurrentSetting.Latency;
        // Outside 1 to 4 the key stays with a JSON null, so a script finds the same keys for every
        // ROM.
        o[QStringLiteral("latencyBoundMs")] = l >= 1 && l <= 4 ? QJsonValue(qint64(LatencyLevelMs(l))) : QJsonValue();
        Print(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        return;
    }
    Print(QStringLiteral("file:    %1\noffset:  %2\nserver:  %3\nport:    %4\nlatency: %5\n")
              .arg(QFileInfo(ROMFileName).absoluteFilePath())
              .arg(CurrentSettingOffset)
              .arg(name)
              .arg(CurrentSetting.ServerPort)
              .arg(LatencyText(CurrentSetting.Latency)));
}

void Read(const QString &rom)
{
    // Set first, because ReadNetworkSetting takes no argument.
    ROMFileName = rom;
    if (!ReadNetworkSetting())
        Fail(rom, LastShownMessage);
}

// ICMP carries no port; as in the window, a port of 0 stops the test before it starts.
TLatencyResult Measure(const QString &host, int64_t port)
{
    TIcmpEcho echo;
    echo.Host = host;
    // The "no reply within 1000 ms" text below repeats this number: change both together.
    echo.ReceiveTimeout = 1000;
    const QString pingError = GetMLStr(QString::fromUtf8(PingErrorText));
    if (host.isEmpty() || port == 0)
        Fail(host.isEmpty() ? QStringLiteral("(no host)") : host, pingError + QStringLiteral(" (empty host or port 0)"));
    TMonotonicClock clock;
    const TLatencyResult r = RunLatencyTest(echo, clock, 4, [](int) { return true; });
    if (!r.Ok) {
        // The test's own error text comes first; only when it is empty is the reason taken from
        // the reply status left in echo.
        QString why = r.LastError;
        if (why.isEmpty())
            why = echo.ReplyStatus.ReplyStatusType == rsTimeOut ? QStringLiteral("no reply within 1000 ms")
                                                                : QStringLiteral("the last reply was not an echo reply");
        Fail(host, pingError + QStringLiteral(" ") + why);
    }
    return r;
}

int Show(const QString &rom, bool json)
{
    Read(rom);
    PrintSetting(json);
    return 0;
}

// Changes are gathered in a copy, and CurrentSetting is replaced only after every check and any
// measurement has passed. A refused value therefore leaves the ROM unwritten.
int Set(const QString &rom, const QCommandLineParser &p)
{
    Read(rom);
    TNetworkSetting next = CurrentSetting;
    QString refusal;
    if (p.isSet(QStringLiteral("server")))
        refusal = SetServerName(next, p.value(QStringLiteral("server")).toLocal8Bit());
    // Skipped once the server name was refused, so the first refusal is the one reported.
    if (refusal.isEmpty() && p.isSet(QStringLiteral("port"))) {
        try {
            SetServerPort(next, StrToIntDef(p.value(QStringLiteral("port")), 0));
        } catch (const ERangeError &e) {
            Fail(rom, QStringLiteral("port: ") + e.Message);
        }
    }
    // Runs even when neither option was given: "set ROM --latency 2" is refused too if the stored
    // server or port fails this check.
    if (refusal.isEmpty())
        refusal = CheckServerFields(next);
    if (!refusal.isEmpty())
        Fail(rom, GetMLStr(refusal));
    if (p.isSet(QStringLiteral("latency"))) {
        const QString value = p.value(QStringLiteral("latency"));
        if (value == QLatin1String("auto")) {
            // Against the server and port that will be written.
            const TLatencyResult r = Measure(QString::fromLocal8Bit(ServerNameBytes(next)), next.ServerPort);
            // LevelIndex counts from 0 and the stored level from 1: index 2 is written as 3. A
            // failed test has already thrown in Measure.
            next.Latency = uint32_t(r.LevelIndex + 1);
        } else {
            const int32_t level = StrToIntDef(value, 0);
            // Text that is no number falls back to 0 and is refused here, just as 5 is.
            if (level < 1 || level > 4)
                Fail(rom, QStringLiteral("latency \"%1\" is not a level: give 1, 2, 3, 4 or auto").arg(value));
            next.Latency = uint32_t(level);
        }
    }
    // WriteNetworkSetting takes no argument, so the new values must be in the global before the
    // call.
    CurrentSetting = next;
    if (!WriteNetworkSetting())
        Fail(rom, LastShownMessage);
    PrintSetting(false);
    return 0;
}

int Ping(const QString &host, const QCommandLineParser &p)
{
    // Without --port any nonzero number will do, since Measure only compares it with 0; an
    // explicit --port 0 still stops the test.
    const int64_t port = p.isSet(QStringLiteral("port")) ? StrToIntDef(p.value(QStringLiteral("port")), 0) : 1;
    const TLatencyResult r = Measure(host, port);
    Print(QStringLiteral("%1: average %2 ms, level %3 (under %4msec)\n")
              .arg(host)
              .arg(r.AverageMs)
              .arg(r.LevelIndex + 1)
              .arg(LatencyLevelMs(r.LevelIndex + 1)));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ndsnetset"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SETTINGTOOL_VERSION));
    // Must precede the commands: Set and Measure pick their message texts through GetMLStr.
    SetMLType(0); // English; the INI file is the desktop tool's

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Shows and changes the network setting of a Mirandol ROM image (.nds).\n\n"
        "  show ROM [--json]                                  the block's offset, server, port and latency\n"
        "  set ROM [--server NAME] [--port N] [--latency L]   change fields in place (L: 1-4 or auto)\n"
        "  ping HOST [--port N]                               run the latency test\n\n"
        "Exit status: 0 done, 1 the job failed, 2 bad usage."));
    p.addHelpOption();
    p.addVersionOption();
    p.addOption({QStringLiteral("json"), QStringLiteral("show: print one JSON object.")});
    p.addOption({QStringLiteral("server"), QStringLiteral("set: the server name (under 127 bytes)."), QStringLiteral("NAME")});
    p.addOption({QStringLiteral("port"), QStringLiteral("set, ping: the port (1 to 2147483647)."), QStringLiteral("N")});
    p.addOption({QStringLiteral("latency"), QStringLiteral("set: the latency level 1-4, or auto to measure it."), QStringLiteral("L")});
    p.addPositionalArgument(QStringLiteral("command"), QStringLiteral("show, set or ping"));
    p.addPositionalArgument(QStringLiteral("target"), QStringLiteral("the ROM image, or for ping the host"));

    // The help goes to standard error here, so a script capturing standard output gets nothing
    // from a bad call.
    auto usage = [&](const QString &why) {
        std::fprintf(stderr, "ndsnetset: %s\n\n%s", qPrintable(why), qPrintable(p.helpText()));
        return ExitUsage;
    };
    // parse() rather than process(), which would itself exit with status 1 on an unknown option,
    // where this program promises 2. In return, help and version have to be handled by hand below;
    // both calls end the program.
    if (!p.parse(QCoreApplication::arguments()))
        return usage(p.errorText());
    if (p.isSet(QStringLiteral("help")))
        p.showHelp(0);
    if (p.isSet(QStringLiteral("version")))
        p.showVersion();

    const QStringList args = p.positionalArguments();
    if (args.size() != 2)
        return usage(args.isEmpty() ? QStringLiteral("no command given") : QStringLiteral("give a command and one target"));
    const QString command = args[0];
    // Also serves as the list of commands: an empty result means unknown. A new command without
    // options would need another test.
    const QStringList allowed = command == QLatin1String("show") ? QStringList{QStringLiteral("json")}
                                : command == QLatin1String("set") ? QStringList{QStringLiteral("server"), QStringLiteral("port"), QStringLiteral("latency")}
                                : command == QLatin1String("ping") ? QStringList{QStringLiteral("port")}
                                                                   : QStringList{};
    if (allowed.isEmpty())
        return usage(QStringLiteral("unknown command \"%1\"").arg(command));
    // Refuses an option that belongs to another command, such as "ping HOST --json", instead of
    // ignoring it.
    for (const QString &name : p.optionNames())
        if (!allowed.contains(name))
            return usage(QStringLiteral("option --%1 does not go with %2").arg(name, command));

    try {
        if (command == QLatin1String("show"))
            return Show(args[1], p.isSet(QStringLiteral("json")));
        if (command == QLatin1String("set"))
            return Set(args[1], p);
        return Ping(args[1], p);
    } catch (const EJobFailed &e) {
        std::fprintf(stderr, "ndsnetset: %s\n", qPrintable(e.Line));
    } catch (const EAppError &e) {
        std::fprintf(stderr, "ndsnetset: %s\n", qPrintable(e.Message));
    }
    // Reached only from the two handlers above, since each command returns its own status.
    return ExitFailed;
}
