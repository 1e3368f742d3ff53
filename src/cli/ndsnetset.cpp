// ndsnetset: the network setting of a Mirandol ROM image, for scripts.
//   ndsnetset show ROM [--json]
//   ndsnetset set ROM [--server NAME] [--port N] [--latency 1-4|auto]
//   ndsnetset ping HOST [--port N]
// Exit status: 0 done, 1 the job failed (one line on standard error), 2 bad usage.
#include "AppError.h"
#include "Checked.h"
#include "IcmpEcho.h"
#include "IntConv.h"
#include "LatencyLevel.h"
#include "LatencyTest.h"
#include "NetworkSetting.h"
#include "RomFile.h"
#include "Shell.h"
#include "_SplitML.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern QString LastShownMessage;

namespace {

constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

struct EJobFailed {
    QString Line;
};

[[noreturn]] void Fail(const QString &subject, const QString &reason)
{
    throw EJobFailed{subject + QStringLiteral(": ") + reason};
}

QString ML(const char *bilingual) { return GetMLStr(QString::fromUtf8(bilingual)); }

// The messages follow the locale, as the programs beside it do: Japanese
// halves when the first of LC_ALL, LC_MESSAGES and LANG that is set names
// a Japanese locale.
int LanguageOfLocale()
{
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *v = std::getenv(name);
        if (v && *v)
            return std::strncmp(v, "ja", 2) == 0 ? 1 : 0;
    }
    return 0;
}

// Standard output that was closed when the program started: fd 1 is then
// held by /dev/null, so that no file this program opens can take its
// number, and every write to it is reported as failed.
bool StdoutWasClosed = false;

void HoldStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int held = ::open("/dev/null", O_RDWR);
        if (held != fd) // the lowest free number: fd itself
            std::abort();
        if (fd == 1)
            StdoutWasClosed = true;
    }
}

// What goes to standard output; a failed or short write is the job's
// failure, as it is for the tools beside this one.
int OutputError = 0;

void Print(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    if (StdoutWasClosed) {
        OutputError = EBADF;
        return;
    }
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()) && !OutputError)
        OutputError = errno ? errno : EIO;
}

int FlushOutput()
{
    errno = 0;
    if (std::fflush(stdout) != 0 && !OutputError)
        OutputError = errno ? errno : EIO;
    if (!OutputError)
        return 0;
    std::fprintf(stderr, "ndsnetset: %s: %s\n", qPrintable(ML("write error|書き込みエラー")), std::strerror(OutputError));
    return ExitFailed;
}

// Control characters in a name would forge lines of the text output: they
// are shown escaped, and so is the backslash that starts an escape.
QString Escaped(const QByteArray &bytes)
{
    QByteArray out;
    for (const char c : bytes) {
        const auto u = uint8_t(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7F)
            out += QByteArray("\\x") + QByteArray::number(u, 16).rightJustified(2, '0');
        else
            out += c;
    }
    return QString::fromLocal8Bit(out);
}

bool HasControlCharacter(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F)
            return true;
    return false;
}

QString LatencyText(uint32_t latency)
{
    if (latency >= 1 && latency <= 4)
        return ML("%1 (under %2msec)|%1（%2ミリ秒以下）").arg(latency).arg(LatencyLevelMs(latency));
    if (latency == 0)
        return ML("0 (none chosen)|0（未選択）");
    return ML("%1 (not a level)|%1（レベルではありません）").arg(latency);
}

QByteArray AbsolutePath(const QByteArray &path)
{
    if (path.startsWith('/'))
        return path;
    return QFile::encodeName(QFileInfo(QStringLiteral(".")).absoluteFilePath()) + '/' + path;
}

