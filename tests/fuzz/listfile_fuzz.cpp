// Download-list files: any bytes are read as a list file; a list that reads is written back
// and read again, as a save and the next start do.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/ListFile.h"

namespace {

// A private folder for the one file each input is written to; removed at exit. The name is
// never freed, so the exit handler can still use it.
const std::string& Folder()
{
    static const std::string& folder = *new std::string([] {
        std::string pattern = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                              "/listfile-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        std::atexit([] {
            ::unlink((Folder() + "/list.xml").c_str());
            ::unlink((Folder() + "/saved.xml").c_str());
            ::rmdir(Folder().c_str());
        });
        return pattern;
    }());
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace reelwink;
    const std::string file = Folder() + "/list.xml";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    }
    const std::vector<std::string> temp = {Folder() + "/"};
    TTreeViewArray items;
    if (!XMLToArray(file, items, temp)) return 0;
    const std::string saved = Folder() + "/saved.xml";
    if (!SaveListFile(saved, items)) std::abort();
    TTreeViewArray again;
    if (!XMLToArray(saved, again, temp) || again.size() != items.size()) std::abort();
    return 0;
}
