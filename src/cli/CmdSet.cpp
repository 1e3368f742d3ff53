// set ROM... [--server NAME | --server-hex HEX] [--port N] [--latency L]
// [--output COPY [--force] [--parents]] [--dry-run] [--json]: the fields changed, in place or in
// a copy, each change reported as old -> new.
#include "AppError.h"
#include "Cli.h"
#include "CopyPlace.h"
#include "IntConv.h"
#include "NetworkSetting.h"
#include "Platform.h"
#include "RomCopy.h"
#include "RomFile.h"
#include "ZipRom.h"
#include "_SplitML.h"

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

static size_t qHash(const TFileIdentity &identity, size_t seed = 0)
{
    return qHashMulti(seed, identity.Device, identity.Index);
}

namespace {

// A fault of ndsnetset's own about the file: its reason after its name.
[[noreturn]] void Fail(const QString &file, TFaultKind kind)
{
    throw EJobFailed{file, FaultReasonText(FileFault(kind, file)), kind};
}

class TCopyBatch;

// The places this run puts copies in (a dry run: would put), each with the
// ROM it copies there: a run never replaces its own copy, --force or not.
// Found by the place's key (one spelling of the path, in one case where the
// file system folds it) and, once a copy is in place, by which file it is
// (a link elsewhere may lead to it); that is looked up only once a copy's
// place is found taken, so that a run over thousands of ROMs does not look
// at each copy again for every one after it.
class TMadeCopies {
public:
    void Add(const QByteArray &key, const QString &rom) { ByKey.insert(key, rom); }
    // The copy at path is in place now.
    void Placed(const QByteArray &path, const QString &rom) { Unlooked.append({path, rom}); }
    const QString *AtKey(const QByteArray &key) const
    {
        const auto made = ByKey.constFind(key);
        return made == ByKey.constEnd() ? nullptr : &*made;
    }
    const QString *AsFile(const TFileIdentity &identity)
    {
        for (const auto &[path, rom] : std::exchange(Unlooked, {})) {
            TFileIdentity placed;
            if (PathIdentity(path, placed))
                ByIdentity.insert(placed, rom);
        }
        const auto made = ByIdentity.constFind(identity);
        return made == ByIdentity.constEnd() ? nullptr : &*made;
    }

private:
    QHash<QByteArray, QString> ByKey;
    QList<QPair<QByteArray, QString>> Unlooked; // placed, not yet looked up
    QHash<TFileIdentity, QString> ByIdentity;
};

// What a folder that copies go into was found to be, looked at once a run.
struct TFolderLook {
    int Refuses = 0; // why no new file can be made there, or 0
    bool FoldsCase = false;
    TNameRules Names; // those its file system refuses
};

// What set is asked to do, every value checked once, before any file is
// opened; and what the run has done so far.
struct TSetJob {
    TFieldOptions Fields;
    bool DryRun = false;
    TMadeCopies Made;
    QHash<QByteArray, TFolderLook> Folders;
    // A dry run's: what the run would have written in place, by file.
    QHash<TFileIdentity, TNetworkSetting> DryWritten;
    // One measurement per server and port in a run.
    QHash<QString, QPair<TLatencyResult, QString>> Measured;
    // Where copies wait to be committed together; none: each at once.
    TCopyBatch *Batch = nullptr;
    // --output names a folder (the copy takes the ROM's name in it), and
    // --parents.
    bool IntoFolder = false, Parents = false;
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
        Waiting.push_back(std::move(waiting));
    }
    // Commits what waits now, in the middle of the current target's job
    // (its own copy cannot wait); the failures count at the next Flush.
    void CommitNow(TCli &cli)
    {
        const int current = cli.Current;
        const QByteArray copy = cli.Copy;
        Commit(cli);
        cli.Current = current;
        cli.Copy = copy;
    }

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
        throw EJobFailed{file,
                         (refused.Kind == fkPortRange ? ML("port: |ポート: ") : QString()) + FaultMessage(refused),
                         refused.Kind};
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
    if (!found->first.Ok()) {
        const EJobFailed failed = MeasureFailure(host, port, true, found->first);
        throw EJobFailed{file, failed.Subject + QStringLiteral(": ") + failed.Reason, failed.Kind};
    }
    return found->first;
}

