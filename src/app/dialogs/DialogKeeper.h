#pragma once
// Keeps the per-use dialogs of a window (update, error, report, about, shutdown) alive while they
// show, and releases each once it has closed or its sheet has ended.
//
// A dialog tells its end from inside its own handlers (a button's action, a sheet's end handler),
// where it must not be freed yet; Release therefore frees it at the next turn of the main loop,
// through the main dispatcher.
//
// Who calls it: the main window (and the preferences window) own one keeper each. Main thread only.
//
//   auto* dlg = keeper.Keep(std::make_unique<TErrorDlg>(...));
//   dlg->OnClosed = [&keeper, dlg] { keeper.Release(dlg); };

#include <algorithm>
#include <memory>
#include <vector>

namespace reelwink {

class TDialogKeeper {
public:
    TDialogKeeper() = default;
    ~TDialogKeeper();
    TDialogKeeper(const TDialogKeeper&) = delete;
    TDialogKeeper& operator=(const TDialogKeeper&) = delete;

    template <class D>
    D* Keep(std::unique_ptr<D> Dialog)
    {
        D* raw = Dialog.get();
        FDialogs.push_back(Holder{raw, std::shared_ptr<void>(std::move(Dialog))});
        return raw;
    }
    // Frees the dialog at the next turn of the main loop; nothing for one it does not keep.
    void Release(const void* Dialog);
    // Frees every dialog at once (the owner is going).
    void Clear() { FDialogs.clear(); }
    size_t Count() const { return FDialogs.size(); }
    bool Keeps(const void* Dialog) const
    {
        return std::any_of(FDialogs.begin(), FDialogs.end(), [&](const Holder& h) { return h.Raw == Dialog; });
    }

private:
    struct Holder {
        const void* Raw;
        std::shared_ptr<void> Object;
    };
    std::vector<Holder> FDialogs;
};

}  // namespace reelwink
