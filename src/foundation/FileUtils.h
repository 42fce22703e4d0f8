#pragma once
// Files, folders, unique and temporary names, and opening documents.
//
// Every folder these helpers return ends with "/". File operations report failure through
// their results only (false, "" or 0); none of them throws.
//
// Names are reserved, not merely chosen: GenerateFileName and GetTempFile create the file
// they return (empty) with an exclusive create, so two jobs never receive the same name.
// MoveFile and CopyFile never leave a partial file under the destination name and never
// remove an existing destination before the new file is complete.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace reelwink {

// The folder name of this program inside the per-user XDG folders (config, cache).
inline constexpr const char* kProgramFolderName = "reelwink";

// S with "/" appended unless it already ends with "/" (the empty text gives "/").
std::string IncludeTrailingBackslashSpecificToPlatform(const std::string& S);

// "1023 bytes", "1.5 Kb", "1024.0 Kb", "1.0 Mb", ... with one rounded decimal and the decimal
// separator of the user's locale (or the one given).
std::string FileSizeToString(int64_t Size);
std::string FileSizeToString(int64_t Size, char DecimalSeparator);

// False when the file does not exist or cannot be removed.
bool DeleteFile(const std::string& FileName);

// Renames Source to Dest, replacing Dest atomically. Across file systems the data is copied to
// a hidden temporary file beside Dest, synced and renamed over Dest; the source is removed only
// then. True only when Dest holds the complete file.
bool MoveFile(const std::string& Source, const std::string& Dest);

// Copies Source to Dest without overwriting: false when Dest exists, and false (with nothing
// left behind) when the copy could not be completed.
bool CopyFile(const std::string& Source, const std::string& Dest);

// Placing a finished file under its final name. Each gives the first free name among
// Base + Ext, Base + " - 1" + Ext, Base + " - 2" + Ext, ... at the moment the file is whole and
// takes it atomically, never replacing anything, so no placeholder or partial file ever stands
// under a final name. "" (errno set, nothing left behind) on failure.
//
// LinkToFreeName: a second hard link to Source; nothing is copied or synced. A name that
// already is a link to Source (an earlier placement cut short by a kill) is given back as it
// is. Fails with EXDEV across file systems, or where the file system has no hard links.
std::string LinkToFreeName(const std::string& Source, const std::string& Base, const std::string& Ext);
// RenameToFreeName: Source itself takes the name (it must be in the same folder's file system).
std::string RenameToFreeName(const std::string& Source, const std::string& Base, const std::string& Ext);

// Renames Source (whatever it is; a link is not followed) in its folder to
// "<NamedAfter without its extension>.<Kind>-<local date>-<time><Ext>", or a free variant of
// that name; the new path, or "" (errno set) when it stays.
std::string RenameAsideWithTime(const std::string& Source, const std::string& NamedAfter, const std::string& Kind,
                                const std::string& Ext);

// Keeps a file the program could not read beside it, under a free name that says so and when
// ("Default.xml" -> "Default.damaged-20260131-142500.xml", then " - 1" and so on), so that
// nothing written in its place destroys it, nor a second damage the first one kept. Gives the
// new name, or "" (errno set) when the file could not be moved.
std::string SetAsideDamagedFile(const std::string& Path);
// CopyToFreeName: a copy made under Part (a name of the caller's in the target folder, replaced
// when a stale one is there), marked with Part's name, synced, then given the free name; a copy
// found with that mark (a run cut short after that step) is the result instead.
std::string CopyToFreeName(const std::string& Source, const std::string& Base, const std::string& Ext,
                           const std::string& Part);
// Removes Part when it is what an interrupted copy left (a file with no other link).
bool RemoveStalePart(const std::string& Part);

// Whether Path is a regular file with more than one name: a download that has become a
// finished file in the output folder (LinkToFreeName), which must never be written again.
bool HasOtherLinks(const std::string& Path);
// A name directly in Folder, not a hidden one, that is another hard link to File; "" when
// there is none.
std::string FindLinkInFolder(const std::string& File, const std::string& Folder);

// A finished file can carry a mark (an extended attribute) that names the work it came from,
// so a run started again after a kill recognises a result whose completion was never
// recorded. MarkFile gives false where the file system keeps no such attributes.
bool MarkFile(const std::string& Path, const std::string& Mark);
// The first of Base + Ext, Base + " - 1" + Ext, ... (up to the first name that does not exist)
// that carries Mark; "" when none does.
std::string FindMarkedName(const std::string& Base, const std::string& Ext, const std::string& Mark);

// A test hook called at named points of the final step ("copied": a copy is whole under its
// part name; "linked": a file has taken its final name, before its caller has reported it),
// so a test can end the process there. Null (the default) does nothing.
using TFinalStepHook = void (*)(const char* Point);
void SetFinalStepHook(TFinalStepHook Hook);
void FinalStepPoint(const char* Point);

