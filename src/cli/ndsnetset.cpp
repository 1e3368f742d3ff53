// ndsnetset: the network setting of a Mirandol ROM image, for scripts.
//   ndsnetset show ROM [--json]
//   ndsnetset set ROM [--server NAME | --server-hex HEX] [--port N] [--latency 1-4|auto]
//   ndsnetset ping HOST [--port N]
// Exit status: 0 done; 1 the job failed and the file is as it was (a line on
// standard error); 2 bad usage; 3 the block was written, but the report of it
// could not be printed.
#include "AppError.h"
#include "Checked.h"
#include "EchoClient.h"
#include "IntConv.h"
#include "LatencyLevel.h"
#include "LatencyTest.h"
#include "NetworkSetting.h"
#include "Platform.h"
#include "RomFile.h"
#include "Shell.h"
#include "_SplitML.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>


namespace {

constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
// The block was written and flushed, but the report of it could not be printed.
constexpr int ExitWrittenNotReported = 3;

struct EJobFailed {
    QStringList Lines;
};

// The job's ROM image, as messages name it.
QString ROMFileName;

// Names, paths and hosts in a message are printed escaped (see Escaped).
[[noreturn]] void Fail(const QString &subject, const QString &reason, const QString &more = QString())
{
    EJobFailed e{{subject + QStringLiteral(": ") + reason}};
    if (!more.isEmpty())
        e.Lines << more;
    throw e;
}

QString ML(const char *bilingual) { return GetMLStr(QString::fromUtf8(bilingual)); }

// The messages follow the locale, as the programs beside it do: Japanese
// halves when the first of LC_ALL, LC_MESSAGES and LANG that is set names
// a Japanese locale; with none set, the desktop's language.
int LanguageOfLocale()
{
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray v = qgetenv(name);
        if (!v.isEmpty())
            return v.startsWith("ja") ? 1 : 0;
    }
    return DesktopLanguageIsJapanese() ? 1 : 0;
}

// Standard output that was closed when the program started: it is held
// so that no file this program opens can take its place, and every write
// to it is reported as failed.
bool StdoutWasClosed = false;

// What goes to standard output; a failed or short write is the job's
// failure, as it is for the tools beside this one.
QString OutputError;

void Print(const QString &text)
{
    if (!OutputError.isEmpty())
        return;
    if (StdoutWasClosed)
        OutputError = SystemReason(EBADF);
    else
        WriteStandard(1, text, OutputError);
}

// Control characters in a name would forge lines of the output: they are
// shown escaped (C0 and DEL as \xNN, C1 as \u00NN), and so is the backslash
// that starts an escape where it is no path separator.
QString Escaped(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\\' && EscapeBackslash)
            out += QStringLiteral("\\\\");
        else if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7F)
            out += QStringLiteral("\\x") + QString::number(u, 16).rightJustified(2, QLatin1Char('0'));
        else if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\u") + QString::number(u, 16).rightJustified(4, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

