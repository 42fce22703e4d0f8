// The main window's download list: an owning, ordered collection of list items.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "foundation/TreeViewRecord.h"

namespace reelwink {

class TTreeViewRecordsCollection {
 public:
  using TItems = std::vector<std::shared_ptr<TTreeViewRecord>>;

  // Walks the items in list order, giving each as a TTreeViewRecord&.
  class TTreeViewRecordsEnumerator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TTreeViewRecord;
    using difference_type = std::ptrdiff_t;
    using pointer = TTreeViewRecord*;
    using reference = TTreeViewRecord&;

    TTreeViewRecordsEnumerator() = default;
    explicit TTreeViewRecordsEnumerator(TItems::const_iterator Pos) : FPos(Pos) {}
    TTreeViewRecord& operator*() const { return **FPos; }
    TTreeViewRecord* operator->() const { return FPos->get(); }
    TTreeViewRecordsEnumerator& operator++() {
      ++FPos;
      return *this;
    }
    TTreeViewRecordsEnumerator operator++(int) {
      auto Old = *this;
      ++FPos;
      return Old;
    }
    bool operator==(const TTreeViewRecordsEnumerator&) const = default;

   private:
    TItems::const_iterator FPos;
  };

  int Count() const { return static_cast<int>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }

  // Index errors throw std::out_of_range.
  TTreeViewRecord& GetRecord(int Index) const;
  TTreeViewRecord& operator[](int Index) const { return GetRecord(Index); }
  // A reference to the item that keeps it alive after it has left the list (a running job
  // holds one until its thread has ended).
  std::shared_ptr<TTreeViewRecord> Share(int Index) const;

  // Appends Item (a new empty record when none is given) and returns its index.
  int Add(std::shared_ptr<TTreeViewRecord> Item = nullptr);
  void Insert(int Index, std::shared_ptr<TTreeViewRecord> Item);
  void Append(const TTreeViewArray& Items);
  void Delete(int Index);
  void Move(int CurIndex, int NewIndex);
  void Exchange(int Index1, int Index2);
  void Clear() { FItems.clear(); }
  // Position of the item, or -1.
  int IndexOf(const TTreeViewRecord* Item) const;
  // The items in list order, for saving.
  TTreeViewArray ToArray() const { return FItems; }

  TTreeViewRecordsEnumerator begin() const { return TTreeViewRecordsEnumerator(FItems.begin()); }
  TTreeViewRecordsEnumerator end() const { return TTreeViewRecordsEnumerator(FItems.end()); }
  TTreeViewRecordsEnumerator GetEnumerator() const { return begin(); }

 private:
  size_t Checked(int Index) const;
  TItems FItems;
};

}  // namespace reelwink
