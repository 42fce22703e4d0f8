// ffmpeg's messages: every line is read as a progress line, and the whole text as the probe
// output, as the converter does with what a child process prints.
#include <cstdint>
#include <string>

#include "engine/FFMPEGOutParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace reelwink;
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", from);
        if (end == std::string::npos) end = text.size();
        std::int64_t ms = 0;
        ParseTimeFromVStats(text.substr(from, end - from), ms);
        from = end + 1;
    }
    TVideoInfo info;
    GetVideoInfo(text, info);
    return 0;
}
