/*
 * Turns command-line arguments into checked field values, runs a job on one target after another,
 * and reports the results as text or JSON with an exit status. A job signals failure by throwing.
 * ForEachTarget catches EJobFailed and EAppError, brings both to one form and goes on to the next
 * target, while EUsage passes through it and so belongs before the loop. TCli carries the state
 * the steps share: the current target, the copy being made and the output. TOutput remembers its
 * first write error, which ForEachTarget looks at only after the last target, when it chooses the
 * exit status.
 */
#include "Cli.h"
#include "AppError.h"
#include "Platform.h"
#include "IntConv.h"
#include "RomFile.h"
#include "_SplitML.h"
#include <QRegularExpression>

#include <QJsonDocument>
#include <cerrno>
#include <utility>

QString ML(const char *bilingual) { return GetMLStr(QString::fromUtf8(bilingual)); }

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

void PrintErrors(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += QStringLiteral("ndsnetset: ") + Escaped(line) + QLatin1Char('\n');
    // WriteStandard wants a place for its reason, but when standard error itself fails there is
    // nowhere left to report it.
    QString ignored;
    WriteStandard(2, text, ignored);
}

void TOutput::Print(const QString &text)
{
    if (Gathering)
        Gathered += text;
    else
        Write(text);
}

void TOutput::Gather(bool on)
{
    // Turning gathering off first sends what has waited, so later direct prints cannot overtake
    // it. Turning it on again while it is on keeps the text gathered so far.
    if (!on)
        Send();
    Gathering = on;
}

void TOutput::Send()
{
    // The exchange empties Gathered before Write runs, so the same text never goes out twice, even
    // when the write fails.
    if (!Gathered.isEmpty())
        Write(std::exchange(Gathered, QString()));
}

void TOutput::Write(const QString &text)
{
    // The first error stays as the reason, and later text is dropped, so the output never resumes
    // after a gap.
    if (!Error.isEmpty())
        return;
    // Standard output that was closed when the program started is held so
    // that no file this program opens can take its place.
    if (ClosedAtStart)
        Error = SystemReason(EBADF);
    else
        WriteStandard(1, text, Error);
}

void TOutput::PrintJson(const QJsonObject &object)
{
    QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    if (!OutputIsUtf8()) {
        // JSON in ASCII, which every locale's set holds as it is.
        QString ascii;
        for (const QChar ch : text)
            ascii +=
                ch.unicode() < 0x80 ? QString(ch) : QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
        text = ascii;
    }
    Print(text + QLatin1Char('\n'));
}

TRawArguments SplitRawArguments(const QList<QByteArray> &raw, const QStringList &valueOptions)
{
    TRawArguments r;
    bool options = true;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QByteArray &a = raw[i];
        // A lone "-" counts as a positional argument, and after "--" everything does, even text
        // that begins with a dash.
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
        // Without "=" the length -1 takes the rest. For "--port=80" eq is 6, so four bytes from
        // place 2 give "port".
        const QString name = QString::fromUtf8(a.mid(2, eq < 0 ? -1 : eq - 2));
        // An option that takes no value is passed over here without consuming the argument after
        // it, which stays a candidate for Positional.
        if (!valueOptions.contains(name))
            continue;
        // Only the first "=" splits, so a value may hold more of them, and "--server=" records an
        // empty value. In the two-argument form the next argument is taken whatever it looks like,
        // even "--". A name at the very end records nothing.
        if (eq >= 0)
            r.Values[name] << a.mid(eq + 1);
        else if (i + 1 < raw.size())
            r.Values[name] << raw[++i];
    }
    return r;
}

QString FailureLine(const EAppError &e)
{
    // A fault that names its file: the file once, then the reason alone.
    const EJobFailed failure = JobFailure(e);
    return failure.Subject.isEmpty() ? failure.Reason : failure.Subject + QStringLiteral(": ") + failure.Reason;
}

// With --json, a target that failed has its line too, in its place: the
// target as given, and why.
static void PrintFailureJson(TCli &cli, int i, const QString &reason, TFaultKind kind)
{
    if (!cli.Json)
        return;
    QJsonObject o;
    const QString key = cli.Hosts ? QStringLiteral("host") : QStringLiteral("file");
    o[key] = cli.Hosts ? cli.TargetTexts[i] : DisplayPath(cli.Targets[i]);
    o[key + QStringLiteral("Hex")] = QString::fromLatin1(cli.Targets[i].toHex());
    // The ROM's name and hex were stored under the main key above. They move to the source keys
    // before the copy's overwrite them, so this order matters.
    if (!cli.Copy.isEmpty()) {
        o[QStringLiteral("source")] = o[key];
        o[QStringLiteral("sourceHex")] = o[key + QStringLiteral("Hex")];
        o[key] = DisplayPath(cli.Copy);
        o[key + QStringLiteral("Hex")] = QString::fromLatin1(cli.Copy.toHex());
    }
    o[QStringLiteral("ok")] = false;
    o[QStringLiteral("error")] = QString::fromLatin1(FaultCode(kind));
    o[QStringLiteral("reason")] = reason;
    cli.Out.PrintJson(o);
}

