#pragma once
// What ndsnetset's commands share: the arguments as the system passed them,
// the output and its failures, the way a file's or a host's failure is
// reported, and the command table's row. ndsnetset.cpp is the entry; each
// command is a file of its own (CmdShow.cpp, CmdSet.cpp, CmdPing.cpp, CmdCheck.cpp).
#include "AppError.h"
#include "LatencyTest.h"
#include "NetworkSetting.h"
#include "_SplitML.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// Exit status: 0 done; 1 a job failed (for each failed file or host a line
// on standard error, its file as it was); 2 bad usage; 3 a setting was
// written, but the report of it could not be printed.
constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitWrittenNotReported = 3;
// check's, as cmp and diff have them: 1 a difference alone, 2 trouble.
constexpr int ExitMismatch = 1;
constexpr int ExitTrouble = 2;

// A job that failed: its line names the subject (its file or host), then
// the reason, each made from the fault in the messages' language; JSON's
// error is the kind's code, its reason the same reason. Nothing is read
// back from a line.
struct TCli;
class IDeferredReports;
struct EJobFailed {
    QString Subject; // empty: the reason names what failed itself
    QString Reason;
    TFaultKind Kind = fkOther;
    bool InJson = false; // its JSON line is printed already
    // The JSON line's reason where it is not the line's (a copy's: the line
    // names the ROM, then the copy).
    QString JsonReason = {};
};
// A command line that does not make sense: what is wrong, in one line.
struct EUsage {
    QString What;
};

QString ML(const char *bilingual);
// Control characters in a name would forge lines of the output: shown escaped.
QString Escaped(const QString &text);
// An error as one line: a fault that names its file as "FILE: reason" (the
// fault's text without the sentence that only names the file), any other
// as its whole text.
QString FailureLine(const EAppError &e);
// Each line on standard error, after the program's name, escaped.
void PrintErrors(const QStringList &lines);

// Standard output: a failed or short write is the job's failure, as it is
// for the tools beside this one; after one, nothing more is written.
class TOutput {
public:
    explicit TOutput(bool closedAtStart) : ClosedAtStart(closedAtStart) {}
    void Print(const QString &text);
    // One JSON object on a line of its own (JSON Lines), in ASCII where the
    // locale's set is not UTF-8.
    void PrintJson(const QJsonObject &object);
    bool Failed() const { return !Error.isEmpty(); }
    const QString &Reason() const { return Error; }
    // While gathering, what is printed waits and goes out in one write
    // (a batch's lines, instead of two writes a copy), when gathering stops
    // or at Send.
    void Gather(bool on);
    void Send();

private:
    void Write(const QString &text);
    bool ClosedAtStart;
    bool Gathering = false;
    QString Gathered;
    QString Error;
};

// The arguments as the system passed them, by their places, as the parser
// reads them: "--" ends the options; "--name=value" or "--name value".
struct TRawArguments {
    QList<QByteArray> Positional;
    QHash<QString, QList<QByteArray>> Values; // each option's, in the order given
    // An option that takes one value: main has refused it given twice with
    // different values.
    QByteArray Value(const QString &name) const
    {
        const QList<QByteArray> given = Values.value(name);
        return given.isEmpty() ? QByteArray() : given.last();
    }
};
TRawArguments SplitRawArguments(const QList<QByteArray> &raw, const QStringList &valueOptions);

// One run of a command.
struct TCli {
    TOutput &Out;
    const QCommandLineParser &Options;
    const TRawArguments &Raw;
    QList<QByteArray> Targets; // the files or hosts, as bytes
    QStringList TargetTexts;   // the same, as Qt decoded them
    bool Json = false;
    bool Hosts = false;    // the targets are hosts (ping), not files
    int Current = -1;      // the target ForEachTarget runs the job on
    int LastReported = -1; // the last target whose text report began
    // set --output: the current target's copy, which its failure's JSON
    // names as file (the ROM then as source), as its success does.
    QByteArray Copy = {};
    IDeferredReports *Deferred = nullptr;

