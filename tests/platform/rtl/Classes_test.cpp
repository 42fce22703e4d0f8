// The runtime library's string list, list and component rules as the program uses them.

#include "platform/rtl/Classes.h"

#include <gtest/gtest.h>

using namespace reelwink;

TEST(StringList, DelimitedTextRoundTripsWithEitherDelimiterRule) {
  const std::vector<std::string> lines = {"a b", "", "x;y", "q\"uote", "tab\there", "plain"};
  // Under either delimiter rule, the list must read back exactly what it wrote, including the
  // empty line and the lines holding a space, the delimiter, a quote or a tab.
  for (bool strict : {false, true}) {
    TStringList l;
    l.Delimiter = ';';
    l.StrictDelimiter = strict;
    for (const auto& s : lines) l.Add(s);
    TStringList back;
    back.Delimiter = ';';
    back.StrictDelimiter = strict;
    back.SetDelimitedText(l.DelimitedText());
    EXPECT_EQ(back.ToVector(), lines) << strict << " " << l.DelimitedText();
  }
  TStringList strict;
  strict.StrictDelimiter = true;
  // With StrictDelimiter, spaces neither split nor get trimmed, so only the comma separates the
  // two items.
  strict.SetDelimitedText(" a b ,c");
  EXPECT_EQ(strict.ToVector(), (std::vector<std::string>{" a b ", "c"}));
}

TEST(StringList, LoadFromStreamHonoursByteOrderMarks) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"\xEF\xBB\xBFone\r\ntwo", {"one", "two"}},
      {std::string("\xFF\xFE" "a\0\n\0\xE9\0", 8), {"a", "\xC3\xA9"}},
      {std::string("\xFE\xFF\0b", 4), {"b"}},
      {"caf\xC3\xA9\n", {"caf\xC3\xA9"}},
      {"", {}},
  };
  // The byte order mark chooses the decoding: a UTF-8 mark is dropped, UTF-16 in either byte order
  // comes back as UTF-8, text without a mark stays as UTF-8, and an empty stream gives no lines.
  for (const Case& c : cases) {
    TStringStream s(c.bytes);
    TStringList l;
    l.LoadFromStream(s);
    EXPECT_EQ(l.ToVector(), c.lines);
  }
  TStringList l;
  l.SetText("x\ny");
  TStringStream out;
  l.SaveToStream(out);
  // Every saved line ends with a line feed, the last one included.
  EXPECT_EQ(out.DataString(), "x\ny\n");
}

TEST(StringList, SortedListsKeepOrderAndDuplicateRules) {
  TStringList l;
  l.SetDuplicates(TDuplicates::dupAccept);
  l.SetSorted(true);
  for (const char* s : {"b", "A", "a", "C", "b"}) l.Add(s);
  EXPECT_EQ(l.CommaText(), "a,A,b,b,C");  // an equal line goes before its equals
  int i = -1;
  // The search ignores case by default, so "B" finds the first "b" at index 2.
  EXPECT_TRUE(l.Find("B", i));
  EXPECT_EQ(i, 2);  // the first of equal lines
  EXPECT_FALSE(l.Find("bb", i));
  // A failed Find still sets the index to the insertion point: "bb" would go after both "b" lines
  // and before "C".
  EXPECT_EQ(i, 4);
  l.SetCaseSensitive(true);
  // Turning on case sensitivity re-sorts the list, and upper-case letters now come before
  // lower-case ones.
  EXPECT_EQ(l.CommaText(), "A,C,a,b,b");
  EXPECT_THROW(l.Put(0, "z"), EStringListError);
}

TEST(Collections, ItemsLeaveTheirCollectionWhicheverGoesFirst) {
  auto* c = new TCollection;
  TCollectionItem* a = c->Add();
  TCollectionItem* b = c->Add();
  delete a;
  EXPECT_EQ(c->Count(), 1);
  EXPECT_EQ(c->Items(0), b);
  EXPECT_EQ(b->Index(), 0);
  delete c;  // frees b
}

TEST(Components, OwnersFreeWhatTheyOwnAndNotifyTheRest) {
  auto* owner = new TComponent;
  auto* child = new TComponent(owner);
  auto* watcher = new TComponent;
  child->SetName("Child");
  watcher->FreeNotification(child);
  // Names must be unique within an owner regardless of case. The component whose naming failed
  // stays owned, which is why the count is two.
  EXPECT_THROW((new TComponent(owner))->SetName("CHILD"), EComponentError);
  EXPECT_EQ(owner->ComponentCount(), 2);
  delete owner;  // frees both children and tells the watcher
  delete watcher;
}