// Writes next within the access held, then makes sure that the path still
// names the file written: a file put in its place meanwhile (a rename) would
// make the success a lie about what the path holds. Returns the offset
// written.
int64_t WriteAndConfirm(TRomFile &file, const TSettingRead &read, const TNetworkSetting &next, TBlockPlace place)
{
    const TFileIdentity written = file.Identity();
    const int64_t offset = WriteNetworkSettingTo(file, read, next, place);
    TFileIdentity now;
    if (!PathIdentity(read.NativePath, now) || !(now == written))
        Fail(file.Name(), fkReplaced);
    return offset;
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
    // The copy that is the ROM itself bears the ROM's name, and is still the copy's fault.
    const bool aboutCopy = e.Fault.File != rom.toStdString() || e.Fault.Kind == fkCopyIsRom;
    const QString more =
        e.Fault.Kind == fkCopyExists ? ML(" (--force replaces it)| （--forceで置き換えます）") : QString();
    EJobFailed failure = JobFailure(e);
    failure.Reason += more;
    if (aboutCopy) {
        failure.JsonReason = failure.Reason;
        failure.Reason = FailureLine(e) + more;
        failure.Subject = rom;
    }
    return failure;
}
[[noreturn]] void FailForCopy(const TRomFile &file, const EAppError &e) { throw CopyFailure(file.Name(), e); }

// Refuses the copy for the fault, as the copy itself would have.
[[noreturn]] void RefuseCopy(const TRomFile &file, const TFault &fault)
{
    if (fault.Kind == fkCopyExists)
        FailForCopy(file, ECopyExistsError(fault));
    FailForCopy(file, EFileError(fault));
}

// What the run will do with one ROM's copy, and why: where it goes (its
// path, the folders --parents makes on the way, what is there now), and
// whether it replaces a file there or is refused. A dry run prints the
// plan; the run carries it out, so that the two cannot differ but for
// what the system does when the copy is made (a full disk, a failing card,
// another program's file that appears meanwhile).
struct TCopyPlan {
    QByteArray Copy;
    QString Name;
    QByteArray Key;            // the place, as TMadeCopies finds it
    QList<QByteArray> Folders; // to be made, the outermost first
    TPlaceLook There;
    bool Replace = false;
    TFault Refusal;
};

// The folder's rights and case, looked at once a run for all its copies.
const TFolderLook &LookAtFolder(TSetJob &job, const QByteArray &folder)
{
    auto found = job.Folders.constFind(folder);
    if (found == job.Folders.constEnd())
        found = job.Folders.insert(folder, {FolderRefusesNewFiles(folder), FoldsCase(folder), NameRulesOf(folder)});
    return *found;
}