void PrintSetting(bool json)
{
    const QByteArray name = ServerNameBytes(CurrentSetting);
    const QByteArray file = AbsolutePath(ROMFilePath);
    if (json) {
        QJsonObject o;
        o[QStringLiteral("file")] = QFile::decodeName(file);
        o[QStringLiteral("offset")] = qint64(CurrentSettingOffset);
        o[QStringLiteral("server")] = QString::fromLocal8Bit(name);
        o[QStringLiteral("port")] = qint64(CurrentSetting.ServerPort);
        o[QStringLiteral("latency")] = qint64(CurrentSetting.Latency);
        const uint32_t l = CurrentSetting.Latency;
        o[QStringLiteral("latencyBoundMs")] = l >= 1 && l <= 4 ? QJsonValue(qint64(LatencyLevelMs(l))) : QJsonValue();
        Print(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        return;
    }
    Print(QStringLiteral("file:    %1\noffset:  %2\nserver:  %3\nport:    %4\nlatency: %5\n")
              .arg(Escaped(file), QString::number(CurrentSettingOffset), Escaped(name),
                   QString::number(CurrentSetting.ServerPort), LatencyText(CurrentSetting.Latency)));
}

// The arguments as the system passed them. Qt hands them over decoded, and
// a name that is not valid in the locale's character set loses bytes there,
// so a value is taken back from the argument it came from.
QList<QByteArray> RawArguments;

QByteArray NativeArgument(const QString &value)
{
    QList<QByteArray> found;
    for (const QByteArray &arg : RawArguments) {
        QList<QByteArray> candidates{arg};
        const qsizetype eq = arg.indexOf('=');
        if (arg.startsWith('-') && eq > 0)
            candidates << arg.mid(eq + 1);
        for (const QByteArray &c : candidates)
            if (QString::fromLocal8Bit(c) == value && !found.contains(c))
                found << c;
    }
    if (found.size() == 1)
        return found.first();
    if (found.isEmpty())
        return value.toLocal8Bit();
    Fail(value, ML("two different arguments read as this name in the locale's character set; give them apart|"
                   "ロケールの文字コードでこの名前に読める異なる引数が二つあります。区別できるように指定してください"));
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

// ICMP carries no port; as in the window, a port of 0 stops the test before it starts.
TLatencyResult Measure(const QString &host, int64_t port)
{
    TIcmpEcho echo;
    echo.Host = host;
    echo.ReceiveTimeout = 1000;
    const QString pingError = ML(PingErrorText);
    if (host.isEmpty() || port == 0)
        Fail(host.isEmpty() ? ML("(no host)|（ホストなし）") : host, pingError + ML(" (empty host or port 0)| （ホストが空か、ポートが0です）"));
    TMonotonicClock clock;
    const TLatencyResult r = RunLatencyTest(echo, clock, 4, [](int) { return true; });
    if (!r.Ok) {
        QString why = r.LastError;
        if (why.isEmpty())
            why = echo.ReplyStatus.ReplyStatusType == rsTimeOut ? ML("no reply within 1000 ms|1000ミリ秒以内に応答がありません")
                                                                : ML("the last reply was not an echo reply|最後の応答がエコー応答ではありません");
        Fail(host, pingError + QStringLiteral(" ") + why);
    }
    return r;
}

void Read(const QByteArray &rom)
{
    SetROMFile(rom);
    if (!ReadNetworkSetting())
        Fail(ROMFileName, LastShownMessage);
}

int Show(const QByteArray &rom, bool json)
{
    Read(rom);
    PrintSetting(json);
    return 0;
}

// The read, the change and the write in one access: one open file, one
// exclusive lock, so that nothing comes between them.
int Set(const QByteArray &rom, const QCommandLineParser &p)
{
    SetROMFile(rom);
    TRomFile file(ROMFilePath, ROMFileName, TRomFile::ForWriting);
    if (!ReadNetworkSettingFrom(file))
        Fail(ROMFileName, LastShownMessage);
    TNetworkSetting next = CurrentSetting;
    QString refusal;
    if (p.isSet(QStringLiteral("server"))) {
        const QByteArray name = NativeArgument(p.value(QStringLiteral("server")));
        refusal = HasControlCharacter(name) ? QString::fromUtf8(ServerNameErrorText) : SetServerName(next, name);
    }
    if (refusal.isEmpty() && p.isSet(QStringLiteral("port")))
        SetServerPort(next, PortOption(p.value(QStringLiteral("port")), ROMFileName));
    if (refusal.isEmpty())
        refusal = CheckServerFields(next);
    if (!refusal.isEmpty())
        Fail(ROMFileName, GetMLStr(refusal));
    if (p.isSet(QStringLiteral("latency"))) {
        const QString value = p.value(QStringLiteral("latency"));
        if (value == QLatin1String("auto")) {
            // Against the server and port that will be written.
            const TLatencyResult r = Measure(QString::fromLocal8Bit(ServerNameBytes(next)), next.ServerPort);
            next.Latency = uint32_t(r.LevelIndex + 1);
        } else {
            const int32_t level = StrToIntDef(value, 0);
            if (level < 1 || level > 4)
                Fail(ROMFileName, ML("latency \"%1\" is not a level: give 1, 2, 3, 4 or auto|"
                                     "遅延\"%1\"はレベルではありません。1、2、3、4またはautoを指定してください").arg(value));
            next.Latency = uint32_t(level);
        }
    }
    CurrentSetting = next;
    if (!WriteNetworkSettingTo(file))
        Fail(ROMFileName, LastShownMessage);
    PrintSetting(false);
    return 0;
}

int Ping(const QString &host, const QCommandLineParser &p)
{
    const int64_t port = p.isSet(QStringLiteral("port")) ? PortOption(p.value(QStringLiteral("port")), host) : 1;
    const TLatencyResult r = Measure(host, port);
    Print(ML("%1: average %2 ms, level %3 (under %4msec)|%1: 平均%2ミリ秒、レベル%3（%4ミリ秒以下）")
              .arg(host, QString::number(r.AverageMs), QString::number(r.LevelIndex + 1),
                   QString::number(LatencyLevelMs(r.LevelIndex + 1))) +
          QLatin1Char('\n'));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    HoldStandardDescriptors();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ndsnetset"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SETTINGTOOL_VERSION));
    SetMLType(LanguageOfLocale()); // the INI file is the desktop tool's
    for (int i = 1; i < argc; ++i)
        RawArguments << QByteArray(argv[i]);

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
    p.addOption({QStringLiteral("server"), QStringLiteral("set: the server name (under 127 bytes, no control characters)."), QStringLiteral("NAME")});
    p.addOption({QStringLiteral("port"), QStringLiteral("set, ping: the port (1 to 2147483647)."), QStringLiteral("N")});
    p.addOption({QStringLiteral("latency"), QStringLiteral("set: the latency level 1-4, or auto to measure it."), QStringLiteral("L")});
    p.addPositionalArgument(QStringLiteral("command"), QStringLiteral("show, set or ping"));
    p.addPositionalArgument(QStringLiteral("target"), QStringLiteral("the ROM image, or for ping the host"));

    auto usage = [&](const QString &why) {
        std::fprintf(stderr, "ndsnetset: %s\n\n%s", qPrintable(why), qPrintable(p.helpText()));
        return ExitUsage;
    };
    if (!p.parse(QCoreApplication::arguments()))
        return usage(p.errorText());
    if (p.isSet(QStringLiteral("help"))) {
        Print(p.helpText());
        return FlushOutput();
    }
    if (p.isSet(QStringLiteral("version"))) {
        Print(QStringLiteral("ndsnetset %1\n").arg(QStringLiteral(SETTINGTOOL_VERSION)));
        return FlushOutput();
    }

    const QStringList args = p.positionalArguments();
    if (args.size() != 2)
        return usage(args.isEmpty() ? QStringLiteral("no command given") : QStringLiteral("give a command and one target"));
    const QString command = args[0];
    const QStringList allowed = command == QLatin1String("show") ? QStringList{QStringLiteral("json")}
                                : command == QLatin1String("set") ? QStringList{QStringLiteral("server"), QStringLiteral("port"), QStringLiteral("latency")}
                                : command == QLatin1String("ping") ? QStringList{QStringLiteral("port")}
                                                                   : QStringList{};
    if (allowed.isEmpty())
        return usage(QStringLiteral("unknown command \"%1\"").arg(command));
    for (const QString &name : p.optionNames())
        if (!allowed.contains(name))
            return usage(QStringLiteral("option --%1 does not go with %2").arg(name, command));

    try {
        int code;
        if (command == QLatin1String("show"))
            code = Show(NativeArgument(args[1]), p.isSet(QStringLiteral("json")));
        else if (command == QLatin1String("set"))
            code = Set(NativeArgument(args[1]), p);
        else
            code = Ping(args[1], p);
        return code == 0 ? FlushOutput() : code;
    } catch (const EJobFailed &e) {
        std::fprintf(stderr, "ndsnetset: %s\n", qPrintable(e.Line));
    } catch (const EAppError &e) {
        std::fprintf(stderr, "ndsnetset: %s\n", qPrintable(e.Message));
    }
    return ExitFailed;
}
