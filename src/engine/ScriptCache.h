// The compiled scripts of catalogues kept between runs: every start loads the catalogue, and
// its script's byte code is read back from the cache instead of being compiled again.
//
// An entry is one file in the per-user cache folder ($XDG_CACHE_HOME/reelwink/scripts/, mode
// 0700), named after the script's text and the engine's version, and holding both in full
// beside the byte code. An entry serves only the very script and engine it holds, and only
// when its byte code loads as any byte code does (checksum, structure, every import bound).
// Any other file under its name (damaged, cut short, another script's, another build's) is
// ignored: the script is compiled and the entry written anew, to a temporary file of mode
// 0600 renamed over the old one, so a reader finds a whole entry or none. Nothing fails for
// want of a cache: without a usable folder the script is compiled every time.
//
//   const TScriptCache cache = TScriptCache::ForUser();
//   TCompiledScript script = cache.Compile(catalogueScriptText);   // on the loading thread
//   if (script.Program) ExecPascalCompiledScript(script.Program, "Decode", args, result);
//
// The engine's version is the build of the program (its build id): a program built anew never
// takes the byte code of another build, whose compiler may have differed. Any thread; several
// processes may share one folder.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "scripting/PascalScript.h"

namespace reelwink {

// A catalogue's script compiled: its byte code ("" when it did not compile) and the program
// loaded from it (null when it cannot be loaded). FromCache tells that the byte code was
// read from an entry instead of being compiled.
struct TCompiledScript
{
    std::string ByteCode;
    std::shared_ptr<const TScriptProgram> Program;
    bool FromCache = false;
};

// Source compiled and loaded, with nothing kept.
TCompiledScript CompileAndLoadScript(std::string_view Source);

// The version of this program's script engine: its build id in hexadecimal digits; "" when
// the program carries none (nothing is then cached).
const std::string& ScriptEngineVersion();

// The bytes of an entry, and an entry read back: the byte code, when Entry is a whole entry
// for exactly Source and EngineVersion; nothing otherwise. The byte code itself is checked
// when it is loaded.
std::string EncodeScriptCacheEntry(std::string_view Source, std::string_view EngineVersion, std::string_view ByteCode);
std::optional<std::string> DecodeScriptCacheEntry(std::string_view Entry, std::string_view Source,
                                                  std::string_view EngineVersion);

class TScriptCache
{
public:
    // Entries in Folder for the engine EngineVersion; either empty: nothing is cached.
    TScriptCache(std::string Folder, std::string EngineVersion);
    // The user's: the folder above, created (or "" when it cannot be made private), and this
    // program's engine.
    static TScriptCache ForUser();

    // Source's byte code and program, from its entry when that is sound, else compiled, and
    // then kept when it loads.
    TCompiledScript Compile(std::string_view Source) const;
    // Source's entry read back, when it is a whole entry of Source and this engine whose byte
    // code loads; nothing otherwise.
    std::optional<TCompiledScript> Find(std::string_view Source) const;
    // The file of Source's entry; "" when nothing is cached.
    std::string EntryPath(std::string_view Source) const;

    // How many entries a folder keeps at most; the oldest go first.
    static constexpr int MaxEntries = 8;

private:
    std::optional<TCompiledScript> FindAt(const std::string& Path, std::string_view Source) const;
    void Keep(const std::string& Path, const std::string& Entry) const;
    std::string FFolder, FEngineVersion;
};

}  // namespace reelwink
