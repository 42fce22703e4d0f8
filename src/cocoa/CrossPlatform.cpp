/*
 * Reads the general pasteboard's plain text into a std::string inside its own autorelease pool.
 */
#include "cocoa/CrossPlatform.h"

#include "platform/objc/AppKit.h"

namespace reelwink {

std::string GetClipboard()
{
    objc::AutoreleasePool pool;
    id pasteboard = ns::generalPasteboard();
    return objc::FromNSSTR(ns::stringForType(pasteboard, ns::NSStringPboardTypeValue()));
}

}  // namespace reelwink