bool HasControlCharacter(const QByteArray &bytes)
{
    for (const QChar c : FromSystem8Bit(bytes))
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

// Each line of a message on standard error, escaped, so that whatever a
// name holds every message stays the lines it was.
void PrintErrors(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += QStringLiteral("ndsnetset: ") + Escaped(line) + QLatin1Char('\n');
    QString ignored;
    WriteStandard(2, text, ignored);
}

int FlushOutput(int codeWhenFailed = ExitFailed)
{
    if (OutputError.isEmpty())
        return 0;
    if (codeWhenFailed == ExitWrittenNotReported)
        PrintErrors({ML("the setting was written; printing the result failed: %1|設定は書き込みました。結果の表示に失敗しました: %1").arg(OutputError)});
    else
        PrintErrors({ML("write error|書き込みエラー") + QStringLiteral(": ") + OutputError});
    return codeWhenFailed;
}

QString LatencyText(uint32_t latency)
{
    if (latency >= 1 && latency <= uint32_t(LatencyLevelCount))
        return ML("%1 (under %2msec)|%1（%2ミリ秒以下）").arg(latency).arg(LatencyLevelMs(latency));
    if (latency == 0)
        return ML("0 (none chosen)|0（未選択）");
    return ML("%1 (not a level)|%1（レベルではありません）").arg(latency);
}

// The setting, with the file and the offset where the read found it.
void PrintSetting(const TSettingRead &read, const TNetworkSetting &setting, bool json)
{
    const QByteArray name = ServerNameBytes(setting);
    const QString file = DisplayPath(AbsoluteNativePath(read.NativePath));
    if (json) {
        QJsonObject o;
        o[QStringLiteral("file")] = file;
        o[QStringLiteral("offset")] = qint64(read.Offset);
        o[QStringLiteral("server")] = FromSystem8Bit(name);
        // The text may hold stand-ins; the bytes, for set --server-hex, never do.
        o[QStringLiteral("serverHex")] = QString::fromLatin1(name.toHex());
        o[QStringLiteral("port")] = qint64(setting.ServerPort);
        o[QStringLiteral("latency")] = qint64(setting.Latency);
        const uint32_t l = setting.Latency;
        o[QStringLiteral("latencyBoundMs")] = l >= 1 && l <= uint32_t(LatencyLevelCount) ? QJsonValue(qint64(LatencyLevelMs(l))) : QJsonValue();
        QString text = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
        if (!OutputIsUtf8()) {
            // JSON in ASCII, which every locale's set holds as it is.
            QString ascii;
            for (const QChar ch : text)
                ascii += ch.unicode() < 0x80 ? QString(ch) : QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
            text = ascii;
        }
        Print(text + QLatin1Char('\n'));
        return;
    }
    Print(QStringLiteral("file:    %1\noffset:  %2\nserver:  %3\nport:    %4\nlatency: %5\n")
              .arg(Escaped(file), QString::number(read.Offset), Escaped(FromSystem8Bit(name)),
                   QString::number(setting.ServerPort), LatencyText(setting.Latency)));
}

// The arguments as the system passed them. Qt hands them over decoded, and
// a name that is not valid in the locale's character set loses bytes there,
// so the ROM, the host and the option values are taken from the arguments
// themselves, by their places, as the parser reads them: "--" ends the
// options, "--name=value" or "--name value" for the options with a value.
struct TRawCommandLine {
    QList<QByteArray> Positional;
    QHash<QString, QByteArray> Values; // the last one given, as the parser takes it
};
TRawCommandLine RawCommandLine;
const QStringList ValueOptions{QStringLiteral("server"), QStringLiteral("server-hex"), QStringLiteral("port"), QStringLiteral("latency")};

TRawCommandLine SplitRawArguments(const QList<QByteArray> &raw)
{
    TRawCommandLine r;
    bool options = true;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QByteArray &a = raw[i];
        if (!options || a == "-" || !a.startsWith('-')) {
            r.Positional << a;
            continue;
        }
        if (a == "--") {
            options = false;
            continue;
        }
        if (!a.startsWith("--"))
            continue; // short options; none takes a value
        const qsizetype eq = a.indexOf('=');
        const QString name = QString::fromUtf8(a.mid(2, eq < 0 ? -1 : eq - 2));
        if (!ValueOptions.contains(name))
            continue;
        if (eq >= 0)
            r.Values[name] = a.mid(eq + 1);
        else if (i + 1 < raw.size())
            r.Values[name] = raw[++i];
    }
    return r;
}

int32_t PortOption(const QString &value, const QString &subject)
{
    const int32_t port = StrToIntDef(value, 0);
    try {
        CheckedToUInt32(port);
    } catch (const ERangeError &e) {
        Fail(subject, ML("port: |ポート: ") + e.Message);
    }
    return port;
}

