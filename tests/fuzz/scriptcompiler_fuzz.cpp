// Site scripts: any text is compiled against the whole script library. Byte code the compiler
// gives must load against the library's bindings; the script is never run here.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/pascalscript/Exec.h"
#include "scripting/PascalScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace reelwink;
    const std::string byteCode = CompileScript(std::string_view(reinterpret_cast<const char*>(Data), Size));
    if (byteCode.empty()) return 0;
    pascalscript::TPSRuntimeClassImporter classes;
    pascalscript::TPSExec exec;
    BindScriptLibrary(exec, classes);
    if (!exec.LoadData(byteCode)) {
        std::fprintf(stderr, "compiled byte code does not load: %s\n", exec.LastError().c_str());
        std::abort();
    }
    return 0;
}