TCopyPlan PlanCopy(TSetJob &job, const TRomFile &rom, const QByteArray &copy, const QByteArray &output, bool parents,
                   bool force)
{
    TCopyPlan plan;
    plan.Copy = copy;
    plan.Name = DisplayPath(copy);
    // other: the folder or the ROM the refusal names too, as shown.
    const auto refuse = [&](TFaultKind kind, const QString &other = {}, int err = 0) {
        plan.Refusal = FileFault(kind, plan.Name.toStdString(), err ? SystemReason(err).toStdString() : std::string());
        plan.Refusal.Other = other.toStdString();
        return plan;
    };
    // --parents: each folder below --output's that the path names is a
    // folder of its own (a link could lead the copy out of the folder
    // given), or is missing, and so are the rest, which the run makes.
    if (parents) {
        QByteArray at = output;
        // A backslash separates them too on Windows.
        const QList<QByteArray> parts =
            QByteArray(copy.mid(output.size())).replace('\\', EscapeBackslash ? '\\' : '/').split('/');
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            if (parts[i].isEmpty() || parts[i] == ".")
                continue;
            if (!at.endsWith('/'))
                at += '/';
            at += parts[i];
            if (!plan.Folders.isEmpty()) {
                plan.Folders.append(at);
                continue;
            }
            const TPlaceLook part = LookAtPlace(at);
            if (part.Error)
                return refuse(fkCopyWrite, {}, part.Error);
            if (part.Kind == pkNothing)
                plan.Folders.append(at);
            else if (part.Kind != pkFolder)
                return refuse(fkCopyNotFolder, DisplayPath(at));
        }
    }
    // The folder that exists: the copy's, or where the first one is made.
    const QByteArray folder = FolderOfPath(plan.Folders.isEmpty() ? copy : plan.Folders.first());
    const TFolderLook &there = LookAtFolder(job, folder);
    // The names the run would make there (the folders, and the copy's own
    // where no file has it), which its file system may refuse (FAT: a ':'
    // in one), as the run would find only once it had written the copy.
    const auto lastPart = [](const QByteArray &path) {
        const qsizetype slash = LastSeparator(path);
        // On Windows "C:g.nds" is g.nds on the drive C:.
        return slash < 0 && !EscapeBackslash && path.size() > 1 && path[1] == ':' ? path.mid(2) : path.mid(slash + 1);
    };
    const auto refused = [&](const QByteArray &path) { return NameRefused(there.Names, lastPart(path)); };
    const auto refuseName = [&](const QByteArray &path) { return refuse(fkCopyName, DisplayPath(lastPart(path))); };
    for (const QByteArray &made : plan.Folders)
        if (refused(made))
            return refuseName(made);
    if (!plan.Folders.isEmpty() && refused(copy))
        return refuseName(copy);
    plan.Key = PlaceKey(copy, there.FoldsCase);
    if (const QString *made = job.Made.AtKey(plan.Key))
        return refuse(fkOwnCopy, *made);
    if (plan.Folders.isEmpty()) {
        plan.There = LookAtPlace(copy);
        const TPlaceLook &at = plan.There;
        if (at.Error)
            return refuse(fkCopyWrite, {}, at.Error);
        if (at.Kind == pkNothing && refused(copy))
            return refuseName(copy);
        if (at.Leads && at.Identity == rom.Identity())
            return refuse(fkCopyIsRom);
        // A folder is no copy's to replace, --force or not.
        if (at.Kind == pkFolder)
            return refuse(fkCopyWrite, {}, EISDIR);
        if (at.Kind != pkNothing) {
            if (const QString *made = at.Leads ? job.Made.AsFile(at.Identity) : nullptr)
                return refuse(fkOwnCopy, *made);
            if (!force)
                return refuse(fkCopyExists);
            plan.Replace = true;
        }
    }
    if (there.Refuses)
        return plan.Folders.isEmpty() ? refuse(fkCopyWrite, {}, there.Refuses)
                                      : refuse(fkCopyFolderMake, DisplayPath(plan.Folders.first()), there.Refuses);
    return plan;
}

// The plan for the current ROM's copy, its place then this run's.
TCopyPlan PlanThisCopy(const TCli &cli, TSetJob &job, const TRomFile &file, const QByteArray &copy)
{
    const TCopyPlan plan =
        PlanCopy(job, file, copy, cli.Raw.Value(QStringLiteral("output")), cli.IsSet("parents"), cli.IsSet("force"));
    if (plan.Refusal)
        RefuseCopy(file, plan.Refusal);
    job.Made.Add(plan.Key, file.Name());
    return plan;
}

// The patched copy of the ROM held in file, as planned. Returns the copy
// where it waits for the batch, null where it is in place.
std::unique_ptr<TNewFile> WriteCopy(TCli &cli, TSetJob &job, TRomFile &file, const TSettingRead &read,
                                    const TNetworkSetting &next, const QByteArray &copy)
{
    const TCopyPlan plan = PlanThisCopy(cli, job, file, copy);
    for (const QByteArray &folder : plan.Folders)
        if (const int err = MakeFolder(folder); err && !(err == EEXIST && IsFolder(folder))) {
            TFault fault = FileFault(fkCopyFolderMake, plan.Name.toStdString(), SystemReason(err).toStdString());
            fault.Other = DisplayPath(folder).toStdString();
            RefuseCopy(file, fault);
        }
    const TCopyTarget target{plan.Copy, plan.Name, plan.There.Kind != pkNothing, plan.There.Identity};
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
        // run's copy (its place is the run's already), found by its file too.
        if (e.Fault.Kind == fkCopyUnconfirmed)
            job.Made.Placed(copy, file.Name());
        FailForCopy(file, e);
    }
    if (!made)
        job.Made.Placed(copy, file.Name());
    return made;
}

