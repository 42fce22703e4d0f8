#include "app/gui/Pasteboard.h"

#include "cocoa/CrossPlatform.h"
#include "foundation/Debug.h"
#include "platform/objc/AppKit.h"

namespace reelwink {

std::string TPasteboardClipboard::GetText()
{
    // The pasteboard server may not answer (it is gone, or hangs): the clipboard then reads as
    // empty, and what asked for it goes on without it.
    try {
        return GetClipboard();
    } catch (const objc::ObjcException& e) {
        DebugStr("TPasteboardClipboard.GetText: the clipboard cannot be read: " + e.Name() + ": " + e.Reason());
        return {};
    }
}

void TPasteboardClipboard::SetText(const std::string& Text)
{
    objc::AutoreleasePool pool;
    id board = ns::generalPasteboard();
    ns::declareTypes_owner(board, ns::arrayWithObject(ns::NSStringPboardTypeValue()), nullptr);
    ns::setString_forType(board, objc::NSSTR(Text), ns::NSStringPboardTypeValue());
}

}  // namespace reelwink
