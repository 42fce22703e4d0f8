// Small types shared across the program: string arrays, display-name/value pairs and the
// error event of the resolver.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/Variant.h"  // TVariantArray: the argument values of a site-script call

namespace reelwink {

using TStringArray = std::vector<std::string>;

// An error report: the object that failed and a text for the user.
using TOnErrorEvent = std::function<void(void* Sender, const std::string& ErrorText)>;

// A pair of texts: what a list shows and the value behind it.
class TStringWithValue
{
public:
    TStringWithValue() = default;
    TStringWithValue(std::string displayName, std::string value)
        : FParamDisplayName(std::move(displayName)), FParamValue(std::move(value))
    {
    }

    const std::string& DisplayName() const { return FParamDisplayName; }
    void SetDisplayName(std::string displayName) { FParamDisplayName = std::move(displayName); }
    const std::string& Value() const { return FParamValue; }
    void SetValue(std::string value) { FParamValue = std::move(value); }

private:
    std::string FParamDisplayName;
    std::string FParamValue;
};

}  // namespace reelwink