// As in the window: a port of 0 stops the test before it starts; ICMP
// first, then, where no echo reply came or ping cannot be used, the TCP
// handshake to the port. ping without --port has no port to try (tcp false).
TLatencyResult Measure(const QString &host, int64_t port, bool tcp = true)
{
    TEchoClient echo;
    echo.Host = host;
    echo.Port = int32_t(port);
    echo.ReceiveTimeout = EchoTimeoutMs;
    const QString pingError = ML(PingErrorText);
    if (host.isEmpty() || port == 0)
        Fail(host.isEmpty() ? ML("(no host)|（ホストなし）") : host, pingError + ML(" (empty host or port 0)| （ホストが空か、ポートが0です）"));
    TMonotonicClock clock;
    const TLatencyResult r = RunAutoDetect(echo, clock, LatencyLevelCount, [](int) { return true; }, tcp);
    if (r.Ok())
        return r;
    EJobFailed failed{{host + QStringLiteral(": ") + pingError}};
    // Where ICMP alone was tried and got no echo reply, its reason goes on
    // the first line; the other outcomes have lines of their own.
    if (r.Method == emIcmp && r.Outcome != loNotAllowed && r.Outcome != loUnusable)
        failed.Lines.first() += QStringLiteral(" ") + r.Reason;
    failed.Lines << FailureLines(r);
    if (r.Method == emIcmp && r.Outcome != loNoHost) {
        if (tcp && (port < 1 || port > 65535))
            failed.Lines << ML("Port %1 is no TCP port (1 to 65535), so no TCP connection was tried instead.|"
                               "ポート%1はTCPのポート（1〜65535）ではないため、代わりのTCP接続は試していません。").arg(port);
        if (!tcp)
            failed.Lines << ML("With --port N the time of a TCP connection to the server's port N would be measured instead.|"
                               "--port Nを指定すると、代わりにサーバのポートNへのTCP接続の時間を測定します。");
    }
    throw failed;
}

int Show(const QByteArray &rom, bool json)
{
    ROMFileName = DisplayPath(rom);
    const TSettingRead read = ReadNetworkSetting(rom);
    PrintSetting(read, read.CurrentSetting, json);
    return 0;
}

