// set ROM... [--server NAME | --server-hex HEX] [--port N] [--latency L]
// [--output COPY [--force]] [--dry-run]: the fields changed, in place or in
// a copy, each change reported as old -> new.
#include "AppError.h"
#include "Cli.h"
#include "IntConv.h"
#include "NetworkSetting.h"
#include "Platform.h"
#include "RomCopy.h"
#include "RomFile.h"
#include "_SplitML.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

static size_t qHash(const TFileIdentity &identity, size_t seed = 0) { return qHashMulti(seed, identity.Device, identity.Index); }

namespace {

[[noreturn]] void Fail(const QString &subject, const QString &reason, const char *code)
{
    throw EJobFailed{{subject + QStringLiteral(": ") + reason}, false, QString::fromLatin1(code)};
}

class TCopyBatch;

// A copy's name as a file system that folds case compares it.
QString FoldedName(const QByteArray &path) { return QFile::decodeName(path).toCaseFolded(); }

// The copies this run made, with the ROM each came from: a run never
// replaces its own copy, --force or not. A dry run's are the copies it
// would have made, by path alone. Found by path, by file and by folded
// name, so that a run over thousands of ROMs does not compare each copy
// with every one before it; which file a copy is, is looked up only once a
// copy's place is found taken.
class TMadeCopies {
public:
    struct TMadeCopy {
        QByteArray Path;
        QString Rom;
    };
    // placed: the copy is in place (else it waits, or a dry run made none).
    void Add(const TMadeCopy &made, bool placed)
    {
        ByPath.insert(made.Path, made);
        ByFolded.insert(FoldedName(made.Path), made.Path);
        if (placed)
            Placed(made.Path);
    }
    void Placed(const QByteArray &path) { Unlooked.append(path); }
    const TMadeCopy *AtPath(const QByteArray &path) const
    {
        const auto made = ByPath.constFind(path);
        return made == ByPath.constEnd() ? nullptr : &*made;
    }
    const TMadeCopy *AsFile(const TFileIdentity &identity)
    {
        for (const QByteArray &path : std::exchange(Unlooked, {})) {
            TFileIdentity placed;
            if (PathIdentity(path, placed))
                ByIdentity.insert(placed, path);
        }
        const auto path = ByIdentity.constFind(identity);
        return path == ByIdentity.constEnd() ? nullptr : AtPath(*path);
    }
    // The copies whose names equal path's but for case.
    QList<QByteArray> CaseTwins(const QByteArray &path) const { return ByFolded.values(FoldedName(path)); }

private:
    QHash<QByteArray, TMadeCopy> ByPath;
    QList<QByteArray> Unlooked; // placed, not yet looked up
    QHash<TFileIdentity, QByteArray> ByIdentity;
    QMultiHash<QString, QByteArray> ByFolded;
};

// What set is asked to do, every value checked once, before any file is
// opened; and what the run has done so far.
struct TSetJob {
    TFieldOptions Fields;
    bool DryRun = false;
    TMadeCopies Made;
    // One measurement per server and port in a run.
    QHash<QString, QPair<TLatencyResult, QString>> Measured;
    // Where copies wait to be committed together; none: each at once.
    TCopyBatch *Batch = nullptr;
};

// Copies written but not yet in place wait here, to be committed together:
// one flush of the file system then serves them all, and each folder is
// flushed once, so that many small copies cost about what cp and one sync
// cost (each on its own costs a journal commit or two). A copy's line is
// printed only once the copy is on the disk, in the ROMs' order; nothing of
// a waiting copy remains if the run ends meanwhile.
class TCopyBatch : public IDeferredReports {
public:
    struct TWaiting {
        int Index;
        QByteArray Copy;
        QString Rom;
        std::unique_ptr<TNewFile> File;
        int64_t Size;
        std::function<bool()> Report;
    };
    TCopyBatch(TSetJob &job, bool replace) : Job(job), Replace(replace), MaxCopies(CopiesThatMayWait()) {}
    bool Full() const override { return Waiting.size() >= MaxCopies || Bytes >= MaxBytes; }
    int Flush(TCli &cli, bool &wrote) override
    {
        Commit(cli);
        const int failed = Failed;
        wrote = wrote || Wrote;
        Failed = 0;
        Wrote = false;
        return failed;
    }
    void Add(TWaiting waiting)
    {
        Bytes += waiting.Size;
        Folded.insert(FoldedName(waiting.Copy));
        Waiting.push_back(std::move(waiting));
    }
    // Commits what waits now, in the middle of the current target's job
    // (its own copy cannot wait, or has a name that differs from a waiting
    // one's only by case); the failures count at the next Flush.
    void CommitNow(TCli &cli)
    {
        const int current = cli.Current;
        const QByteArray copy = cli.Copy;
        Commit(cli);
        cli.Current = current;
        cli.Copy = copy;
    }
    bool HasCaseTwin(const QByteArray &copy) const { return Folded.contains(FoldedName(copy)); }

private:
    void Commit(TCli &cli);
    // Large copies too are flushed many at a time (the disk then writes
    // them as one stream); the lines wait no longer than a gigabyte's
    // writing.
    static constexpr int64_t MaxBytes = int64_t(1) << 30;
    TSetJob &Job;
    bool Replace;
    size_t MaxCopies;
    std::vector<TWaiting> Waiting;
    QSet<QString> Folded; // the waiting copies' names
    int64_t Bytes = 0;
    int Failed = 0;
    bool Wrote = false;
};

// The edits asked for, applied to a copy of the block as read: a refusal
// (the ROM's own name or port fails Apply's checks) ends the file's job.
TNetworkSetting EditedSetting(const TSetJob &job, const QString &file, const TNetworkSetting &asRead)
{
    TNetworkSetting next;
    if (const TFault refused = MakeBlockEdit(asRead, job.Fields.Fields.Input(), next))
        Fail(file, (refused.Kind == fkPortRange ? ML("port: |ポート: ") : QString()) + FaultMessage(refused), FaultCode(refused.Kind));
    return next;
}

// The measurement against a server and port, once per run.
TLatencyResult MeasureOnce(TSetJob &job, const QString &file, const QString &host, int64_t port, QString &address)
{
    const QString key = QString::number(port) + QLatin1Char(' ') + host;
    auto found = job.Measured.constFind(key);
    if (found == job.Measured.constEnd())
        found = job.Measured.insert(key, [&] {
            QString a;
            const TLatencyResult r = Measure(host, port, true, &a, true);
            return qMakePair(r, a);
        }());
    address = found->second;
    if (!found->first.Ok())
        throw EJobFailed{{file + QStringLiteral(": ") + MeasureFailure(host, port, true, found->first).join(QLatin1Char(' '))}, false, MeasureCode(found->first)};
    return found->first;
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
        Fail(file.Name(), ML("the file was replaced while the setting was written: the setting went into the file that was "
                             "there before, and nothing at this path changed|設定の書き込み中にファイルが置き換えられました。"
                             "設定は元のファイルに書き込まれ、このパスのファイルは何も変更されていません"),
             "replaced");
}

// Where a path's last part begins: after its last separator (a backslash
// too on Windows); -1 where it has none.
qsizetype LastSeparator(const QByteArray &path)
{
    return std::max(path.lastIndexOf('/'), EscapeBackslash ? qsizetype(-1) : path.lastIndexOf('\\'));
}

// A copy's failure: the ROM first, as its JSON line names it, then the
// copy and the reason ("ROM: COPY: reason"); a failure of the ROM's own
// (it became shorter) as the ROM's.
EJobFailed CopyFailure(const QString &rom, const EAppError &e)
{
    const bool aboutCopy = e.Fault.File != rom.toStdString();
    const QString more = dynamic_cast<const ECopyExistsError *>(&e) ? ML(" (--force replaces it)| （--forceで置き換えます）") : QString();
    return EJobFailed{{(aboutCopy ? rom + QStringLiteral(": ") : QString()) + FailureLine(e) + more},
                      false,
                      ErrorCode(e),
                      (aboutCopy ? FaultReasonText(e.Fault) : QString()) + more};
}
[[noreturn]] void FailForCopy(const TRomFile &file, const EAppError &e) { throw CopyFailure(file.Name(), e); }

// The path as the folder spells the file it names: on a file system that
// folds case (FAT) "a.nds" may name "A.nds", under an inode of its own.
QByteArray StoredSpelling(const QByteArray &path)
{
    const qsizetype slash = LastSeparator(path);
    const QString folder = slash < 0 ? QStringLiteral(".") : QFile::decodeName(path.left(std::max<qsizetype>(slash, 1)));
    const QString name = QFile::decodeName(path.mid(slash + 1));
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (entries.contains(name))
        return path;
    for (const QString &entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return path.left(slash + 1) + QFile::encodeName(entry);
    return path;
}

// A run never replaces a copy it made (a dry run: one it would have made),
// --force or not: the same path, the same file, or another spelling of the
// name the copy has where the file system folds case.
void RefuseOwnCopy(TSetJob &job, const TRomFile &file, const TCopyTarget &target)
{
    const TMadeCopies::TMadeCopy *made = job.Made.AtPath(target.Path);
    if (!made && target.Exists)
        made = job.Made.AsFile(target.There);
    // The folder is read only for a name that differs from a copy's by case.
    if (!made && target.Exists)
        for (const QByteArray &twin : job.Made.CaseTwins(target.Path))
            if (StoredSpelling(target.Path) == twin) {
                made = job.Made.AtPath(twin);
                break;
            }
    if (made)
        Fail(file.Name(), ML("will not replace %1, which this run made from %2|%1はこの実行で%2から作ったため、置き換えません").arg(target.Name, made->Rom),
             "own-copy");
}

// The patched copy of the ROM held in file; an existing copy is refused
// unless --force, and one that this run made is never replaced. Returns
// the copy where it waits for the batch, null where it is in place.
std::unique_ptr<TNewFile> WriteCopy(TCli &cli, TSetJob &job, TRomFile &file, const TSettingRead &read, const TNetworkSetting &next,
                                    const QByteArray &copy)
{
    // On a file system that folds case the waiting one's name would be it.
    if (job.Batch && job.Batch->HasCaseTwin(copy))
        job.Batch->CommitNow(cli);
    const TCopyTarget target = CopyTargetNow(copy, DisplayPath(copy));
    RefuseOwnCopy(job, file, target);
    std::unique_ptr<TNewFile> made;
    try {
        made = WriteNetworkSettingCopy(file, read, next, target, cli.IsSet("force"));
        if (!job.Batch || !made->CanWait()) {
            // Its line may not come before those of the copies that wait.
            if (job.Batch)
                job.Batch->CommitNow(cli);
            made->Commit(cli.IsSet("force"));
            made.reset();
        }
    } catch (const EAppError &e) {
        // In place over the file that was there, though unconfirmed: this
        // run's copy, which it never replaces.
        if (e.Fault.Kind == fkCopyUnconfirmed)
            job.Made.Add({copy, file.Name()}, true);
        FailForCopy(file, e);
    }
    job.Made.Add({copy, file.Name()}, !made);
    return made;
}

void TCopyBatch::Commit(TCli &cli)
{
    if (Waiting.empty())
        return;
    std::vector<TWaiting> batch;
    batch.swap(Waiting);
    Folded.clear();
    Bytes = 0;
    // A signal waits from the first copy put in place until the last line
    // is out.
    const TReportBeforeSignals held(true);
    cli.Out.Gather(true);
    const auto sent = qScopeGuard([&cli] { cli.Out.Gather(false); });
    std::vector<TNewFile *> files;
    for (const TWaiting &w : batch)
        files.push_back(w.File.get());
    std::vector<std::exception_ptr> failures;
    TNewFile::CommitTogether(files, Replace, failures);
    for (size_t i = 0; i < batch.size(); ++i) {
        TWaiting &w = batch[i];
        w.File.reset();
        cli.Current = w.Index;
        cli.Copy = w.Copy;
        if (!failures[i])
            Job.Made.Placed(w.Copy);
        try {
            if (failures[i])
                std::rethrow_exception(failures[i]);
            Wrote = w.Report() || Wrote;
        } catch (const EJobFailed &e) {
            PrintJobFailure(cli, w.Index, e);
            ++Failed;
        } catch (const EAppError &e) {
            if (e.Fault.Kind == fkCopyUnconfirmed)
                Job.Made.Placed(w.Copy);
            PrintJobFailure(cli, w.Index, CopyFailure(w.Rom, e));
            ++Failed;
        }
    }
}

QByteArray CopyFolder(const QByteArray &copy, bool parents);

// --parents: the folders below --output's that the copy's path names, made
// where they are missing; a part that is a link is refused, so that no
// copy lands outside the folder given.
void MakeParents(const TCli &cli, const TRomFile &file, const QByteArray &copy)
{
    if (!cli.IsSet("parents"))
        return;
    const QByteArray output = cli.Raw.Value(QStringLiteral("output"));
    const QByteArray inside = copy.mid(output.size());
    QByteArray at = output;
    const QList<QByteArray> parts = inside.split('/');
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].isEmpty() || parts[i] == ".")
            continue;
        if (!at.endsWith('/'))
            at += '/';
        at += parts[i];
        const QFileInfo there(QFile::decodeName(at));
        if (there.isSymLink() || (there.exists() && !there.isDir()))
            Fail(file.Name(), ML("%1 is not a folder of its own; no copy was made|%1は通常のフォルダではありません。コピーは作っていません").arg(DisplayPath(at)),
                 "copy-write");
        if (!there.exists() && !QDir().mkdir(QFile::decodeName(at)) && !QFileInfo(QFile::decodeName(at)).isDir())
            Fail(file.Name(), ML("cannot make the folder %1; no copy was made|フォルダ%1を作れません。コピーは作っていません").arg(DisplayPath(at)),
                 "copy-write");
    }
}

