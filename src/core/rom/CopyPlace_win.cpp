// The copy's place on Windows, through the wide-character calls.
#include "CopyPlace.h"

#include <windows.h>
#include <string>

std::wstring SystemPath(const QByteArray &nativePath);

TPlaceLook LookAtPlace(const QByteArray &path)
{
    TPlaceLook look;
    const std::wstring wide = SystemPath(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD err = GetLastError();
        look.Error = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? 0 : int(err);
        return look;
    }
    look.Kind = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? pkLink
                : (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? pkFolder
                                                                       : pkFile;
    look.Leads = PathIdentity(path, look.Identity);
    return look;
}

bool IsFolder(const QByteArray &path)
{
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int MakeFolder(const QByteArray &path)
{
    return CreateDirectoryW(SystemPath(path).c_str(), nullptr) ? 0 : int(GetLastError());
}

// NTFS and FAT as Windows uses them: one name, whatever its case.
bool FoldsCase(const QByteArray &) { return true; }

// Windows refuses FAT's characters on every file system (a space or a dot
// at a name's end it drops, as Explorer does).
TNameRules NameRulesOf(const QByteArray &)
{
    TNameRules rules;
    rules.FatCharacters = true;
    return rules;
}
