// Site scripts run: any text is compiled against the whole script library and each of its
// first routines is called, with "1" for every parameter, so that fuzzing reaches the
// library's routines and classes and the engine that runs them. A watchdog stops a call
// after a short time; every call's scratch folder is made in a private folder of this run.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pascalscript/ByteCode.h"
#include "platform/pascalscript/Exec.h"
#include "scripting/PascalScript.h"
#include "scripting/ScriptCallContext.h"

namespace {

constexpr auto kCallTime = std::chrono::milliseconds(200);
constexpr std::size_t kMaxCalls = 4;
constexpr std::int64_t kCallMemory = std::int64_t{64} << 20;

// The parent of the calls' scratch folders, removed when the run ends.
struct PrivateFolder
{
    std::string Path;
    PrivateFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        Path = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/rw-fuzz-scriptcall-XXXXXX";
        if (!::mkdtemp(Path.data())) std::abort();
    }
    ~PrivateFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
};

const std::string& ScratchParent()
{
    static const PrivateFolder folder;
    return folder.Path;
}

// Sets Cancel once a call has run for kCallTime.
class Watchdog
{
public:
    explicit Watchdog(std::atomic<bool>& Cancel) : FCancel(Cancel), FThread([this] { Watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(FLock);
            FDone = true;
        }
        FWake.notify_one();
        FThread.join();
    }

private:
    void Watch()
    {
        std::unique_lock lock(FLock);
        if (!FWake.wait_for(lock, kCallTime, [this] { return FDone; })) FCancel = true;
    }

    std::atomic<bool>& FCancel;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FDone = false;
    std::thread FThread;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace reelwink;
    const std::string byteCode = CompileScript(std::string_view(reinterpret_cast<const char*>(Data), Size));
    if (byteCode.empty()) return 0;
    const std::shared_ptr<const TScriptProgram> program = LoadCompiledScript(byteCode);
    pascalscript::Program decoded;
    std::string why;
    if (!program || !pascalscript::Deserialize(byteCode, decoded, why)) std::abort();  // the compiler's own output
    std::size_t calls = 0;
    for (const pascalscript::RoutineDef& routine : decoded.routines) {
        const int proc = program->GetProc(routine.name);
        if (proc < 0 || routine.sig < 0 || static_cast<std::size_t>(routine.sig) >= decoded.sigs.size()) continue;
        if (++calls > kMaxCalls) break;
        const TVariantArray args(decoded.sigs[static_cast<std::size_t>(routine.sig)].params.size(),
                                 Variant::FromUtf8("1"));
        std::atomic<bool> cancel{false};
        pascalscript::TPSExec exec;
        exec.SetCancelFlag(&cancel);
        exec.Limits().maxMemory = kCallMemory;
        exec.Attach(*program);
        ScriptCallContext::Of(exec).SetScratchParent(ScratchParent());
        Watchdog watchdog(cancel);
        try {
            exec.RunProcP(args, proc);
        } catch (const std::exception&) {
            // A script that fails or is stopped is an ordinary outcome.
        }
    }
    return 0;
}