// What a dry run can know of the write it leaves out, short of writing:
// the ROM's exclusive lock and its rights (it was opened for writing), or
// for a copy its folder, the rights there, and a file at its name.
void CheckCopyPlace(TSetJob &job, TRomFile &file, const QByteArray &copy, bool replace, bool parents)
{
    const TCopyTarget target = CopyTargetNow(copy, DisplayPath(copy));
    RefuseOwnCopy(job, file, target);
    // The copy's own checks, in their order, then its folder.
    try {
        CheckCopyTarget(file, target, replace);
        if (const int err = FolderRefusesNewFiles(CopyFolder(copy, parents)))
            throw EFileError(FileFault(fkCopyWrite, DisplayPath(copy), SystemReason(err)));
    } catch (const EAppError &e) {
        FailForCopy(file, e);
    }
    job.Made.Add({copy, file.Name()}, false);
}

// Whether set would write: a copy always (one was asked for); the ROM
// itself only where the block changes. A dry run checks where the run
// would write, and writes nothing.
bool WouldWrite(const TSettingRead &read, const TNetworkSetting &next, bool copying)
{
    return copying || !NothingChanged(read.CurrentSetting, next);
}

// The setting as it now is, with what changed and whether it was written;
// returns that.
bool Report(TCli &cli, const TSetJob &job, const QByteArray &file, const TSettingRead &read, const TNetworkSetting &next,
            QJsonObject more, bool written)
{
    more[QStringLiteral("written")] = written;
    if (job.DryRun)
        more[QStringLiteral("dryRun")] = true;
    PrintSetting(cli, file, read.Offset, next, more, &read.CurrentSetting);
    if (cli.Json)
        return written;
    if (job.DryRun)
        cli.Out.Print(ML("dry run: nothing written\n|試行: 何も書き込んでいません\n"));
    else if (!written)
        cli.Out.Print(ML("unchanged: the ROM already carries these values; not written\n|"
                         "変更なし: ROMはすでにこの値です。書き込んでいません\n"));
    return written;
}