EJobFailed JobFailure(const EAppError &e)
{
    // A fault that names its file: the file once, then the reason alone.
    if (!e.Fault.File.empty())
        return EJobFailed{QString::fromStdString(e.Fault.File), FaultReasonText(e.Fault), e.Fault.Kind};
    // With no file in the fault the subject stays empty, which tells the printing code to give the
    // reason without a "name: " prefix.
    return EJobFailed{QString(), FaultMessage(e.Fault), e.Fault.Kind};
}

void PrintJobFailure(TCli &cli, int index, const EJobFailed &failure)
{
    // One line per failure, as GNU's tools give it.
    const QString line =
        failure.Subject.isEmpty() ? failure.Reason : failure.Subject + QStringLiteral(": ") + failure.Reason;
    // After the lines of the targets before it.
    cli.Out.Send();
    PrintErrors({line});
    // A job that already printed its own JSON object sets InJson, as ping and check do, so that a
    // target does not get two objects.
    if (!failure.InJson)
        PrintFailureJson(cli, index, failure.JsonReason.isEmpty() ? failure.Reason : failure.JsonReason, failure.Kind);
}

int ForEachTarget(TCli &cli, const std::function<bool(int index)> &job, int *failures)
{
    bool wrote = false;
    int failed = 0;
    // Deferred reports can fail long after their job returned normally. Their failures are added
    // to the same count, and wrote is updated through the reference.
    const auto flush = [&] {
        if (cli.Deferred)
            failed += cli.Deferred->Flush(cli, wrote);
    };
    for (int i = 0; i < cli.Targets.size(); ++i) {
        cli.Current = i;
        EJobFailed failure;
        try {
            // The job stands on the left of the || on purpose: the other way round, no job would
            // run once wrote was true.
            wrote = job(i) || wrote;
            if (cli.Deferred && cli.Deferred->Full())
                flush();
            continue;
        } catch (const EJobFailed &e) {
            failure = e;
        } catch (const EAppError &e) {
            failure = JobFailure(e);
        }
        // The lines of the targets before it come first.
        const QByteArray copy = cli.Copy;
        flush();
        // Flush is handed cli and may have moved Current and Copy to the reports it printed, so
        // both are set back before this target's failure is described.
        cli.Current = i;
        cli.Copy = copy;
        PrintJobFailure(cli, i, failure);
        ++failed;
    }
    // The last waiting reports must be out before the count is handed over and the output's error
    // is examined, since both can still change here.
    flush();
    if (failures)
        *failures = failed;
    if (cli.Out.Failed()) {
        if (wrote)
            PrintErrors({ML("the setting was written; printing the result failed: "
                            "%1|設定は書き込みました。結果の表示に失敗しました: %1")
                             .arg(cli.Out.Reason())});
        else
            PrintErrors({ML("write error|書き込みエラー") + QStringLiteral(": ") + cli.Out.Reason()});
        // With a file written and nothing failed the status is 3. With one failed target, or with
        // nothing written, it is 1.
        return wrote && !failed ? ExitWrittenNotReported : ExitFailed;
    }
    return failed ? ExitFailed : ExitDone;
}

void BeginReport(TCli &cli)
{
    // Calling this twice for one target adds no second blank line, and JSON output never gets one.
    // LastReported is -1 until the first report, which therefore starts without a gap.
    if (cli.Json || cli.LastReported == cli.Current)
        return;
    if (cli.LastReported >= 0)
        cli.Out.Print(QStringLiteral("\n"));
    cli.LastReported = cli.Current;
}

QString LevelText(uint32_t level) { return QString::fromStdString(LatencyBandText(level, MLLanguage())); }

QJsonObject LevelBand(uint32_t level)
{
    const TLatencyBand b = LatencyBand(level);
    QJsonObject band;
    band[QStringLiteral("fromMs")] = qint64(b.FromMs);
    // A negative ToMs marks a band without an upper end, and the default QJsonValue is written as
    // null.
    band[QStringLiteral("toMs")] = b.ToMs < 0 ? QJsonValue() : QJsonValue(qint64(b.ToMs));
    return band;
}