// Writes all of Data to Fd, going on after short writes and interruptions; false on an error
// (errno set).
bool WriteAll(int Fd, std::string_view Data);

// Create one level / all missing levels; failures are not reported. Both give Dir with "/".
std::string CreateDir(const std::string& Dir);
std::string ForceCreateDir(const std::string& Dir);

// The first free name among Base + Ext, Base + " - 1" + Ext, Base + " - 2" + Ext, ...; the
// file is created empty to reserve it. When the folder cannot take a file at all, the first
// name that does not exist is returned unreserved (the caller's own write then fails).
std::string GenerateFileName(const std::string& Base, const std::string& Ext);
// GenerateFileName(Folder + "/" + StrToFileName(Name, '_'), ".flv").
std::string GenerateFLVFilepath(const std::string& Folder, const std::string& Name);

// S with each of  " % * / : < > ? \ |  replaced by ReplaceWith.
std::string StrToFileName(const std::string& S, char ReplaceWith);

// The file-name part of FileName with every occurrence of its extension removed.
std::string GetFileWithoutExtension(const std::string& FileName);

// Size of a regular file in bytes; 0 when it does not exist or is no regular file.
int64_t GetFileSize(const std::string& FileName);

// Names (without folder) of the non-folder entries of Folder whose names hold a ".", sorted
// by byte order.
std::vector<std::string> GetFilesListInFolder(const std::string& Folder);

// The executable's folder, where ffmpeg is looked for first.
std::string GetBINPath();
// The Conf/ and Lang/ folders of the resources folder (GetResourcesPath).
std::string GetConfPath();
std::string GetLanguageFolder();

// The per-user XDG data folder (created), without a trailing "/".
std::string GetUserAppDataDir();

// The program's private temporary folder: $XDG_CACHE_HOME/reelwink/tmp/, created with mode
// 0700 and checked to be a folder of ours that nobody else can enter. "" when it cannot be
// made safe.
std::string GetDefaultTempFolder();

// A new file in Folder (the temporary folder when Folder is empty): 32 upper-case hexadecimal
// digits of a random GUID followed by Ext. The file is created empty so that the name is ours; when Folder cannot take a file the name is returned unreserved. "" only
// when the temporary folder itself is unusable.
std::string GetTempFile(const std::string& Ext, const std::string& Folder = "");

// Whether Path is a name of GetTempFile's form directly inside Folder (the temporary folder
// when Folder is empty): 32 upper-case hexadecimal digits plus an optional extension of up to
// 16 letters and digits.
bool IsProgramTempFile(const std::string& Path, const std::string& Folder = "");

// Removes the empty files of GetTempFile's form directly in Folder: names reserved by a run
// that was cut short before it wrote a byte. Files that are one of Keep (by identity, however
// the path is spelt) stay: an empty name can also be what a list item refers to. Gives how
// many went.
int RemoveEmptyTempFiles(const std::string& Folder, const std::vector<std::string>& Keep = {});

// Removes what runs cut short left in Folder under a marked name of the program's own: entries
// named Prefix, then RandomLength letters or digits, then Suffix, that belong to this user and
// are regular files (Kind File) or folders (Kind Folder, removed with everything inside; a
// symbolic link is never followed, inside or at the top). Nothing else in Folder is touched, nor
// an entry whose name Keep (when given) holds on to, asked just before it would go. Gives how
// many went.
enum class TLeftoverKind { File, Folder };
int RemoveLeftovers(const std::string& Folder, const std::string& Prefix, size_t RandomLength,
                    const std::string& Suffix, TLeftoverKind Kind,
                    const std::function<bool(std::string_view Name)>& Keep = {});

// Claims Folder, a temporary folder that several of this program's processes may share, for
// this process until it ends; true when no other process holds a claim on it, so that what
// looks left behind there (RemoveEmptyTempFiles) is not another running process's fresh work.
// Claiming a folder again gives whether that is still so.
bool ClaimTempFolder(const std::string& Folder);

// Write test of a folder: creates a fresh file of GetTempFile's form in it and removes it.
bool IsFolderWritable(const std::string& Folder);

// Whether Path itself (not what a symbolic link there points to) is a regular file of this
// user. A second hard link to such a file counts as one.
bool IsOwnRegularFile(const std::string& Path);

// Opens one of the program's temporary or output files (Flags as for open(2), O_CREAT
// allowed, new files get Mode): never through a symbolic link, and an existing file only when
// it is a regular file of this user. Never waits for a pipe. Returns the descriptor, or -1
// with errno set (ELOOP for a link, EPERM for a file of another kind or user, else what
// open(2) gave). Close-on-exec.
int OpenOwnFile(const std::string& Path, int Flags, unsigned Mode = 0666);

// Opens a file or address with the desktop's default application (xdg-open, no shell, one
// argument). A text that begins with "-" is refused. True when the opener was started.
bool OpenURL(const std::string& URL);

}  // namespace reelwink
