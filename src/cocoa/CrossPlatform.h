#pragma once
// The clipboard half of the cross-platform helpers: it needs Cocoa, so it lives with the toolkit
// (the clock half is in foundation). Main thread only.

#include <string>

namespace reelwink {

// The text of the general pasteboard for NSStringPboardType; "" when it holds no text.
std::string GetClipboard();

}  // namespace reelwink