EJobFailed MeasureFailure(const QString &host, int64_t port, bool tcp, const TLatencyResult &r)
{
    QStringList lines{ML(PingErrorText)};
    // Where ICMP alone was tried and got no echo reply, its reason follows
    // at once; the other outcomes have sentences of their own.
    if (r.Method == emIcmp && r.Outcome != loNotAllowed && r.Outcome != loUnusable && r.Fault)
        lines << FaultMessage(r.Fault);
    // The sentences are collected in order, general statement first and advice last, then joined
    // with spaces, so the failure stays on one line.
    lines << FailureLines(r);
    // Advice about TCP fits only when ICMP was the last method tried and the host was not the
    // problem. The two cases exclude each other: a port was given but lies outside the TCP range,
    // or TCP was not asked for at all.
    if (r.Method == emIcmp && r.Outcome != loNoHost) {
        if (tcp && !IsTcpPort(port))
            lines << ML("Port %1 is no TCP port (%2 to %3), so no TCP connection was tried instead.|"
                        "ポート%1はTCPのポート（%2〜%3）ではないため、代わりのTCP接続は試していません。")
                         .arg(port)
                         .arg(FirstTcpPort)
                         .arg(LastTcpPort);
        if (!tcp)
            lines << ML("With --port N the time of a TCP connection to the server's port N would be measured instead.|"
                        "--port Nを指定すると、代わりにサーバのポートNへのTCP接続の時間を測定します。");
    }
    return EJobFailed{host.isEmpty() ? ML("(no host)|（ホストなし）") : host, lines.join(QLatin1Char(' ')),
                      r.Fault.Kind};
}

TLatencyResult Measure(const QString &host, int64_t port, bool tcp, QString *address, bool keepFailure)
{
    TEchoClient echo;
    echo.Host = host;
    echo.Port = int32_t(port);
    echo.ReceiveTimeout = EchoTimeoutMs;
    // As in the window: a port of 0 stops the test before it starts.
    if (!LatencyTestHasTarget(host, port)) {
        // No test runs here, so a failed result is built by hand. A caller with keepFailure then
        // handles it like any other failed measurement.
        TLatencyResult none;
        none.Fault = NoHostOrPort0();
        none.Outcome = OutcomeOf(none.Fault);
        if (keepFailure)
            return none;
        throw MeasureFailure(host, port, tcp, none);
    }
    TMonotonicClock clock;
    const TLatencyResult r = RunAutoDetect(
        echo, clock, LatencyLevelCount, [](int) { return true; }, tcp);
    TEchoAddress used;
    // The address is handed over before the failure check, so a caller learns it even when the
    // host resolved but did not answer. If nothing was resolved, the caller's string is left as it
    // was.
    if (address && echo.ResolvedAddress(used))
        *address = AddressText(used);
    if (!r.Ok() && !keepFailure)
        throw MeasureFailure(host, port, tcp, r);
    return r;
}

QJsonObject MeasurementJson(const QString &host, const QString &address, const TLatencyResult &r)
{
    QJsonObject o;
    o[QStringLiteral("host")] = host;
    o[QStringLiteral("address")] = address.isEmpty() ? QJsonValue() : QJsonValue(address);
    o[QStringLiteral("ok")] = r.Ok();
    // A stopped test is not ok either, but it has no fault to report, so it gets no method, error
    // or reason from this branch.
    if (!r.Ok() && r.Outcome != loStopped) {
        o[QStringLiteral("method")] = r.Method == emTcp ? QStringLiteral("tcp") : QStringLiteral("icmp");
        o[QStringLiteral("error")] = QString::fromLatin1(FaultCode(r.Fault.Kind));
        o[QStringLiteral("reason")] = FaultReasonText(r.Fault);
    }
    // This applies to success and failure alike: whenever TCP was used, the object also says why
    // the ICMP result did not serve.
    if (r.Method == emTcp) {
        o[QStringLiteral("port")] = qint64(r.TcpPort);
        o[QStringLiteral("why")] = r.IcmpOutcome == loNotAllowed ? QStringLiteral("ping not allowed")
                                   : r.IcmpOutcome == loUnusable ? QStringLiteral("ping failed")
                                                                 : QStringLiteral("no echo reply");
        o[QStringLiteral("icmpReason")] = FaultReasonText(r.IcmpFault);
    }
    if (r.Ok()) {
        o[QStringLiteral("method")] = r.Method == emTcp ? QStringLiteral("tcp") : QStringLiteral("icmp");
        o[QStringLiteral("averageMs")] = qint64(r.AverageMs);
        // LevelIndex counts from 0 and levels from 1, so index 1 is reported as level 2, with the
        // band of level 2.
        o[QStringLiteral("level")] = r.LevelIndex + 1;
        o[QStringLiteral("band")] = LevelBand(uint32_t(r.LevelIndex + 1));
    }
    return o;
}

bool DecimalArgument(const QString &text, const QString &option)
{
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]+$"));
    // The result is never false, because a mismatch throws. Callers put the call inside a
    // condition just to have it run first. "-5" passes here and is left to the range checks.
    if (decimal.match(text).hasMatch())
        return true;
    throw EUsage{
        ML("%1 \"%2\" is not a number in decimal digits|%1 \"%2\"は10進数の数字ではありません").arg(option, text)};
}

