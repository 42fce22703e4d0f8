/*
 * Stores compiled script byte code as files in a private per-user folder, and reads it back only
 * when a file holds exactly the same script text and engine version. Compile looks up the entry
 * named by hashes of the source and the version (EntryPath), then decodes and loads it (FindAt).
 * On a miss it compiles, writes a new entry through a temporary file renamed into place (Keep) and
 * prunes the folder to the newest MaxEntries. An entry is the magic and a format word, then the
 * version, the source and the byte code, each as a little-endian length word followed by its
 * bytes. The engine version is the program's build id, read once from its own ELF notes.
 */
#include "engine/ScriptCache.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <vector>

#include "foundation/Debug.h"
#include "foundation/FileUtils.h"
#include "platform/system/UserDirs.h"

namespace reelwink {

namespace {

// Every entry starts with these four bytes and the format word; Decode refuses a file whose first
// bytes differ or whose format is not kFormat.
constexpr char kMagic[4] = {'R', 'W', 'S', 'C'};
constexpr uint32_t kFormat = 1;
constexpr const char* kSuffix = ".psc";
// No entry the program writes comes near this; a larger file is not read.
constexpr off_t kMaxEntrySize = 256 * 1024 * 1024;
// A temporary file left by a writer that was killed goes once it is this old (seconds).
constexpr time_t kStaleTemporary = 3600;

// Appends V as four bytes, lowest first: 258 becomes 2, 1, 0, 0. TEntryReader::Word reads them
// back in the same order.
void PutWord(std::string& Out, uint32_t V)
{
    for (int i = 0; i < 4; ++i) Out += static_cast<char>(V >> (8 * i));
}

// A text is its length as one word, then its bytes unchanged, so any bytes, zeros included,
// survive the round trip.
void PutText(std::string& Out, std::string_view Text)
{
    PutWord(Out, static_cast<uint32_t>(Text.size()));
    Out.append(Text);
}

// Reads the parts of an entry in order; any read past the end fails.
struct TEntryReader
{
    // In is the part not yet read. Ok turns false on the first short read and stays false, so
    // Decode checks it only once, after all the reads.
    std::string_view In;
    bool Ok = true;