// The folder a copy goes into: the nearest that exists where --parents
// would make the rest.
QByteArray CopyFolder(const QByteArray &copy, bool parents)
{
    QByteArray folder = copy;
    do {
        const qsizetype slash = LastSeparator(folder);
        folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/")
                                                          : folder.left(slash);
    } while (parents && folder != "." && folder != "/" && !QFileInfo::exists(QFile::decodeName(folder)));
    return folder;
}

// One ROM, into itself or (copy not empty) into a patched copy, which
// leaves the ROM as it was. Without a measurement: the read, the change and
// the write in one access, one open file and one lock, so that nothing comes
// between them. With --latency auto the measurement comes first, with the
// file closed; then one short access reads the block again, compares it
// with what was read and writes, so the file is held only for the write.
// A block that already holds the values is not written. A dry run opens
// and checks all that the run would, and writes nothing.
bool SetOne(TCli &cli, TSetJob &job, const QByteArray &rom, const QByteArray &copy)
{
    const QString name = DisplayPath(rom);
    const bool copying = !copy.isEmpty();
    const TRomFile::TAccess access = copying ? TRomFile::ForReading : TRomFile::ForWriting;
    QJsonObject more;
    if (copying) {
        more[QStringLiteral("source")] = name;
        more[QStringLiteral("sourceHex")] = QString::fromLatin1(rom.toHex());
    }
    // From the write on, a signal waits for the report (a copy: from its
    // commit, so that one still under way is given up at once).
    std::optional<TReportBeforeSignals> held;
    // The copy where it waits for the batch, its line then with it.
    std::unique_ptr<TNewFile> waiting;
    int64_t waitingSize = 0;
    const auto finish = [&](const QByteArray &file, const TSettingRead &read, const TNetworkSetting &next, const QJsonObject &more,
                            bool written) {
        if (!waiting)
            return Report(cli, job, file, read, next, more, written);
        job.Batch->Add({cli.Current, copy, name, std::move(waiting), waitingSize, [&cli, &job, file, read, next, more] {
                            return Report(cli, job, file, read, next, more, true);
                        }});
        return false;
    };
    const auto write = [&](TRomFile &file, const TSettingRead &read, const TNetworkSetting &next, TBlockPlace place) {
        if (copying && job.DryRun) {
            CheckCopyPlace(job, file, copy, cli.IsSet("force"), cli.IsSet("parents"));
        } else if (copying) {
            held.emplace(false);
            MakeParents(cli, file, copy);
            waiting = WriteCopy(cli, job, file, read, next, copy);
            waitingSize = read.FileSize;
        } else if (!job.DryRun) {
            held.emplace(true);
            WriteAndConfirm(file, read, next, place);
        }
    };
    if (job.Fields.Measure) {
        const TSettingRead first = ReadNetworkSetting(rom);
        TNetworkSetting next = EditedSetting(job, name, first.CurrentSetting);
        // Against the server and port that will be written.
        const QString host = FromSystem8Bit(ServerNameBytes(next));
        QString address;
        const TLatencyResult r = MeasureOnce(job, name, host, next.ServerPort, address);
        next.Latency = uint32_t(r.LevelIndex + 1);
        if (cli.Json)
            more[QStringLiteral("measurement")] = MeasurementJson(host, address, r);
        else if (r.Method == emTcp) {
            BeginReport(cli);
            cli.Out.Print(ML("measured: average %1 ms%2\n|測定: 平均%1ミリ秒%2\n").arg(r.AverageMs).arg(MeasuredByNote(r)));
        }
        const bool would = WouldWrite(first, next, copying);
        if (would) {
            TRomFile file(rom, name, access);
            if (!copying) {
                write(file, first, next, bpScan);
            } else {
                const TSettingRead now = ReadNetworkSettingFrom(file);
                if (now.Offset != first.Offset || now.AsRead != first.AsRead)
                    Fail(name, ML("the network setting changed during the measurement; no copy was made|"
                                  "測定中にネットワーク設定が変更されました。コピーは作っていません"),
                         "changed-during-measurement");
                write(file, now, next, bpScan);
            }
        }
        return finish(copying ? copy : first.NativePath, first, next, more, would && !job.DryRun);
    }
    TRomFile file(rom, name, access);
    const TSettingRead read = ReadNetworkSettingFrom(file);
    const TNetworkSetting next = EditedSetting(job, name, read.CurrentSetting);
    const bool would = WouldWrite(read, next, copying);
    if (would)
        write(file, read, next, bpAsRead);
    return finish(copying ? copy : read.NativePath, read, next, more, would && !job.DryRun);
}

