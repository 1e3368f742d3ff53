#pragma once
// A copy's place before the copy is made: what a path names there, the
// folders on the way, and whether the file system tells names apart by
// case. Paths are the bytes the user gave, never decoded on the way to
// the system (a folder's name need not be text in any set).
// CopyPlace_unix.cpp and CopyPlace_win.cpp; the place's key in CopyPlace.cpp.
#include "RomFile.h"

#include <QByteArray>

enum TPlaceKind {
    pkNothing,
    pkFile,
    pkFolder,
    pkLink, // a link at the path's end, whatever it leads to
    pkOther,
};
struct TPlaceLook {
    TPlaceKind Kind = pkNothing;
    // Why the path could not be looked at, where it is not "no such file"
    // (a folder on the way that may not be searched): the system's code.
    int Error = 0;
    // What the path leads to, links followed: the file (or folder) there.
    bool Leads = false;
    TFileIdentity Identity;
};
// What path names now, a link at its end not followed.
TPlaceLook LookAtPlace(const QByteArray &path);
// Whether path names a folder, links followed.
bool IsFolder(const QByteArray &path);
// Makes the folder path (its parent exists): 0, or the system's code.
int MakeFolder(const QByteArray &path);
// Whether names that differ only by case name one file in folder: FAT,
// exFAT, NTFS, SMB, a case-folding ext4 folder; every folder on Windows.
bool FoldsCase(const QByteArray &folder);

// The names a folder's file system refuses for a file or folder in it.
struct TNameRules {
    // FAT's and exFAT's: " * : < > ? \ | and the control characters
    // (below 0x20), on Linux as on Windows.
    bool FatCharacters = false;
    bool NoSpaceAtEnd = false; // the kernel's FAT: a name may not end in a space (its dots at the end it drops)
    bool AsciiOnly = false;    // FUSE's FAT: no byte outside ASCII, DEL neither
};
// What folder's file system refuses: FAT and exFAT, by the kernel or FUSE;
// every folder on Windows. None elsewhere (NTFS on Linux takes such names).
TNameRules NameRulesOf(const QByteArray &folder);
// Whether rules refuse name, one part of a path.
bool NameRefused(const TNameRules &rules, const QByteArray &name);

// The path as a place: its parts joined by single separators, "." parts
// left out, so that "a//g.nds" and "./a/g.nds" are "a/g.nds"; with
// foldCase, in one case (text in UTF-8 folded as Unicode folds it, other
// bytes as ASCII letters). Two copies of one run with the same key land in
// one file.
QByteArray PlaceKey(const QByteArray &path, bool foldCase);
// The folder a path's last part is in ("." for a bare name).
QByteArray FolderOfPath(const QByteArray &path);
