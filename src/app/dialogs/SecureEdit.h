#pragma once
// A password field: the typed text shows as bullets and cannot be copied out. Same size and Text
// as the toolkit's edit field (96 x 22). Used by the log-in sheet and the proxy password.
// Main thread only.

#include "cocoa/CocoaControls.h"

namespace reelwink {

RW_OBJC_CLASS(CocoaSecureEdit, NSSecureTextField);

class TSecureEdit : public TNSTextField<CocoaSecureEdit> {
public:
    TSecureEdit();
};

}  // namespace reelwink
