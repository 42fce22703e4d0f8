/*
 * Keeps the download list as a vector of shared pointers to records, so an item can outlive its
 * removal for whoever holds a Share of it. Every indexed access goes through Checked, which throws
 * std::out_of_range with the bad index in its message. Insert also accepts Count() as an index,
 * which appends.
 */
#include "foundation/FMXObjs.h"

#include <stdexcept>
#include <string>

namespace reelwink {

size_t TTreeViewRecordsCollection::Checked(int Index) const {
  if (Index < 0 || static_cast<size_t>(Index) >= FItems.size()) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
  }
  return static_cast<size_t>(Index);
}

TTreeViewRecord& TTreeViewRecordsCollection::GetRecord(int Index) const {
  return *FItems[Checked(Index)];
}

std::shared_ptr<TTreeViewRecord> TTreeViewRecordsCollection::Share(int Index) const {
  return FItems[Checked(Index)];
}

// A null Item is replaced by a new empty record, so Add never stores null; Append skips nulls
// instead.
int TTreeViewRecordsCollection::Add(std::shared_ptr<TTreeViewRecord> Item) {
  FItems.push_back(Item ? std::move(Item) : std::make_shared<TTreeViewRecord>());
  return Count() - 1;
}

void TTreeViewRecordsCollection::Insert(int Index, std::shared_ptr<TTreeViewRecord> Item) {
  if (Index != Count()) Checked(Index);
  FItems.insert(FItems.begin() + Index, Item ? std::move(Item) : std::make_shared<TTreeViewRecord>());
}

void TTreeViewRecordsCollection::Append(const TTreeViewArray& Items) {
  for (const auto& Item : Items) {
    if (Item) FItems.push_back(Item);
  }
}

void TTreeViewRecordsCollection::Delete(int Index) {
  FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(Checked(Index)));
}

// Both indices must name existing items. The item is removed first and then inserted at To in the
// shortened list, so moving 0 to 2 in A,B,C,D gives B,C,A,D.
void TTreeViewRecordsCollection::Move(int CurIndex, int NewIndex) {
  size_t From = Checked(CurIndex);
  size_t To = Checked(NewIndex);
  auto Item = std::move(FItems[From]);
  FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(From));
  FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(To), std::move(Item));
}

void TTreeViewRecordsCollection::Exchange(int Index1, int Index2) {
  std::swap(FItems[Checked(Index1)], FItems[Checked(Index2)]);
}

// Compares pointers, not contents, so only the very object is found. A null Item gives -1 because
// the list never holds null.
int TTreeViewRecordsCollection::IndexOf(const TTreeViewRecord* Item) const {
  for (size_t I = 0; I < FItems.size(); ++I) {
    if (FItems[I].get() == Item) return static_cast<int>(I);
  }
  return -1;
}

}  // namespace reelwink
