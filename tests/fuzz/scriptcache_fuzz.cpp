// Kept byte code of catalogue scripts: any bytes standing under a script's cache entry are read
// back as a catalogue's load reads them. An input that is an entry of the target's script gets
// its byte code's checksum made to fit, so that mutations reach the byte code's structural
// checks and its linking.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/ScriptCache.h"
#include "platform/pascalscript/ByteCode.h"

namespace {

const std::string kSource = "function F: string; begin Result := 'x'; end; begin end.";
const std::string kEngine = "fuzz";

// A folder of the run's own, removed at exit.
struct TFolder
{
    std::string Path;
    TFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        Path = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/rw-fuzz-cache-XXXXXX";
        if (mkdtemp(Path.data()) == nullptr) std::abort();
    }
    ~TFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
};

const std::string& Folder()
{
    static const TFolder folder;
    return folder.Path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace reelwink;
    const TScriptCache cache(Folder(), kEngine);
    std::string entry(reinterpret_cast<const char*>(Data), Size);
    if (std::optional<std::string> byteCode = DecodeScriptCacheEntry(entry, kSource, kEngine);
        byteCode && byteCode->size() >= 20) {
        const std::uint64_t sum = pascalscript::ByteCodeChecksum(std::string_view(*byteCode).substr(20));
        for (int i = 0; i < 8; ++i) (*byteCode)[12 + i] = static_cast<char>(sum >> (8 * i));
        entry = EncodeScriptCacheEntry(kSource, kEngine, *byteCode);
    }
    std::ofstream(cache.EntryPath(kSource), std::ios::binary | std::ios::trunc) << entry;
    cache.Find(kSource);
    return 0;
}
