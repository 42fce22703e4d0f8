/*
 * Keeps the list items in display order as shared pointers, each marked with InList and a RowHint
 * so that IndexOf usually finds it without a scan. Move leaves hints stale; IndexOf corrects them.
 */
#include "app/core/RecordsCollection.h"

#include <utility>

namespace reelwink {

void TTreeViewRecordsCollection::Add(Ptr Item)
{
    Item->InList = true;
    // Count() before the push is the index the item lands at.
    Item->RowHint = Count();
    FItems.push_back(std::move(Item));
}

TTreeViewRecordsCollection::Ptr TTreeViewRecordsCollection::Delete(int Index)
{
    Ptr item = std::move(FItems[static_cast<size_t>(Index)]);
    FItems.erase(FItems.begin() + Index);
    item->InList = false;
    item->RowHint = -1;
    return item;
}

void TTreeViewRecordsCollection::Move(int From, int To)
{
    Ptr item = std::move(FItems[static_cast<size_t>(From)]);
    FItems.erase(FItems.begin() + From);
    // To counts positions after the removal: [A,B,C] with From 0 and To 2 gives [B,C,A].
    FItems.insert(FItems.begin() + To, std::move(item));
}

void TTreeViewRecordsCollection::Clear()
{
    for (const Ptr& item : FItems) {
        item->InList = false;
        item->RowHint = -1;
    }
    FItems.clear();
}

int TTreeViewRecordsCollection::IndexOf(const TQueueRecord* Item) const
{
    if (Item == nullptr || !Item->InList) return -1;
    const int hint = Item->RowHint;
    if (hint >= 0 && hint < Count() && FItems[static_cast<size_t>(hint)].get() == Item) return hint;
    for (int i = 0; i < Count(); ++i) {
        if (FItems[static_cast<size_t>(i)].get() == Item) {
            // RowHint is mutable, so this const lookup stores the found row: after item 0 of
            // [A,B,C] is deleted, C's hint 2 is out of range, and the scan finds and stores 1.
            Item->RowHint = i;
            return i;
        }
    }
    return -1;
}

TTreeViewArray TTreeViewRecordsCollection::ToArray() const { return TTreeViewArray(FItems.begin(), FItems.end()); }

}  // namespace reelwink
