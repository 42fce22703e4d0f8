// Compiled scripts: any bytes are loaded as byte code, with the checksum made to fit so that
// the mutations reach the structural checks, and the routine "F" is called with none and
// with one argument. A watchdog stops a call after 50 ms, as an aborted job would.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/pascalscript/ByteCode.h"
#include "scripting/PascalScript.h"

namespace {

std::atomic<bool> Cancel{false};
std::atomic<std::int64_t> Deadline{INT64_MAX};

std::int64_t Now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

void StartWatchdog()
{
    static const bool started = [] {
        std::thread([] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (Now() > Deadline) Cancel = true;
            }
        }).detach();
        return true;
    }();
    (void)started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace reelwink;
    StartWatchdog();
    std::string bytes(reinterpret_cast<const char*>(Data), Size);
    if (bytes.size() >= 20) {
        const std::uint64_t sum = pascalscript::ByteCodeChecksum(std::string_view(bytes).substr(20));
        for (int i = 0; i < 8; ++i) bytes[12 + i] = static_cast<char>(sum >> (8 * i));
    }
    for (const TVariantArray& args : {TVariantArray{}, TVariantArray{Variant(u"abc")}}) {
        Cancel = false;
        Deadline = Now() + std::chrono::nanoseconds(std::chrono::milliseconds(50)).count();
        Variant result;
        ExecPascalCompiledScript(bytes, "F", args, result, &Cancel);
    }
    Deadline = INT64_MAX;
    return 0;
}