    bool IsSet(const char *name) const { return Options.isSet(QString::fromLatin1(name)); }
    QString Value(const char *name) const { return Options.value(QString::fromLatin1(name)); }
};

// Reports that wait for their files to be committed together (set's
// copies). ForEachTarget has them printed when they are many, before any
// failure's line and at the end, so that the lines keep the targets' order.
class IDeferredReports {
public:
    virtual ~IDeferredReports() = default;
    virtual bool Full() const = 0;
    // Commits what waits, then prints each line or its failure
    // (PrintJobFailure); returns how many failed, and sets wrote.
    virtual int Flush(TCli &cli, bool &wrote) = 0;
};
// A target's failure as ForEachTarget prints it: one line on standard
// error, and its JSON line.
void PrintJobFailure(TCli &cli, int index, const EJobFailed &failure);
EJobFailed JobFailure(const EAppError &e);

// Runs job on each target in turn; a failure is reported in its lines and
// the others go on. written: the job wrote a file (its report then counts).
// The exit status: 0, 1 when any failed or the output failed, 3 when a
// file was written but its report could not be printed and none failed
// (a failed ROM outranks a failed report). failures: how many failed.
int ForEachTarget(TCli &cli, const std::function<bool(int index)> &job, int *failures = nullptr);
// Before a target's text report: a blank line where another came before.
void BeginReport(TCli &cli);

struct TNetworkSetting;
// A setting with the file it is in (or went to) and the block's offset; in
// JSON with what else the command adds (show and set alike).
// With before (set): each field that changed reads old -> new, and JSON
// gives the fields as they were and the names of those that changed.
void PrintSetting(TCli &cli, const QByteArray &file, int64_t offset, const TNetworkSetting &setting,
                  const QJsonObject &more, const TNetworkSetting *before = nullptr);

// The level as ndsnetset says it, in show, set and ping alike: the level
// and the band of averages that give it ("2 (80-158msec)").
QString LevelText(uint32_t level);
// The band as JSON: fromMs, and toMs (null for the last level).
QJsonObject LevelBand(uint32_t level);

// The latency test as the window runs it: ICMP, then where that does not
// measure, the TCP handshake to the port (tcp false: not tried). Raises
// EJobFailed naming the host and why, unless keepFailure.
TLatencyResult Measure(const QString &host, int64_t port, bool tcp, QString *address = nullptr,
                       bool keepFailure = false);
// A failed measurement's line as Measure raises it, the host's name
// first; JSON's error is the code of r.Fault's kind.
EJobFailed MeasureFailure(const QString &host, int64_t port, bool tcp, const TLatencyResult &r);
// The measurement as JSON.
QJsonObject MeasurementJson(const QString &host, const QString &address, const TLatencyResult &r);

// The fields that set writes and check compares, from --server or
// --server-hex, --port and --latency; every value is checked once, before
// any file is opened, by Apply's rules (EUsage names the rule broken).
struct TFieldOptions {
    TFieldsAsGiven Fields;
    bool Measure = false; // --latency auto, where measureAllowed
};
TFieldOptions ParseFieldOptions(const TCli &cli, bool measureAllowed);
// A number on the command line is decimal digits, a minus before them at
// most: " +0x3" or "$4", which the window's field reads as the original
// program did, is a slip in a script. True, or an EUsage naming option.
bool DecimalArgument(const QString &text, const QString &option);
// At least one of the field options, and not both names: else EUsage.
void RequireFieldOptions(const TCli &cli, const char *command);

// A command: its name, the options it takes, its synopsis, and the job.
struct TCommand {
    const char *Name;
    QStringList Options;
    const char *Synopsis;
    const char *Summary;
    int (*Run)(TCli &cli);
};
int RunShow(TCli &cli);
int RunSet(TCli &cli);
int RunPing(TCli &cli);
int RunCheck(TCli &cli);
