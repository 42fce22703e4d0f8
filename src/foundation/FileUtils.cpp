/*
 * Provides the program's file-system helpers on POSIX and Linux calls: size text, copying and
 * moving files, collision-free naming, temporary and leftover file handling, and folder locking. A
 * copy is written to a hidden .part file and synced, then put in place by a rename or hard link
 * that never replaces an existing name, and the folder is synced afterwards. A free name is found
 * by trying Base+Ext, then Base - 1+Ext and so on, where each try is itself the exclusive create,
 * link or rename. CopyToFreeName reports its steps to an optional hook, and a rerun after an
 * interruption recognises the earlier result by an extended attribute or a second hard link.
 */
#include "foundation/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <utility>

#include "foundation/Tools.h"
#include "platform/system/ExePath.h"
#include "platform/system/Launcher.h"
#include "platform/system/UserDirs.h"

namespace reelwink {
namespace {

// Closes a descriptor on every path out of a function.
class FileHandle {
public:
    // Takes ownership of fd, where -1 means none. Copying is deleted, so only one object ever
    // closes a given descriptor.
    explicit FileHandle(int fd = -1) : fd_(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { Close(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports whether the close itself succeeded (delayed write errors).
    bool Close() {
        if (fd_ < 0) return true;
        int rc = ::close(fd_);
        // fd_ is reset whether or not close failed, so the destructor never closes the same number
        // again.
        fd_ = -1;
        return rc == 0;
    }

private:
    int fd_;
};

// Keeps the trailing slash: "/d/a.flv" gives "/d/", and a bare name gives "./", the current
// folder.
std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return "./";
    return path.substr(0, slash + 1);
}

bool Exists(const std::string& path) {
    struct stat st {};
    // Uses lstat, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// Makes a renamed or linked entry durable: the folder itself must reach the disk too.
void SyncFolder(const std::string& folder) {
    FileHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened or synced is ignored, because the rename it follows has
    // already happened.
    if (dir.valid()) fsync(dir.get());
}

// Copies what is left to read of `source` to `target`.
bool CopyData(int source, int target) {
    // One 1 MiB buffer is reused for every read.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(source, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        // A read error other than EINTR, or a failed write, returns false. End of file (n == 0)
        // returns true.
        if (n < 0 || (n > 0 && !WriteAll(target, std::string_view(buffer.data(), static_cast<size_t>(n))))) return false;
        if (n == 0) return true;
    }
}

// Copies the open regular file `source` to a new hidden file in `folder` and syncs it.
// Returns the new file's path, or "" (with nothing left behind) on any failure.
std::string CopyToHiddenTemp(int source, const std::string& folder, mode_t mode) {
    // mkostemps replaces the six X's, the leading dot hides the file, and the 5 passed below is
    // the length of the ".part" suffix after the template.
    std::string path = IncludeTrailingBackslashSpecificToPlatform(folder) + ".reelwink-XXXXXX.part";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    FileHandle out(mkostemps(name.data(), 5, O_CLOEXEC));
    if (!out.valid()) return {};
    // Reads back the name that mkostemps filled in.
    path.assign(name.data());
    bool ok = CopyData(source, out.get());
    // Only the permission bits of the source mode are kept. The data is synced before the file can
    // be renamed into place.
    ok = ok && fchmod(out.get(), mode & 0777) == 0 && fsync(out.get()) == 0;
    // Close runs even after a failed step, and its own failure (a delayed write error) also fails
    // the copy.
    ok = out.Close() && ok;
    if (!ok) {
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

// Opens a regular file for copying; -1 for anything else.
int OpenRegularForReading(const std::string& path, struct stat& st) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Directories, devices and pipes are refused, so CopyData only reads regular files.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Creates `path` exclusively. 1: created; 0: a file of that name exists; -1: the folder
// cannot take the file at all.
int CreateExclusive(const std::string& path, mode_t mode) {
    // With O_EXCL, any existing entry fails with EEXIST and counts as taken, a symbolic link
    // included.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
        ::close(fd);
        return 1;
    }
    return errno == EEXIST ? 0 : -1;
}

// Produces 32 uppercase hex digits from 16 random bytes, which is the form IsProgramTempFile
// checks for.
std::string RandomGuidText() {
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may return fewer bytes than asked for, so the loop keeps filling from got.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without the kernel's generator, fall back to a clock-and-counter mix; the
            // exclusive create still keeps names apart.
            static std::atomic<unsigned> counter{0};
            unsigned long long mix = static_cast<unsigned long long>(clock()) ^
                                     (static_cast<unsigned long long>(getpid()) << 32) ^ counter++;
            // Fills the remaining bytes by cycling through the eight bytes of mix.
            for (size_t i = got; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(mix >> ((i % 8) * 8));
            break;
        }
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

char LocaleDecimalSeparator() {
    // Looked up once from the environment's numeric locale, then cached for the process.
    static const char separator = [] {
        locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
        if (loc == static_cast<locale_t>(nullptr)) return '.';
        const char* radix = nl_langinfo_l(RADIXCHAR, loc);
        // Only a one-character radix is used. An empty or multi-character one falls back to '.'.
        char c = (radix != nullptr && radix[0] != '\0' && radix[1] == '\0') ? radix[0] : '.';
        freelocale(loc);
        return c;
    }();
    return separator;
}

}  // namespace

std::string IncludeTrailingBackslashSpecificToPlatform(const std::string& S) {
    // An empty S becomes "/".
    if (!S.empty() && S.back() == '/') return S;
    return S + "/";
}

std::string FileSizeToString(int64_t Size) { return FileSizeToString(Size, LocaleDecimalSeparator()); }

std::string FileSizeToString(int64_t Size, char DecimalSeparator) {
    struct Unit {
        int64_t bytes;
        const char* name;
    };
    // Units go from largest to smallest, and the first one not larger than Size is used. For
    // example, 1536 bytes skips Tb, Gb and Mb, gives tenths = 15 and prints "1.5 Kb". Sizes below
    // 1024 are printed in bytes.
    static const Unit units[] = {{int64_t{1} << 40, " Tb"}, {int64_t{1} << 30, " Gb"}, {int64_t{1} << 20, " Mb"},
                                 {int64_t{1} << 10, " Kb"}};
    for (const Unit& unit : units) {
        if (Size < unit.bytes) continue;
        // One decimal, rounded half away from zero, as the "0.0" pattern does.
        auto tenths = static_cast<long long>(std::llround(static_cast<double>(Size) * 10.0 / static_cast<double>(unit.bytes)));
        return std::to_string(tenths / 10) + DecimalSeparator + std::to_string(tenths % 10) + unit.name;
    }
    return std::to_string(Size) + " bytes";
}

bool DeleteFile(const std::string& FileName) {
    // An empty name is refused without a system call.
    return !FileName.empty() && ::unlink(FileName.c_str()) == 0;
}

bool MoveFile(const std::string& Source, const std::string& Dest) {
    if (Source.empty() || Dest.empty()) return false;
    // A rename within one file system is atomic. The destination folder is then synced so the new
    // entry survives a crash.
    if (::rename(Source.c_str(), Dest.c_str()) == 0) {
        SyncFolder(FolderOf(Dest));
        return true;
    }
    // Only a rename across file systems falls back to copying; any other error fails the move.
    if (errno != EXDEV) return false;

    struct stat st {};
    FileHandle source(OpenRegularForReading(Source, st));
    if (!source.valid()) return false;
    // The copy is made in Dest's folder, so the final rename stays on one file system.
    std::string temp = CopyToHiddenTemp(source.get(), FolderOf(Dest), st.st_mode);
    if (temp.empty()) return false;
    // This rename replaces an existing Dest, unlike the no-replace placement in CopyFile.
    if (::rename(temp.c_str(), Dest.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncFolder(FolderOf(Dest));
    // Dest is complete; a source that cannot be removed only costs space.
    ::unlink(Source.c_str());
    return true;
}

bool CopyFile(const std::string& Source, const std::string& Dest) {
    // An existing Dest fails early. The no-replace step below also covers a Dest that appears
    // during the copy.
    if (Source.empty() || Dest.empty() || Exists(Dest)) return false;
    struct stat st {};
    FileHandle source(OpenRegularForReading(Source, st));
    if (!source.valid()) return false;
    std::string temp = CopyToHiddenTemp(source.get(), FolderOf(Dest), st.st_mode);
    if (temp.empty()) return false;
    // Put the complete copy in place without ever replacing a file that appeared meanwhile.
    bool placed = renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, Dest.c_str(), RENAME_NOREPLACE) == 0;
    // These errors mean the file system lacks RENAME_NOREPLACE. link also fails if Dest exists,
    // and the temp name is removed in every branch, so at most Dest remains.
    if (!placed && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        placed = ::link(temp.c_str(), Dest.c_str()) == 0;
        ::unlink(temp.c_str());
    } else if (!placed) {
        ::unlink(temp.c_str());
    }
    if (placed) SyncFolder(FolderOf(Dest));
    return placed;
}

namespace {

// Atomic so that SetFinalStepHook and FinalStepPoint may run on different threads.
std::atomic<TFinalStepHook> FinalStepHook{nullptr};

// Tries Base + Ext, Base + " - 1" + Ext, ... with Take(name): 1 taken, 0 the name exists
// (next one), -1 failure (errno set). A name that Take found taken is given to Mine(name),
// which may claim it as the caller's own.
template <class TakeFn, class MineFn>
std::string FirstFreeName(const std::string& Base, const std::string& Ext, TakeFn Take, MineFn Mine) {
    // There is no upper bound: the loop ends only when Take succeeds, Mine claims a name, or Take
    // fails.
    for (long long i = 0;; ++i) {
        std::string name = i == 0 ? Base + Ext : Base + " - " + std::to_string(i) + Ext;
        const int taken = Take(name);
        // A taken name that Mine claims is returned as though it had just been taken.
        if (taken == 1 || (taken == 0 && Mine(name))) return name;
        if (taken < 0) return {};
    }
}

bool SameFile(const struct stat& a, const std::string& path) {
    struct stat b {};
    // Equal device and inode means path is another link to the file in a. lstat keeps a symbolic
    // link from matching.
    return ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// An attribute in the user namespace; on file systems without extended attributes no mark is kept.
constexpr const char* kMarkAttribute = "user.reelwink.origin";

bool MarkFile(const std::string& Path, const std::string& Mark) {
    return ::lsetxattr(Path.c_str(), kMarkAttribute, Mark.data(), Mark.size(), 0) == 0;
}

std::string FindMarkedName(const std::string& Base, const std::string& Ext, const std::string& Mark) {
    // The buffer is one byte longer than Mark, so a longer stored value either fails with ERANGE
    // or returns a size different from Mark's.
    std::vector<char> value(Mark.size() + 1);
    for (long long i = 0;; ++i) {
        std::string name = i == 0 ? Base + Ext : Base + " - " + std::to_string(i) + Ext;
        // The search stops at the first missing name, because names in the sequence are taken in
        // order.
        if (!Exists(name)) return {};
        const ssize_t n = ::lgetxattr(name.c_str(), kMarkAttribute, value.data(), value.size());
        // Only an exact match of both length and bytes counts; other names in the sequence are
        // skipped.
        if (n == static_cast<ssize_t>(Mark.size()) && std::equal(Mark.begin(), Mark.end(), value.begin())) return name;
    }
}

void SetFinalStepHook(TFinalStepHook Hook) { FinalStepHook = Hook; }

void FinalStepPoint(const char* Point) {
    // A null hook is skipped.
    if (TFinalStepHook hook = FinalStepHook.load()) hook(Point);
}

std::string LinkToFreeName(const std::string& Source, const std::string& Base, const std::string& Ext) {
    struct stat source {};
    // Only a regular file is linked. The stat is taken before any link, so st_nlink counts only
    // links that already existed.
    if (Source.empty() || ::lstat(Source.c_str(), &source) != 0 || !S_ISREG(source.st_mode)) return {};
    std::string name = FirstFreeName(
        Base, Ext,
        [&](const std::string& n) { return ::link(Source.c_str(), n.c_str()) == 0 ? 1 : errno == EEXIST ? 0 : -1; },
        [&](const std::string& n) { return source.st_nlink > 1 && SameFile(source, n); });
    if (!name.empty()) FinalStepPoint("linked");
    return name;
}

std::string RenameToFreeName(const std::string& Source, const std::string& Base, const std::string& Ext) {
    if (Source.empty()) return {};
    std::string name = FirstFreeName(
        Base, Ext,
        [&](const std::string& n) {
            // RENAME_NOREPLACE makes the rename fail with EEXIST instead of overwriting a file of
            // that name.
            if (renameat2(AT_FDCWD, Source.c_str(), AT_FDCWD, n.c_str(), RENAME_NOREPLACE) == 0) return 1;
            if (errno == EEXIST) return 0;
            if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
            // A file system without the flag: a link refuses to replace just the same.
            if (::link(Source.c_str(), n.c_str()) != 0) return errno == EEXIST ? 0 : -1;
            ::unlink(Source.c_str());
            return 1;
        },
        [](const std::string&) { return false; });
    if (!name.empty()) FinalStepPoint("linked");
    return name;
}

namespace {
// Where a path's extension starts, or npos: a leading dot of a name is no extension.
size_t ExtensionStart(const std::string& Path) {
    const size_t slash = Path.rfind('/');
    const size_t dot = Path.rfind('.');
    // The dot must come after the last slash and must not be the name's first character: "/d/.cfg"
    // and "/d.x/file" have no extension.
    return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? dot : std::string::npos;
}
}  // namespace

std::string RenameAsideWithTime(const std::string& Source, const std::string& NamedAfter, const std::string& Kind,
                                const std::string& Ext) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    // A local-time stamp of the form -YYYYMMDD-HHMMSS.
    std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &local);
    // NamedAfter's extension is dropped before Kind and the stamp: "/d/a.flv" with Kind "old"
    // gives the base "/d/a.old-<stamp>", and RenameToFreeName appends Ext to that.
    return RenameToFreeName(Source, NamedAfter.substr(0, ExtensionStart(NamedAfter)) + "." + Kind + stamp, Ext);
}

std::string SetAsideDamagedFile(const std::string& Path) {
    const size_t dot = ExtensionStart(Path);
    // The file keeps its own extension after the stamp: "/d/a.flv" becomes
    // "/d/a.damaged-<stamp>.flv", or "... - 1.flv" on a clash.
    return RenameAsideWithTime(Path, Path, "damaged", dot == std::string::npos ? std::string() : Path.substr(dot));
}

std::string CopyToFreeName(const std::string& Source, const std::string& Base, const std::string& Ext,
                           const std::string& Part) {
    // Part is required, because its last path component is the mark that identifies this copy.
    if (Part.empty()) return {};
    // An earlier run was cut short after its copy took its name: that copy is the result.
    const std::string mark = Part.substr(Part.rfind('/') + 1);
    std::string earlier = FindMarkedName(Base, Ext, mark);
    struct stat part {};
    // No mark was found, but the part has a second link. An earlier run linked it to a final name
    // and stopped before removing the part, and LinkToFreeName finds that name through SameFile.
    if (earlier.empty() && ::lstat(Part.c_str(), &part) == 0 && S_ISREG(part.st_mode) && part.st_nlink > 1)
        earlier = LinkToFreeName(Part, Base, Ext);
    if (!earlier.empty()) {
        ::unlink(Part.c_str());
        return earlier;
    }
    struct stat st {};
    FileHandle source(OpenRegularForReading(Source, st));
    if (!source.valid()) return {};
    ::unlink(Part.c_str());  // a stale copy of an earlier, interrupted run
    bool ok;
    {
        // Created exclusively with owner-only mode; O_NOFOLLOW refuses a symbolic link at the part
        // name.
        FileHandle out(::open(Part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid()) return {};
        ok = CopyData(source.get(), out.get()) && fchmod(out.get(), st.st_mode & 0777) == 0;
        // Where no mark can be kept, a second link of the part name still tells (below).
        if (ok) ::fsetxattr(out.get(), kMarkAttribute, mark.data(), mark.size(), 0);
        ok = ok && fsync(out.get()) == 0;
        ok = out.Close() && ok;
    }
    std::string name;
    if (ok) {
        FinalStepPoint("copied");
        // A link first, the part name removed after: a kill in between leaves the part with two
        // links, which the next run recognises as done.
        name = LinkToFreeName(Part, Base, Ext);
        // Tried only when linking gave no name; the rename also removes the part name.
        if (name.empty()) name = RenameToFreeName(Part, Base, Ext);  // a file system without hard links
    }
    // errno is saved because the unlink below may overwrite the reason for a failure.
    const int error = errno;
    ::unlink(Part.c_str());
    if (name.empty()) {
        errno = error;
        return {};
    }
    // The final name's folder is synced so the new entry reaches the disk.
    SyncFolder(FolderOf(name));
    return name;
}

bool RemoveStalePart(const std::string& Part) {
    struct stat st {};
    // Only a regular file with a single link is removed. A part with a second link is a finished
    // copy that CopyToFreeName would still recognise.
    return ::lstat(Part.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && ::unlink(Part.c_str()) == 0;
}

bool HasOtherLinks(const std::string& Path) {
    struct stat st {};
    // True for a regular file that also has another name, as a part does between linking and
    // removal.
    return !Path.empty() && ::lstat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1;
}

std::string FindLinkInFolder(const std::string& File, const std::string& Folder) {
    struct stat file {};
    // A file with only one link has no other name to find.
    if (File.empty() || ::lstat(File.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_nlink < 2) return {};
    const std::string folder = IncludeTrailingBackslashSpecificToPlatform(Folder);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return {};
    std::string found;
    while (dirent* entry = ::readdir(dir)) {
        // Each name is looked at (an overlay's directory entries need not carry the inode the
        // file reports); this runs only for a download found finished, which is rare.
        if (entry->d_name[0] == '.') continue;
        const std::string path = folder + entry->d_name;
        // File's own name is excluded, and the first other entry with the same device and inode is
        // returned.
        if (path != File && SameFile(file, path)) {
            found = path;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::string CreateDir(const std::string& Dir) {
    // Makes only one level and ignores any error, such as an existing folder. The result always
    // ends with a slash.
    if (!Dir.empty()) ::mkdir(Dir.c_str(), 0777);
    return IncludeTrailingBackslashSpecificToPlatform(Dir);
}

std::string ForceCreateDir(const std::string& Dir) {
    // Also creates missing parent folders; the result of that is not checked.
    if (!Dir.empty()) CreateDirectories(Dir, 0777);
    return IncludeTrailingBackslashSpecificToPlatform(Dir);
}

std::string GenerateFileName(const std::string& Base, const std::string& Ext) {
    std::string firstFree;
    for (long long i = 0;; ++i) {
        // The same name sequence as FirstFreeName: "a.flv", "a - 1.flv", "a - 2.flv".
        std::string name = i == 0 ? Base + Ext : Base + " - " + std::to_string(i) + Ext;
        // The file is created empty so the name is reserved against other writers.
        int created = CreateExclusive(name, 0666);
        if (created == 1) return name;
        if (created < 0) {
            // The folder takes no file: give the first name that does not exist, unreserved.
            if (!Exists(name)) return name;
        }
    }
}

std::string GenerateFLVFilepath(const std::string& Folder, const std::string& Name) {
    // Characters not allowed in file names are first replaced by '_'.
    return GenerateFileName(IncludeTrailingBackslashSpecificToPlatform(Folder) + StrToFileName(Name, '_'), ".flv");
}

std::string StrToFileName(const std::string& S, char ReplaceWith) {
    std::string result = S;
    for (char& c : result)
        if (std::strchr("\"%*/:<>?\\|", c) != nullptr && c != '\0') c = ReplaceWith;
    return result;
}

std::string GetFileWithoutExtension(const std::string& FileName) {
    // The folder part is dropped first.
    std::string name = FileName.substr(FileName.rfind('/') == std::string::npos ? 0 : FileName.rfind('/') + 1);
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return name;
    // ext is the text from the last dot onward, such as ".flv".
    const std::string ext = name.substr(dot);
    std::string result;
    // Every occurrence of ext is removed, not only the last one: "a.flv.flv" gives "a", and so
    // does "a.b".
    for (size_t pos = 0;;) {
        size_t found = name.find(ext, pos);
        result += name.substr(pos, found == std::string::npos ? std::string::npos : found - pos);
        if (found == std::string::npos) break;
        pos = found + ext.size();
    }
    return result;
}

int64_t GetFileSize(const std::string& FileName) {
    struct stat st {};
    // stat follows symbolic links; a missing or non-regular file reports size 0.
    if (::stat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<int64_t>(st.st_size);
}

std::vector<std::string> GetFilesListInFolder(const std::string& Folder) {
    std::vector<std::string> names;
    std::string folder = IncludeTrailingBackslashSpecificToPlatform(Folder);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // Names without a dot are skipped, along with . and ...
        if (name == "." || name == ".." || name.find('.') == std::string::npos) continue;
        struct stat st {};
        // Directories, links to directories and entries that cannot be examined are all left out.
        if (::stat((folder + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        names.push_back(std::move(name));
    }
    ::closedir(dir);
    // Sorted by byte order, so the result does not depend on the order readdir returns.
    std::sort(names.begin(), names.end());
    return names;
}

std::string GetBINPath() { return GetExecutableDir(); }

std::string GetConfPath() { return GetResourcesPath() + "Conf/"; }

std::string GetLanguageFolder() { return GetResourcesPath() + "Lang/"; }

std::string GetUserAppDataDir() { return GetApplicationSupportDir(); }

std::string GetDefaultTempFolder() {
    std::string cache = GetXdgCacheHome();
    if (cache.empty()) return {};
    // The program's folder inside the user's cache folder, with tmp below it.
    std::string program = cache + "/" + kProgramFolderName;
    std::string temp = program + "/tmp";
    // Missing folders are made with mode 0700.
    if (!CreateDirectories(temp, 0700)) return {};
    // Partial downloads are private: the folder must be ours, a real folder, and closed to others.
    for (const std::string& dir : {program, temp}) {
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return {};
        // A folder with other permission bits is tightened to 0700; if that fails, no folder is
        // returned.
        if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return {};
    }
    return temp + "/";
}

std::string GetTempFile(const std::string& Ext, const std::string& Folder) {
    // An empty Folder means the private default folder.
    std::string folder = Folder.empty() ? GetDefaultTempFolder() : IncludeTrailingBackslashSpecificToPlatform(Folder);
    if (folder.empty()) return {};
    for (;;) {
        // A new random name is tried each time. 0 (the name exists) loops on, while both 1 and -1
        // return the name.
        std::string name = folder + RandomGuidText() + Ext;
        // An ordinary file mode: the temporary folder itself is private, and a temporary file
        // that becomes an output by renaming should not end up unreadable to the user's tools.
        if (CreateExclusive(name, 0666) != 0) return name;
    }
}

bool IsProgramTempFile(const std::string& Path, const std::string& Folder) {
    std::string folder = Folder.empty() ? GetDefaultTempFolder() : IncludeTrailingBackslashSpecificToPlatform(Folder);
    // The name after the folder must at least hold the 32 hex digits that RandomGuidText produces.
    if (folder.empty() || Path.size() < folder.size() + 32 || Path.compare(0, folder.size(), folder) != 0)
        return false;
    std::string name = Path.substr(folder.size());
    for (size_t i = 0; i < 32; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && !(name[i] >= 'A' && name[i] <= 'F')) return false;
    std::string ext = name.substr(32);
    if (ext.empty()) return true;
    // An extension is a dot plus 1 to 16 letters or digits: ".flv" passes, ".tar.gz" does not.
    if (ext[0] != '.' || ext.size() < 2 || ext.size() > 17) return false;
    return std::all_of(ext.begin() + 1, ext.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool IsOwnRegularFile(const std::string& Path) {
  struct stat St;
  // Uses lstat, so a symbolic link is not a regular file and never qualifies.
  return ::lstat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode) && St.st_uid == ::geteuid();
}

int OpenOwnFile(const std::string& Path, int Flags, unsigned Mode) {
  // Non-blocking until checked: opening a pipe someone put there for writing would wait.
  const int Fd = ::open(Path.c_str(), Flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(Mode));
  if (Fd < 0) return -1;
  struct stat St;
  int Error = 0;
  // Any failed check closes the descriptor and returns -1 with errno set to the reason, EPERM for
  // the wrong type or owner.
  if (::fstat(Fd, &St) != 0)
    Error = errno;
  else if (!S_ISREG(St.st_mode) || St.st_uid != ::geteuid())
    Error = EPERM;
  else if (!(Flags & O_NONBLOCK) && ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK) != 0)
    Error = errno;
  if (Error != 0) {
    ::close(Fd);
    errno = Error;
    return -1;
  }
  return Fd;
}

int RemoveEmptyTempFiles(const std::string& Folder, const std::vector<std::string>& Keep) {
    const std::string folder = IncludeTrailingBackslashSpecificToPlatform(Folder);
    std::vector<std::pair<dev_t, ino_t>> kept;
    // Kept files are compared by device and inode, so every name or link of them is protected.
    for (const std::string& path : Keep) {
        struct stat st {};
        if (!path.empty() && ::stat(path.c_str(), &st) == 0) kept.emplace_back(st.st_dev, st.st_ino);
    }
    int removed = 0;
    for (const std::string& name : GetFilesListInFolder(folder)) {
        const std::string path = folder + name;
        struct stat st {};
        // Only empty regular files whose names have the temporary-name form are removed.
        if (IsProgramTempFile(path, folder) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size == 0 &&
            std::find(kept.begin(), kept.end(), std::make_pair(st.st_dev, st.st_ino)) == kept.end() &&
            ::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

bool WriteAll(int Fd, std::string_view Data) {
    while (!Data.empty()) {
        const ssize_t n = ::write(Fd, Data.data(), Data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A partial write leaves the rest of Data for the next round.
        Data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

namespace {

// Removes the folder Name inside the open folder ParentFd and everything in it, through
// descriptors only, so that no symbolic link, however placed, leads the removal elsewhere.
bool RemoveTreeAt(int ParentFd, const char* Name, int Depth) {
    // Trees deeper than 256 levels are not removed; the call returns false.
    if (Depth > 256) return false;
    const int fd = ::openat(ParentFd, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW examines a symbolic link as itself, so it is unlinked and never
        // followed.
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Failures inside the tree are not returned here. They show up when removing the still
        // non-empty folder fails.
        if (S_ISDIR(st.st_mode))
            RemoveTreeAt(fd, e->d_name, Depth + 1);
        else
            ::unlinkat(fd, e->d_name, 0);
    }
    ::closedir(dir);
    // Succeeds only when the folder was emptied.
    return ::unlinkat(ParentFd, Name, AT_REMOVEDIR) == 0;
}

}  // namespace

int RemoveLeftovers(const std::string& Folder, const std::string& Prefix, size_t RandomLength,
                    const std::string& Suffix, TLeftoverKind Kind,
                    const std::function<bool(std::string_view Name)>& Keep) {
    const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened means nothing is removed and 0 is returned.
    if (fd < 0) return 0;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return 0;
    }
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        // A name must be exactly the prefix, then RandomLength characters, then the suffix.
        if (name.size() != Prefix.size() + RandomLength + Suffix.size() || !name.starts_with(Prefix) ||
            !name.ends_with(Suffix))
            continue;
        const std::string_view random = name.substr(Prefix.size(), RandomLength);
        // The random part must contain only letters and digits.
        if (!std::all_of(random.begin(), random.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;
        struct stat st {};
        // Only entries owned by the effective user are considered, and they are examined without
        // following links.
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
        // Keep can spare names; an empty function spares none.
        if (Keep && Keep(name)) continue;
        // Kind decides whether regular files are unlinked or folders are removed with their
        // contents. Entries of the other type are left alone.
        if (Kind == TLeftoverKind::File ? S_ISREG(st.st_mode) && ::unlinkat(fd, e->d_name, 0) == 0
                                        : S_ISDIR(st.st_mode) && RemoveTreeAt(fd, e->d_name, 0))
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

bool ClaimTempFolder(const std::string& Folder) {
    // A lock on the folder itself, held through a descriptor kept open until the process
    // ends: exclusive only for the moment of asking, shared after.
    static auto* lock = new std::mutex;
    static auto* claims = new std::vector<std::pair<std::string, int>>;
    const std::string folder = IncludeTrailingBackslashSpecificToPlatform(Folder);
    std::lock_guard guard(*lock);
    // One descriptor per folder is kept for the whole process, and later calls reuse it.
    auto claim = std::find_if(claims->begin(), claims->end(), [&](const auto& c) { return c.first == folder; });
    if (claim == claims->end()) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        claim = claims->insert(claims->end(), {folder, fd});
    }
    // The exclusive try succeeds only if no other process holds a lock on the folder. The lock is
    // then turned into a shared one, so askers in other processes get false while this process
    // keeps its claim.
    const bool alone = ::flock(claim->second, LOCK_EX | LOCK_NB) == 0;
    ::flock(claim->second, LOCK_SH);
    return alone;
}

bool IsFolderWritable(const std::string& Folder) {
    std::string folder = IncludeTrailingBackslashSpecificToPlatform(Folder);
    for (;;) {
        std::string name = folder + RandomGuidText() + ".tmp";
        // A probe file with mode 0600. A result of 0 means the random name exists, so another name
        // is tried.
        int created = CreateExclusive(name, 0600);
        if (created < 0) return false;
        if (created == 1) {
            ::unlink(name.c_str());
            return true;
        }
    }
}

bool OpenURL(const std::string& URL) { return OpenWithDefaultApplication(URL); }

}  // namespace reelwink