// Where --output puts the copy of rom: COPY itself, or with an existing
// folder (as with several ROMs), the ROM's file name in it; with
// --parents, the ROM's path as given, below the folder.
QByteArray CopyPath(const QByteArray &output, bool folder, bool parents, const QByteArray &rom)
{
    if (!folder)
        return output;
    const qsizetype slash = LastSeparator(rom);
    QByteArray path = output;
    if (!path.endsWith('/') && (EscapeBackslash || !path.endsWith('\\')))
        path += '/';
    return path + (parents ? rom : rom.mid(slash + 1));
}

// --parents keeps a ROM's path below the folder, never outside it: an
// absolute path, one with a drive, and one with a ".." part are refused
// before any file is opened.
void CheckParentsPath(const QByteArray &rom)
{
    const QList<QByteArray> parts = QByteArray(rom).replace('\\', EscapeBackslash ? '\\' : '/').split('/');
    if (rom.startsWith('/') || (!EscapeBackslash && (rom.startsWith('\\') || (rom.size() > 1 && rom[1] == ':'))) ||
        parts.contains(".."))
        throw EUsage{QStringLiteral("--parents: \"%1\" would leave the folder (an absolute path, or \"..\")").arg(Escaped(DisplayPath(rom)))};
}

} // namespace

int RunSet(TCli &cli)
{
    // A set that changes nothing would still rewrite the block.
    RequireFieldOptions(cli, "set");
    if (cli.IsSet("force") && !cli.IsSet("output"))
        throw EUsage{QStringLiteral("--force goes with --output")};
    const QByteArray output = cli.Raw.Value(QStringLiteral("output"));
    if (cli.IsSet("output") && output.isEmpty())
        throw EUsage{QStringLiteral("--output needs a file or folder")};
    const bool folder = cli.IsSet("output") && QFileInfo(QFile::decodeName(output)).isDir();
    if (cli.IsSet("output") && cli.Targets.size() > 1 && !folder)
        throw EUsage{QStringLiteral("with several ROMs, --output names an existing folder")};
    const bool parents = cli.IsSet("parents");
    if (parents && !folder)
        throw EUsage{QStringLiteral("--parents needs --output to name an existing folder")};
    if (parents)
        for (const QByteArray &rom : cli.Targets)
            CheckParentsPath(rom);
    TSetJob job;
    job.Fields = ParseFieldOptions(cli, true);
    job.DryRun = cli.IsSet("dry-run");
    // Copies are committed together, but for a dry run (it writes none)
    // and a measurement (its own lines come between the copies').
    std::optional<TCopyBatch> batch;
    if (cli.IsSet("output") && !job.DryRun && !job.Fields.Measure) {
        job.Batch = &batch.emplace(job, cli.IsSet("force"));
        cli.Deferred = job.Batch;
    }
    const auto noLongerDeferred = qScopeGuard([&cli] { cli.Deferred = nullptr; });
    return ForEachTarget(cli, [&](int i) {
        cli.Copy = cli.IsSet("output") ? CopyPath(output, folder, parents, cli.Targets[i]) : QByteArray();
        return SetOne(cli, job, cli.Targets[i], cli.Copy);
    });
}
