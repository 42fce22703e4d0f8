// Data-file envelopes: any bytes are decrypted, with and without inflation, and either give
// the plain text or raise; nothing else.
#include <cstdint>
#include <exception>
#include <string>

#include "foundation/enc/Encryption.h"
#include "platform/rtl/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace reelwink;
    const std::string bytes(reinterpret_cast<const char*>(Data), Size);
    for (bool unzip : {true, false}) {
        try {
            TStringStream source(bytes);
            TMemoryStream plain;
            DecryptEx(source, plain, unzip);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
