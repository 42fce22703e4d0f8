/*
 * Sets up the secure field as editable, selectable and bezeled, 96 by 22.
 */
#include "app/dialogs/SecureEdit.h"

namespace reelwink {

TSecureEdit::TSecureEdit()
{
    ns::setEditable(Super(), 1);
    ns::setSelectable(Super(), 1);
    ns::setBezeled(Super(), 1);
    ns::setDrawsBackground(Super(), 1);
    SetBounds(0, 0, 96, 22);
}

}  // namespace reelwink
