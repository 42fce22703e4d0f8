/*
 * Release posts the erase to the main dispatcher under this keeper, so a dialog is freed on a
 * later turn of the main loop; the destructor makes the dispatcher forget this keeper.
 */
#include "app/dialogs/DialogKeeper.h"

#include "platform/threads/MainDispatcher.h"

namespace reelwink {

TDialogKeeper::~TDialogKeeper() { MainDispatcher::instance().forget(this); }

void TDialogKeeper::Release(const void* Dialog)
{
    MainDispatcher::instance().post(this, [this, Dialog] {
        // Removes every holder with this pointer, or none; the shared_ptr destroys the dialog as
        // its own type.
        std::erase_if(FDialogs, [Dialog](const Holder& h) { return h.Raw == Dialog; });
    });
}

}  // namespace reelwink
