// The byte code of catalogue scripts kept between loads: read back when sound, refused and
// written anew otherwise.
#include "engine/ScriptCache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/ServicesDeserializer.h"
#include "foundation/enc/Encryption.h"
#include "platform/rtl/Streams.h"
#include "support/ScratchHome.h"

namespace reelwink {
namespace {

const std::string kScript = "function F: string; begin Result := 'compiled'; end; begin end.";
const std::string kOtherScript = "function F: string; begin Result := 'kept'; end; begin end.";

// What the script's F returns, or "(fails)".
std::string CallF(const std::shared_ptr<const TScriptProgram>& Program)
{
    Variant result;
    if (!ExecPascalCompiledScript(Program, "F", {}, result)) return "(fails)";
    return VarToUtf8(result);
}

std::string ReadFile(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& Path, const std::string& Data)
{
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Data;
}

unsigned ModeOf(const std::string& Path)
{
    struct stat st {};
    return ::lstat(Path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class ScriptCacheTest : public ::testing::Test
{
protected:
    void SetUp() override { std::filesystem::create_directories(folder); }

    test::ScratchHome home;
    const std::string folder = home.Path("scripts");
    const TScriptCache cache{folder, "engine-1"};
};

TEST_F(ScriptCacheTest, TheSecondLoadReadsTheKeptByteCode)
{
    const TCompiledScript first = cache.Compile(kScript);
    EXPECT_FALSE(first.FromCache);
    EXPECT_EQ(CallF(first.Program), "compiled");
    const std::string path = cache.EntryPath(kScript);
    EXPECT_EQ(ModeOf(path), 0600u);

    const TCompiledScript second = cache.Compile(kScript);
    EXPECT_TRUE(second.FromCache);
    EXPECT_EQ(second.ByteCode, first.ByteCode);
    EXPECT_EQ(CallF(second.Program), "compiled");

    // What runs is the entry's byte code, not a new compile: an entry of this script that holds
    // another program's byte code is what the next load runs.
    WriteFile(path, EncodeScriptCacheEntry(kScript, "engine-1", CompileScript(kOtherScript)));
    EXPECT_EQ(CallF(cache.Compile(kScript).Program), "kept");
}

TEST_F(ScriptCacheTest, EntriesDifferByScriptAndByEngine)
{
    const TScriptCache otherEngine{folder, "engine-2"};
    EXPECT_EQ(cache.EntryPath(kScript), cache.EntryPath(kScript));
    EXPECT_NE(cache.EntryPath(kScript), cache.EntryPath(kOtherScript));
    EXPECT_NE(cache.EntryPath(kScript), otherEngine.EntryPath(kScript));

    cache.Compile(kScript);
    EXPECT_FALSE(otherEngine.Compile(kScript).FromCache) << "another build compiles for itself";
    EXPECT_FALSE(cache.Compile(kOtherScript).FromCache) << "another catalogue's script is compiled";
    EXPECT_TRUE(cache.Compile(kScript).FromCache) << "the first entry is still there";

    // The entry holds the script and engine it was made for, in full: one copied under
    // another name is refused.
    const std::string entry = EncodeScriptCacheEntry(kScript, "engine-1", CompileScript(kScript));
    EXPECT_TRUE(DecodeScriptCacheEntry(entry, kScript, "engine-1"));
    EXPECT_FALSE(DecodeScriptCacheEntry(entry, kScript + " ", "engine-1"));
    EXPECT_FALSE(DecodeScriptCacheEntry(entry, kScript, "engine-2"));

    // The program's own engine version is its build id.
    EXPECT_EQ(ScriptEngineVersion().size(), 40u);
    EXPECT_EQ(ScriptEngineVersion().find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Whatever stands under an entry's name, the script is compiled and runs, and the entry is
// written anew, whole.
TEST_F(ScriptCacheTest, DamagedForeignOrTruncatedEntriesAreRefusedAndWrittenAnew)
{
    const std::string byteCode = CompileScript(kScript);
    const std::string good = EncodeScriptCacheEntry(kScript, "engine-1", byteCode);
    std::string flipped = good;
    flipped[flipped.size() - 10] ^= 0x20;  // inside the byte code: its checksum fails
    std::string longer = good + "x";
    std::string notByteCode = EncodeScriptCacheEntry(kScript, "engine-1", "RWPS this is no byte code");
    struct Case
    {
        std::string content;
        const char* why;
    };
    std::vector<Case> cases = {
        {"", "an empty file"},
        {"garbage that is no entry at all", "another kind of file"},
        {flipped, "a byte changed in its byte code"},
        {longer, "a byte too many"},
        {notByteCode, "byte code that does not load"},
        {EncodeScriptCacheEntry(kOtherScript, "engine-1", byteCode), "another script's entry"},
        {EncodeScriptCacheEntry(kScript, "engine-0", byteCode), "another engine's entry"},
        {EncodeScriptCacheEntry(kScript, "engine-1", ""), "an entry without byte code"},
    };
    for (std::size_t cut : {std::size_t{3}, std::size_t{8}, std::size_t{13}, std::size_t{40}, good.size() / 2,
                            good.size() - 1})
        cases.push_back({good.substr(0, cut), "cut short"});
    const std::string path = cache.EntryPath(kScript);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        WriteFile(path, c.content);
        const TCompiledScript script = cache.Compile(kScript);
        EXPECT_FALSE(script.FromCache);
        EXPECT_EQ(CallF(script.Program), "compiled");
        EXPECT_EQ(DecodeScriptCacheEntry(ReadFile(path), kScript, "engine-1"), script.ByteCode);
        EXPECT_EQ(ModeOf(path), 0600u);
        EXPECT_TRUE(cache.Compile(kScript).FromCache);
    }

    // A link under the name is not followed, and is replaced by an entry.
    const std::string elsewhere = home.Put("elsewhere", good);
    std::filesystem::remove(path);
    std::filesystem::create_symlink(elsewhere, path);
    EXPECT_FALSE(cache.Compile(kScript).FromCache);
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(ReadFile(elsewhere), good);

    // A folder under the name cannot be replaced: the script is compiled every time.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(CallF(cache.Compile(kScript).Program), "compiled");
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "no temporary file is left";
}

TEST_F(ScriptCacheTest, AFolderKeepsItsNewestEntriesOnly)
{
    for (int i = 0; i < TScriptCache::MaxEntries + 3; ++i)
        cache.Compile("function F: string; begin Result := '" + std::to_string(i) + "'; end; begin end.");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), TScriptCache::MaxEntries);
    EXPECT_TRUE(cache.Compile("function F: string; begin Result := '" + std::to_string(TScriptCache::MaxEntries + 2) +
                              "'; end; begin end.")
                    .FromCache);
}

// A catalogue file's load keeps its script's byte code in the user's cache folder, private to
// the user, and the next load of the same catalogue reads it; a folder that cannot be used only
// costs the compile.
TEST(ScriptCacheOfCatalogues, ACatalogueFileLoadedAgainReadsItsScriptsByteCode)
{
    test::ScratchHome home;
    const std::string file = home.Path("Services.zip.enc");
    {
        TStringStream plain("<services><PascalScript><![CDATA[" + kScript +
                            "]]></PascalScript><webservice URL='a' DisplayName='A'/></services>");
        TFileStream out(file, fmCreate);
        Encrypt(plain, out);
    }
    const std::shared_ptr<const TRWWebsites> first = LoadRWWebsitesFromFile(file);
    EXPECT_EQ(CallF(first->PScriptProgram()), "compiled");
    const TScriptCache user = TScriptCache::ForUser();
    const std::string path = user.EntryPath(kScript);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.rfind(home.Path(".cache/reelwink/scripts/"), 0), 0u) << path;
    EXPECT_EQ(ModeOf(home.Path(".cache/reelwink/scripts")), 0700u);
    EXPECT_EQ(ModeOf(path), 0600u);

    WriteFile(path, EncodeScriptCacheEntry(kScript, ScriptEngineVersion(), CompileScript(kOtherScript)));
    EXPECT_EQ(CallF(LoadRWWebsitesFromFile(file)->PScriptProgram()), "kept");

    home.SetEnv("XDG_CACHE_HOME", home.Put("not-a-folder", "x"));
    EXPECT_EQ(CallF(LoadRWWebsitesFromFile(file)->PScriptProgram()), "compiled");
}

}  // namespace
}  // namespace reelwink