TFieldOptions ParseFieldOptions(const TCli &cli, bool measureAllowed)
{
    TFieldOptions job;
    QString nameOption;
    if (cli.IsSet("server")) {
        nameOption = QStringLiteral("--server");
        QByteArray name;
        // The name comes from the raw bytes, not from Qt's decoded text, so that
        // ArgumentToSystem8Bit does the conversion and can say whether the name is holdable.
        const QByteArray raw = cli.Raw.Value(QStringLiteral("server"));
        job.Fields.NameWay = TNameInput::nTyped;
        job.Fields.NameHoldable = ArgumentToSystem8Bit(raw, name);
        job.Fields.NameBytes = name.toStdString();
        job.Fields.NameChars = FromSystem8Bit(name).toStdU16String();
    } else if (cli.IsSet("server-hex")) {
        nameOption = QStringLiteral("--server-hex");
        // The bytes as show --json gives them, whatever the locale reads.
        const QByteArray hex = cli.Value("server-hex").toLatin1();
        static const QRegularExpression digits(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
        // This check must precede fromHex, which silently skips characters that are not hex
        // digits. "4e44" passes and gives two bytes, "4e4" is refused, and an empty value passes
        // as an empty name for the later rules to judge.
        if (!digits.match(QString::fromLatin1(hex)).hasMatch())
            throw EUsage{ML("--server-hex \"%1\" is not pairs of hexadecimal digits|--server-hex "
                            "\"%1\"は2桁ずつの16進数ではありません")
                             .arg(cli.Value("server-hex"))};
        const QByteArray name = QByteArray::fromHex(hex);
        job.Fields.NameWay = TNameInput::nBytes;
        job.Fields.NameBytes = name.toStdString();
        job.Fields.NameChars = FromSystem8Bit(name).toStdU16String();
    }
    const QString port = cli.Value("port");
    if (cli.IsSet("port") && DecimalArgument(port, QStringLiteral("--port")))
        job.Fields.Port = port.toStdU16String();
    // Apply's rules on a block that passes them, so that only what was
    // given can fail.
    TNetworkSetting probe{}, next;
    probe.ServerName[0] = 'x';
    probe.ServerPort = 1;
    // The edited block in next is thrown away; only the fault matters. The probe's own name and
    // port are valid, so a fault that is not about the name is put down to --port.
    if (const TFault refused = MakeBlockEdit(probe, job.Fields.Input(), next)) {
        if (refused.Kind == fkServerName)
            throw EUsage{QStringLiteral("%1: %2").arg(nameOption, FaultMessage(refused))};
        throw EUsage{QStringLiteral("--port \"%1\": %2").arg(port, FaultMessage(refused))};
    }
    if (cli.IsSet("latency")) {
        const QString latency = cli.Value("latency");
        // Where measuring is not allowed, "auto" is treated as an ordinary value and refused by
        // DecimalArgument below.
        job.Measure = measureAllowed && latency == QLatin1String("auto");
        // Level 0 stands for no usable level. It is harmless when measuring, and otherwise the
        // range check refuses it, so text that StrToIntDef cannot convert ends in the same message
        // as a level out of range.
        const int32_t level =
            job.Measure || !DecimalArgument(latency, QStringLiteral("--latency")) ? 0 : StrToIntDef(latency, 0);
        if (!job.Measure && (level < 1 || level > LatencyLevelCount))
            throw EUsage{(measureAllowed ? ML("latency \"%1\" is not a level: give %2 or "
                                              "auto|遅延\"%1\"はレベルではありません。%2またはautoを指定してください")
                                         : ML("latency \"%1\" is not a level: give "
                                              "%2|遅延\"%1\"はレベルではありません。%2を指定してください"))
                             .arg(latency, QString::fromStdString(LatencyLevelChoices(MLLanguage(), !measureAllowed)))};
        // With auto, Level is left unset here and Measure alone tells the command that the level
        // is still to be found.
        if (!job.Measure)
            job.Fields.Level = {TLevelInput::lLevel, level};
    }
    return job;
}

void RequireFieldOptions(const TCli &cli, const char *command)
{
    if (!cli.IsSet("server") && !cli.IsSet("server-hex") && !cli.IsSet("port") && !cli.IsSet("latency"))
        throw EUsage{ML("%1 needs --server, --server-hex, --port or "
                        "--latency|%1には--server、--server-hex、--portまたは--latencyが必要です")
                         .arg(QLatin1String(command))};
    // ParseFieldOptions would quietly prefer --server if both were given, so this has to run
    // before it, as RunCheck does.
    if (cli.IsSet("server") && cli.IsSet("server-hex"))
        throw EUsage{
            ML("give --server or --server-hex, not both|--serverと--server-hexはどちらか一方だけを指定してください")};
}