// The edits asked for, applied to a copy of the block as read: the checks
// of Apply, and a refusal ends the job.
TNetworkSetting EditedSetting(const TNetworkSetting &asRead, const QCommandLineParser &p)
{
    TServerEdit edit;
    if (p.isSet(QStringLiteral("server"))) {
        QByteArray name;
        if (!ArgumentToSystem8Bit(RawCommandLine.Values.value(QStringLiteral("server")), name) || HasControlCharacter(name))
            edit.NameUnholdable = true;
        else
            edit.Name = name;
    } else if (p.isSet(QStringLiteral("server-hex"))) {
        // The bytes as show --json gives them, whatever the locale reads.
        const QByteArray hex = p.value(QStringLiteral("server-hex")).toLatin1();
        static const QRegularExpression digits(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
        const QByteArray name = QByteArray::fromHex(hex);
        if (!digits.match(QString::fromLatin1(hex)).hasMatch())
            Fail(ROMFileName, ML("--server-hex \"%1\" is not pairs of hexadecimal digits|--server-hex \"%1\"は2桁ずつの16進数ではありません")
                                  .arg(p.value(QStringLiteral("server-hex"))));
        if (name.contains('\0') || HasControlCharacter(name))
            edit.NameUnholdable = true;
        else
            edit.Name = name;
    }
    if (p.isSet(QStringLiteral("port")))
        edit.Port = StrToIntDef(p.value(QStringLiteral("port")), 0);
    TNetworkSetting next = asRead;
    TEditRefusal refusal;
    try {
        refusal = ApplyServerEdit(next, edit);
    } catch (const ERangeError &e) {
        Fail(ROMFileName, ML("port: |ポート: ") + e.Message);
    }
    if (refusal.Field != sfNone)
        Fail(ROMFileName, GetMLStr(refusal.Text));
    return next;
}

// Writes next within the access held, then makes sure that the path still
// names the file written: a file put in its place meanwhile (a rename) would
// make the success a lie about what the path holds.
void WriteAndConfirm(TRomFile &file, const TSettingRead &read, const TNetworkSetting &next, TBlockPlace place)
{
    const TFileIdentity written = file.Identity();
    WriteNetworkSettingTo(file, read, next, place);
    TFileIdentity now;
    if (!PathIdentity(read.NativePath, now) || !(now == written))
        Fail(ROMFileName, ML("the file was replaced while the setting was written: the setting went into the file that was "
                             "there before, and nothing at this path changed|設定の書き込み中にファイルが置き換えられました。"
                             "設定は元のファイルに書き込まれ、このパスのファイルは何も変更されていません"));
}

// Without a measurement: the read, the change and the write in one access,
// one open file and one exclusive lock, so that nothing comes between them.
// With --latency auto the measurement comes first, with the file closed;
// then one short access reads the block again, compares it with what was
// read and writes, so the file is held only for the write.
int Set(const QByteArray &rom, const QCommandLineParser &p)
{
    ROMFileName = DisplayPath(rom);
    const QString latency = p.value(QStringLiteral("latency"));
    const bool measure = p.isSet(QStringLiteral("latency")) && latency == QLatin1String("auto");
    if (measure) {
        const TSettingRead read = ReadNetworkSetting(rom);
        TNetworkSetting next = EditedSetting(read.CurrentSetting, p);
        // Against the server and port that will be written.
        const TLatencyResult r = Measure(FromSystem8Bit(ServerNameBytes(next)), next.ServerPort);
        next.Latency = uint32_t(r.LevelIndex + 1);
        if (r.Method == emTcp)
            Print(ML("measured: average %1 ms%2\n|測定: 平均%1ミリ秒%2\n").arg(r.AverageMs).arg(MeasuredByNote(r)));
        TRomFile file(rom, ROMFileName, TRomFile::ForWriting);
        WriteAndConfirm(file, read, next, bpScan);
        PrintSetting(read, next, false);
    } else {
        TRomFile file(rom, ROMFileName, TRomFile::ForWriting);
        const TSettingRead read = ReadNetworkSettingFrom(file);
        TNetworkSetting next = EditedSetting(read.CurrentSetting, p);
        if (p.isSet(QStringLiteral("latency"))) {
            const int32_t level = StrToIntDef(latency, 0);
            if (level < 1 || level > LatencyLevelCount)
                Fail(ROMFileName, ML("latency \"%1\" is not a level: give 1, 2, 3, 4 or auto|"
                                     "遅延\"%1\"はレベルではありません。1、2、3、4またはautoを指定してください").arg(latency));
            next.Latency = uint32_t(level);
        }
        WriteAndConfirm(file, read, next, bpAsRead);
        PrintSetting(read, next, false);
    }
    return FlushOutput(ExitWrittenNotReported);
}

int Ping(const QString &host, const QCommandLineParser &p)
{
    const bool tcp = p.isSet(QStringLiteral("port"));
    const int64_t port = tcp ? PortOption(p.value(QStringLiteral("port")), host) : 1;
    const TLatencyResult r = Measure(host, port, tcp);
    // The last level has no upper bound: a time past it is still level 4.
    const int level = r.LevelIndex + 1;
    const QString band = level < LatencyLevelCount ? ML("under %1msec|%1ミリ秒以下").arg(LatencyLevelMs(level))
                                   : ML("%1msec or more|%1ミリ秒以上").arg(LatencyLevelMs(level - 1) + 1);
    Print(ML("%1: average %2 ms%5, level %3 (%4)|%1: 平均%2ミリ秒%5、レベル%3（%4）")
              .arg(Escaped(host), QString::number(r.AverageMs), QString::number(level), band, MeasuredByNote(r)) +
          QLatin1Char('\n'));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // A file this program opens must never take the standard streams' numbers.
    StdoutWasClosed = PrepareStandardStreams();
    MarkProgramRunning();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ndsnetset"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SETTINGTOOL_VERSION));
    SetMLType(LanguageOfLocale()); // the INI file is the desktop tool's
    RawCommandLine = SplitRawArguments(NativeArguments(argc, argv));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Shows and changes the network setting of a Mirandol ROM image (.nds).\n\n"
        "  show ROM [--json]                                  the block's offset, server, port and latency\n"
        "  set ROM [--server NAME | --server-hex HEX] [--port N] [--latency L]\n"
        "                                                     change fields in place (L: 1-4 or auto)\n"
        "  ping HOST [--port N]                               run the latency test\n\n"
        "The latency test sends 24 ICMP echo requests. Where the server gives no echo reply,\n"
        "or the system does not allow ping, it times 24 TCP connections to the port instead\n"
        "(set: the ROM's port; ping: only with --port): the server sees up to 24 short\n"
        "connections that send nothing.\n\n"
        "Exit status: 0 done; 1 the job failed, and the file is as it was; 2 bad usage;\n"
        "3 the setting was written, but printing the result failed."));
    p.addHelpOption();
    p.addVersionOption();
    p.addOption({QStringLiteral("json"), QStringLiteral("show: print one JSON object.")});
    p.addOption({QStringLiteral("server"), QStringLiteral("set: the server name (under 127 bytes, no control characters)."), QStringLiteral("NAME")});
    p.addOption({QStringLiteral("server-hex"), QStringLiteral("set: the server name as the hexadecimal bytes that show --json gives (serverHex)."), QStringLiteral("HEX")});
    p.addOption({QStringLiteral("port"), QStringLiteral("set, ping: the port (1 to 2147483647); ping connects to it by TCP where ICMP gets no echo reply."), QStringLiteral("N")});
    p.addOption({QStringLiteral("latency"), QStringLiteral("set: the latency level 1-4, or auto to measure it."), QStringLiteral("L")});
    p.addPositionalArgument(QStringLiteral("command"), QStringLiteral("show, set or ping"));
    p.addPositionalArgument(QStringLiteral("target"), QStringLiteral("the ROM image, or for ping the host"));

    auto usage = [&](const QString &why) {
        PrintErrors({why});
        QString ignored;
        WriteStandard(2, QStringLiteral("\n") + p.helpText(), ignored);
        return ExitUsage;
    };
    if (!p.parse(QCoreApplication::arguments()))
        return usage(p.errorText());
    if (p.isSet(QStringLiteral("help")) || p.isSet(QStringLiteral("help-all"))) {
        Print(p.helpText());
        return FlushOutput();
    }
    if (p.isSet(QStringLiteral("version"))) {
        Print(QStringLiteral("ndsnetset %1\n").arg(QStringLiteral(SETTINGTOOL_VERSION)));
        return FlushOutput();
    }

    const QStringList args = p.positionalArguments();
    if (args.size() != 2 || RawCommandLine.Positional.size() != 2)
        return usage(args.isEmpty() ? QStringLiteral("no command given") : QStringLiteral("give a command and one target"));
    const QString command = args[0];
    const QStringList allowed = command == QLatin1String("show") ? QStringList{QStringLiteral("json")}
                                : command == QLatin1String("set") ? QStringList{QStringLiteral("server"), QStringLiteral("server-hex"), QStringLiteral("port"), QStringLiteral("latency")}
                                : command == QLatin1String("ping") ? QStringList{QStringLiteral("port")}
                                                                   : QStringList{};
    if (allowed.isEmpty())
        return usage(QStringLiteral("unknown command \"%1\"").arg(command));
    for (const QString &name : p.optionNames())
        if (!allowed.contains(name))
            return usage(QStringLiteral("option --%1 does not go with %2").arg(name, command));
    // A set that changes nothing would still rewrite the block.
    if (command == QLatin1String("set") && p.optionNames().isEmpty())
        return usage(QStringLiteral("set needs --server, --server-hex, --port or --latency"));
    if (p.isSet(QStringLiteral("server")) && p.isSet(QStringLiteral("server-hex")))
        return usage(QStringLiteral("give --server or --server-hex, not both"));

    const QByteArray target = RawCommandLine.Positional[1];
    try {
        if (command == QLatin1String("show"))
            return Show(target, p.isSet(QStringLiteral("json"))) == 0 ? FlushOutput() : ExitFailed;
        if (command == QLatin1String("set"))
            return Set(target, p);
        return Ping(args[1], p) == 0 ? FlushOutput() : ExitFailed;
    } catch (const EJobFailed &e) {
        PrintErrors(e.Lines);
    } catch (const EMissingMarkerError &e) {
        PrintErrors({ROMFileName + QStringLiteral(": ") + e.Message});
    } catch (const EAppError &e) {
        PrintErrors({e.Message});
    }
    return ExitFailed;
}
