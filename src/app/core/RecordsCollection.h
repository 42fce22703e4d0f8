// The download list of the main window: the items in display order, each with the jobs that
// work on it.
//
// TQueueRecord is a list item (TTreeViewRecord) plus the core's references to its running
// download and conversion jobs. The list shares its items with the core's job entries, so an
// item taken out of the list while its job runs stays valid until the job has ended; InList
// tells the job handlers whether the item still has a row.
//
// Main thread only. Used by TReelwinkMainFormCore and, read-only, by the window's grid.
#pragma once

#include <memory>
#include <vector>

#include "foundation/TreeViewRecord.h"

namespace reelwink {

class IJob;

struct TQueueRecord : TTreeViewRecord {
    TQueueRecord() = default;
    explicit TQueueRecord(TTreeViewRecord Record) : TTreeViewRecord(std::move(Record)) {}

    IJob* DownloadJob = nullptr;  // the running download job (not owned)
    IJob* ConvertJob = nullptr;   // the running conversion job (not owned)
    mutable int RowHint = -1;     // where the item was last seen in the list
    bool InList = false;          // false once removed from the list
    bool Unsaved = false;         // changed since the kept list last recorded it
};

class TTreeViewRecordsCollection
{
public:
    using Ptr = std::shared_ptr<TQueueRecord>;

    int Count() const { return static_cast<int>(FItems.size()); }
    bool Empty() const { return FItems.empty(); }
    const Ptr& operator[](int Index) const { return FItems[static_cast<size_t>(Index)]; }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

    void Add(Ptr Item);
    // Takes the item at Index out of the list (it stays alive for whoever shares it).
    Ptr Delete(int Index);
    // Moves the item at From to To, shifting the items between.
    void Move(int From, int To);
    void Clear();
    // The row of Item, or -1 when it is not in the list.
    int IndexOf(const TQueueRecord* Item) const;
    // The items as the list-file helpers take them.
    TTreeViewArray ToArray() const;

private:
    std::vector<Ptr> FItems;
};

}  // namespace reelwink