void TCopyBatch::Commit(TCli &cli)
{
    if (Waiting.empty())
        return;
    std::vector<TWaiting> batch;
    batch.swap(Waiting);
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
            Job.Made.Placed(w.Copy, w.Rom);
        try {
            if (failures[i])
                std::rethrow_exception(failures[i]);
            Wrote = w.Report() || Wrote;
        } catch (const EJobFailed &e) {
            PrintJobFailure(cli, w.Index, e);
            ++Failed;
        } catch (const EAppError &e) {
            if (e.Fault.Kind == fkCopyUnconfirmed)
                Job.Made.Placed(w.Copy, w.Rom);
            PrintJobFailure(cli, w.Index, CopyFailure(w.Rom, e));
            ++Failed;
        }
    }
}

// What a dry run can know of the copy it leaves out, short of writing it:
// the run's plan, refused as the run would refuse it.
void CheckCopyPlace(const TCli &cli, TSetJob &job, const TRomFile &file, const QByteArray &copy)
{
    PlanThisCopy(cli, job, file, copy);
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
bool Report(TCli &cli, const TSetJob &job, const QByteArray &file, const TSettingRead &read,
            const TNetworkSetting &next, QJsonObject more, bool written)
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

QByteArray CopyPath(const QByteArray &output, bool folder, bool parents, const QByteArray &rom);

// The zip is never rewritten: its ROM is patched into a copy.
[[noreturn]] void RefuseZipInPlace(const QString &name) { Fail(name, fkZipNotRewritten); }

// The path a zip's member's copy is named by in a folder: the member's
// own name (its last part: a stored path never leads the copy elsewhere)
// beside the zip, as a ROM's copy takes the ROM's.
QByteArray MemberCopyName(const QByteArray &rom, const TRomSource &source, const TZipMember &member)
{
    QByteArray name = QByteArray::fromStdString(member.Name);
    name = name.mid(std::max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1);
    if (name.isEmpty() || name == "." || name == "..")
        name = "rom.nds";
    const qsizetype slash = LastSeparator(source.Path);
    return rom.left(slash + 1) + name;
}

// One ROM, into itself or (copy not empty) into a patched copy, which
// leaves the ROM as it was. Without a measurement: the read, the change and
// the write in one access, one open file and one lock, so that nothing comes
// between them. With --latency auto the measurement comes first, with the
// file closed; then one short access reads the block again, holds it to
// the block as read (one that moved whole is written where it now stands)
// and writes, so the file is held only for the write.
// A block that already holds the values is not written. A dry run opens
// and checks all that the run would, and writes nothing.
bool SetOne(TCli &cli, TSetJob &job, const QByteArray &rom, QByteArray copy)
{
    const QString name = DisplayPath(rom);
    const bool copying = !copy.isEmpty();
    // A ROM in a zip goes only into a copy, a plain .nds; in a folder, it
    // takes the member's name.
    const TRomSource source = SplitRomPath(rom);
    const auto openRom = [&](TRomFile::TAccess access) {
        if (!copying && source.Named)
            RefuseZipInPlace(name);
        auto file = std::make_unique<TRomFile>(source.Path, DisplayPath(source.Path), access);
        if (!copying && IsZipFile(*file))
            RefuseZipInPlace(name);
        return file;
    };
    const auto readRom = [&](TRomFile &file, QJsonObject &more) {
        TSettingRead read = ReadRomFrom(file, source);
        if (read.Member && copying) {
            more[QStringLiteral("source")] = read.ROMFileName;
            more[QStringLiteral("sourceHex")] = QString::fromLatin1(read.NativePath.toHex());
            if (job.IntoFolder)
                cli.Copy = copy = CopyPath(cli.Raw.Value(QStringLiteral("output")), true, job.Parents,
                                           MemberCopyName(rom, source, *read.Member));
        }
        return read;
    };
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
    const auto finish = [&](const QByteArray &file, const TSettingRead &read, const TNetworkSetting &next,
                            const QJsonObject &more, bool written) {
        if (!waiting)
            return Report(cli, job, file, read, next, more, written);
        job.Batch->Add({cli.Current, copy, name, std::move(waiting), waitingSize, [&cli, &job, file, read, next, more] {
                            return Report(cli, job, file, read, next, more, true);
                        }});
        return false;
    };
    // Returns the offset of the block written (or that the dry run would write).
    const auto write = [&](TRomFile &file, const TSettingRead &read, const TNetworkSetting &next, TBlockPlace place) {
        int64_t offset = read.Offset;
        if (copying && job.DryRun) {
            CheckCopyPlace(cli, job, file, copy);
        } else if (copying) {
            held.emplace(false);
            waiting = WriteCopy(cli, job, file, read, next, copy);
            waitingSize = read.FileSize;
        } else if (!job.DryRun) {
            held.emplace(true);
            offset = WriteAndConfirm(file, read, next, place);
        }
        return offset;
    };
    if (job.Fields.Measure) {
        const TSettingRead first = readRom(*openRom(TRomFile::ForReading), more);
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
            cli.Out.Print(
                ML("measured: average %1 ms%2\n|測定: 平均%1ミリ秒%2\n").arg(r.AverageMs).arg(MeasuredByNote(r)));
        }
        const bool would = WouldWrite(first, next, copying);
        // The line says where the block stands as written: another program
        // may have moved it whole during the measurement.
        TSettingRead reported = first;
        if (would) {
            const std::unique_ptr<TRomFile> opened = openRom(access);
            TRomFile &file = *opened;
            if (!copying) {
                reported.Offset = write(file, first, next, bpScan);
            } else {
                // The rule every write keeps (StillAsReadFault): the block as
                // read, wherever it now stands.
                const TSettingRead now = ReadRomFrom(file, source);
                if (StillAsReadFault(now.Offset, reinterpret_cast<const uint8_t *>(now.AsRead.constData()),
                                     size_t(now.AsRead.size()),
                                     reinterpret_cast<const uint8_t *>(first.AsRead.constData())))
                    Fail(name, fkChangedDuringMeasure);
                reported.Offset = write(file, now, next, bpScan);
            }
        }
        return finish(copying ? copy : first.NativePath, reported, next, more, would && !job.DryRun);
    }
    const std::unique_ptr<TRomFile> opened = openRom(access);
    TRomFile &file = *opened;
    TSettingRead read = readRom(file, more);
    // A ROM named twice: the dry run reads at the second what the run
    // would have written at the first.
    if (const auto planned =
            job.DryRun && !copying ? job.DryWritten.constFind(file.Identity()) : job.DryWritten.constEnd();
        planned != job.DryWritten.constEnd())
        read.CurrentSetting = *planned;
    const TNetworkSetting next = EditedSetting(job, name, read.CurrentSetting);
    const bool would = WouldWrite(read, next, copying);
    if (would)
        write(file, read, next, bpAsRead);
    if (would && job.DryRun && !copying)
        job.DryWritten.insert(file.Identity(), next);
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
        throw EUsage{ML("--parents: \"%1\" would leave the folder (an absolute path, or \"..\")|--parents: "
                        "\"%1\"はフォルダの外に出ます（絶対パスか\"..\"を含むパス）")
                         .arg(Escaped(DisplayPath(rom)))};
}

} // namespace

int RunSet(TCli &cli)
{
    // A set that changes nothing would still rewrite the block.
    RequireFieldOptions(cli, "set");
    if (cli.IsSet("force") && !cli.IsSet("output"))
        throw EUsage{ML("--force goes with --output|--forceは--outputとともに指定します")};
    const QByteArray output = cli.Raw.Value(QStringLiteral("output"));
    if (cli.IsSet("output") && output.isEmpty())
        throw EUsage{ML("--output needs a file or folder|--outputにはファイルかフォルダが必要です")};
    const bool folder = cli.IsSet("output") && IsFolder(output);
    if (cli.IsSet("output") && cli.Targets.size() > 1 && !folder)
        throw EUsage{ML("with several ROMs, --output names an existing "
                        "folder|ROMが複数なら、--outputには既存のフォルダを指定します")};
    const bool parents = cli.IsSet("parents");
    if (parents && !folder)
        throw EUsage{ML("--parents needs --output to name an existing "
                        "folder|--parentsには、既存のフォルダを指す--outputが必要です")};
    if (parents)
        for (const QByteArray &rom : cli.Targets)
            CheckParentsPath(rom);
    TSetJob job;
    job.IntoFolder = folder;
    job.Parents = parents;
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
