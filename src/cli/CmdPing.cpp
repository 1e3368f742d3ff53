// ping HOST... [--port N] [--json]: the latency test against each host.
#include "AppError.h"
#include "Cli.h"
#include "BlockRules.h"
#include "IntConv.h"

int RunPing(TCli &cli)
{
    const bool tcp = cli.IsSet("port");
    const int32_t port =
        tcp && DecimalArgument(cli.Value("port"), QStringLiteral("--port")) ? StrToIntDef(cli.Value("port"), 0) : 1;
    // The port is checked once, as set checks it, before any host is tried.
    if (const TFault range = PortRangeFault(port))
        throw EUsage{QStringLiteral("--port \"%1\": ").arg(cli.Value("port")) + FaultMessage(range)};
    cli.Hosts = true;
    return ForEachTarget(cli, [&](int i) {
        const QString host = cli.TargetTexts[i];
        QString address;
        const TLatencyResult r = Measure(host, port, tcp, &address, cli.Json);
        if (cli.Json) {
            cli.Out.PrintJson(MeasurementJson(host, address, r));
            // The object says what failed; the status says that it did.
            if (!r.Ok()) {
                EJobFailed failure = MeasureFailure(host, port, tcp, r);
                failure.InJson = true;
                throw failure;
            }
            return false;
        }
        BeginReport(cli);
        cli.Out.Print(ML("%1: average %2 ms%3, level %4|%1: 平均%2ミリ秒%3、レベル%4")
                          .arg(Escaped(host), QString::number(r.AverageMs), MeasuredByNote(r),
                               LevelText(uint32_t(r.LevelIndex + 1))) +
                      QLatin1Char('\n'));
        return false;
    });
}