    uint32_t Word()
    {
        // Fewer than four bytes left means the entry is cut short.
        if (In.size() < 4) {
            Ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(In[i])) << (8 * i);
        In.remove_prefix(4);
        return v;
    }
    std::string_view Text()
    {
        // The stored length is checked against what remains before slicing, so a damaged length
        // never reads past the entry; a failed Word also fails the text.
        const uint32_t n = Word();
        if (!Ok || In.size() < n) {
            Ok = false;
            return {};
        }
        // The returned view points into the entry itself, so it is valid only while the entry's
        // text lives.
        const std::string_view t = In.substr(0, n);
        In.remove_prefix(n);
        return t;
    }
};

// The 64-bit FNV-1a hash, with each byte XORed in before the multiply. It only spreads names over
// files; Decode compares the full texts, so two sources with one hash still never share byte code.
uint64_t Fnv1a(std::string_view S)
{
    uint64_t h = 1469598103934665603ull;
    for (char c : S) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

std::string Hex(uint64_t V)
{
    static const char digits[] = "0123456789abcdef";
    // Always 16 lowercase digits, padded with zeros and filled from the last digit back: 255 gives
    // 00000000000000ff.
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, V >>= 4) s[static_cast<std::size_t>(i)] = digits[V & 15];
    return s;
}

// The build id note of the program itself, in hexadecimal digits.
std::string ProgramBuildId()
{
    std::string id;
    // dl_iterate_phdr calls the callback for each loaded object. The callback returns 1 after the
    // first one, which stops the walk, so only the program's own segments are searched.
    dl_iterate_phdr(
        [](dl_phdr_info* Info, std::size_t, void* Out) -> int {
            // The first object is the program.
            for (int i = 0; i < Info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = Info->dlpi_phdr[i];
                if (ph.p_type != PT_NOTE) continue;
                // Segment addresses are relative to the object's load address, dlpi_addr.
                const auto* at = reinterpret_cast<const unsigned char*>(Info->dlpi_addr + ph.p_vaddr);
                const unsigned char* end = at + ph.p_memsz;
                while (at + sizeof(ElfW(Nhdr)) <= end) {
                    const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
                    const unsigned char* name = at + sizeof(ElfW(Nhdr));
                    // Notes pad both their name and their descriptor to four bytes: a name of size
                    // 4 (three letters and the terminating zero) takes 4 bytes, while one of size
                    // 5 would take 8.
                    const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
                    // A descriptor running past the segment stops this segment's search instead of
                    // reading beyond it.
                    if (desc + note->n_descsz > end) break;
                    if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::equal(name, name + 4, "GNU")) {
                        static const char digits[] = "0123456789abcdef";
                        auto& text = *static_cast<std::string*>(Out);
                        // Each byte becomes two digits, high half first, so a 20-byte id gives 40
                        // digits.
                        for (const unsigned char* b = desc; b < desc + note->n_descsz; ++b) {
                            text += digits[*b >> 4];
                            text += digits[*b & 15];
                        }
                        return 1;
                    }
                    at = desc + ((note->n_descsz + 3) & ~3u);
                }
            }
            // Without a build id note, id stays empty, which disables the cache through EntryPath.
            return 1;
        },
        &id);
    return id;
}

// The whole of a regular file that is not a link, up to kMaxEntrySize; nothing otherwise.
std::optional<std::string> ReadEntryFile(const std::string& Path)
{
    // Anything but a regular file is refused without waiting on it: opening a pipe would block
    // until a writer came.
    const int fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // O_NOFOLLOW makes open fail when the last path part is a link, and a missing file fails the
    // same way.
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    // The checks run on the opened descriptor, so the file that passed them is the one read. A
    // file over the size limit yields nothing.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxEntrySize) {
        std::string data(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            // A read interrupted by a signal is retried; end of file or an error stops the loop.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // A file that shrank while being read comes back short and is refused as a whole.
        if (got == data.size()) text = std::move(data);
    }
    ::close(fd);
    return text;
}

bool WriteAllTo(int Fd, std::string_view Data)
{
    // write may take only part of the data, so the loop goes on from where it stopped. It retries
    // on EINTR and fails on an error or a zero-length write.
    while (!Data.empty()) {
        const ssize_t n = ::write(Fd, Data.data(), Data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        Data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool IsEntryName(const std::string& Name)
{
    // An entry's name is 32 lowercase hexadecimal digits (the two 16-digit hashes from EntryPath)
    // followed by the suffix. Keep's temporary names begin with "." and never match.
    return Name.size() == 32 + 4 && Name.ends_with(kSuffix) &&
           std::all_of(Name.begin(), Name.begin() + 32, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Keeps the MaxEntries newest entries of Folder and removes temporary files that writers
// killed meanwhile left behind.
void Prune(const std::string& Folder, int MaxEntries)
{
    DIR* dir = ::opendir(Folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::pair<struct timespec, std::string>> entries;
    const time_t now = std::time(nullptr);
    // Each pass removes stale temporaries at once and only collects entry names. Links and folders
    // are skipped, because fstatat here does not follow links.
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // A name that is not an entry but starts with "." and contains the suffix is taken for a
        // temporary from Keep. It is removed once its last change is over an hour old, so a writer
        // still running keeps its file.
        if (IsEntryName(name))
            entries.emplace_back(st.st_mtim, name);
        else if (name.starts_with(".") && name.find(kSuffix) != std::string::npos && now - st.st_mtime > kStaleTemporary)
            ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    // Newest first, by the seconds and then the nanoseconds of the last change. The entry Keep
    // just renamed into place has the newest time and stays.
    std::sort(entries.begin(), entries.end(), [](const auto& A, const auto& B) {
        return A.first.tv_sec != B.first.tv_sec ? A.first.tv_sec > B.first.tv_sec : A.first.tv_nsec > B.first.tv_nsec;
    });
    // Everything after the first MaxEntries goes: with 10 entries and MaxEntries 8, the two oldest
    // are removed.
    for (std::size_t i = static_cast<std::size_t>(MaxEntries); i < entries.size(); ++i)
        ::unlinkat(::dirfd(dir), entries[i].second.c_str(), 0);
    ::closedir(dir);
}

// The user's folder of entries, created and checked to be a folder of ours closed to others.
std::string UserFolder()
{
    const std::string cache = GetXdgCacheHome();
    // With no cache home the folder is empty, so nothing is cached.
    if (cache.empty()) return {};
    const std::string program = cache + "/" + kProgramFolderName;
    const std::string folder = program + "/scripts";
    if (!CreateDirectories(folder, 0700)) return {};
    // Both the program folder and the scripts folder must be real folders, not links, owned by
    // this user. A looser mode is tightened to 0700, and any failure gives "" rather than a folder
    // others could write.
    for (const std::string& dir : {program, folder}) {
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
        if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return {};
    }
    return folder;
}

}  // namespace

TCompiledScript CompileAndLoadScript(std::string_view Source)
{
    TCompiledScript script;
    script.ByteCode = CompileScript(Source);
    // Empty byte code means the compile failed; Program then stays null and no load is tried.
    if (!script.ByteCode.empty()) {
        std::string why;
        script.Program = LoadCompiledScript(script.ByteCode, &why);
        if (!script.Program) DebugStr("PScript cannot be loaded: %s", {why});
    }
    return script;
}

const std::string& ScriptEngineVersion()
{
    // Computed on first use only. The initialisation of a function-local static is thread-safe, so
    // every thread sees one value.
    static const std::string version = ProgramBuildId();
    return version;
}

std::string EncodeScriptCacheEntry(std::string_view Source, std::string_view EngineVersion, std::string_view ByteCode)
{
    std::string entry(kMagic, sizeof kMagic);
    // The 20 extra bytes are the magic, the format word and the three length words.
    entry.reserve(4 * 5 + Source.size() + EngineVersion.size() + ByteCode.size());
    PutWord(entry, kFormat);
    PutText(entry, EngineVersion);
    PutText(entry, Source);
    PutText(entry, ByteCode);
    return entry;
}

std::optional<std::string> DecodeScriptCacheEntry(std::string_view Entry, std::string_view Source,
                                                  std::string_view EngineVersion)
{
    if (!Entry.starts_with(std::string_view(kMagic, sizeof kMagic))) return std::nullopt;
    TEntryReader r{Entry.substr(sizeof kMagic)};
    if (r.Word() != kFormat) return std::nullopt;
    const std::string_view version = r.Text();
    const std::string_view source = r.Text();
    const std::string_view byteCode = r.Text();
    // Any of these refuses the entry: bytes left after the byte code, another engine, a source
    // that differs in any byte, or empty byte code.
    if (!r.Ok || !r.In.empty() || version != EngineVersion || source != Source || byteCode.empty())
        return std::nullopt;
    return std::string(byteCode);
}

TScriptCache::TScriptCache(std::string Folder, std::string EngineVersion)
    : FFolder(std::move(Folder)), FEngineVersion(std::move(EngineVersion))
{
}

TScriptCache TScriptCache::ForUser() { return TScriptCache(UserFolder(), ScriptEngineVersion()); }

std::string TScriptCache::EntryPath(std::string_view Source) const
{
    // An empty folder or version disables the cache, so every lookup and write is skipped.
    if (FFolder.empty() || FEngineVersion.empty()) return {};
    // The name hashes the source and the version separately, so a new build never reads or
    // overwrites the entries of another.
    return FFolder + "/" + Hex(Fnv1a(Source)) + Hex(Fnv1a(FEngineVersion)) + kSuffix;
}

std::optional<TCompiledScript> TScriptCache::Find(std::string_view Source) const
{
    return FindAt(EntryPath(Source), Source);
}

std::optional<TCompiledScript> TScriptCache::FindAt(const std::string& Path, std::string_view Source) const
{
    // An empty path or a file that cannot be read is a plain miss and is not logged.
    const std::optional<std::string> entry = Path.empty() ? std::nullopt : ReadEntryFile(Path);
    if (!entry) return std::nullopt;
    std::optional<std::string> byteCode = DecodeScriptCacheEntry(*entry, Source, FEngineVersion);
    if (!byteCode) {
        DebugStr("PScript cache entry refused: not an entry of this script and engine");
        return std::nullopt;
    }
    std::string why;
    std::shared_ptr<const TScriptProgram> program = LoadCompiledScript(*byteCode, &why);
    if (!program) {
        DebugStr("PScript cache entry refused: %s", {why});
        return std::nullopt;
    }
    // The byte code is moved out of the decoded copy, and FromCache is set.
    return TCompiledScript{std::move(*byteCode), std::move(program), true};
}

TCompiledScript TScriptCache::Compile(std::string_view Source) const
{
    const std::string path = EntryPath(Source);
    // The path is computed once and used both for the lookup and for keeping the new entry.
    if (std::optional<TCompiledScript> found = FindAt(path, Source)) return std::move(*found);
    TCompiledScript script = CompileAndLoadScript(Source);
    // Only byte code that loaded is kept, so a failing compile or load writes nothing.
    if (script.Program && !path.empty()) Keep(path, EncodeScriptCacheEntry(Source, FEngineVersion, script.ByteCode));
    return script;
}

void TScriptCache::Keep(const std::string& Path, const std::string& Entry) const
{
    const std::size_t slash = Path.rfind('/');
    // The temporary lies in the entry's own folder, so the rename stays within one file system.
    // Its leading "." keeps it out of IsEntryName and marks it for Prune. For example,
    // folder/abc.psc gives folder/.abc.psc.XXXXXX, and mkostemp replaces the X's.
    std::string temporary = Path.substr(0, slash + 1) + "." + Path.substr(slash + 1) + ".XXXXXX";
    // mkostemp makes the file with mode 0600.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return;
    // Not synced: an entry that a crash leaves damaged is refused when read and written anew.
    bool ok = WriteAllTo(fd, Entry);
    // Close is checked too, since a write error may only show there; the temporary is removed on
    // any failure.
    ok = ::close(fd) == 0 && ok;
    // rename replaces any old entry in one step, so readers see either the old file or the new
    // one, never a part of one.
    if (!ok || ::rename(temporary.c_str(), Path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return;
    }
    // The folder is pruned after every successful write, not on reads.
    Prune(FFolder, MaxEntries);
}

}  // namespace reelwink
