#include "app/gui/Pasteboard.h"

#include "cocoa/CrossPlatform.h"
#include "platform/objc/AppKit.h"

namespace reelwink {

std::string TPasteboardClipboard::GetText() { return GetClipboard(); }

void TPasteboardClipboard::SetText(const std::string& Text)
{
    objc::AutoreleasePool pool;
    id board = ns::generalPasteboard();
    ns::declareTypes_owner(board, ns::arrayWithObject(ns::NSStringPboardTypeValue()), nullptr);
    ns::setString_forType(board, objc::NSSTR(Text), ns::NSStringPboardTypeValue());
}

}  // namespace reelwink
