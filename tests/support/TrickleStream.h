#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/rtl/Streams.h"

namespace reelwink::test {

// A read-only memory stream whose reads deliver at most `step` bytes, as a pipe or a slow
// source would: code that assumes full reads breaks on it.
class TrickleStream : public TMemoryStream {
public:
    TrickleStream(const std::string& data, std::int64_t step) : FStep(step) {
        WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
        SetPosition(0);
    }
    std::int64_t Read(void* buffer, std::int64_t count) override {
        return TMemoryStream::Read(buffer, std::min(count, FStep));
    }

private:
    std::int64_t FStep;
};

}  // namespace reelwink::test
