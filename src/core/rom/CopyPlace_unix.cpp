// The copy's place on Linux: lstat for what a name is, statfs (and, for
// FUSE, the mount's type) or the folder's casefold flag for case.
#include "CopyPlace.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
// The file system types whose names fold case (statfs's f_type).
constexpr unsigned long FatType = 0x4d44, ExfatType = 0x2011BAB0;
constexpr unsigned long FoldingTypes[] = {
    FatType,    // FAT (msdos, vfat)
    ExfatType,  // exFAT
    0x5346544e, // NTFS (ntfs, ntfs3)
    0xFF534D42, // CIFS
    0xFE534D42, // SMB2
    0x517B,     // SMB
};
constexpr unsigned long FuseType = 0x65735546;

// A FUSE file system's type as the mount table names it ("fuse.fusefat",
// "fuseblk" for ntfs-3g and exfat-fuse), lower case; empty where unknown.
QByteArray FuseTypeOf(dev_t device)
{
    FILE *table = std::fopen("/proc/self/mountinfo", "re");
    if (!table)
        return {};
    char line[4096];
    QByteArray type;
    const QByteArray wanted = QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
    while (std::fgets(line, sizeof line, table)) {
        const QList<QByteArray> fields = QByteArray(line).split(' ');
        if (fields.size() < 3 || fields[2] != wanted)
            continue;
        const qsizetype dash = fields.indexOf("-");
        type = dash < 0 ? QByteArray() : fields.value(dash + 1).toLower();
        break;
    }
    std::fclose(table);
    return type;
}

// The folder's file system type, and for FUSE, what the mount table calls it.
bool TypeOf(const QByteArray &folder, unsigned long &type, QByteArray &fuse)
{
    struct statfs fs {};
    if (::statfs(folder.constData(), &fs) != 0)
        return false;
    type = (unsigned long)fs.f_type;
    struct stat st {};
    if (type == FuseType && ::stat(folder.constData(), &st) == 0)
        fuse = FuseTypeOf(st.st_dev);
    return true;
}
} // namespace

TPlaceLook LookAtPlace(const QByteArray &path)
{
    TPlaceLook look;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        look.Error = errno == ENOENT ? 0 : errno;
        return look;
    }
    look.Kind = S_ISREG(st.st_mode) ? pkFile : S_ISDIR(st.st_mode) ? pkFolder : S_ISLNK(st.st_mode) ? pkLink : pkOther;
    if (look.Kind == pkLink && ::stat(path.constData(), &st) != 0)
        return look;
    look.Leads = true;
    look.Identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return look;
}

bool IsFolder(const QByteArray &path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

int MakeFolder(const QByteArray &path)
{
    // As mkdir(1) makes it: the umask decides.
    return ::mkdir(path.constData(), 0777) == 0 ? 0 : errno;
}

bool FoldsCase(const QByteArray &folder)
{
    unsigned long type = 0;
    QByteArray fuse;
    if (!TypeOf(folder, type, fuse))
        return false;
    for (const unsigned long folding : FoldingTypes)
        if (type == folding)
            return true;
    // Those of FAT, exFAT and NTFS fold.
    if (type == FuseType)
        return fuse == "fuseblk" || fuse.contains("fat") || fuse.contains("ntfs");
    // ext4 and f2fs fold case in the folders marked so (chattr +F).
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool folds = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL);
    ::close(fd);
    return folds;
}

TNameRules NameRulesOf(const QByteArray &folder)
{
    unsigned long type = 0;
    QByteArray fuse;
    TNameRules rules;
    if (!TypeOf(folder, type, fuse))
        return rules;
    // fusefat ("fuse.fusefat": only FUSE's have such a type) refuses each
    // such name (EPERM), and every byte outside ASCII; the kernel's vfat a
    // space at the end too (EINVAL). exfat-fuse ("fuseblk", as ntfs-3g) is
    // not told apart from NTFS: its names pass.
    const bool fuseFat = fuse.contains("fat");
    rules.FatCharacters = type == FatType || type == ExfatType || fuseFat;
    rules.NoSpaceAtEnd = type == FatType;
    rules.AsciiOnly = fuseFat;
    return rules;
}
