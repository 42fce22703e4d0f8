#pragma once
// The core's clipboard on GNUstep's general pasteboard (plain text); a clipboard that cannot be
// read reads as empty. Main thread only.

#include "app/core/CoreInterfaces.h"

namespace reelwink {

class TPasteboardClipboard : public IClipboard {
public:
    std::string GetText() override;
    // Clears the pasteboard and writes the text as one string.
    void SetText(const std::string& Text) override;
};

}  // namespace reelwink
