// Language files: any text is loaded as a language; when it loads, each of its first keys is
// looked up and expanded as a text naming it, which walks the chains of keys a file can build.
#include <algorithm>
#include <cstdint>
#include <string>

#include "foundation/KXStrings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace reelwink;
    TXMLLanguage language;
    if (!language.LoadLanguageFromBuffer(std::string_view(reinterpret_cast<const char*>(Data), Size), "Fuzz"))
        return 0;
    for (int i = 0; i < std::min(language.Count(), 8); ++i) {
        const std::string key = language.GetItem(i).DisplayName();
        language.GetValue(key);
        language.ReplaceKeys("[%" + key + "%] %%");
    }
    return 0;
}
